// The simulated Windows machine: everything that the API functions of sim/include act on.
//
// It starts as a Windows 10 with the disk-access driver loaded, whose physical drives are the image
// files named by the environment variable LOSTPART_DRIVES ("a.img:b.img@4096"). Tests reset it and
// arrange its members directly, while no other thread is using it.
#pragma once

#include <map>
#include <string_view>

#include "sim/Clock.h"
#include "sim/NtSystem.h"
#include "sim/Processes.h"
#include "sim/RawDevice.h"

namespace sim {

struct OsVersion {
    DWORD major = 10;
    DWORD minor = 0;
    DWORD build = 19045;
};

struct Memory {
    uint64_t total = uint64_t{8} << 30;
    uint64_t available = uint64_t{4} << 30;
    uint64_t allocations = 0;        // calls of VirtualAlloc so far
    uint64_t failingAllocation = 0;  // the one call that fails; 0 for none
};

class Machine {
public:
    static Machine& Get();

    // Replaces the machine with a new one that has no drives and a stopped clock.
    static Machine& Reset();

    // Null when the image does not open; its number is then left vacant.
    std::shared_ptr<Drive> AddDrive(const std::string& imagePath, uint32_t sectorSize = 512);
    void AddDrives(std::string_view list);
    std::shared_ptr<Volume> AddVolume(uint32_t disk, uint64_t startSector, uint64_t sectors, char letter = 0);

    std::shared_ptr<Volume> FindVolume(char letter) const;

    // What CreateFile opens for a device path; null when nothing has that path.
    std::shared_ptr<Object> OpenDevice(std::string_view path) const;

    void AppendDebugOutput(std::string_view text);
    std::string DebugOutput() const;

    std::vector<std::shared_ptr<Drive>> drives;  // by disk number
    std::vector<std::shared_ptr<Volume>> volumes;
    bool driverLoaded = true;
    OsVersion version;
    Memory memory;
    Clock clock;
    Processes processes{clock};
    HandleTable handles;
    NtSystem nt;

private:
    mutable std::mutex m_debugMutex;
    std::string m_debugOutput;
};

}  // namespace sim
