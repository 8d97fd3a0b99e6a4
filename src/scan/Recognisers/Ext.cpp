// The superblock of ext2, ext3 and ext4, and its backups in later block groups.
#include <string>

#include "scan/Guid.h"
#include "scan/Recognisers/Label.h"
#include "scan/Recognisers/Recognisers.h"

namespace lostpart {
namespace {

namespace ExtSuperblock {
constexpr Field<uint32_t> kInodeCount{0};
constexpr Field<uint32_t> kBlockCount{4};
constexpr Field<uint32_t> kFreeBlocks{12};
constexpr Field<uint32_t> kFreeInodes{16};
constexpr Field<uint32_t> kFirstDataBlock{20};
// A shift applied to 1024: the accepted values 0, 1 and 2 give blocks of 1024, 2048 and 4096
// bytes.
constexpr Field<uint32_t> kLogBlockSize{24};
constexpr Field<uint32_t> kBlocksPerGroup{32};
constexpr Field<uint16_t> kMagic{56};
constexpr Field<uint16_t> kState{58};
constexpr Field<uint16_t> kErrors{60};
constexpr Field<uint16_t> kBlockGroup{90};
constexpr Field<uint32_t> kFeatureCompat{92};
constexpr Field<uint32_t> kFeatureIncompat{96};
constexpr Field<uint32_t> kFeatureRoCompat{100};
constexpr Field<PartGuid> kUuid{104};
constexpr Region kVolumeName{120, 16};
constexpr uint32_t kSize = 1024;
}  // namespace ExtSuperblock

constexpr uint16_t kExtMagic = 0xEF53;
constexpr uint32_t kHasJournal = 0x4;
constexpr uint32_t kSparseSuperblock = 0x1, kLargeFile = 0x2, kExt4RoCompat = 0x78;
// kExt4RoCompat and kExt4Incompat hold several bits each; any one of them is enough for ExtKind to
// answer ext4.
constexpr uint32_t kRecover = 0x4, kJournalDevice = 0x8, kExt4Incompat = 0x180;

FsKind ExtKind(ByteView superblock) {
    using namespace ExtSuperblock;
    // Tested before the journal, since a volume with ext4 features may have a journal as well.
    if ((superblock.Get(kFeatureRoCompat) & kExt4RoCompat) ||
        (superblock.Get(kFeatureIncompat) & kExt4Incompat))
        return kFsExt4;
    return superblock.Get(kFeatureCompat) & kHasJournal ? kFsExt3 : kFsExt2;
}

uint64_t BlockSize(ByteView superblock) {
    return uint64_t{1024} << superblock.Get(ExtSuperblock::kLogBlockSize);
}

}  // namespace

// Gives 0 for a plausible superblock, otherwise the number of the first test that failed. With a
// null record the size test is skipped and no kind is stored.
int CheckExtSuperblock(ByteView superblock, Partition* record) {
    using namespace ExtSuperblock;
    const uint32_t blocks = superblock.Get(kBlockCount);
    if (superblock.Get(kMagic) != kExtMagic) return 1;
    if (superblock.Get(kFreeBlocks) >= blocks) return 2;
    if (superblock.Get(kFreeInodes) >= superblock.Get(kInodeCount)) return 3;
    if (superblock.Get(kErrors) >= 4) return 4;
    if (superblock.Get(kState) > 3) return 5;
    if (blocks == 0) return 6;
    // Must come before the call of BlockSize below, which shifts by this value unchecked.
    if (superblock.Get(kLogBlockSize) > 2) return 7;
    // A record size of zero skips this test. Otherwise the volume must fit: 1000 blocks of 4096
    // bytes need a record of at least 4096000 bytes.
    if (record && record->size != 0 && record->size < BlockSize(superblock) * blocks) return 8;
    if (record) record->fsKind = ExtKind(superblock);
    return 0;
}

void SetExtInfo(ByteView superblock, Partition& record) {
    using namespace ExtSuperblock;
    const uint32_t roCompat = superblock.Get(kFeatureRoCompat);
    const uint32_t incompat = superblock.Get(kFeatureIncompat);
    const FsKind kind = ExtKind(superblock);
    std::string text = kind == kFsExt4 ? "EXT4" : kind == kFsExt3 ? "EXT3" : "EXT2";
    if (roCompat & kLargeFile) text += " Large file";
    if (roCompat & kSparseSuperblock) text += " Sparse superblock";
    if (incompat & kRecover) text += " Recover";
    if (incompat & kJournalDevice) text += " Journal dev";
    if (superblock.Get(kBlockGroup) != 0) text += " Backup superblock";
    SetLabel(record, FieldText(superblock, kVolumeName));
    SetInfoText(record, text);
}

// Expects record.offset to be 1024 bytes before the superblock, which is the volume's start if
// this is the primary one. The record is filled in before the last test, so it means nothing after
// a result of 1.
int CheckExtAtSector(ByteView superblock, Partition& record) {
    using namespace ExtSuperblock;
    if (CheckExtSuperblock(superblock, &record)) return 1;
    SetExtInfo(superblock, record);
    record.typeGuid = TypeGuid::kBasicData;
    record.mbrType = 0x83;
    record.typeCodeA = record.typeCodeB = 131;
    record.blockSize = static_cast<uint32_t>(BlockSize(superblock));
    // Widened first, because a 32-bit product would overflow from 4 GiB on.
    record.size = uint64_t{superblock.Get(kBlockCount)} * record.blockSize;
    record.uniqueGuid = superblock.Get(kUuid);
    record.superblockOffset = kSize;
    record.superblockSize = kSize;
    // CopyActivePartList leaves the record out for as long as it has this status.
    record.status = kPartDeleted;
    record.backupOffset = 0;

    const uint16_t group = superblock.Get(kBlockGroup);
    if (group == 0) return 0;
    // A backup lies at the first block of its group; the volume begins that far before it.
    const uint64_t distance =
        (superblock.Get(kFirstDataBlock) + uint64_t{superblock.Get(kBlocksPerGroup)} * group) *
        record.blockSize;
    // With 1024-byte blocks, first data block 1 and 8192 blocks per group, the backup in group 1
    // has a distance of 8193 * 1024 = 8389632. A smaller offset would wrap below zero in the
    // subtraction.
    if (record.offset < distance) return 1;
    // Adding kSize turns the offset back into the superblock's own position, from which the
    // distance counts.
    record.offset = record.offset - distance + kSize;
    record.backupOffset = distance;
    return 0;
}

}  // namespace lostpart
