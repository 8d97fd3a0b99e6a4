/*
 * Checks the NTFS size rules, the choice of resize engine and the count of used sectors against
 * fixed tables and against what ntfs-3g reports for the same volume. The used-sector tests share a
 * fixture that builds a volume, attaches its disk to a simulated machine and gives the volume a
 * partition. Each then changes the volume, the driver state or the mounted file system's answer
 * and asks for the count again. A last test rewrites record 6 on the disk by hand, so its steps
 * depend on their order.
 */
#include "Ntfs/NtfsStd.h"
#include "Ntfs/Records/AttrList.h"
#include "Ntfs/Records/DataRunList.h"
#include "Ntfs/Records/Mft.h"
#include "NtfsDisk.h"
#include "support/Command.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

using testing::HasSubstr;

INtfsStd& Ntfs() { return *GetNtfsStd(); }

// The minimum is the smallest cluster that keeps the cluster count within 32 bits, and the
// boundaries differ by size. 2^32 sectors of 512 bytes already need 2 sectors per cluster and 2^35
// already need 16, while 2^33 still passes with 2 and only one sector more needs 4. The default
// starts from its own table and rises to the minimum where that is larger. A sector size of 520 or
// 0 yields 0 for both.
TEST(NtfsClusterSizeTest, FollowsTheRulesForEachSectorSize) {
    struct Case {
        uint64_t sectors;
        uint32_t bytesPerSector;
        uint32_t defaultSize;
        uint32_t minimum;
    };
    // 2^35 sectors of 512 bytes are 2^44 bytes. The rows for larger sectors divide it to stay at
    // round byte sizes: an eighth of it, at 4096 bytes per sector, is 16 TiB again.
    constexpr uint64_t k16TiB512 = uint64_t{1} << 35;
    for (const Case c : {
             Case{0x100000, 512, 1, 1},
             Case{0x100001, 512, 2, 1},
             Case{0x200001, 512, 4, 1},
             Case{0x400001, 512, 8, 1},
             Case{(uint64_t{1} << 32) - 1, 512, 8, 1},
             Case{uint64_t{1} << 32, 512, 8, 2},
             Case{uint64_t{1} << 33, 512, 8, 2},
             Case{(uint64_t{1} << 33) + 1, 512, 8, 4},
             Case{k16TiB512 - 1, 512, 8, 8},
             Case{k16TiB512, 512, 16, 16},
             Case{2 * k16TiB512, 512, 32, 32},
             Case{4 * k16TiB512, 512, 64, 64},
             Case{1000, 1024, 4, 4},
             Case{k16TiB512 / 2, 1024, 8, 8},
             Case{1000, 2048, 2, 2},
             Case{1000, 4096, 1, 1},
             Case{k16TiB512 / 8, 4096, 2, 2},
             Case{k16TiB512 / 2, 4096, 8, 8},
             Case{1000, 520, 0, 0},
             Case{1000, 0, 0, 0},
         }) {
        EXPECT_EQ(Ntfs().GetDefaultClusterSize(c.sectors, c.bytesPerSector), c.defaultSize)
            << c.sectors << " of " << c.bytesPerSector;
        EXPECT_EQ(Ntfs().GetMinClusterSize(c.sectors, c.bytesPerSector), c.minimum)
            << c.sectors << " of " << c.bytesPerSector;
    }
}

// The limit is 2^32 clusters, so 8 sectors per cluster give 8 * 2^32 = 2^35 sectors. A cluster
// size that is not listed, negative ones included, is answered as if it were 8, while a sector
// size of 0 gives 0.
TEST(NtfsClusterSizeTest, KnowsTheLargestVolumeOfEachClusterSize) {
    EXPECT_EQ(Ntfs().GetMaxVolumeSectors(8, 512), uint64_t{1} << 35);
    EXPECT_EQ(Ntfs().GetMaxVolumeSectors(1, 512), uint64_t{1} << 32);
    EXPECT_EQ(Ntfs().GetMaxVolumeSectors(128, 512), uint64_t{1} << 39);
    EXPECT_EQ(Ntfs().GetMaxVolumeSectors(64, 4096), uint64_t{1} << 38);
    EXPECT_EQ(Ntfs().GetMaxVolumeSectors(3, 512), uint64_t{1} << 35) << "an unlisted size";
    EXPECT_EQ(Ntfs().GetMaxVolumeSectors(-8, 512), uint64_t{1} << 35);
    EXPECT_EQ(Ntfs().GetMaxVolumeSectors(8, 0), 0U);
}

// In the difference below only the log file's share changes. 0x1800000 / 195 is 129055 sectors, or
// 16132 clusters of 8 when rounded up. One sector more switches to the fixed 131072 sectors, which
// are 16384 clusters, so the results differ by 252 clusters or 2016 sectors.
TEST(NtfsClusterSizeTest, CountsTheSystemFilesOfAFreshVolume) {
    EXPECT_EQ(Ntfs().GetSystemFilesSectors(0, 409600, 8), 5000U);
    EXPECT_EQ(Ntfs().GetSystemFilesSectors(0, 409601, 8), 5000U);
    // $LogFile grows with the volume, from 4096 sectors to 1/195 of it, then is 131072.
    EXPECT_EQ(Ntfs().GetSystemFilesSectors(0, 0x1800001, 8) - Ntfs().GetSystemFilesSectors(7, 0x1800000, 8),
              8U * (16384 - CeilDiv(0x1800000 / 195, 8)));
    EXPECT_EQ(Ntfs().GetSystemFilesSectors(0, 409600, 0), 0U);
}

// The copy flag outranks both the second argument and the comparison of sizes. Without it, equal
// sizes mean there is nothing to run, and Resize then returns 1 even with a null second argument.
TEST(NtfsResizeChoiceTest, ACopyAlwaysGoesToTheCopyEngine) {
    NtfsResizeParam param{};
    param.oldSectors = 1000;
    param.newSectors = 2000;
    EXPECT_EQ(ChooseResizeEngine(param, false), ResizeEngine::kOwnResize);
    EXPECT_EQ(ChooseResizeEngine(param, true), ResizeEngine::kSharedResize);
    param.copy = 1;
    EXPECT_EQ(ChooseResizeEngine(param, false), ResizeEngine::kCopyWithResize);
    EXPECT_EQ(ChooseResizeEngine(param, true), ResizeEngine::kCopyWithResize);
    param.newSectors = 1000;
    EXPECT_EQ(ChooseResizeEngine(param, true), ResizeEngine::kCopyWithResize) << "a copy of the same size";
    param.copy = 0;
    EXPECT_EQ(ChooseResizeEngine(param, true), ResizeEngine::kNone);
    EXPECT_EQ(Ntfs().Resize(&param, nullptr, 1, 0), 1);

    // ResizeMove also has the start sector to compare, so both the start and the size must be
    // unchanged for this to count as nothing to do.
    param.newStartSector = param.startSector;
    EXPECT_EQ(Ntfs().ResizeMove(&param, nullptr), 1);
}

class UsedSectorsTest : public MachineTest, public testing::WithParamInterface<NtfsGeometry> {
protected:
    // The members are initialized before this body runs, so the image is complete and attached
    // when fdisk adds a DOS table with one partition of type 7 over the volume's exact range.
    UsedSectorsTest() {
        // A table, so that the volume has a device of its own.
        const uint64_t last = ntfs.start + ntfs.VolumeSectors() - 1;
        MustRun({"fdisk", "-b", std::to_string(ntfs.sectorSize), ntfs.disk.Path()},
                "o\nn\np\n1\n" + std::to_string(ntfs.start) + "\n" + std::to_string(last) + "\nt\n7\nw\n");
    }
    // Runs after each test of the fixture: whatever a count puts into the run cache has to be gone
    // by the end of the test.
    ~UsedSectorsTest() override { EXPECT_TRUE(GetMftRunCache().empty()); }

    // What ntfs-3g counts: the boot sector's sectors less the free clusters.
    uint64_t Ntfs3gUsed() const {
        return totalSectors -
               ntfs3g::FreeClusters(ntfs.volume.Path()) * (GetParam().clusterSize / ntfs.sectorSize);
    }

    // Keep this member first, because the two below are initialized from it.
    const NtfsDisk ntfs{GetParam()};
    sim::Drive& drive = Attach(ntfs.disk, GetParam().sectorSize);
    // One less than the partition, because NTFS leaves the volume's last sector, which holds the
    // backup boot sector, out of the total in its boot sector.
    const uint64_t totalSectors = ntfs.VolumeSectors() - 1;
};

INSTANTIATE_TEST_SUITE_P(Geometries, UsedSectorsTest, testing::ValuesIn(kNtfsGeometries));

TEST_P(UsedSectorsTest, CountsTheBitmapAsNtfs3gDoes) {
    // 7 is neither possible answer, so the check below proves that the call wrote the flag.
    uint32_t consistent = 7;
    EXPECT_EQ(Ntfs().GetUsedSectors(0, ntfs.start, &consistent, 1), Ntfs3gUsed());
    EXPECT_EQ(consistent, 1U);

    ntfs3g::WriteFragmentedFile(ntfs.volume.Path(), "pieces", 40);
    ntfs.Refresh();
    machine.driverLoaded = false;
    EXPECT_EQ(Ntfs().GetUsedSectors(0, ntfs.start, nullptr, 1), Ntfs3gUsed()) << "reading needs no driver";
    EXPECT_EQ(Ntfs().GetUsedSectors(0, ntfs.start + 1, nullptr, 1), 0U);
}

// With a last argument of 0 the count is total less free clusters as the mounted file system
// reports them, and the bitmap is read only when that answer is missing or says that nothing is
// used.
TEST_P(UsedSectorsTest, AsksTheMountedFileSystemFirst) {
    const auto volume = machine.AddVolume(0, ntfs.start, ntfs.VolumeSectors());
    const uint32_t spc = GetParam().clusterSize / ntfs.sectorSize;
    NTFS_VOLUME_DATA_BUFFER data{};
    data.TotalClusters.QuadPart = static_cast<LONGLONG>(totalSectors / spc);
    data.FreeClusters.QuadPart = data.TotalClusters.QuadPart - 100;
    machine.nt.State(*volume).ntfsData = data;
    uint32_t consistent = 7;
    EXPECT_EQ(Ntfs().GetUsedSectors(0, ntfs.start, &consistent, 0), 100U * spc);
    EXPECT_EQ(consistent, 1U);

    // The total now exceeds the volume by 64 clusters while the free count stays, so 100 used
    // clusters become 164. The number is still returned and only the flag reports the mismatch.
    data.TotalClusters.QuadPart += 64;
    machine.nt.State(*volume).ntfsData = data;
    EXPECT_EQ(Ntfs().GetUsedSectors(0, ntfs.start, &consistent, 0), 164U * spc);
    EXPECT_EQ(consistent, 0U) << "more clusters than the volume has room for";

    data.FreeClusters = data.TotalClusters;
    machine.nt.State(*volume).ntfsData = data;
    EXPECT_EQ(Ntfs().GetUsedSectors(0, ntfs.start, &consistent, 0), Ntfs3gUsed()) << "nothing used: counted";
    EXPECT_EQ(consistent, 1U);
    machine.nt.State(*volume).ntfsData.reset();
    EXPECT_EQ(Ntfs().GetUsedSectors(0, ntfs.start, &consistent, 0), Ntfs3gUsed());
    EXPECT_THAT(LogText(), HasSubstr("Send FSCTL_GET_NTFS_VOLUME_DATA Control Code failed."));
}

// Only the first sector of the bitmap's last run fails, so everything before it can be read. The
// result must still be 0 and not the partial count.
TEST_P(UsedSectorsTest, AnUnreadableBitmapCountsNothing) {
    const auto bitmap = ntfs3g::ReadRuns(ntfs.volume.Path(), 6, 0x80);
    const uint32_t spc = GetParam().clusterSize / ntfs.sectorSize;
    drive.faults.unreadable = {{ntfs.start + static_cast<uint64_t>(bitmap.back().lcn) * spc, 1}};
    EXPECT_EQ(Ntfs().GetUsedSectors(0, ntfs.start, nullptr, 1), 0U);
    EXPECT_THAT(LogText(), HasSubstr("Failed to read sector for $BITMAP."));
}

using UsedSectorsPiecesTest = MachineTest;

// A base record moves to record 6: its attribute list, which lies in clusters of its own on this
// volume of 512-byte clusters, must then name it so.
void RenameListedBase(const NtfsDisk& ntfs, const Bytes& raw, uint64_t number) {
    CMftFile record;
    ASSERT_TRUE(record.Init(raw, number));
    const ByteView attribute = FindFirstOfType(record.GetBuffer(), AttributeType::kAttributeList);
    ASSERT_FALSE(IsResident(attribute));
    CDataRunList runs;
    ASSERT_TRUE(runs.Init(attribute) && runs.Decode());
    for (const DataRun& run : runs.Runs()) {
        const uint64_t at = ntfs.Byte(static_cast<uint64_t>(run.lcn));
        Bytes list = ntfs.disk.Read(at, run.count * 512);
        const MutableByteView view(list);
        for (uint64_t entry = 0; view.Has(entry, AttrListEntryLayout::kSize);) {
            const Field<uint64_t> reference{entry + AttrListEntryLayout::kBaseReference.offset};
            const uint16_t length = view.Get(Field<uint16_t>{entry + AttrListEntryLayout::kLength.offset});
            // A length of 0 would keep the loop on the same entry forever.
            if (length == 0) break;
            if ((view.Get(reference) & kRecordNumberMask) == number) {
                // Only the low 48 bits are the record number. The sequence number above them is
                // kept, so 0x0007000000000028 becomes 0x0007000000000006.
                view.Set(reference, (view.Get(reference) & ~kRecordNumberMask) | 6);
            }
            entry += length;
        }
        ntfs.disk.Write(at, list);
    }
}

// A $Bitmap whose data spans several records, where each later piece says 0 for the size: a file of
// as many one-cluster pieces, holding the bitmap's bytes, takes the place of record 6.
TEST_F(UsedSectorsPiecesTest, TakesTheBitmapsSizeFromItsFirstPiece) {
    constexpr uint32_t kPieces = 600;
    // One 512-byte bitmap cluster covers 4096 clusters, so 600 of them cover 2457600. The extra
    // sector is the one that the volume's total leaves out.
    const NtfsDisk ntfs({512, 512}, (uint64_t{kPieces} * 512 * 8 + 1) * 512);  // a bitmap of 600 clusters
    const uint64_t file = ntfs3g::WriteFragmentedFile(ntfs.volume.Path(), "bitmap", kPieces);
    // The file must exist before its content is copied, since creating it allocates clusters that
    // the copied bitmap has to show as used. The expected count is also taken now, while ntfs-3g
    // still sees the original record 6.
    ntfs3g::CopyData(ntfs.volume.Path(), 6, file);
    const uint64_t expected = ntfs.VolumeSectors() - 1 - ntfs3g::FreeClusters(ntfs.volume.Path());
    ntfs.Refresh();
    const auto mft = ntfs3g::ReadRuns(ntfs.volume.Path(), 0, 0x80);
    // A 1024-byte record takes two clusters here. The file's record must lie in the first run of
    // $MFT, because its address below is computed from that run alone.
    ASSERT_LT(file, mft.front().count / 2);
    const uint64_t records = ntfs.Byte(0) + static_cast<uint64_t>(mft.front().lcn) * 512;
    const Bytes base = ntfs.disk.Read(records + file * 1024, 1024);
    RenameListedBase(ntfs, base, file);
    ntfs.disk.Write(records + 6 * 1024, base);
    Attach(ntfs.disk);

    CMft reader(0, ntfs.start, true, true);
    CMftFile bitmap;
    ASSERT_TRUE(reader.ReadFileRecord(6, bitmap));
    ASSERT_GE(bitmap.GetAttributeCount(AttributeType::kData), 2U);
    // Index 1 is the second piece. This and the check above prove that the volume really has the
    // layout under test before the count is judged.
    EXPECT_EQ(bitmap.FindNthAttribute(AttributeType::kData, 1).Get(AttributeHeader::kRealSize), 0U);
    EXPECT_EQ(Ntfs().GetUsedSectors(0, ntfs.start, nullptr, 1), expected);
}

}  // namespace
}  // namespace lostpart::test
