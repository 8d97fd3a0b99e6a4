/*
 * Owns the one machine that the simulated API acts on, and finds its drives, volumes and devices.
 * The first Get creates it from the environment; Reset deletes it and puts an empty one behind the
 * same pointer, so no reference taken earlier may be used afterwards. A disk number is an index
 * into drives, and OpenDevice resolves names against these tables before it asks OpenNtDevice.
 */
#include "sim/Machine.h"

#include <strings.h>

#include <cstdlib>

namespace sim {
namespace {

// Never destroyed: the library's own statics may still close handles while the process exits.
Machine*& Instance() {
    static Machine* machine = [] {
        auto* first = new Machine;
        if (const char* list = std::getenv("LOSTPART_DRIVES")) first->AddDrives(list);
        return first;
    }();
    return machine;
}

bool SamePath(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

Machine& Machine::Get() { return *Instance(); }

Machine& Machine::Reset() {
    using namespace std::chrono;
    // Handles close while the machine is still whole: the destructor of a pipe end, for one, takes
    // the scheduler's lock. The delete then ends and joins the programs.
    Get().handles.Clear();
    delete Instance();
    Instance() = new Machine;
    Get().clock.StopAt(sys_days{2024y / March / 9} + 14h + 5min + 6s);
    return Get();
}

std::shared_ptr<Drive> Machine::AddDrive(const std::string& imagePath, uint32_t sectorSize) {
    const std::shared_ptr<Drive> drive = Drive::Open(imagePath, sectorSize);
    const std::string number = std::to_string(drives.size());
    if (drive)
        drive->storageDescriptor = MakeStorageDescriptor("Image", "Disk " + number, "1.0", "SN" + number);
    return drives.emplace_back(drive);
}

void Machine::AddDrives(std::string_view list) {
    while (!list.empty()) {
        std::string path(list.substr(0, list.find(':')));
        // The last entry has no colon after it: for "b.img" the sum is 6 but only 5 characters are
        // left, and removing more than that is undefined.
        list.remove_prefix(std::min(path.size() + 1, list.size()));

        uint32_t sectorSize = 512;
        // Finds the last character that is no digit. "b.img@4096" stops at the '@' and gives 4096;
        // "disk2.img" stops at the 'g' and keeps 512.
        const size_t at = path.find_last_not_of("0123456789");
        if (at != std::string::npos && path[at] == '@') {
            sectorSize = static_cast<uint32_t>(std::strtoul(&path[at + 1], nullptr, 10));
            path.resize(at);
        }
        if (const auto drive = AddDrive(path, sectorSize)) drive->flushesImage = true;
    }
}

std::shared_ptr<Volume> Machine::AddVolume(uint32_t disk, uint64_t startSector, uint64_t sectors,
                                           char letter) {
    const std::shared_ptr<Drive>& drive = drives.at(disk);
    const uint32_t sectorSize = drive->SectorSize();
    return volumes.emplace_back(
        std::make_shared<Volume>(Volume{drive, startSector * sectorSize, sectors * sectorSize, letter}));
}

std::shared_ptr<Volume> Machine::FindVolume(char letter) const {
    for (const auto& volume : volumes) {
        // Only the argument is raised to upper case, so volumes must store their letters that way.
        if (volume->letter != 0 && volume->letter == std::toupper(letter)) return volume;
    }
    return nullptr;
}

std::shared_ptr<Object> Machine::OpenDevice(std::string_view path) const {
    constexpr std::string_view kDevicePrefix = R"(\\.\)";
    if (!path.starts_with(kDevicePrefix)) return nullptr;
    const std::string_view name = path.substr(kDevicePrefix.size());

    if (name.size() == 2 && name[1] == ':') {
        const auto volume = FindVolume(name[0]);
        return volume ? std::make_shared<VolumeDevice>(volume) : nullptr;
    }
    for (size_t disk = 0; disk < drives.size(); ++disk) {
        const std::string number = std::to_string(disk);
        const bool named =
            SamePath(name, "PhysicalDrive" + number) ||
            (driverLoaded &&
             SamePath(name, "plund\\DR" + std::to_string(nt.DrNumber(static_cast<uint32_t>(disk))) +
                                "\\DISK" + number));
        if (named && drives[disk]) return std::make_shared<RawDevice>(drives[disk]);
    }
    return OpenNtDevice(name);
}

void Machine::AppendDebugOutput(std::string_view text) {
    // A debugger keeps only so much, and a long run must not grow without bound.
    constexpr size_t kKept = 1 << 20;
    const std::lock_guard lock(m_debugMutex);
    // Dropping a whole megabyte at once spares most calls the cost of moving the text.
    if (m_debugOutput.size() > 2 * kKept) m_debugOutput.erase(0, kKept);
    m_debugOutput += text;
}

std::string Machine::DebugOutput() const {
    const std::lock_guard lock(m_debugMutex);
    return m_debugOutput;
}

}  // namespace sim
