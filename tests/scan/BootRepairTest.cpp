#include "scan/PartList.h"
#include "scan/TableTools.h"
#include "support/Command.h"
#include "support/HostLists.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

constexpr uint64_t kStart = kMiB;
constexpr uint64_t kSize = 300 * kMiB;

// A volume as the search reports one that it found through its backup boot sector.
struct Volume {
    const char* name;
    uint32_t sectorSize;
    uint32_t mbrType;
    FsKind kind;
};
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
            backup = 6 * uint64_t{v.sectorSize};
        } else {
            MustRun({"mkntfs", "-FQq", "-s", ss, "-c", "4096", "-p", "2048", "-H", "255", "-S", "63",
                     volume.Path()});
            backup = kSize - v.sectorSize;
        }
        image.FillWithPattern();
        image.Insert(kStart, volume);
        drive = &Attach(image, v.sectorSize);
    }

    // The list that the host writes: the volume and nothing else.
    OwnedPartList Found(Disk& disk, uint32_t status) const {
        Partition* record = NewRecord(disk, kStart / disk.sectorSize, kSize / disk.sectorSize,
                                      GetParam().mbrType, status, GetParam().kind);
        record->slotNumber = 1;
        record->backupOffset = kStart + backup;
        return OwnedPartList(MakeList({record}));
    }

    uint64_t BootBytes() const { return GetParam().kind == kFsFat32 ? 3 * GetParam().sectorSize : 512; }

    const Image volume{kSize};
    const Image file{256 * kKiB};
    const Image image{kStart + kSize + kMiB};
    uint64_t backup = 0;
    sim::Drive* drive = nullptr;
};

TEST_P(BootRepairTest, PutsTheBackupInPlaceOfADamagedPrimary) {
    image.Zero(kStart, 512);
    const Disks disks;
    const OwnedPartList list = Found(*disks[0], kPartPrimary);
    ASSERT_EQ(WriteMBR(disks[0], list.get()), 1);
    EXPECT_EQ(list->partition->backupOffset, 0U);
    if (GetParam().kind == kFsNtfs) {
        EXPECT_EQ(image.Read(kStart, 512), image.Read(kStart + backup, 512));
    }
    ExpectSoundTable(image, GetParam().sectorSize);

    const Image repaired = image.Extract(kStart, kSize);
    if (GetParam().kind == kFsFat32) {
        const CommandResult check = RunCommand({"fsck.fat", "-n", repaired.Path()});
        EXPECT_EQ(check.exitCode, 0) << check.output;
        const Image copy(file.Size());
        MustRun({"mcopy", "-n", "-i", repaired.Path(), "::/file.bin", copy.Path()});
        EXPECT_EQ(copy.Digest(), file.Digest());
    } else {
        const CommandResult check = RunCommand({"ntfsfix", "-n", repaired.Path()});
        EXPECT_EQ(check.exitCode, 0) << check.output;
    }
}

TEST_P(BootRepairTest, LeavesADeletedRecordsPlaceAlone) {
    image.Zero(kStart, 512);
    const uint64_t digest = image.Digest(kStart, kSize);
    const Disks disks;
    const OwnedPartList list = Found(*disks[0], kPartDeleted);
    ASSERT_EQ(WriteMBR(disks[0], list.get()), 1);
    EXPECT_EQ(image.Digest(kStart, kSize), digest);
}

TEST_P(BootRepairTest, ReportsARepairThatDidNotReachTheDisk) {
    image.Zero(kStart, 512);
    const Disks disks;
    drive->faults.unwritable = {{kStart / GetParam().sectorSize, 1}};
    const OwnedPartList list = Found(*disks[0], kPartPrimary);
    EXPECT_EQ(WriteMBR(disks[0], list.get()), 0);
}

INSTANTIATE_TEST_SUITE_P(Volumes, BootRepairTest,
                         testing::Values(Volume{"Fat32", 512, 0x0C, kFsFat32},
                                         Volume{"Fat32Sectors4096", 4096, 0x0C, kFsFat32},
                                         Volume{"Ntfs", 512, 0x07, kFsNtfs},
                                         Volume{"NtfsSectors4096", 4096, 0x07, kFsNtfs}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace lostpart::test
