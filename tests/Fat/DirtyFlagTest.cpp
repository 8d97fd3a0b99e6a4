/*
 * Checks that SetDirtyFlag sets and clears the dirty flag of a FAT volume, as seen in the boot
 * sector's bytes and by fsck.fat. The general tests run over all tool volumes, cutting the
 * partition out of the disk for the checker. The FAT32 tests deal with the backup boot sector:
 * where it may be written, and what is reported when a write fails.
 */
#include "Fat/FatDbr.h"
#include "Fat/FatStd.h"
#include "FatChecker.h"
#include "FatVolume.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

class DirtyFlagTest : public MachineTest, public testing::WithParamInterface<FatVolumeShape> {
protected:
    DirtyFlagTest() : volume(GetParam()), disk(volume.MakeDisk()) {
        Attach(disk, GetParam().sectorSize);
        info = ParseFatBootRecord(BootSector(0));
    }

    // Sectors count from the start of the volume, so 0 is the boot sector and the backup's number
    // can be used as it stands in the record.
    Bytes BootSector(uint64_t sector) const {
        return disk.Read(FatVolume::kStartBytes + sector * GetParam().sectorSize, GetParam().sectorSize);
    }
    Image Partition() const { return disk.Extract(FatVolume::kStartBytes, GetParam().size); }
    int SetDirty(int dirty) { return GetFatStd()->SetDirtyFlag(0, volume.StartSector(), dirty); }
    // The flag's place in the boot sector depends on the FAT type; FAT12 and FAT16 share one.
    Field<uint8_t> Flag() const { return info.fatType == kFatType32 ? FatBoot::kDirty32 : FatBoot::kDirty16; }

    FatVolume volume;
    Image disk;
    FatDbrInfo info;
};

TEST_P(DirtyFlagTest, SetsAndClearsTheFlagThatTheCheckerSees) {
    // Any nonzero argument means dirty: 5 goes in and 1 is stored.
    ASSERT_EQ(SetDirty(5), 1);
    Bytes boot = BootSector(0);
    EXPECT_EQ(ByteView(boot).Get(Flag()), 1);
    if (info.fatType == kFatType32) {
        // The whole sectors are compared, so the backup must match the boot sector in more than
        // the flag.
        EXPECT_EQ(BootSector(info.backupBootSector), boot) << "the backup too";
    }
    const CommandResult check = RunCommand({"fsck.fat", "-n", Partition().Path()});
    EXPECT_THAT(check.output, testing::HasSubstr("Dirty bit is set"));
    // The dirty bit is the kind of complaint FsckAccepts lets pass, so this shows that setting it
    // brought up no other.
    EXPECT_TRUE(FsckAccepts(Partition()));

    ASSERT_EQ(SetDirty(0), 1);
    boot = BootSector(0);
    EXPECT_EQ(ByteView(boot).Get(Flag()), 0);
    if (info.fatType == kFatType32) {
        EXPECT_EQ(BootSector(info.backupBootSector), boot);
    }
    EXPECT_EQ(RunCommand({"fsck.fat", "-n", Partition().Path()}).exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Volumes, DirtyFlagTest, testing::ValuesIn(kToolVolumes),
                         testing::PrintToStringParamName());

class Fat32DirtyFlagTest : public DirtyFlagTest {};

// A backup number from the disk that would put the copy on the boot sector itself or on the FAT.
TEST_P(Fat32DirtyFlagTest, WritesTheBackupOnlyInsideTheReservedArea) {
    // 0 is the boot sector itself, the reserved count is the first sector of the FAT, and five
    // more lies further on.
    for (const uint16_t backup :
         {uint16_t(0), uint16_t(info.reservedSectors), uint16_t(info.reservedSectors + 5)}) {
        SCOPED_TRACE(backup);
        disk.Set(FatBoot::kBackupBootSector, backup, FatVolume::kStartBytes);
        // The digest leaves out the boot sector, which is meant to change, and covers the rest of
        // the volume. The call must still succeed, with the copy simply not written.
        const uint64_t beyond = disk.Digest(FatVolume::kStartBytes + GetParam().sectorSize,
                                            GetParam().size - GetParam().sectorSize);
        ASSERT_EQ(SetDirty(1), 1);
        EXPECT_EQ(ByteView(BootSector(0)).Get(Flag()), 1);
        EXPECT_EQ(disk.Digest(FatVolume::kStartBytes + GetParam().sectorSize,
                              GetParam().size - GetParam().sectorSize),
                  beyond);
        ASSERT_EQ(SetDirty(0), 1);
    }
}

TEST_P(Fat32DirtyFlagTest, FailsWhenTheBackupIsNotWritten) {
    machine.drives[0]->faults.unwritable.push_back({volume.StartSector() + info.backupBootSector, 1});
    EXPECT_EQ(SetDirty(1), 0);
    EXPECT_THAT(LogText(), testing::HasSubstr("Failed to write backup DBR sector!"));
    // Assigning replaces the earlier fault, so the backup can be written again and the boot sector
    // is the one that fails.
    machine.drives[0]->faults.unwritable = {{volume.StartSector(), 1}};
    EXPECT_EQ(SetDirty(1), 0);
    EXPECT_THAT(LogText(), testing::HasSubstr("Failed to write DBR sector!"));
}

// Both entries must stay FAT32 shapes, because the tests rely on the backup sector and reserved
// count of that type.
const FatVolumeShape kFat32Volumes[] = {kToolVolumes[2], kToolVolumes[5]};
INSTANTIATE_TEST_SUITE_P(Volumes, Fat32DirtyFlagTest, testing::ValuesIn(kFat32Volumes),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace lostpart::test
