// NTFS boot sectors, and the volume label in the $Volume record.
#include <optional>
#include <string>

#include "Ntfs/Records/NtfsDbr.h"
#include "scan/Guid.h"
#include "scan/Recognisers/Label.h"
#include "scan/Recognisers/Recognisers.h"

namespace lostpart {
namespace {

namespace FileRecord {
// With the first-attribute offset and allocated size below, this lies within the first 48 bytes,
// so a view of kSmallest bytes is enough to read every field named here.
constexpr Region kMagic{0, 4};
constexpr Field<uint16_t> kFirstAttribute{20};
constexpr Field<uint32_t> kAllocatedSize{28};
constexpr size_t kSmallest = 48;
}  // namespace FileRecord

namespace Attribute {
constexpr Field<uint32_t> kType{0};
constexpr Field<uint16_t> kLength{4};
constexpr Field<uint8_t> kNonResident{8};
constexpr Field<uint16_t> kValueLength{16};
constexpr Field<uint16_t> kValueOffset{20};
constexpr size_t kHeaderSize = 24;
constexpr uint32_t kVolumeName = 0x60;
constexpr uint32_t kEnd = 0xFFFFFFFF;
}  // namespace Attribute

// Bounds the buffer in ReadNtfsLabel: four records come to at most 256 KiB, so its size fits the
// 32-bit read count.
constexpr uint64_t kLargestFileRecord = 64 * kKiB;
constexpr size_t kLabelUnits = 79;

// kNotHere lets the caller go on to the next record; the other two both end the search.
enum class LabelSearch { kNotHere, kFound, kDamaged };

// The boot sector's count leaves out the last sector of the volume, which holds the backup boot
// sector, so one is added: 2047 sectors of 512 bytes give 2048 * 512 = 1048576. An overflow gives
// 0, which CheckNtfsBootSector refuses.
uint64_t VolumeBytes(ByteView sector) {
    const auto sectors = CheckedAdd(sector.Get(NtfsBootSector::kTotalSectors), 1);
    return sectors ? CheckedMultiply(*sectors, sector.Get(NtfsBootSector::kBytesPerSector)).value_or(0) : 0;
}

// The label from the first resident volume-name attribute of one file record.
LabelSearch ReadLabelFromRecord(ByteView record, Partition& partition) {
    const uint16_t first = record.Get(FileRecord::kFirstAttribute);
    // With the multiple-of-8 rule, the lowest offset that passes is 48.
    if (record.Text(FileRecord::kMagic) != "FILE" || first % 8 != 0 || first < 42)
        return LabelSearch::kDamaged;
    // A length below 24 is refused, so every turn moves forward and the walk must end.
    for (uint64_t at = first;;) {
        const ByteView attribute = record.From(at);
        if (!attribute.Has(0, Attribute::kHeaderSize)) return LabelSearch::kDamaged;
        const uint32_t type = attribute.Get(Attribute::kType);
        if (type == Attribute::kEnd) return LabelSearch::kNotHere;
        const uint16_t length = attribute.Get(Attribute::kLength);
        if (length % 8 != 0 || length < Attribute::kHeaderSize) return LabelSearch::kDamaged;
        // A non-resident attribute has no value inside the record, and its bytes from 16 on mean
        // something else, so it is stepped over by length alone.
        if (attribute.Get(Attribute::kNonResident) == 0) {
            const uint16_t valueOffset = attribute.Get(Attribute::kValueOffset);
            const uint16_t valueLength = attribute.Get(Attribute::kValueLength);
            // The value has to end inside its attribute, and the attribute inside the view. A
            // value of 10 bytes at offset 24 ends at 34, so the attribute needs a length of 40,
            // the next multiple of 8.
            if (valueOffset % 8 != 0 || !attribute.Has(valueOffset, 26) ||
                uint32_t{valueOffset} + valueLength > length || !attribute.Has(0, length)) {
                return LabelSearch::kDamaged;
            }
            if (type == Attribute::kVolumeName && valueOffset != 0) {
                const ByteView value = attribute.Sub(valueOffset, valueLength);
                std::string label;
                // The value is UTF-16, and an odd last byte is dropped: 9 bytes give 4 units. The
                // label is cut at the first unit that is 0 or does not fit one byte.
                for (size_t unit = 0; unit < std::min<size_t>(valueLength / 2, kLabelUnits); ++unit) {
                    const uint16_t code = value.Get(Field<uint16_t>{2 * unit});
                    if (code == 0 || code > 0xFF) break;
                    label += static_cast<char>(code);
                }
                // An empty label counts as found too, and ends the search.
                SetLabel(partition, label);
                return LabelSearch::kFound;
            }
        }
        at += length;
    }
}

// The bytes of one file record, when the boot sector states a size that a record can have.
std::optional<uint64_t> FileRecordSize(ByteView sector) {
    // The byte is signed. A positive value counts clusters: 2 clusters of 8 sectors of 512 bytes
    // make 8192. Otherwise its negation is a power of two: -10 gives 1 << 10 = 1024. Zero gives 1,
    // which the range check below refuses, and -64 or less gives 0 so that the shift stays
    // defined.
    const int8_t clusters = sector.Get(NtfsBootSector::kClustersPerFileRecord);
    const uint64_t size = clusters > 0 ? uint64_t(clusters) * sector.Get(NtfsBootSector::kSectorsPerCluster) *
                                             sector.Get(NtfsBootSector::kBytesPerSector)
                          : -clusters < 64 ? uint64_t{1} << -clusters
                                           : 0;
    if (size < FileRecord::kSmallest || size > kLargestFileRecord) return {};
    return size;
}

// Finds the file table from the boot sector and looks through its first records. It needs a sector
// that passed CheckNtfsBootSector and a partition whose offset is set. Every failure returns
// silently and leaves the label as the caller set it.
void ReadNtfsLabel(Disk& disk, Partition& partition, ByteView sector) {
    // The reserved sectors are 0 in every boot sector that passed the check.
    const auto mftSector = CheckedMultiply(sector.Get(NtfsBootSector::kMftCluster),
                                           sector.Get(NtfsBootSector::kSectorsPerCluster));
    const auto relative =
        mftSector ? CheckedMultiply(*mftSector, sector.Get(NtfsBootSector::kBytesPerSector)) : std::nullopt;
    const auto mft = relative ? CheckedAdd(partition.offset, *relative) : std::nullopt;
    const auto recordSize = FileRecordSize(sector);
    if (!mft || *mft > disk.sizeBytes || !recordSize) return;

    // $Volume is record 3 counted from 0, so four records reach it.
    Bytes records(4 * *recordSize);
    if (!disk.PreadBuffer(&disk, records.data(), static_cast<uint32_t>(records.size()), *mft)) return;
    for (ByteView rest(records); rest.size() >= FileRecord::kSmallest;) {
        // A damaged record stops the search as well, since its allocated size cannot be relied on
        // to find the next one.
        if (ReadLabelFromRecord(rest, partition) != LabelSearch::kNotHere) return;
        const uint32_t allocated = rest.Get(FileRecord::kAllocatedSize);
        // The lower bound keeps the loop moving, and the upper one keeps the step inside the
        // buffer.
        if (allocated < FileRecord::kSmallest || allocated > rest.size()) return;
        rest = rest.From(allocated);
    }
}

void SetNtfsInfo(Disk& disk, ByteView sector, Partition& record) {
    // Cleared first, because ReadNtfsLabel sets a label only when it finds one.
    SetLabel(record, "");
    SetInfoText(record, record.backupOffset ? "NTFS found using backup sector!" : "NTFS");
    ReadNtfsLabel(disk, record, sector);
}

}  // namespace

// Returns 1 with the record untouched, or sets only its kind and returns 0. A record size of 0
// means that the size is not known yet and sets no limit.
int CheckNtfsBootSector(ByteView sector, Partition& record) {
    using namespace NtfsBootSector;
    const uint32_t sectorsPerCluster = sector.Get(kSectorsPerCluster);
    if (sector.Get(kSignature) != kSignatureValue || sector.Text(kOemId).substr(0, 4) != "NTFS") return 1;
    // FAT volumes use these fields; NTFS keeps them 0.
    if (sector.Get(kReservedSectors) || sector.Get(kFatCount) || sector.Get(kRootEntries) ||
        sector.Get(kTotalSectors16) || sector.Get(kFatSize16) || sector.Get(kTotalSectors32)) {
        return 1;
    }
    if (sector.Get(kTotalSectors) == 0 || sectorsPerCluster == 0 || sectorsPerCluster > 128 ||
        !std::has_single_bit(sectorsPerCluster)) {
        return 1;
    }
    const uint64_t volume = VolumeBytes(sector);
    // A volume smaller than its partition passes; only a larger one is refused.
    if (volume == 0 || (record.size != 0 && volume > record.size)) return 1;
    record.fsKind = kFsNtfs;
    return 0;
}

int CheckNtfsAtSector(Disk& disk, ByteView sector, Partition& record) {
    // This must come before the size is replaced below, as it compares the volume with the size
    // that the record came with.
    if (CheckNtfsBootSector(sector, record)) return 1;
    record.superblockOffset = 0;
    record.superblockSize = 512;
    record.mbrType = 0x07;
    record.typeGuid = TypeGuid::kBasicData;
    record.size = VolumeBytes(sector);
    SetNtfsInfo(disk, sector, record);
    return 0;
}

// Unlike CheckNtfsAtSector, it keeps the size and type that the partition table gave. A failed
// read returns 1, just as an unrecognised sector does.
int ProbeNtfs(Disk& disk, Partition& record) {
    Bytes sector(512);
    if (!disk.PreadBuffer(&disk, sector.data(), 512, record.offset)) return 1;
    if (CheckNtfsBootSector(sector, record)) return 1;
    SetNtfsInfo(disk, sector, record);
    return 0;
}

}  // namespace lostpart
