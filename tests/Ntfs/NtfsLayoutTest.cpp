/*
 * Checks where CalcNtfsLayout puts the files of a new NTFS volume and how large they are, then
 * whether NtfsLayoutFits accepts only layouts that stay inside the partition. Expected positions
 * are worked out by hand for one volume; other sizes are searched and swept for overlaps and
 * overruns.
 */
#include <gmock/gmock.h>

#include "Ntfs/Format/NtfsLayout.h"

namespace lostpart::test {
namespace {

NtfsVolumeShape Shape(uint64_t sectors, uint32_t spc, uint32_t bytesPerSector = 512) {
    // The last value is the file record size: 1024 bytes, or a whole sector where sectors are
    // larger, so 4096-byte sectors give 4096-byte records.
    return {sectors, spc, bytesPerSector, std::max<uint32_t>(1024, bytesPerSector)};
}

TEST(NtfsLayoutTest, PlacesTheFrontFilesAndAThirdIntoTheVolumeTheRest) {
    // Without the backup boot sector, 409601 sectors hold 51200 whole clusters of 8, with one
    // sector left over.
    const NtfsVolumeShape shape = Shape(409602, 8);
    const NtfsFormatLayout layout = CalcNtfsLayout(shape);
    EXPECT_EQ(NtfsLogFileSectors(409601, 512), 4096U) << "just above 200 MiB, S / 195 is smaller";
    EXPECT_EQ(layout.logFile.bytes, 4096U * 512);

    struct Expected {
        // A reference into the layout, which must outlive the table.
        const NtfsFormatExtent& file;
        uint64_t start;
        uint64_t clusters;
        uint64_t bytes;
    };
    // The front files fill clusters 0 to 9. The others start at 51200 / 3 = 17066, each where the
    // one before ends. Cluster counts round up: 0x400FC is 262396 bytes, just over 64 clusters, so
    // it takes 65.
    for (const Expected e : {
             Expected{layout.boot, 0, 2, 8192},
             Expected{layout.mftBitmap, 2, 1, 8},
             Expected{layout.mft, 3, 7, 7 * 4096},
             Expected{layout.mftMirr, 17066, 1, 4096},
             Expected{layout.logFile, 17067, 512, 512 * 4096},
             Expected{layout.attrDef, 17579, 1, 2560},
             Expected{layout.rootSecurity, 17580, 1, 232},
             Expected{layout.rootIndex, 17581, 1, 4096},
             // 51200 clusters: 6400 bytes.
             Expected{layout.bitmap, 17582, 2, 6400},
             Expected{layout.sds, 17584, 65, 0x400FC},
             Expected{layout.upCase, 17649, 32, 131072},
         }) {
        EXPECT_EQ(e.file.start, e.start) << e.start;
        EXPECT_EQ(e.file.clusters, e.clusters) << e.start;
        EXPECT_EQ(e.file.bytes, e.bytes) << e.start;
    }
    EXPECT_EQ(layout.FrontClusters(), 10U);
    EXPECT_EQ(layout.MiddleClusters(), layout.upCase.End() - layout.mftMirr.start);
    EXPECT_TRUE(NtfsLayoutFits(layout, shape));
}

TEST(NtfsLayoutTest, SizesTheLogFileByTheVolume) {
    struct Case {
        uint64_t sectors;
        uint32_t bytesPerSector;
        uint64_t logSectors;
    };
    // 1000000 / 195 gives 5128. Up to 12 GiB the quotient counts; one sector more brings the fixed
    // 64 MiB. The 4096 near 200 MiB is a number of sectors, so with 4096-byte sectors it means 16
    // MiB.
    for (const Case c : {Case{409600, 512, 4096}, Case{409601, 512, 4096}, Case{1000000, 512, 5128},
                         Case{0x300000000 / 512, 512, 0x300000000 / 512 / 195},
                         Case{0x300000000 / 512 + 1, 512, 0x4000000 / 512}, Case{51200, 4096, 4096},
                         Case{0x300000000 / 4096 + 1, 4096, 0x4000000 / 4096}}) {
        EXPECT_EQ(NtfsLogFileSectors(c.sectors, c.bytesPerSector), c.logSectors) << c.sectors;
    }
}

TEST(NtfsLayoutTest, SizesTheRecordsBySectorAndCluster) {
    const NtfsFormatLayout large = CalcNtfsLayout(Shape(1 << 20, 1, 4096));
    // 27 records, here of 4096 bytes. With 1024-byte records they take 27648 bytes, which the
    // first test sees rounded up to 7 clusters.
    EXPECT_EQ(large.mft.bytes, 27U * 4096);
    EXPECT_EQ(large.mftMirr.bytes, 4U * 4096);

    // 64 KiB clusters: every small file takes one.
    const NtfsFormatLayout wide = CalcNtfsLayout(Shape(1 << 22, 128));
    EXPECT_EQ(wide.boot.clusters, 1U);
    EXPECT_EQ(wide.boot.bytes, 65536U);
    EXPECT_EQ(wide.mft.bytes, 65536U);
    EXPECT_EQ(wide.mftMirr.bytes, 65536U);
    EXPECT_EQ(wide.attrDef.clusters, 1U);
    // 262396 bytes are just over four clusters of 65536.
    EXPECT_EQ(wide.sds.clusters, 5U);
    EXPECT_EQ(wide.upCase.clusters, 2U);
}

// The last sector holds the backup boot sector and a partial cluster is no cluster, so a layout
// that fits never reaches into either.
TEST(NtfsLayoutTest, RefusesWhatWouldReachPastThePartition) {
    const NtfsVolumeShape tight = Shape(7354, 8);
    // 7353 sectors remain without the backup boot sector, and 7353 / 8 leaves one over: the valid
    // clusters are 0 to 918.
    EXPECT_EQ(tight.ClusterCount(), 919U);
    EXPECT_FALSE(NtfsLayoutFits(CalcNtfsLayout(tight), tight)) << "$UpCase would end in cluster 920";

    for (const uint32_t spc : {1U, 2U, 8U, 128U}) {
        uint64_t smallest = 0;
        // The second condition ends the search at the first size that fits, so smallest keeps the
        // lower limit for the sweep below.
        for (uint64_t sectors = 2; sectors < 40000 && smallest == 0; ++sectors) {
            const NtfsVolumeShape shape = Shape(sectors, spc);
            const NtfsFormatLayout layout = CalcNtfsLayout(shape);
            if (!NtfsLayoutFits(layout, shape)) continue;
            smallest = sectors;
            EXPECT_LE(layout.upCase.End() * spc, sectors - 1) << spc;
            // The front files must end before the middle ones begin; on a small volume the third
            // lies close to the start.
            EXPECT_LE(layout.FrontClusters(), layout.mftMirr.start) << spc;
        }
        ASSERT_NE(smallest, 0U) << spc;
        // From the smallest on, the middle files move with the third, and every size fits.
        for (uint64_t sectors = smallest; sectors < smallest + 3 * spc * 64; sectors += spc / 2 + 1) {
            // The sweep spans 192 clusters, which moves the third by 64. Its step of spc / 2 + 1,
            // 5 sectors for clusters of 8, also reaches sizes with a partial last cluster.
            const NtfsVolumeShape shape = Shape(sectors, spc);
            const NtfsFormatLayout layout = CalcNtfsLayout(shape);
            EXPECT_TRUE(NtfsLayoutFits(layout, shape)) << sectors;
            EXPECT_LE(layout.upCase.End() * spc, sectors - 1) << sectors;
        }
    }
}

}  // namespace
}  // namespace lostpart::test
