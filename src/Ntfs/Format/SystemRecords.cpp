#include "Ntfs/Format/SystemRecords.h"

#include "Base/Arithmetic.h"
#include "Common/Log.h"
#include "Ntfs/Format/RecordBuilder.h"
#include "Ntfs/Format/Templates.h"
#include "Ntfs/Records/IndexRecord.h"
#include "Ntfs/Records/UpdateSequence.h"
#include "Ntfs/Records/VolumeRecord.h"

namespace lostpart {
namespace {

namespace Record {
constexpr uint32_t kMft = 0;
constexpr uint32_t kMftMirr = 1;
constexpr uint32_t kLogFile = 2;
constexpr uint32_t kVolume = 3;
constexpr uint32_t kAttrDef = 4;
constexpr uint32_t kRoot = 5;
constexpr uint32_t kBitmap = 6;
constexpr uint32_t kBoot = 7;
constexpr uint32_t kBadClus = 8;
constexpr uint32_t kSecure = 9;
constexpr uint32_t kUpCase = 10;
constexpr uint32_t kExtend = 11;
constexpr uint32_t kFirstFree = 16;
constexpr uint32_t kQuota = 24;
constexpr uint32_t kObjId = 25;
constexpr uint32_t kReparse = 26;
}  // namespace Record

namespace StandardInformation {
constexpr size_t kSize = 72;
constexpr Field<uint32_t> kAttributes{0x20};
}  // namespace StandardInformation

using IndexBlock::kUpdateSequenceArray;

// An index block keeps its update sequence where a file record does, but has no allocated-size field
// to size it by: every stride of the block is protected.
void ProtectIndexBlock(MutableByteView block) {
    const uint16_t sequenceNumber = block.Get(Field<uint16_t>{kUpdateSequenceArray});
    for (uint32_t stride = 0; stride < block.size() / kUpdateStride; ++stride) {
        const Field<uint16_t> end{(stride + 1) * kUpdateStride - 2};
        block.Set(Field<uint16_t>{kUpdateSequenceArray + uint64_t{2} * (stride + 1)}, block.Get(end));
        block.Set(end, sequenceNumber);
    }
}

constexpr uint32_t kSystemFile = FileAttribute::kHidden | FileAttribute::kSystem;

// The sequence number of each record: its number, and 1 for the $MFT's own.
constexpr uint16_t Sequence(uint32_t record) {
    return record == Record::kMft ? 1 : static_cast<uint16_t>(record);
}
constexpr uint64_t Reference(uint32_t record) { return FileReference(record, Sequence(record)); }

struct SystemFile {
    uint32_t record;
    std::u16string_view name;
    uint32_t parent;
};

// The root's files in the order of their names, as the index keeps them.
constexpr SystemFile kRootFiles[] = {
    {Record::kAttrDef, u"$AttrDef", Record::kRoot}, {Record::kBadClus, u"$BadClus", Record::kRoot},
    {Record::kBitmap, u"$Bitmap", Record::kRoot},   {Record::kBoot, u"$Boot", Record::kRoot},
    {Record::kExtend, u"$Extend", Record::kRoot},   {Record::kLogFile, u"$LogFile", Record::kRoot},
    {Record::kMft, u"$MFT", Record::kRoot},         {Record::kMftMirr, u"$MFTMirr", Record::kRoot},
    {Record::kSecure, u"$Secure", Record::kRoot},   {Record::kUpCase, u"$UpCase", Record::kRoot},
    {Record::kVolume, u"$Volume", Record::kRoot},   {Record::kRoot, u".", Record::kRoot},
};

constexpr SystemFile kExtendFiles[] = {
    {Record::kObjId, u"$ObjId", Record::kExtend},
    {Record::kQuota, u"$Quota", Record::kExtend},
    {Record::kReparse, u"$Reparse", Record::kExtend},
};

class SystemRecords {
public:
    explicit SystemRecords(const NtfsSystemVolume& volume) : m_volume(volume) {}

    // The $FILE_NAME value of a system file, with the sizes of its data.
    Bytes FileNameOf(const SystemFile& file) const {
        uint64_t allocated = 0;
        uint64_t real = 0;
        if (const NtfsFormatExtent* data = DataOf(file.record)) {
            real = data->bytes;
            allocated = RoundUp(real, m_volume.shape.ClusterBytes());
        }
        const bool directory = file.record == Record::kRoot || file.record == Record::kExtend;
        return MakeFileName(Reference(file.parent), file.name, m_volume.now, allocated, real,
                            kSystemFile | (directory ? FileAttribute::kIndexPresent : 0));
    }

    bool Build(uint32_t record, MutableByteView out) const {
        if (record >= Record::kFirstFree && record < Record::kQuota) return true;  // free, all zeros
        FileRecordBuilder builder(m_volume.shape.recordSize, record, Sequence(record), FlagsOf(record));
        AddStandardInformation(builder);
        if (const SystemFile* file = Find(record)) {
            builder.AddResident(AttributeType::kFileName, {}, FileNameOf(*file));
            builder.SetLinkCount(1);
        }
        AddContents(builder, record);
        return builder.Finish(out);
    }

private:
    static const SystemFile* Find(uint32_t record) {
        for (const SystemFile& file : kRootFiles) {
            if (file.record == record && record != Record::kRoot) return &file;
        }
        for (const SystemFile& file : kExtendFiles) {
            if (file.record == record) return &file;
        }
        static constexpr SystemFile kRoot{Record::kRoot, u".", Record::kRoot};
        return record == Record::kRoot ? &kRoot : nullptr;
    }

    static uint16_t FlagsOf(uint32_t record) {
        switch (record) {
            case Record::kRoot:
            case Record::kExtend: return RecordFlag::kInUse | RecordFlag::kDirectory;
            case Record::kSecure:
            case Record::kQuota:
            case Record::kObjId:
            case Record::kReparse: return RecordFlag::kInUse | RecordFlag::kViewIndex;
            default: return RecordFlag::kInUse;
        }
    }

    // The extent of a file's unnamed data (of $Secure, its $SDS).
    const NtfsFormatExtent* DataOf(uint32_t record) const {
        const NtfsFormatLayout& layout = m_volume.layout;
        switch (record) {
            case Record::kMft: return &layout.mft;
            case Record::kMftMirr: return &layout.mftMirr;
            case Record::kLogFile: return &layout.logFile;
            case Record::kAttrDef: return &layout.attrDef;
            case Record::kBitmap: return &layout.bitmap;
            case Record::kBoot: return &layout.boot;
            case Record::kUpCase: return &layout.upCase;
            default: return nullptr;
        }
    }

    void AddStandardInformation(FileRecordBuilder& builder) const {
        Bytes value(StandardInformation::kSize, 0);
        const MutableByteView view(value);
        for (size_t i = 0; i < 4; ++i) view.Set(Field<uint64_t>{8 * i}, m_volume.now);
        view.Set(StandardInformation::kAttributes, kSystemFile);
        builder.AddResident(AttributeType::kStandardInformation, {}, value);
    }

    void AddData(FileRecordBuilder& builder, const NtfsFormatExtent& extent,
                 std::u16string_view name = {}) const {
        builder.AddNonResident(AttributeType::kData, name, static_cast<int64_t>(extent.start), extent.bytes,
                               m_volume.shape.ClusterBytes());
    }

    void AddIndexRoot(FileRecordBuilder& builder, std::u16string_view name, uint32_t indexedType,
                      uint32_t collation, ByteView entries, bool large = false) const {
        builder.AddResident(AttributeType::kIndexRoot, name,
                            IndexRootValue(indexedType, collation, m_volume.indexBlockUnits, entries, large));
    }

    void AddVolumeContents(FileRecordBuilder& builder, ByteView systemDescriptor) const {
        Bytes objectId(16, 0);
        for (size_t i = 0; i < objectId.size(); ++i)
            objectId[i] = static_cast<uint8_t>(m_volume.now >> (8 * (i % 8)) ^ i);
        builder.AddResident(AttributeType::kObjectId, {}, objectId);
        builder.AddResident(AttributeType::kSecurityDescriptor, {}, systemDescriptor);
        builder.AddResident(AttributeType::kVolumeName, {},
                            {reinterpret_cast<const uint8_t*>(m_volume.label.data()),
                             m_volume.label.size() * sizeof(char16_t)});
        Bytes information(VolumeInformation::kSize, 0);
        MutableByteView(information).Set(VolumeInformation::kMajorVersion, 3);
        MutableByteView(information).Set(VolumeInformation::kMinorVersion, 1);
        builder.AddResident(AttributeType::kVolumeInformation, {}, information);
        builder.AddResident(AttributeType::kData, {}, {});
    }

    // The root directory: its security descriptor, and an index whose one block holds every entry.
    void AddRootContents(FileRecordBuilder& builder) const {
        const NtfsFormatLayout& layout = m_volume.layout;
        const uint64_t cluster = m_volume.shape.ClusterBytes();
        builder.AddNonResident(AttributeType::kSecurityDescriptor, {},
                               static_cast<int64_t>(layout.rootSecurity.start), layout.rootSecurity.bytes,
                               cluster);
        AddIndexRoot(builder, u"$I30", AttributeType::kFileName, Collation::kFileName,
                     IndexEntries().Finish(true), true);
        builder.AddNonResident(AttributeType::kIndexAllocation, u"$I30",
                               static_cast<int64_t>(layout.rootIndex.start), layout.rootIndex.bytes, cluster);
        const uint8_t firstBlock[8] = {1};
        builder.AddResident(AttributeType::kBitmap, u"$I30", firstBlock);
    }

    void AddContents(FileRecordBuilder& builder, uint32_t record) const {
        const NtfsFormatLayout& layout = m_volume.layout;
        const uint64_t cluster = m_volume.shape.ClusterBytes();
        const Bytes systemDescriptor = SystemSecurityDescriptor();
        switch (record) {
            case Record::kMft:
                AddData(builder, layout.mft);
                builder.AddNonResident(AttributeType::kBitmap, {},
                                       static_cast<int64_t>(layout.mftBitmap.start), layout.mftBitmap.bytes,
                                       cluster);
                break;
            case Record::kVolume: AddVolumeContents(builder, systemDescriptor); break;
            case Record::kAttrDef:
            case Record::kBoot:
                builder.AddResident(AttributeType::kSecurityDescriptor, {}, systemDescriptor);
                AddData(builder, *DataOf(record));
                break;
            case Record::kMftMirr:
            case Record::kLogFile:
            case Record::kBitmap:
            case Record::kUpCase: AddData(builder, *DataOf(record)); break;
            case Record::kRoot: AddRootContents(builder); break;
            case Record::kBadClus:
                builder.AddResident(AttributeType::kData, {}, {});
                // Every cluster, sparse: no bad cluster is known.
                builder.AddNonResident(AttributeType::kData, u"$Bad", -1,
                                       m_volume.shape.ClusterCount() * cluster, cluster);
                break;
            case Record::kSecure:
                AddData(builder, layout.sds, u"$SDS");
                AddIndexRoot(builder, u"$SDH", 0, Collation::kSecurityHash, SecureHashEntries());
                AddIndexRoot(builder, u"$SII", 0, Collation::kUlong, SecureIdEntries());
                break;
            case Record::kExtend: {
                IndexEntries entries;
                for (const SystemFile& file : kExtendFiles)
                    entries.AddFile(Reference(file.record), FileNameOf(file));
                AddIndexRoot(builder, u"$I30", AttributeType::kFileName, Collation::kFileName,
                             entries.Finish());
                break;
            }
            case Record::kQuota:
                AddIndexRoot(builder, u"$O", 0, Collation::kSid, IndexEntries().Finish());
                AddIndexRoot(builder, u"$Q", 0, Collation::kUlong, IndexEntries().Finish());
                break;
            case Record::kObjId:
                AddIndexRoot(builder, u"$O", 0, Collation::kUlongs, IndexEntries().Finish());
                break;
            case Record::kReparse:
                AddIndexRoot(builder, u"$R", 0, Collation::kUlongs, IndexEntries().Finish());
                break;
            default:  // the reserved records
                builder.AddResident(AttributeType::kSecurityDescriptor, {}, systemDescriptor);
                builder.AddResident(AttributeType::kData, {}, {});
                break;
        }
    }

    const NtfsSystemVolume& m_volume;
};

}  // namespace

Bytes BuildSystemRecords(const NtfsSystemVolume& volume) {
    const uint32_t recordSize = volume.shape.recordSize;
    Bytes records(volume.layout.mft.bytes, 0);
    const SystemRecords builder(volume);
    for (uint32_t record = 0; record < kNtfsFormatRecords; ++record) {
        const MutableByteView image = MutableByteView(records).Sub(uint64_t{record} * recordSize, recordSize);
        if (!builder.Build(record, image)) return {};
        if (image.IsZero()) continue;
        UpdateSequence(image).Protect(image);
    }
    return records;
}

Bytes BuildRootIndexBlock(const NtfsSystemVolume& volume) {
    const SystemRecords records(volume);
    IndexEntries entries;
    for (const SystemFile& file : kRootFiles)
        entries.AddFile(Reference(file.record), records.FileNameOf(file));
    const Bytes listed = entries.Finish();

    Bytes block(kNtfsIndexRecordBytes, 0);
    const MutableByteView view(block);
    view.SetText(IndexBlock::kMagic, "INDX");
    view.Set(IndexBlock::kUpdateSequenceOffset, IndexBlock::kUpdateSequenceArray);
    view.Set(IndexBlock::kUpdateSequenceCount, kNtfsIndexRecordBytes / kUpdateStride + 1);
    view.Set(Field<uint16_t>{IndexBlock::kUpdateSequenceArray}, 1);
    view.Set(IndexBlock::kEntriesOffset, IndexBlock::kEntries - IndexBlock::kHeader);
    view.Set(IndexBlock::kIndexLength,
             static_cast<uint32_t>(IndexBlock::kEntries - IndexBlock::kHeader + listed.size()));
    view.Set(IndexBlock::kAllocatedLength, kNtfsIndexRecordBytes - IndexBlock::kHeader);
    view.Put(IndexBlock::kEntries, listed);
    ProtectIndexBlock(view);
    return block;
}

}  // namespace lostpart
