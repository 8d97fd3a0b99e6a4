// Opens a raw device and finds out what it is.
#pragma once

#include <memory>

#include "lostpart/lostpart.h"

namespace lostpart {

// Closes the device and frees the record with its texts.
struct DiskDeleter {
    void operator()(Disk* disk) const;
};
using OwnedDisk = std::unique_ptr<Disk, DiskDeleter>;

// Null when the path does not open or the device has no size.
OwnedDisk OpenDiskDevice(const char* path, const PartScheme* scheme);

}  // namespace lostpart
