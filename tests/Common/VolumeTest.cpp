#include "Common/System.h"
#include "Common/Tables.h"
#include "Common/Volume.h"
#include "support/FailingAllocation.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

using testing::HasSubstr;

// Disk 0 holds the sample table: partition 1 at 2048 is C:, 3 (logical) at 10240 is E:, and 2 at
// 65536 has no letter. Their volumes are HarddiskVolume1 to 3.
class VolumeTest : public MachineTest {
protected:
    std::string Device(uint64_t start) {
        WCHAR device[64] = {};
        return vol.GetVolumeDevice(device, 64, 0, start) ? Narrow(device) : "(none)";
    }

    uint32_t Number(uint64_t start) {
        uint32_t number = 0;
        return vol.GetPartitionNumber(&number, 0, start) ? number : 0;
    }

    std::string Guid(const sim::Volume& volume) const { return machine.nt.VolumeGuid(machine, volume); }

    const Image image{64 * kMiB};
    sim::Drive& drive = (WriteSampleMbr(image), Attach(image));
    const std::shared_ptr<sim::Volume> system = machine.AddVolume(0, 2048, 4096, 'C');
    const std::shared_ptr<sim::Volume> data = machine.AddVolume(0, 10240, 2048, 'E');
    const std::shared_ptr<sim::Volume> hidden = machine.AddVolume(0, 65536, 2048);
    // Of this machine: the process's own system services would remember an earlier test's.
    CSys sys;
    CVol vol{sys};
};

TEST_F(VolumeTest, NamesAPartitionsVolume) {
    EXPECT_EQ(Device(10240), R"(\Device\HarddiskVolume2)");
    EXPECT_EQ(Device(12345), "(none)");
    EXPECT_THAT(LogText(), HasSubstr("): Failed to GetPartitionNumber."));

    WCHAR letter = 0;
    EXPECT_TRUE(vol.GetDriveLetter(&letter, 0, 10240));
    EXPECT_EQ(letter, 'E');
    EXPECT_FALSE(vol.GetDriveLetter(&letter, 0, 65536));
    EXPECT_EQ(letter, '*');

    WCHAR text[128] = {};
    ASSERT_TRUE(vol.GetVolumeGuid(text, 128, 0, 10240));
    EXPECT_EQ(Narrow(text), Guid(*data));
    ASSERT_TRUE(vol.GetLetterVolumeGuid(text, 128, 'e'));
    EXPECT_EQ(Narrow(text), Guid(*data));
    ASSERT_TRUE(vol.GetLetterDevice(text, 128, 'C'));
    EXPECT_EQ(Narrow(text), R"(\Device\HarddiskVolume1)");
    EXPECT_FALSE(vol.GetLetterDevice(text, 128, 'Q'));

    const std::string storage =
        R"(STORAGE#Volume#{9b2e6c8a-0000-0000-0000-100000000000}#0000000000500000#{53f5630d})";
    machine.nt.objects.AddLink(R"(\GLOBAL??\)" + storage, R"(\Device\HarddiskVolume2)");
    ASSERT_TRUE(vol.GetStorageVolumeName(text, 128, 0, 10240));
    EXPECT_EQ(Narrow(text), storage);
    EXPECT_FALSE(vol.GetStorageVolumeName(text, 128, 0, 2048));

    // A name that does not fit is refused, not cut into the name of another device.
    EXPECT_FALSE(vol.GetVolumeDevice(text, 23, 0, 10240));
    EXPECT_EQ(text[0], 0);
    EXPECT_FALSE(vol.GetVolumeGuid(text, 38, 0, 10240));

    // The system's answer gives the result; a name without a whole GUID leaves the text empty.
    for (const auto& [mountName, length, at, named] :
         {std::tuple{"", 38, 'E', true}, {R"(\\?\Volume\)", 128, 'E', true}, {"", 128, 'Q', false}}) {
        machine.nt.State(*data).mountName = mountName;
        text[0] = 'x';
        EXPECT_EQ(vol.GetLetterVolumeGuid(text, length, at), named) << mountName << length;
        EXPECT_EQ(text[0], 0) << mountName << length;
    }
    machine.nt.State(*data).hasGuid = false;
    EXPECT_FALSE(vol.GetVolumeGuid(text, 128, 0, 10240));
}

TEST_F(VolumeTest, NumbersPartitionsByTheLayoutOrElseByTheirVolumes) {
    for (const DWORD refused : {0U, IOCTL_DISK_GET_DRIVE_LAYOUT}) {
        drive.faults.refusedControls = {refused};
        EXPECT_EQ(Number(2048), 1U);
        EXPECT_EQ(Number(65536), 2U);
        EXPECT_EQ(Number(14336), 4U);
        EXPECT_EQ(Number(8192), 0U);
        EXPECT_EQ(Number(0), 0U);
    }

    // A volume that the layout does not show is found by its extent.
    const auto outside = machine.AddVolume(0, 100000, 1000);
    machine.nt.objects.AddLink(R"(\Device\Harddisk0\Partition7)", R"(\Device\HarddiskVolume4)");
    EXPECT_EQ(Number(100000), 7U);
    uint32_t number = 0;
    EXPECT_FALSE(vol.GetPartitionNumberByVolume(&number, 0, 100001));
    EXPECT_EQ(number, 0xFFFFFFFF);
    EXPECT_TRUE(vol.GetPartitionNumberByVolume(&number, 0, 65536));
    EXPECT_EQ(number, 2U);

    drive.faults.refusedControls = {IOCTL_DISK_GET_DRIVE_LAYOUT, IOCTL_DISK_GET_DRIVE_LAYOUT_EX};
    EXPECT_EQ(Number(2048), 0U);
    EXPECT_THAT(LogText(), HasSubstr("): Failed to IOCTL_DISK_GET_DRIVE_LAYOUTEX. 1"));
    EXPECT_FALSE(vol.GetPartitionNumber(&number, 3, 2048));
    EXPECT_THAT(LogText(), HasSubstr(R"(): Failed to \\.\PhysicalDrive3. 2)"));
}

TEST_F(VolumeTest, PlacesAPartitionInTheTablesOrder) {
    for (const auto& [start, ordinal] : {std::pair{2048, 1}, {65536, 2}, {10240, 3}, {14336, 4}, {8192, 0}})
        EXPECT_EQ(vol.GetPartitionOrdinal(0, start), uint32_t(ordinal)) << start;
    EXPECT_EQ(vol.GetPartitionOrdinal(5, 2048), 0U);
}

TEST_F(VolumeTest, FindsThePartitionOfADevice) {
    uint32_t disk = 0;
    uint64_t start = 0;
    ASSERT_TRUE(vol.GetPartitionByDevice(TEXT("\\device\\harddiskvolume2"), &disk, &start));
    EXPECT_EQ(disk, 0U);
    EXPECT_EQ(start, 10240U);
    EXPECT_FALSE(vol.GetPartitionByDevice(TEXT("\\Device\\HarddiskVolume9"), &disk, &start));
    EXPECT_EQ(disk, UINT32_MAX);

    // A link that the layout does not know gives no start.
    machine.nt.objects.AddDevice(R"(\Device\HarddiskVolume9)");
    machine.nt.objects.AddLink(R"(\Device\Harddisk0\Partition9)", R"(\Device\HarddiskVolume9)");
    EXPECT_FALSE(vol.GetPartitionByDevice(TEXT("\\Device\\HarddiskVolume9"), &disk, &start));
    EXPECT_EQ(start, UINT64_MAX);
}

TEST_F(VolumeTest, LocksAVolumeOnlyWhenNobodyElseUsesIt) {
    HANDLE locked = nullptr;
    ASSERT_TRUE(vol.LockDevVolume(&locked, 0, 10240));
    HANDLE second = nullptr;
    EXPECT_FALSE(vol.LockVolume(&second, 'E'));
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(vol.UnlockVolume(locked));
    EXPECT_FALSE(machine.nt.State(*data).isLocked);

    ASSERT_TRUE(vol.LockVolume(&locked, 'e'));
    EXPECT_TRUE(vol.UnlockVolume(locked));
    {
        const UniqueHandle other(vol.OpenDevVolume(0, 10240, GENERIC_READ));
        EXPECT_FALSE(vol.LockVolume(&locked, 'E'));
    }
    machine.nt.State(*data).openFiles = 1;
    EXPECT_FALSE(vol.LockDevVolume(&locked, 0, 10240));
    EXPECT_EQ(locked, INVALID_HANDLE_VALUE);

    EXPECT_FALSE(vol.LockDevVolume(&locked, 0, 777));
    EXPECT_THAT(LogText(), HasSubstr("): Open device volume by OpenDevVolume failed."));
    EXPECT_FALSE(vol.LockVolume(&locked, 'Q'));
    EXPECT_THAT(LogText(), HasSubstr(R"(): Create file the \\.\Q: to fail.)"));
}

TEST_F(VolumeTest, TriesToLockUnlockAndDismount31TimesWithoutWaiting) {
    sim::VolumeState& state = machine.nt.State(*data);
    const auto before = machine.clock.Now();
    HANDLE locked = nullptr;
    state.failingLocks = 30;
    ASSERT_TRUE(vol.LockDevVolume(&locked, 0, 10240));
    state.failingUnlocks = 31;
    EXPECT_TRUE(vol.UnlockVolume(locked));
    EXPECT_EQ(state.failingUnlocks, 0U);
    state.failingLocks = 31;
    EXPECT_FALSE(vol.LockVolume(&locked, 'E'));
    EXPECT_EQ(locked, INVALID_HANDLE_VALUE);

    ASSERT_TRUE(vol.LockVolume(&locked, 'E'));
    state.failingUnlocks = 32;
    EXPECT_TRUE(vol.UnlockVolume(locked));
    EXPECT_EQ(state.failingUnlocks, 1U);

    state.failingDismounts = 30;
    EXPECT_TRUE(vol.DismountVolume(nullptr, 'E'));
    state.failingDismounts = 31;
    EXPECT_FALSE(vol.DismountDevVolume(0, 10240));
    EXPECT_EQ(state.dismounts, 1U);
    EXPECT_EQ(machine.clock.Now(), before);
}

TEST_F(VolumeTest, DismountsThroughAHandleOrALetter) {
    EXPECT_TRUE(vol.DismountVolume(nullptr, 'E'));
    EXPECT_TRUE(vol.DismountVolume(INVALID_HANDLE_VALUE, 'C'));
    EXPECT_TRUE(vol.DismountDevVolume(0, 10240));
    EXPECT_EQ(machine.nt.State(*data).dismounts, 2U);
    EXPECT_EQ(machine.nt.State(*system).dismounts, 1U);

    const UniqueHandle handle(vol.OpenDevVolume(0, 65536, GENERIC_READ | GENERIC_WRITE));
    EXPECT_TRUE(vol.DismountVolume(handle.Get(), 0));
    EXPECT_TRUE(FlushFileBuffers(handle.Get()));

    machine.nt.State(*data).failsDismount = true;
    EXPECT_FALSE(vol.DismountDevVolume(0, 10240));
    EXPECT_THAT(LogText(), HasSubstr("): Dismount the volume failed."));
    EXPECT_FALSE(vol.DismountVolume(nullptr, 'Z'));
    EXPECT_THAT(LogText(), HasSubstr("): Open drive (Z:) fail."));
}

TEST_F(VolumeTest, MountsThroughTheGuidThatTheMountManagerGives) {
    machine.nt.State(*hidden).hasGuid = false;
    const auto before = machine.clock.Now();
    EXPECT_TRUE(vol.MountVolume('F', 0, 65536));
    EXPECT_EQ(hidden->letter, 'F');
    EXPECT_EQ(machine.nt.mountManager.arrivals, std::vector<std::string>{R"(\Device\Harddisk0\Partition2)"});
    EXPECT_EQ(machine.clock.Now(), before);

    machine.nt.mountManager.failingMountPoints = 3;
    EXPECT_TRUE(vol.MountVolume('G', 0, 65536));
    EXPECT_EQ(hidden->letter, 'G');
    EXPECT_EQ(machine.clock.Now() - before, std::chrono::milliseconds(300));
    EXPECT_TRUE(vol.DeleteMountPoint('G'));
    EXPECT_FALSE(vol.DeleteMountPoint('G'));
}

TEST_F(VolumeTest, WithoutAGuidTheMountManagerMakesTheLetterItself) {
    machine.nt.State(*hidden).hasGuid = false;
    machine.nt.mountManager.assignsGuids = false;
    const auto before = machine.clock.Now();
    EXPECT_TRUE(vol.MountVolume('f', 0, 65536));
    EXPECT_EQ(hidden->letter, 'F');
    EXPECT_EQ(machine.nt.mountManager.createdPoints, std::vector<std::string>{R"(\DosDevices\F:)"});
    // Without a GUID there is no volume name to give a mount point.
    EXPECT_EQ(machine.clock.Now() - before, std::chrono::milliseconds(51 * 200));

    EXPECT_FALSE(vol.MountVolumeDirectly('C', 0, 65536));
    EXPECT_THAT(LogText(),
                HasSubstr("): IOCTL_MOUNTMGR_CREATE_POINT failed in MountVolumeDirectly, error=183."));
    EXPECT_FALSE(vol.MountVolume('1', 0, 65536));
    EXPECT_FALSE(vol.AllocVolumeGuid(0, 4444));
    EXPECT_THAT(LogText(), HasSubstr("): Failed to GetPartitionNumber in AllocVolumeGuid."));
}

TEST_F(VolumeTest, ClearsBetweenTriesOnlyALetterThatNoOtherVolumeHolds) {
    const auto before = machine.clock.Now();
    EXPECT_FALSE(vol.MountVolume('C', 0, 65536));
    EXPECT_EQ(system->letter, 'C');
    EXPECT_EQ(hidden->letter, 0);
    EXPECT_TRUE(machine.nt.mountManager.createdPoints.empty());
    EXPECT_THAT(LogText(), HasSubstr("): The letter C: belongs to another volume."));
    EXPECT_EQ(machine.clock.Now(), before);

    // The volume's own letter, which the system refuses for a while, is cleared and set again.
    hidden->letter = 'H';
    machine.nt.mountManager.failingMountPoints = 2;
    EXPECT_TRUE(vol.MountVolume('H', 0, 65536));
    EXPECT_EQ(hidden->letter, 'H');
    EXPECT_EQ(machine.clock.Now() - before, std::chrono::milliseconds(200));
}

TEST_F(VolumeTest, RunningOutOfMemoryFailsAnOperationAndLetsNothingOut) {
    machine.nt.objects.AddLink(R"(\GLOBAL??\STORAGE#Volume#{9b2e6c8a})", R"(\Device\HarddiskVolume2)");
    machine.nt.objects.AddLink(R"(\ArcName\multi(0)disk(0)rdisk(0)partition(3))",
                               R"(\Device\Harddisk0\Partition3)");
    WCHAR text[128] = {};
    uint32_t number = 0;
    uint64_t start = 0;
    HANDLE locked = nullptr;
    const std::function<bool()> operations[] = {
        [&] { return (hidden->letter = 0, vol.MountVolumeDirectly('F', 0, 65536)); },
        [&] { return (hidden->letter = 0, vol.MountVolume('G', 0, 65536) && vol.DeleteMountPoint('G')); },
        [&] { return vol.AllocVolumeGuid(0, 65536); },
        [&] { return vol.LockVolume(&locked, 'E') && vol.UnlockVolume(locked); },
        [&] { return vol.DismountVolume(nullptr, 'E') && vol.DismountDevVolume(0, 10240); },
        [&] { return vol.GetDriveLetter(text, 0, 10240) && vol.GetLetterVolumeGuid(text, 128, 'E'); },
        [&] { return vol.GetStorageVolumeName(text, 128, 0, 10240); },
        [&] { return vol.GetPartArcName(text, 128, 0, 10240); },
        [&] {
            return vol.GetPartitionNumberByVolume(&number, 0, 10240) && vol.GetPartitionOrdinal(0, 10240);
        },
        [&] { return vol.GetPartitionByDevice(TEXT("\\Device\\HarddiskVolume2"), &number, &start); },
        [&] { return vol.IsSystemVolume(0, 2048) && vol.GetSystemDriveLetter() == 'C'; },
        [&] { return sys.GetDiskDrNumber(0) == 0 && !sys.IsWinPE(); },
        [&] { return sys.GetOsBuildNumber() && sys.IsWin10() && !sys.IsWin11() && !sys.IsServerSystem('C'); },
    };
    for (size_t index = 0; index < std::size(operations); ++index) {
        const uint64_t failures = FailEachAllocation(operations[index], [](bool) {});
        EXPECT_GT(failures, 0U) << index;
        EXPECT_TRUE(operations[index]()) << index;
    }
    EXPECT_THAT(LogText(), HasSubstr("): Not enough memory in MountVolumeDirectly.\r\n"));
    EXPECT_THAT(LogText(), HasSubstr("): Not enough memory in AllocVolumeGuid.\r\n"));
}

TEST_F(VolumeTest, PrefersTheScsiArcName) {
    const auto arc = [&](const std::string& name, int partition) {
        machine.nt.objects.AddLink(R"(\ArcName\)" + name,
                                   R"(\Device\Harddisk0\Partition)" + std::to_string(partition));
    };
    arc("multi(0)disk(0)rdisk(0)partition(3)", 3);
    arc("multi(0)disk(0)rdisk(0)partition(1)", 1);
    WCHAR name[64] = {};
    EXPECT_TRUE(vol.GetPartArcName(name, 64, 0, 10240));
    EXPECT_EQ(Narrow(name), "multi(0)disk(0)rdisk(0)partition(3)");

    arc("signature(5eb0)disk(0)rdisk(0)partition(3)", 3);
    EXPECT_FALSE(vol.GetPartArcName(name, 64, 0, 10240));
    EXPECT_EQ(Narrow(name), "signature(5eb0)disk(0)rdisk(0)partition(3)");
    arc("scsi(0)disk(0)rdisk(0)partition(3)", 3);
    EXPECT_TRUE(vol.GetPartArcName(name, 64, 0, 10240));
    EXPECT_EQ(Narrow(name), "scsi(0)disk(0)rdisk(0)partition(3)");
    EXPECT_FALSE(vol.GetPartArcName(name, 64, 0, 65536));
}

TEST_F(VolumeTest, KnowsTheSystemVolumeFromTheRegistry) {
    WCHAR device[128] = {};
    ASSERT_TRUE(vol.GetSystemVolumeDevice(device, 128));
    EXPECT_EQ(Narrow(device), R"(\Device\HarddiskVolume1)");
    EXPECT_EQ(vol.GetSystemVolumeLetter(), 'C');
    EXPECT_EQ(vol.GetSystemDriveLetter(), 'C');
    EXPECT_TRUE(vol.IsSystemVolume(0, 2048));
    EXPECT_FALSE(vol.IsSystemVolume(0, 10240));

    machine.nt.registry.machine.erase(R"(System\Setup)");
    EXPECT_EQ(vol.GetSystemVolumeLetter(), '*');
    EXPECT_THAT(LogText(), HasSubstr("): Failed to RegOpenKey."));
    EXPECT_FALSE(vol.IsSystemVolume(0, 2048));
    EXPECT_THAT(LogText(), HasSubstr("): Failed to GetSystemVolumeDevice in IsSystemVolume."));
}

TEST_F(VolumeTest, UnderWindowsPEFindsTheSystemByItsFiles) {
    machine.nt.windowsDirectory = R"(X:\Windows)";
    machine.nt.files.AddFile(R"(\Device\HarddiskVolume2\Windows\System32\Config\System)");
    machine.nt.files.AddFile(R"(\Device\HarddiskVolume3\bootmgr)");
    machine.nt.files.nodes[R"(\Device\HarddiskVolume3\bootmgr)"].isInUse = true;
    EXPECT_EQ(vol.GetSystemDriveLetter(), 'E');
    WCHAR device[128] = {};
    ASSERT_TRUE(vol.GetSystemVolumeDevice(device, 128));
    EXPECT_EQ(Narrow(device), R"(\Device\HarddiskVolume3)");
    EXPECT_TRUE(vol.IsSystemVolume(0, 65536));

    // A partition with boot.ini goes first, though one with bootmgr comes earlier in the table.
    machine.nt.files.AddFile(R"(\Device\HarddiskVolume2\boot.ini)");
    ASSERT_TRUE(vol.GetSystemVolumeDevice(device, 128));
    EXPECT_EQ(Narrow(device), R"(\Device\HarddiskVolume2)");

    EXPECT_TRUE(IsNtFileExist(TEXT("\\Device\\HarddiskVolume2\\Windows\\System32\\Config\\System")));
    EXPECT_FALSE(IsNtFileExist(TEXT("\\Device\\HarddiskVolume3\\boot.ini")));
}

// A disk above 2 TiB, whose first partition lies 2^32 sectors above the second.
class LargeDiskTest : public MachineTest {
protected:
    static constexpr uint64_t kHigh = (uint64_t{1} << 32) + 2048;
    const Image image{3 * kTiB};
    sim::Drive& drive =
        (MustRun({"sgdisk", "-n", "1:" + std::to_string(kHigh) + ":+1M", "-n", "2:2048:+1M", image.Path()}),
         Attach(image));
    const std::shared_ptr<sim::Volume> high = machine.AddVolume(0, kHigh, 2048, 'H');
    const std::shared_ptr<sim::Volume> low = machine.AddVolume(0, 2048, 2048, 'L');
    CVol vol;
};

TEST_F(LargeDiskTest, ComparesStartsInAllTheirBits) {
    uint32_t number = 0;
    ASSERT_TRUE(vol.GetPartitionNumber(&number, 0, 2048));
    EXPECT_EQ(number, 2U);
    ASSERT_TRUE(vol.GetPartitionNumberByVolume(&number, 0, 2048));
    EXPECT_EQ(number, 2U);
    WCHAR letter = 0;
    ASSERT_TRUE(vol.GetDriveLetter(&letter, 0, 2048));
    EXPECT_EQ(letter, 'L');

    uint32_t disk = 0;
    uint64_t start = 0;
    ASSERT_TRUE(vol.GetPartitionByDevice(TEXT("\\Device\\HarddiskVolume1"), &disk, &start));
    EXPECT_EQ(start, kHigh);
}

// GPT with 4096-byte sectors, written by hand: no outside tool makes one in a file.
using GptSectorSizeTest = MachineTest;

TEST_F(GptSectorSizeTest, GivesTheStartInTheDisksSectors) {
    constexpr uint32_t kSector = 4096;
    const Image image(64 * kMiB);
    SetMbrEntry(image, 0, 0, 0xEE, 1, 16383);
    image.Write(kSector, ByteView(reinterpret_cast<const uint8_t*>("EFI PART"), 8));
    image.Set(Field<uint64_t>{72}, 2, kSector);
    image.Set(Field<uint32_t>{80}, 4, kSector);
    image.Set(Field<uint32_t>{84}, 128, kSector);
    image.Set(Field<uint8_t>{0}, 0xA2, 2 * kSector);
    image.Set(Field<uint64_t>{32}, 256, 2 * kSector);
    image.Set(Field<uint64_t>{40}, 511, 2 * kSector);

    Attach(image, kSector);
    machine.AddVolume(0, 256, 256);
    CVol vol;
    uint32_t disk = 0;
    uint64_t start = 0;
    ASSERT_TRUE(vol.GetPartitionByDevice(TEXT("\\Device\\HarddiskVolume1"), &disk, &start));
    EXPECT_EQ(start, 256U);
    uint32_t number = 0;
    ASSERT_TRUE(vol.GetPartitionNumber(&number, 0, 256));
    EXPECT_EQ(number, 1U);
}

}  // namespace
}  // namespace lostpart::test
