#include "scan/Disks/DiskList.h"

#include <cstring>
#include <utility>

#include "Base/Format.h"
#include "scan/Disks/DiskDevice.h"
#include "scan/Heap.h"

namespace lostpart {
namespace {

constexpr unsigned kPhysicalDrives = 16;

DiskList* Append(DiskList* list, OwnedDisk disk) {
    if (!disk) return list;
    auto* node = AllocRecord<DiskList>();
    node->disk = disk.release();
    if (!list) return node;

    node->prev = list;
    while (node->prev->next) node->prev = node->prev->next;
    node->prev->next = node;
    return list;
}

// A volume answers with the model of the drive that it lies on.
bool AreTwins(const Disk& a, const Disk& b) {
    if (a.sectorSize != b.sectorSize) return false;
    if (a.model && b.model) return std::strcmp(a.model, b.model) == 0;
    return !a.model && !b.model && a.size == b.size;
}

DiskList* AddVolumeToDiskList(DiskList* list, OwnedDisk volume) {
    if (volume && volume->sectorSize == 512) {
        for (const DiskList* node = list; node; node = node->next) {
            if (AreTwins(*node->disk, *volume)) return list;
        }
    }
    return Append(list, std::move(volume));
}

}  // namespace

DiskList* BuildDiskList(const PartScheme* scheme) {
    DiskList* list = nullptr;
    for (unsigned number = 0; number < kPhysicalDrives; ++number) {
        list = Append(list, OpenDiskDevice(FormatText(R"(\\.\PhysicalDrive%u)", number).c_str(), scheme));
    }
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        list = AddVolumeToDiskList(list, OpenDiskDevice(FormatText(R"(\\.\%c:)", letter).c_str(), scheme));
    }
    return list;
}

bool FreeDiskList(DiskList* list) {
    bool written = false;
    while (list) {
        const OwnedDisk disk(list->disk);
        written = written || disk->written != 0;
        std::free(std::exchange(list, list->next));
    }
    return written;
}

}  // namespace lostpart
