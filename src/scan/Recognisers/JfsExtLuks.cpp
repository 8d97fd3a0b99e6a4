// The probe of a Linux partition: a JFS, ext or LUKS volume.
#include "Base/Format.h"
#include "scan/Recognisers/Label.h"
#include "scan/Recognisers/Recognisers.h"

namespace lostpart {
namespace {

namespace JfsSuperblock {
constexpr uint64_t kPosition = 32 * kKiB;
constexpr Region kMagic{0, 4};
constexpr Field<uint32_t> kVersion{4};
constexpr Region kVolumeName{101, 11};  // in version 1 only
}  // namespace JfsSuperblock

namespace LuksHeader {
constexpr Region kMagic{0, 6};
constexpr Field<uint16_t> kVersion{6};  // big-endian
}  // namespace LuksHeader

constexpr uint64_t kExtSuperblockPosition = 1024;
constexpr std::string_view kLuksMagic{"LUKS\xBA\xBE", 6};

// A failed read gives an empty buffer instead of one full of zeros.
Bytes ReadAt(Disk& disk, uint64_t position, uint32_t count) {
    Bytes bytes(count);
    if (!disk.PreadBuffer(&disk, bytes.data(), count, position)) bytes.clear();
    return bytes;
}

// Saturates, so that an overflowing sum cannot wrap round to a position near the disk's start.
uint64_t After(const Partition& record, uint64_t distance) {
    return CheckedAdd(record.offset, distance).value_or(UINT64_MAX);
}

}  // namespace

// Tries JFS at 32 KiB, ext at 1 KiB and LUKS at the very start; the first match wins and gives 0.
// Without a match the result is 1.
int ProbeJfsExtLuks(Disk& disk, Partition& record) {
    const Bytes jfs = ReadAt(disk, After(record, JfsSuperblock::kPosition), 512);
    if (ByteView(jfs).Text(JfsSuperblock::kMagic) == "JFS1") {
        const uint32_t version = ByteView(jfs).Get(JfsSuperblock::kVersion);
        record.fsKind = kFsJfs;
        SetInfoText(record, FormatText("JFS %u", version));
        SetLabel(record, version == 1 ? FieldText(jfs, JfsSuperblock::kVolumeName) : "");
        return 0;
    }

    const Bytes ext = ReadAt(disk, After(record, kExtSuperblockPosition), 1024);
    // Passing the record along has the volume checked against its size and the kind stored, which
    // leaves only the texts to set.
    if (!ext.empty() && CheckExtSuperblock(ext, &record) == 0) {
        SetExtInfo(ext, record);
        return 0;
    }

    const Bytes luks = ReadAt(disk, record.offset, 512);
    if (ByteView(luks).Text(LuksHeader::kMagic) == kLuksMagic) {
        record.fsKind = kFsLuks;
        // The bytes 00 02 are read as 0x0200, and the swap makes 2 of them.
        const uint16_t version = ByteSwapped(ByteView(luks).Get(LuksHeader::kVersion));
        SetInfoText(record, FormatText("LUKS %u (Data size unknown)", version));
        return 0;
    }
    return 1;
}

}  // namespace lostpart
