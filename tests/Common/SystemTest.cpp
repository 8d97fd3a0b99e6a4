#include "Common/System.h"
#include "Common/Volume.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

using testing::HasSubstr;

constexpr const char* kCurrentVersion = R"(Software\Microsoft\Windows NT\CurrentVersion)";

class SystemTest : public MachineTest {
protected:
    std::optional<CSys> sys{std::in_place};
};

TEST_F(SystemTest, FindsTheDrNumberByTheLinkOrElseInTheDisksDirectory) {
    const Image image(kMiB);
    for (int disk = 0; disk < 3; ++disk) Attach(image);
    machine.nt.drNumbers[2] = 5;
    EXPECT_EQ(sys->GetDiskDrNumber(2), 5);
    EXPECT_EQ(sys->GetDiskDrNumber(0), 0);

    const struct {
        const char* target;  // of Partition0; null for no link
        std::vector<std::string> items;
        int number;
    } cases[] = {
        {R"(\Device\Harddisk1\Disk)", {"DR5", "Partition1"}, 5},
        {nullptr, {"DRIVERS", "dr12"}, 12},
        {R"(\Device\Harddisk1\DR-2)", {"DRIVERS"}, -2},
        {nullptr, {"DRIVERS"}, -1},
    };
    for (const auto& test : cases) {
        machine.nt.objects = sim::ObjectNamespace();
        machine.nt.objects.Remove(R"(\Device\Harddisk1\DR1)");
        machine.nt.objects.Remove(R"(\Device\Harddisk1\Partition0)");
        if (test.target) machine.nt.objects.AddLink(R"(\Device\Harddisk1\Partition0)", test.target);
        for (const std::string& item : test.items)
            machine.nt.objects.AddDevice(R"(\Device\Harddisk1\)" + item);
        EXPECT_EQ(sys->GetDiskDrNumber(1), test.number) << (test.target ? test.target : "no link");
    }
    EXPECT_EQ(sys->GetDiskDrNumber(7), -1);
}

TEST_F(SystemTest, LoadsTheDriverWithItsPrivilege) {
    EXPECT_TRUE(sys->LoadDrive());
    EXPECT_TRUE(machine.driverLoaded);
    EXPECT_TRUE(sys->UnloadDrive());
    EXPECT_FALSE(machine.driverLoaded);
    EXPECT_FALSE(sys->UnloadDrive());
    EXPECT_THAT(LogText(), HasSubstr("Failed to NtUnloadDriver."));
    EXPECT_TRUE(sys->LoadDrive());
    EXPECT_TRUE(machine.driverLoaded);

    // The privilege is asked for, not assumed.
    machine.driverLoaded = false;
    machine.nt.enabledPrivileges.clear();
    machine.nt.heldPrivileges.clear();
    EXPECT_FALSE(sys->LoadDrive());
    EXPECT_THAT(LogText(), HasSubstr("Failed to EnablePrivilege(SE_LOAD_DRIVER_PRIVILEGE) in LoadDrive."));
    machine.nt.heldPrivileges = {kLoadDriverPrivilege};
    machine.nt.registry.machine.erase(R"(System\CurrentControlSet\Services\tirz)");
    EXPECT_FALSE(sys->LoadDrive());
    EXPECT_THAT(LogText(), HasSubstr("Failed to NtLoadDriver."));

    machine.nt.missingEntries = {"NtUnloadDriver"};
    sys.emplace();
    EXPECT_FALSE(sys->LoadDrive());
    EXPECT_FALSE(sys->GetDiskFreeSpace2(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(SystemTest, TellsTheFreeSpaceOfAVolume) {
    const Image image(64 * kMiB);
    Attach(image, 4096);
    const auto volume = machine.AddVolume(0, 256, 8192);
    sim::VolumeState& state = machine.nt.State(*volume);
    state.freeBytes = 10 * kMiB;
    state.clusterSize = 8192;

    CVol vol;
    const UniqueHandle handle(vol.OpenVolumeDevice(TEXT("\\Device\\HarddiskVolume1"), GENERIC_READ));
    ASSERT_TRUE(handle);
    for (const bool fullSize : {true, false}) {
        state.refusesFullSizeQuery = !fullSize;
        uint64_t callerFree = 0;
        uint64_t total = 0;
        uint64_t actualFree = 0;
        ASSERT_TRUE(sys->GetDiskFreeSpace2(handle.Get(), &callerFree, &total, &actualFree));
        EXPECT_EQ(callerFree, 10 * kMiB);
        EXPECT_EQ(total, 32 * kMiB);
        EXPECT_EQ(actualFree, 10 * kMiB);
        EXPECT_TRUE(sys->GetDiskFreeSpace2(handle.Get(), nullptr, &total, nullptr));
    }
    EXPECT_FALSE(sys->GetDiskFreeSpace2(INVALID_HANDLE_VALUE, nullptr, nullptr, nullptr));
}

TEST_F(SystemTest, TellsWindowsPEOnceByItsFilesAndStartOptions) {
    EXPECT_FALSE(sys->IsWinPE());
    const uint64_t probes = machine.nt.files.probes;
    const uint64_t opens = machine.nt.registry.opens;
    machine.nt.files.nodes.clear();
    EXPECT_FALSE(sys->IsWinPE());
    EXPECT_EQ(machine.nt.files.probes, probes);
    EXPECT_EQ(machine.nt.registry.opens, opens);

    const struct {
        const char* ntdll;
        const char* options;
        BOOL winPe;
    } cases[] = {
        {nullptr, " NOEXECUTE=OPTIN", TRUE},
        {R"(D:\WinNT\System32\ntdll.dll)", " NOEXECUTE=OPTIN", FALSE},
        {R"(D:\Windows\System32\ntdll.dll)", " MININT RDPATH=X:\\SOURCES\\BOOT.WIM", TRUE},
        {R"(D:\Windows\System32\ntdll.dll)", " MININT WinPE", TRUE},
        {R"(C:\Windows\System32\ntdll.dll)", " MININT WinPE", TRUE},
    };
    for (const auto& test : cases) {
        machine.nt.windowsDirectory = R"(D:\Windows)";
        machine.nt.files.nodes.clear();
        if (test.ntdll) machine.nt.files.AddFile(test.ntdll);
        machine.nt.registry.Set(R"(System\CurrentControlSet\Control)", "SystemStartOptions", test.options);
        sys.emplace();
        EXPECT_EQ(sys->IsWinPE(), test.winPe) << test.options;
    }
}

TEST_F(SystemTest, ReadsTheBuildAndTellsWindows10From11) {
    EXPECT_EQ(sys->GetOsBuildNumber(), 19045U);
    EXPECT_THAT(LogText(), testing::ContainsRegex(R"(Version.cpp\([0-9]+\): Build Number: 19045)"));
    EXPECT_TRUE(sys->IsWin10());
    EXPECT_FALSE(sys->IsWin11());
    EXPECT_EQ(machine.nt.standardOutput,
              "\nDetech Server OS: Current os version: 10.0 BuildID: 19045\nCurrent OS is win10.\n"
              "Current os version: 10.0 BuildID: 19045\nCurrent OS is not win11.\n");

    machine.nt.standardOutput.clear();
    machine.version = {10, 0, 20348};
    machine.nt.productType = 8;
    machine.nt.registry.Set(kCurrentVersion, "ProductName", "Windows Server 2022 Datacenter");
    EXPECT_EQ(sys->GetOsBuildNumber(), 22000U);
    EXPECT_TRUE(sys->IsWin11());
    EXPECT_TRUE(sys->IsWin10());
    EXPECT_THAT(machine.nt.standardOutput, HasSubstr("BuildID: 22000\nCurrent OS is win11.\n"));

    machine.nt.registry.machine.erase(kCurrentVersion);
    EXPECT_EQ(sys->GetOsBuildNumber(), 0U);
    EXPECT_FALSE(sys->IsWin11());
    EXPECT_THAT(LogText(), HasSubstr(": Failed to open key"));
    machine.nt.registry.Set(kCurrentVersion, "ProductName", "Windows 10 Pro");
    EXPECT_EQ(sys->GetOsBuildNumber(), 0U);
    EXPECT_THAT(LogText(), HasSubstr(": Failed to get current os build version. "));
}

TEST_F(SystemTest, FallsBackToTheReportedVersionWithoutNtdll) {
    machine.version = {6, 1, 7601};
    machine.nt.hasNtdll = false;
    EXPECT_FALSE(sys->IsWin10());
    EXPECT_FALSE(IsServerProductType());
    EXPECT_EQ(machine.nt.standardOutput,
              "Failed to load ntdll.dll\nCurrent os version: 6.1 BuildID: 7601\nCurrent OS is not win10.\n");
}

class ServerSystemTest : public SystemTest {
protected:
    static constexpr const char* kHive = R"(E:\Windows\System32\Config\System)";

    void Install(const char* productType, const char* controlSet = "ControlSet001") {
        machine.nt.files.AddFile(kHive);
        machine.nt.registry.offlineHives[kHive][std::string(controlSet) + R"(\Control\ProductOptions)"]
            .values["ProductType"] = productType;
    }
};

TEST_F(ServerSystemTest, ReadsTheProductTypeOfTheOfflineHive) {
    const struct {
        const char* productType;
        const char* controlSet;
        BOOL server;
    } cases[] = {
        {"ServerNT", "ControlSet001", TRUE},  {"LanmanNT", "ControlSet002", TRUE},
        {"WinNT", "ControlSet001", FALSE},    {"servernt", "ControlSet001", FALSE},
        {"ServerNT", "ControlSet003", FALSE},
    };
    for (const auto& test : cases) {
        machine.nt.registry.offlineHives.clear();
        Install(test.productType, test.controlSet);
        EXPECT_EQ(sys->IsServerSystem('e'), test.server) << test.productType << " in " << test.controlSet;
        EXPECT_TRUE(machine.nt.registry.loaded.empty());
    }
}

TEST_F(ServerSystemTest, TakesTheFirstFreeMountNameAndUnloadsIt) {
    Install("ServerNT");
    machine.nt.registry.machine["TempSystem1"];
    EXPECT_TRUE(sys->IsServerSystem('E'));
    EXPECT_EQ(machine.nt.registry.loads, 2U);
    EXPECT_TRUE(machine.nt.registry.loaded.empty());
    EXPECT_THAT(LogText(), HasSubstr("ServerHive.cpp"));
}

TEST_F(ServerSystemTest, WithoutAHiveOrPrivilegesTheAnswerIsNo) {
    EXPECT_FALSE(sys->IsServerSystem('E'));
    EXPECT_FALSE(sys->IsServerSystem('?'));
    EXPECT_EQ(machine.nt.registry.loads, 0U);

    Install("ServerNT");
    machine.nt.heldPrivileges = {kLoadDriverPrivilege};
    EXPECT_FALSE(sys->IsServerSystem('E'));
    EXPECT_EQ(machine.nt.registry.loads, 0U);
    size_t failures = 0;
    for (size_t at = 0; (at = LogText().find("Failed to LoadHive.", at)) != std::string::npos; ++at)
        ++failures;
    EXPECT_EQ(failures, 10U);
}

}  // namespace
}  // namespace lostpart::test
