#include "scan/Disks/DiskDescription.h"

#include "Base/Arithmetic.h"
#include "Base/Format.h"
#include "scan/Disks/DiskTransfer.h"
#include "scan/Heap.h"

namespace lostpart {
namespace {

std::string SizeText(uint64_t size) {
    if (size < 10 * kKiB) return FormatText("%u B", size);
    if (size < 10 * kMiB) return FormatText("%u KB / %u KiB", size / 1'000, size / kKiB);
    if (size < 10 * kGiB) return FormatText("%u MB / %u MiB", size / 1'000'000, size / kMiB);
    if (size < 10 * kTiB) return FormatText("%u GB / %u GiB", size / 1'000'000'000, size / kGiB);
    return FormatText("%u TB / %u TiB", size / 1'000'000'000'000, size / kTiB);
}

std::string NameAndSize(const Disk& disk) {
    const char letter = DriveLetterOf(disk);
    return letter ? FormatText("Drive %c: - %s", letter, SizeText(disk.size))
                  : FormatText("Disk %s - %s", disk.path, SizeText(disk.size));
}

const char* AccessSuffix(const Disk& disk) {
    const auto* backend = static_cast<const DiskBackend*>(disk.backend);
    return backend && !(backend->accessMode & FILE_WRITE_DATA) ? " (RO)" : "";
}

}  // namespace

char DriveLetterOf(const Disk& disk) {
    const std::string_view path = disk.path;
    return path.size() == 6 && path.starts_with(R"(\\.\)") && path[5] == ':' ? path[4] : '\0';
}

const char* DescribeDisk(Disk* disk) {
    return ExitIfOutOfMemory([&] {
        CopyText(disk->description, FormatText("%s - CHS %lu %u %u%s", NameAndSize(*disk), disk->cylinders,
                                               disk->heads, disk->sectorsPerTrack, AccessSuffix(*disk)));
        return disk->description;
    });
}

const char* DescribeDiskShort(Disk* disk) {
    return ExitIfOutOfMemory([&] {
        std::string text = NameAndSize(*disk) + AccessSuffix(*disk);
        if (disk->model) text += FormatText(" - %s", disk->model);
        CopyText(disk->shortDescription, text);
        return disk->shortDescription;
    });
}

}  // namespace lostpart
