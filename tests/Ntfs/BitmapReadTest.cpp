#include "AgedNtfs.h"
#include "Ntfs/NtfsStd.h"

namespace lostpart::test {
namespace {

class BitmapReadTest : public AgedDiskTest {
protected:
    BitmapReadTest() : AgedDiskTest({512, 4096}, 1) {}

    // The first sector of a bitmap attribute's data becomes unreadable.
    void SpoilBitmap(uint64_t record, uint32_t type) {
        const DataRun first = ntfs3g::ReadRuns(aged.volume.Path(), record, type).front();
        machine.drives[0]->faults.unreadable.push_back(
            {start + static_cast<uint64_t>(first.lcn) * ClusterSectors(), 1});
    }

    int Copy() {
        NtfsCpyParam param{};
        param.sourceStart = start;
        param.sectors = volumeSectors;
        param.targetStart = start + volumeSectors + 8;
        param.sectorsPerCluster = ClusterSectors();
        param.clusters = boot.totalSectors / param.sectorsPerCluster;
        param.source = INVALID_HANDLE_VALUE;
        return GetNtfsStd()->Copy(&param, &host, 0);
    }

    int Shrink() {
        NtfsResizeParam param{};
        param.startSector = start;
        param.oldSectors = volumeSectors;
        param.volumeSectors = volumeSectors;
        param.newSectors = volumeSectors * 4 / 5;
        param.sectorsPerCluster = ClusterSectors();
        param.source = INVALID_HANDLE_VALUE;
        return GetNtfsStd()->Resize(&param, &host, 0, 0);
    }
};

// The log names the bitmap that did not read, and nothing is written.
TEST_F(BitmapReadTest, AnUnreadableBitmapIsNamedAndRefusedBeforeTheFirstWrite) {
    struct Case {
        uint64_t record;
        uint32_t type;
        bool copy;  // else shrink in place
        int status;
        const char* text;
    };
    const Case cases[] = {
        {6, 0x80, true, kStatusNtfsInitFailed, "Failed to read sector for $BITMAP."},
        {0, 0xB0, false, kStatusMftBitmapUnusable, "Failed to read sector for $MFT:Bitamp."},
    };
    for (const Case& c : cases) {
        machine.drives[0]->faults.unreadable.clear();
        SpoilBitmap(c.record, c.type);
        host.statuses.clear();
        const uint64_t before = disk.Digest();
        EXPECT_EQ(c.copy ? Copy() : Shrink(), 0) << c.text;
        EXPECT_EQ(host.Status(), c.status) << c.text;
        EXPECT_THAT(LogText(), testing::HasSubstr(c.text));
        EXPECT_EQ(disk.Digest(), before) << c.text;
    }
}

}  // namespace
}  // namespace lostpart::test
