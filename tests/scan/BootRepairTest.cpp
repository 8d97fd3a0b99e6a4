/*
 * Formats a FAT32 or NTFS volume with outside tools, places it in the image of a simulated drive,
 * and checks how WriteMBR repairs its boot sector from the backup while writing a table. The
 * fixture's constructor builds the disk, and each test zeroes the volume's first 512 bytes before
 * it lists the disks and passes in a hand-made list. A nonzero backupOffset in a record asks for
 * the repair, and a successful one sets it to 0. The image shows what reached the disk, and the
 * drive injects write faults and counts writes.
 */
#include "scan/PartList.h"
#include "scan/TableTools.h"
#include "support/Command.h"
#include "support/HostLists.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

// Both are multiples of 4096, so the divisions into sectors are exact: the start is sector 2048
// with 512-byte sectors and 256 with 4096-byte ones.
constexpr uint64_t kStart = kMiB;
constexpr uint64_t kSize = 300 * kMiB;

// A volume as the search reports one that it found through its backup boot sector.
struct Volume {
    const char* name;
    uint32_t sectorSize;
    uint32_t mbrType;
    FsKind kind;
};
// Lets GoogleTest print a failing parameter by its name.
std::ostream& operator<<(std::ostream& out, const Volume& v) { return out << v.name; }

class BootRepairTest : public MachineTest, public testing::WithParamInterface<Volume> {
protected:
    BootRepairTest() {
        const Volume& v = GetParam();
        const std::string ss = std::to_string(v.sectorSize);
        file.FillWithPattern();
        if (v.kind == kFsFat32) {
            MustRun({"mkfs.fat", "-F", "32", "-S", ss, "-n", "REPAIRED", volume.Path()});
            MustRun({"mcopy", "-i", volume.Path(), file.Path(), "::/file.bin"});
            // The backup is in sector 6 of the volume: byte 3072 with 512-byte sectors, 24576 with
            // 4096-byte ones.
            backup = 6 * uint64_t{v.sectorSize};
        } else {
            MustRun({"mkntfs", "-FQq", "-s", ss, "-c", "4096", "-p", "2048", "-H", "255", "-S", "63",
                     volume.Path()});
            // NTFS keeps its backup in the last sector of the partition.
            backup = kSize - v.sectorSize;
        }
        // The pattern goes in first, since it would otherwise overwrite the volume.
        image.FillWithPattern();
        image.Insert(kStart, volume);
        drive = &Attach(image, v.sectorSize);
    }

    // The volume's record as the search gives it.
    Partition* FoundRecord(Disk& disk, uint32_t status) const {
        Partition* record = NewRecord(disk, kStart / disk.sectorSize, kSize / disk.sectorSize,
                                      GetParam().mbrType, status, GetParam().kind);
        record->slotNumber = 1;
        // Unlike the start and size, this is in bytes and counts from the start of the disk:
        // 1048576 + 3072 = 1051648 for FAT32 with 512-byte sectors.
        record->backupOffset = kStart + backup;
        return record;
    }

    // The list that the host writes: the volume and nothing else.
    OwnedPartList Found(Disk& disk, uint32_t status) const {
        return OwnedPartList(MakeList({FoundRecord(disk, status)}));
    }

    uint64_t BootBytes() const { return GetParam().kind == kFsFat32 ? 3 * GetParam().sectorSize : 512; }

    // The volume's checker accepts it again, and a FAT32 volume's file reads back.
    void ExpectRepaired() const {
        // The tools expect the volume at offset 0 of a file, so it is checked as an extracted
        // copy.
        const Image repaired = image.Extract(kStart, kSize);
        if (GetParam().kind == kFsFat32) {
            const CommandResult check = RunCommand({"fsck.fat", "-n", repaired.Path()});
            EXPECT_EQ(check.exitCode, 0) << check.output;
            const Image copy(file.Size());
            MustRun({"mcopy", "-n", "-i", repaired.Path(), "::/file.bin", copy.Path()});
            EXPECT_EQ(copy.Digest(), file.Digest());
        } else {
            EXPECT_EQ(image.Read(kStart, 512), image.Read(kStart + backup, 512));
            const CommandResult check = RunCommand({"ntfsfix", "-n", repaired.Path()});
            EXPECT_EQ(check.exitCode, 0) << check.output;
        }
    }

    const Image volume{kSize};
    const Image file{256 * kKiB};
    const Image image{kStart + kSize + kMiB};
    // In bytes from the volume's start, not the disk's.
    uint64_t backup = 0;
    sim::Drive* drive = nullptr;
};

TEST_P(BootRepairTest, PutsTheBackupInPlaceOfADamagedPrimary) {
    image.Zero(kStart, 512);
    const Disks disks;
    const OwnedPartList list = Found(*disks[0], kPartPrimary);
    ASSERT_EQ(WriteMBR(disks[0], list.get()), 1);
    EXPECT_EQ(list->partition->backupOffset, 0U);
    ExpectSoundTable(image, GetParam().sectorSize);
    ExpectRepaired();
}

// A record that the table does not hold as a volume: a deleted one, or one put in as a link between
// boot records, which the table makes anew.
TEST_P(BootRepairTest, LeavesAloneAVolumeThatTheTableDoesNotHold) {
    image.Zero(kStart, 512);
    // Taken after the damage, so an equal digest means that the boot sector is still zeroed,
    // although WriteMBR reports success.
    const uint64_t digest = image.Digest(kStart, kSize);
    const Disks disks;
    for (const uint32_t status : {kPartDeleted, kPartExtendedLink}) {
        SCOPED_TRACE(status);
        const OwnedPartList list = Found(*disks[0], status);
        if (status == kPartExtendedLink) list->partition->mbrType = 0x05;
        ASSERT_EQ(WriteMBR(disks[0], list.get()), 1);
        EXPECT_EQ(image.Digest(kStart, kSize), digest);
    }
}

TEST_P(BootRepairTest, ReportsARepairThatDidNotReachTheDiskAndMakesItWhenAskedAgain) {
    image.Zero(kStart, 512);
    const Disks disks;
    // Only the volume's first sector refuses writes; the table's own sector 0 still takes them.
    drive->faults.unwritable = {{kStart / GetParam().sectorSize, 1}};
    const OwnedPartList list = Found(*disks[0], kPartPrimary);
    EXPECT_EQ(WriteMBR(disks[0], list.get()), 0);
    EXPECT_NE(list->partition->backupOffset, 0U) << "the volume still needs its repair";

    drive->faults.unwritable.clear();
    ASSERT_EQ(WriteMBR(disks[0], list.get()), 1);
    EXPECT_EQ(list->partition->backupOffset, 0U);
    ExpectRepaired();
}

TEST_P(BootRepairTest, RefusesARepairThatWouldWriteIntoAnotherVolume) {
    image.Zero(kStart, 512);
    const Disks disks;
    Disk& disk = *disks[0];
    const uint64_t s = disk.sectorSize;
    // Another volume that begins where the repair writes, or that reaches there from before.
    for (const uint64_t start : {kStart, kStart - 64 * kKiB}) {
        SCOPED_TRACE(start);
        Partition* other = NewRecord(disk, start / s, kMiB / s, 0x83, kPartPrimary);
        other->slotNumber = 2;
        const OwnedPartList overlapping(MakeList({FoundRecord(disk, kPartPrimary), other}));
        EXPECT_EQ(WriteMBR(&disk, overlapping.get()), 0);
    }
    // Neither refusal wrote even the table. This has to come before the nested list, whose write
    // succeeds.
    EXPECT_EQ(drive->writes, 0U);

    // A logical volume's repair writes inside its extended partition, which holds no data of its own.
    Partition* extended =
        NewRecord(disk, 32 * kKiB / s, (kStart + kSize - 32 * kKiB) / s, 0x05, kPartExtended);
    extended->slotNumber = 1;
    const OwnedPartList nested(MakeList({extended, FoundRecord(disk, kPartLogical)}));
    ASSERT_EQ(WriteMBR(&disk, nested.get()), 1);
    ExpectSoundTable(image, GetParam().sectorSize);
    ExpectRepaired();
}

INSTANTIATE_TEST_SUITE_P(Volumes, BootRepairTest,
                         testing::Values(Volume{"Fat32", 512, 0x0C, kFsFat32},
                                         Volume{"Fat32Sectors4096", 4096, 0x0C, kFsFat32},
                                         Volume{"Ntfs", 512, 0x07, kFsNtfs},
                                         Volume{"NtfsSectors4096", 4096, 0x07, kFsNtfs}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace lostpart::test
