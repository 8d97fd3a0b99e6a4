/*
 * Checks CheckFatTable, which decides whether a FAT volume starts at a given sector of a drive,
 * answering 1 or 0. The parameterized fixture puts each tool-made volume on a disk, keeps a copy
 * of its boot sector and passes that copy as the optional candidate. The later cases alter the
 * candidate or the FAT of one FAT16 volume to show which boot record the check goes by.
 */
#include "Fat/FatDbr.h"
#include "Fat/FatStd.h"
#include "FatVolume.h"
#include "Include/DiskIO.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

class CheckFatTableTest : public MachineTest, public testing::WithParamInterface<FatVolumeShape> {
protected:
    // The disk is built from the volume, so the volume must stay declared before it.
    CheckFatTableTest() : volume(GetParam()), disk(volume.MakeDisk()) {
        Attach(disk, GetParam().sectorSize);
        start = volume.StartSector();
        boot = disk.Read(start * GetParam().sectorSize, GetParam().sectorSize);
    }

    int Check(uint64_t sector, const Bytes* candidate = nullptr) {
        return GetFatStd()->CheckFatTable(0, sector, candidate ? candidate->data() : nullptr);
    }

    void WipeBootSector() const { disk.Zero(start * GetParam().sectorSize, GetParam().sectorSize); }

    FatVolume volume;
    Image disk;
    uint64_t start;
    Bytes boot;
};

TEST_P(CheckFatTableTest, ConfirmsTheVolumeWithoutChangingTheDisk) {
    // Equal digests before and after show that none of these checks, passing or failing, writes to
    // the disk.
    const uint64_t before = disk.Digest();
    EXPECT_EQ(Check(start), 1);
    EXPECT_EQ(Check(start, &boot), 1);
    EXPECT_EQ(Check(start + 1), 0) << "no boot record there";
    // The candidate is a valid record, but one sector early its reserved count leads to the last
    // reserved sector, not to the FAT.
    EXPECT_EQ(Check(start - 1, &boot), 0) << "the FAT is not where the record places it";
    EXPECT_EQ(disk.Digest(), before);
}

TEST_P(CheckFatTableTest, TakesTheCandidateForAWipedBootSector) {
    WipeBootSector();
    EXPECT_EQ(Check(start), 0);
    EXPECT_EQ(Check(start, &boot), 1);
}

TEST_P(CheckFatTableTest, ReadsThroughThePhysicalDriveWithoutTheDriver) {
    const auto driverOpens = [] { return CDiskIO().Open(0, 0); };
    machine.driverLoaded = false;
    ASSERT_FALSE(driverOpens());
    EXPECT_EQ(Check(start), 1);
    machine.driverLoaded = true;
    // The driver is loaded again here but still does not open the disk; the assertions on
    // driverOpens make sure that the checks really go the other way.
    machine.nt.drNumbers[0] = -1;
    ASSERT_FALSE(driverOpens());
    EXPECT_EQ(Check(start), 1);
    // The candidate could stand in for the boot sector's content, yet a failed read of that sector
    // still means 0.
    machine.drives[0]->faults.unreadable.push_back({start, 1});
    EXPECT_EQ(Check(start, &boot), 0) << "an unreadable place is no volume";
}

INSTANTIATE_TEST_SUITE_P(Volumes, CheckFatTableTest, testing::ValuesIn(kToolVolumes),
                         testing::PrintToStringParamName());

class CheckFatTableCases : public MachineTest {};

// A candidate that is a boot record stands for the one on the disk, so that a backup is checked at
// its primary place; one that is not leaves the disk's own in force.
TEST_F(CheckFatTableCases, ACandidateSpeaksForThePlace) {
    const FatVolume volume({"Fat16", 16, 512, 16 * kMiB});
    const Image disk = volume.MakeDisk();
    Attach(disk);
    const uint64_t start = volume.StartSector();
    Bytes boot = disk.Read(start * 512, 512);

    Bytes moved = boot;
    // One more reserved sector places the FAT a sector too late, so the 0 shows that the
    // candidate's count was used and not the disk's.
    MutableByteView(moved).Set(FatBoot::kReservedSectors, ByteView(boot).Get(FatBoot::kReservedSectors) + 1);
    EXPECT_EQ(GetFatStd()->CheckFatTable(0, start, moved.data()), 0) << "its reserved count is used";

    Bytes far = boot;
    // 65535 sectors of 512 bytes come to almost 32 MiB, twice the size of the volume.
    MutableByteView(far).Set(FatBoot::kReservedSectors, uint16_t{0xFFFF});
    EXPECT_EQ(GetFatStd()->CheckFatTable(0, start, far.data()), 0) << "a FAT beyond the disk's end";

    // Zeros are no boot record, so the check falls back to the intact one on the disk and
    // succeeds.
    Bytes notFat(512, 0);
    EXPECT_EQ(GetFatStd()->CheckFatTable(0, start, notFat.data()), 1);

    // The first byte of the FAT holds the media descriptor; changing that one byte is enough for a
    // refusal.
    Bytes media = disk.Read(start * 512 + ByteView(boot).Get(FatBoot::kReservedSectors) * 512, 512);
    media[0] = 0xF0;
    disk.Write(start * 512 + ByteView(boot).Get(FatBoot::kReservedSectors) * 512, media);
    EXPECT_EQ(GetFatStd()->CheckFatTable(0, start, nullptr), 0) << "media 0xF0";
}

TEST_F(CheckFatTableCases, RefusesAMissingDisk) {
    // No drive 3 is attached, and the answer is a plain 0 even with a candidate buffer given.
    Bytes boot(512, 0);
    EXPECT_EQ(GetFatStd()->CheckFatTable(3, 0, boot.data()), 0);
}

}  // namespace
}  // namespace lostpart::test
