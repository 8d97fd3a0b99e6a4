// Files of several records as the strategies rewrite them: refreshed from the old $MFT, laid out again
// over a base record and extension records, and written into the new $MFT.
#include <algorithm>

#include "Ntfs/ResizeMove/NtfsResizeMove.h"
#include "Ntfs/ResizeMove/Records/RecordAttributeRW.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

namespace RecordHeader {
using namespace FileRecordHeader;
// The header's next attribute id: the id that the next attribute put into the record will take.
constexpr Field<uint16_t> kNextInstance = kNextAttributeId;
constexpr uint16_t kNumberedHeader = 48;  // a first attribute at or past it leaves room for the number
}  // namespace RecordHeader

// Kept free in the base record for the attribute list that the layout adds.
constexpr uint32_t kListReserve = 104;
// Each fit test adds these bytes, so the marker that closes the attribute area still has room
// behind the last attribute.
constexpr uint32_t kEndMarker = 8;
constexpr uint16_t kInUse = 1;
// Records below this number take their own number as sequence number; NewExtension applies it.
constexpr uint32_t kSmallSequenceRecords = 16;

// The attribute list put into the base record until its runs are known: one cluster run.
constexpr uint8_t kListPlaceholder[] = {
    0x20, 0, 0,    0,    0x48, 0, 0, 0, 1,    0,    0, 0, 0, 0, 0, 0,  // type, length, non-resident
    0,    0, 0,    0,    0,    0, 0, 0, 0,    0,    0, 0, 0, 0, 0, 0,  // lowest and highest VCN
    0x40, 0, 0,    0,    0,    0, 0, 0, 0,    0x10, 0, 0, 0, 0, 0, 0,  // mapping pairs offset, allocated size
    0x08, 7, 0,    0,    0,    0, 0, 0, 0x08, 7,    0, 0, 0, 0, 0, 0,  // data size, initialized size
    0x31, 1, 0x38, 0xAB, 0x0D, 0, 0, 0,
};

// A resident attribute has no VCN fields, its header holds the value's length and offset there, so
// it counts as starting at VCN 0.
uint64_t LowestVcn(const CNtfsAttribute& attribute) {
    return attribute.IsResident() ? 0 : attribute.Bytes().Get(AttributeHeader::kStartingVcn);
}

// Copies the name unit by unit, since it need not be aligned or terminated; a zero unit ends it
// early. An unnamed attribute gives an empty string.
std::u16string NameOf(const CNtfsAttribute& attribute) {
    const ByteView bytes = attribute.Bytes();
    const uint8_t units = bytes.Get(AttributeHeader::kNameLength);
    const uint16_t offset = bytes.Get(AttributeHeader::kNameOffset);
    std::u16string name;
    for (uint32_t i = 0; i < units; ++i) {
        const auto unit = static_cast<char16_t>(bytes.Get(Field<uint16_t>{offset + 2 * i}));
        if (unit == 0) break;
        name.push_back(unit);
    }
    return name;
}

void SetInstance(CNtfsAttribute& attribute, uint16_t id) {
    attribute.MutableBytes().Set(AttributeHeader::kInstance, id);
}

// The record being filled, with the reference that its entries carry.
struct Placement {
    // Points at the record stored in the file object, not at a copy. NewExtension sets it anew for
    // each record it adds.
    CNtfsFileRecord* record;
    // Record number in the low 48 bits, sequence number in the top 16.
    uint64_t reference;
    // Bytes counted as taken so far, header included and end marker not. In the base record it
    // also includes the list reserve, so it runs ahead of the real size.
    uint32_t fill;
    uint16_t nextId;
};

// Lays one file out again. Run collects all attributes, frees the old extension records and list
// clusters, and empties the base record. It then writes either one record without a list, or a
// base record with a placeholder list plus extension records. Each attribute that goes through
// Place adds its list entry, and GiveListClusters turns the entries into clusters at the end.
class Rebuild {
public:
    Rebuild(CNtfsResizeMove& engine, CExtendMFT2& mft, CNtfsMultiFileRecord2& file)
        : m_engine(engine), m_mft(mft), m_file(file), m_size(engine.recordBytes) {}

    bool Run(const DataRunArray* dataRuns, const DataRunArray* bitmapRuns, bool split);

private:
    bool ReplaceRuns(std::vector<CNtfsAttribute>& merged, const DataRunArray* dataRuns,
                     const DataRunArray* bitmapRuns) const;
    void FreeOldList() const;
    // Frees the old attribute list and empties the base record, keeping what its header says of it.
    bool ClearBase();
    // All attributes in the base record, when they fit there.
    bool WriteSingleRecord(std::vector<CNtfsAttribute>& merged);
    // Places attributes in the base record from `next` on while they fit; `next` ends at the first
    // that does not.
    bool FillBase(Placement& base, std::vector<CNtfsAttribute>& merged, size_t& next);
    // Places the runs of an attribute that fit in the base record there, the rest in extensions.
    bool PlaceHeadInBase(Placement& base, CNtfsAttribute& attribute, bool& headPlaced);
    bool NewExtension(uint16_t nextInstance, Placement& placement);
    bool Place(Placement& placement, CNtfsAttribute& attribute);
    bool PlaceExtents(const CNtfsAttribute& attribute, const std::vector<DataRunArray>& groups, size_t first);
    bool PlaceInExtensions(CNtfsAttribute& attribute);
    bool GiveListClusters();

    CNtfsResizeMove& m_engine;
    CExtendMFT2& m_mft;
    CNtfsMultiFileRecord2& m_file;
    uint32_t m_size;
    // The base record's header as ClearBase found it, and the template for the header of each
    // extension.
    RecordHeaderBlock m_header{};
    // Offset of the first attribute, taken from the base record and used for the extensions too,
    // as they share its header layout.
    uint32_t m_first = 0;
    uint64_t m_baseReference = 0;
    uint16_t m_baseSequence = 0;
    // The extension filled last, which later small attributes may still join; its record is null
    // until there is one.
    Placement m_current{nullptr, 0, 0, 0};
};

// A null argument leaves the attributes of that type as they are, and resident ones are passed
// over in any case.
bool Rebuild::ReplaceRuns(std::vector<CNtfsAttribute>& merged, const DataRunArray* dataRuns,
                          const DataRunArray* bitmapRuns) const {
    using namespace AttributeHeader;
    for (CNtfsAttribute& attribute : merged) {
        const DataRunArray* runs = attribute.Type() == AttributeType::kData     ? dataRuns
                                   : attribute.Type() == AttributeType::kBitmap ? bitmapRuns
                                                                                : nullptr;
        if (runs == nullptr || attribute.IsResident()) continue;
        // The runs go in first and the view of the bytes is taken afterwards, because encoding
        // other runs can change the attribute's length.
        if (!attribute.SetRuns(*runs)) return false;
        // The new runs decide the last VCN and the clusters held.
        uint64_t clusters = 0;
        for (const DataRun& run : runs->Runs()) clusters += run.count;
        const MutableByteView bytes = attribute.MutableBytes();
        bytes.Set(kStartingVcn, 0);
        // Runs of 10 and 6 clusters make 16, so the last VCN is 15 and, with 4096-byte clusters,
        // the allocated size 65536. No runs at all give a last VCN of all ones, which NTFS reads
        // as -1. The data and initialized sizes stay as they were.
        bytes.Set(kLastVcn, clusters - 1);
        bytes.Set(kAllocatedSize, clusters * m_engine.bytesPerCluster);
    }
    return true;
}

// The runs of the old list are new LCNs by now; they are free once the new list is placed.
void Rebuild::FreeOldList() const {
    for (const CNtfsAttribute& attribute : m_file.Base().Attributes()) {
        DataRunArray runs;
        // A resident list lies inside the base record and holds no clusters to give back.
        if (attribute.Type() != AttributeType::kAttributeList || attribute.IsResident() ||
            !attribute.GetRuns(runs))
            continue;
        for (const DataRun& run : runs.Runs()) {
            if (run.IsSparse()) continue;
            // With a pending list the run is only noted and its bits stay set, so nothing can be
            // placed on those clusters yet.
            if (m_engine.pendingFrees != nullptr) {
                m_engine.pendingFrees->push_back(run);
                continue;
            }
            // The bitmap ends with the new volume, so the run is cut there: LCN 995 with 10
            // clusters in a volume of 1000 clears only 995 to 999.
            const int64_t end =
                std::min<int64_t>(run.lcn + static_cast<int64_t>(run.count), m_engine.NewClusterCount());
            if (run.lcn < 0 || run.lcn >= end) continue;
            const auto start = static_cast<uint32_t>(run.lcn);
            const auto count = static_cast<uint32_t>(end - run.lcn);
            m_engine.newBitmap.ClearBits(start, count);
            if (m_engine.trackBitmap) m_engine.trackBitmap->ClearBits(start, count);
        }
    }
}

// Takes a free record number and starts an empty in-use record that belongs to the base record.
// `nextInstance` goes only into the header; the ids given out begin at 0 in the placement, and
// Place writes the header field again after each attribute.
bool Rebuild::NewExtension(uint16_t nextInstance, Placement& placement) {
    using namespace RecordHeader;
    uint32_t number = 0;
    if (!m_engine.AllocMftRecordNumber(number)) return false;
    RecordHeaderBlock header = m_header;
    const MutableByteView head(header);
    head.Set(kLsn, 0);
    head.Set(kLinkCount, 0);
    // Only the in-use flag is set, so a directory flag in the base record's header does not carry
    // over.
    head.Set(FileRecordHeader::kFlags, kInUse);
    // A base reference other than zero is what marks a record as an extension of another one.
    head.Set(kBaseRecord, m_baseReference);
    head.Set(kNextInstance, nextInstance);
    // Record 12 gets sequence 12, while record 4000 under a base record with sequence 5 gets 5.
    // The placement's reference below must carry the same value, or the list entries would not
    // match the record.
    head.Set(kSequenceNumber,
             number < kSmallSequenceRecords ? static_cast<uint16_t>(number) : m_baseSequence);
    if (m_first >= kNumberedHeader) {
        head.Set(kReserved, 0);
        head.Set(kRecordNumber, number);
    }
    try {
        m_file.Extensions().push_back({number, {}});
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The record is built where it is stored, so the placement can point at it after this method
    // returns.
    CNtfsFileRecord& record = m_file.Extensions().back().record;
    if (!record.InitFromHeader(header, m_size)) return false;
    const uint16_t sequence = number < kSmallSequenceRecords ? static_cast<uint16_t>(number) : m_baseSequence;
    // Number 12 with sequence 12 becomes 0x000C00000000000C.
    placement = {&record, number | (uint64_t{sequence} << 48), m_first, 0};
    return true;
}

// Keeps four things in step for each attribute: its id, its list entry, the fill count and the
// header's next id. Whether the attribute fits is settled by the callers beforehand.
bool Rebuild::Place(Placement& placement, CNtfsAttribute& attribute) {
    // The id must be set before the append, so that the stored attribute and its list entry carry
    // the same one.
    SetInstance(attribute, placement.nextId);
    try {
        m_file.Entries().push_back({attribute.Type(), attribute.IsResident() ? 0 : LowestVcn(attribute),
                                    placement.reference, placement.nextId, NameOf(attribute)});
    } catch (const std::bad_alloc&) {
        return false;
    }
    ++placement.nextId;
    placement.fill += static_cast<uint32_t>(attribute.Size());
    if (!placement.record->AppendAttribute(attribute)) return false;
    // The header is read back after the append and only one field is changed, so what the record
    // now holds in its other fields is kept.
    RecordHeaderBlock header{};
    if (!placement.record->GetHeader(header)) return false;
    MutableByteView(header).Set(RecordHeader::kNextInstance, placement.nextId);
    return placement.record->SetHeader(header);
}

// Each group of runs from `first` on becomes an extent in an extension record of its own.
bool Rebuild::PlaceExtents(const CNtfsAttribute& attribute, const std::vector<DataRunArray>& groups,
                           size_t first) {
    using namespace AttributeHeader;
    for (size_t i = first; i < groups.size(); ++i) {
        const DataRunArray& group = groups[i];
        // An empty group would use up a record number for an extent without clusters.
        if (group.Count() == 0) continue;
        // The copy brings along type, name and flags; the runs, the VCN range and, where needed,
        // the sizes are then set for this extent.
        CNtfsAttribute extent = attribute;
        if (extent.Size() == 0 || !extent.SetRuns(group)) return false;
        const DataRun& last = group.Runs().back();
        const MutableByteView bytes = extent.MutableBytes();
        // The VCN range follows from the runs: a first run at VCN 100 and a last one at VCN 140
        // with 20 clusters give 100 to 159.
        bytes.Set(kStartingVcn, group.Runs().front().vcn);
        bytes.Set(kLastVcn, last.vcn + last.count - 1);
        // NTFS keeps the sizes of the whole attribute in the extent that starts at VCN 0; the
        // later extents carry zeros.
        if (group.Runs().front().vcn != 0) {
            bytes.Set(kAllocatedSize, 0);
            bytes.Set(kRealSize, 0);
            bytes.Set(kInitializedSize, 0);
        }
        Placement placement{};
        if (!NewExtension(1, placement) || !Place(placement, extent)) return false;
        // The last extent's record becomes the current one, so attributes that follow can use the
        // room left in it.
        m_current = placement;
    }
    return true;
}

// An attribute that fits an empty record stays whole, in the current extension or a new one. A
// larger one is split by its runs, one extension for each group.
bool Rebuild::PlaceInExtensions(CNtfsAttribute& attribute) {
    const auto length = static_cast<uint32_t>(attribute.Size());
    if (m_first + length + kEndMarker <= m_size) {
        // Only the current extension is tried. Earlier ones are not searched again, which keeps
        // the attributes in their order across the records.
        if (m_current.record == nullptr || m_current.fill + length + kEndMarker > m_size) {
            if (!NewExtension(0, m_current)) return false;
        }
        return Place(m_current, attribute);
    }
    // A resident value has no runs to split, so one too large for an empty record makes the
    // rebuild fail.
    if (attribute.IsResident()) return false;
    DataRunArray runs;
    std::vector<DataRunArray> groups;
    const uint16_t pairs = attribute.Bytes().Get(AttributeHeader::kMappingPairsOffset);
    // Header and name up to the mapping pairs are repeated in each extent and must leave at least
    // one byte for runs. The subtraction two lines below relies on this test, as it would wrap
    // otherwise.
    if (m_first + pairs + kEndMarker >= m_size || !attribute.GetRuns(runs)) return false;
    // With 1024-byte records, a first attribute at 56 and mapping pairs at 64, each group may take
    // 1024 - 64 - 56 - 8 = 896 bytes.
    if (runs.Split(groups, m_size - pairs - m_first - kEndMarker) <= 0) return false;
    return PlaceExtents(attribute, groups, 0);
}

// Must come last: the list's length, and with it the number of clusters, is known only when each
// attribute has its entry.
bool Rebuild::GiveListClusters() {
    Bytes value;
    if (!BuildAttributeList(m_file.Entries(), value)) return false;
    const uint64_t length = value.size();
    // Rounded up to whole clusters: 5000 bytes in 4096-byte clusters need 2.
    const uint64_t clusters = (length + m_engine.bytesPerCluster - 1) / m_engine.bytesPerCluster;
    DataRunArray runs;
    // With a free index the list may end up in several pieces, and Commit enters them in the new
    // bitmap. Without one it needs a single free stretch.
    if (m_engine.freeIndex) {
        FreeExtentPieces pieces;
        bool beyond = false;
        if (m_engine.freeIndex->Allocate(static_cast<uint32_t>(clusters), 0, 1, pieces, beyond) !=
                kStatusSuccess ||
            m_engine.freeIndex->Commit(pieces, m_engine.newBitmap) != kStatusSuccess) {
            return false;
        }
        std::vector<DataRun> pieceRuns;
        if (!PiecesToRuns(pieces, pieceRuns)) return false;
        for (const DataRun& run : pieceRuns) {
            if (!runs.Append(run)) return false;
        }
    } else {
        const uint32_t start = m_engine.newBitmap.FindClearBits(static_cast<uint32_t>(clusters), 0);
        if (start == CBitArray::kNotFound) return false;
        m_engine.newBitmap.SetBits(start, static_cast<uint32_t>(clusters));
        // The second bitmap, when there is one, must show the same clusters as taken.
        if (m_engine.trackBitmap) m_engine.trackBitmap->SetBits(start, static_cast<uint32_t>(clusters));
        if (!runs.Append({start, 0, clusters})) return false;
    }
    using namespace AttributeHeader;
    // Finds the placeholder that FillBase put into the base record and gives it the real runs and
    // sizes.
    for (CNtfsAttribute& attribute : m_file.Base().Attributes()) {
        if (attribute.Type() != AttributeType::kAttributeList) continue;
        if (!attribute.SetRuns(runs)) return false;
        const MutableByteView bytes = attribute.MutableBytes();
        bytes.Set(kStartingVcn, 0);
        bytes.Set(kLastVcn, clusters - 1);
        bytes.Set(kAllocatedSize, clusters * m_engine.bytesPerCluster);
        // The real size is the list's exact length, while the allocated size above counts whole
        // clusters: 5000 against 8192 in the example.
        bytes.Set(kRealSize, length);
        bytes.Set(kInitializedSize, length);
        return true;
    }
    // Reached when the base record has no list attribute. FillBase adds the placeholder only after
    // placing $STANDARD_INFORMATION, so a file without that attribute there ends here.
    return false;
}

bool Rebuild::Run(const DataRunArray* dataRuns, const DataRunArray* bitmapRuns, bool split) {
    std::vector<CNtfsAttribute> merged;
    // The attributes are collected into a vector first, because ClearBase later empties the
    // records they come from.
    if (m_size == 0 || !m_file.GetMergedAttributes(merged)) return false;
    // The old extension numbers are given back before new ones are taken, so the new layout can
    // use them again.
    if (!m_engine.FreeExtensionRecords(m_mft, m_file)) return false;
    // Has to precede the sum below, since other runs change the attributes' lengths.
    if (!ReplaceRuns(merged, dataRuns, bitmapRuns)) return false;
    uint64_t total = 0;
    for (const CNtfsAttribute& attribute : merged) total += static_cast<uint64_t>(attribute.Size());
    if (!ClearBase()) return false;
    // The same limit as the tests with the end marker: a first attribute at 56 and 960 bytes of
    // attributes make 1023 here, so a 1024-byte record is filled exactly.
    if (m_first + total + 7 < m_size) return WriteSingleRecord(merged);

    // The reserve is counted from the start, and FillBase adds the 72-byte placeholder on top. So
    // 104 bytes stay free for the list attribute to grow when its real runs take more room than
    // the placeholder's.
    Placement base{&m_file.Base(), m_baseReference, m_first + kListReserve, 0};
    size_t next = 0;
    if (!FillBase(base, merged, next)) return false;
    // With `split`, the first attribute that did not fit may leave its first runs in the base
    // record. A resident one cannot be divided.
    if (split && next < merged.size() && !merged[next].IsResident()) {
        bool headPlaced = false;
        if (!PlaceHeadInBase(base, merged[next], headPlaced)) return false;
        // The attribute is done only if its head went in, as its other runs were then placed as
        // well. Otherwise the loop below places it whole.
        if (headPlaced) ++next;
    }
    for (; next < merged.size(); ++next) {
        if (!PlaceInExtensions(merged[next])) return false;
    }
    return GiveListClusters();
}

bool Rebuild::ClearBase() {
    // Has to run before the attributes are cleared, because it finds the old runs in the base
    // record's list attribute.
    FreeOldList();
    if (!m_file.Base().GetHeader(m_header)) return false;
    const ByteView header(m_header);
    m_first = header.Get(FileRecordHeader::kFirstAttribute);
    m_baseSequence = header.Get(RecordHeader::kSequenceNumber);
    m_baseReference = m_file.BaseNumber() | (uint64_t{m_baseSequence} << 48);
    m_file.Base().ClearAttributes();
    m_file.Entries().clear();
    m_file.Extensions().clear();
    return true;
}

// Adds no list entries, and ClearBase emptied the old ones. WriteMultiFileRecord takes the empty
// entries as a sign that there is no list to write.
bool Rebuild::WriteSingleRecord(std::vector<CNtfsAttribute>& merged) {
    uint16_t id = 0;
    for (CNtfsAttribute& attribute : merged) {
        SetInstance(attribute, id++);
        if (!m_file.Base().AppendAttribute(attribute)) return false;
    }
    MutableByteView(m_header).Set(RecordHeader::kNextInstance, id);
    return m_file.Base().SetHeader(m_header);
}

bool Rebuild::FillBase(Placement& base, std::vector<CNtfsAttribute>& merged, size_t& next) {
    for (; next < merged.size(); ++next) {
        CNtfsAttribute& attribute = merged[next];
        const auto length = static_cast<uint32_t>(attribute.Size());
        // Stops at the first attribute that does not fit, even if a smaller one follows, so the
        // order of the attributes is kept.
        if (base.fill + length + kEndMarker > m_size) break;
        if (!Place(base, attribute)) return false;
        // Attributes are sorted by type, and the list's type 0x20 comes right after 0x10 of
        // $STANDARD_INFORMATION. The placeholder needs no fit test of its own, since the reserve
        // already counted in the fill is larger than it.
        if (attribute.Type() == AttributeType::kStandardInformation) {
            CNtfsAttribute placeholder;
            if (!placeholder.Set({kListPlaceholder, sizeof kListPlaceholder})) return false;
            // Takes an id from the same counter but bypasses Place, because an attribute list has
            // no entry for itself.
            SetInstance(placeholder, base.nextId++);
            if (!base.record->AppendAttribute(placeholder)) return false;
            base.fill += sizeof kListPlaceholder;
        }
    }
    // The header carries the ids given out in the base record.
    MutableByteView(m_header).Set(RecordHeader::kNextInstance, base.nextId);
    RecordHeaderBlock placed{};
    if (!base.record->GetHeader(placed)) return false;
    MutableByteView(placed).Set(RecordHeader::kNextInstance, base.nextId);
    return base.record->SetHeader(placed);
}

bool Rebuild::PlaceHeadInBase(Placement& base, CNtfsAttribute& attribute, bool& headPlaced) {
    // The first runs of the attribute stay in the base record, as far as they fit.
    const uint16_t pairs = attribute.Bytes().Get(AttributeHeader::kMappingPairsOffset);
    DataRunArray runs;
    std::vector<DataRunArray> groups;
    // In a 1024-byte record filled to 700, with mapping pairs at 64, the runs may take 1024 - 700
    // - 8 - 64 = 252 bytes. The result is signed because a nearly full record makes it negative;
    // it then counts as 0.
    const int64_t firstLimit = int64_t{m_size} - base.fill - kEndMarker - pairs;
    if (!attribute.GetRuns(runs) || m_first + pairs + kEndMarker >= m_size ||
        SplitRunsWithFirstLimit(runs, groups, static_cast<uint64_t>(std::max<int64_t>(firstLimit, 0)),
                                m_size - pairs - m_first - kEndMarker) <= 0) {
        return false;
    }
    // Not even the first run fits here. `headPlaced` stays false and the caller moves the whole
    // attribute to extensions.
    if (groups.front().Count() == 0) return true;
    CNtfsAttribute head = attribute;
    const DataRun& last = groups.front().Runs().back();
    if (head.Size() == 0 || !head.SetRuns(groups.front())) return false;
    // The head still starts where the attribute did and keeps its sizes, so only the last VCN
    // changes.
    head.MutableBytes().Set(AttributeHeader::kLastVcn, last.vcn + last.count - 1);
    if (!Place(base, head)) return false;
    if (!PlaceExtents(attribute, groups, 1)) return false;
    headPlaced = true;
    return true;
}

}  // namespace

// Splits runs when the first group has less room than the others. Returns the number of groups, or
// 0 on failure, when `groups` may hold a partial result and must not be used. The first group is
// present even if it is empty.
int32_t SplitRunsWithFirstLimit(const DataRunArray& runs, std::vector<DataRunArray>& groups,
                                uint64_t firstLimit, uint64_t otherLimit) {
    groups.clear();
    DataRunArray first;
    size_t taken = 0;
    try {
        for (; taken < runs.Runs().size(); ++taken) {
            // The encoded size is known only after appending, so each run is tried on a copy; the
            // run that goes too far is left for the later groups.
            DataRunArray trial = first;
            if (!trial.Append(runs.Runs()[taken])) return 0;
            // The size must stay below the limit: with 252, an encoding of 251 bytes is kept and
            // one of 252 is not. A limit of 0 leaves the first group empty.
            if (trial.EncodedSize() >= firstLimit) break;
            first = std::move(trial);
        }
        groups.push_back(first);
        DataRunArray rest;
        for (size_t i = taken; i < runs.Runs().size(); ++i) {
            if (!rest.Append(runs.Runs()[i])) return 0;
        }
        if (rest.Count() == 0) return static_cast<int32_t>(groups.size());
        std::vector<DataRunArray> more;
        if (rest.Split(more, otherLimit) <= 0) return 0;
        for (DataRunArray& group : more) groups.push_back(std::move(group));
    } catch (const std::bad_alloc&) {
        groups.clear();
        return 0;
    }
    return static_cast<int32_t>(groups.size());
}

bool RebuildMultiFileRecord(CNtfsResizeMove& engine, CExtendMFT2& mft, CNtfsMultiFileRecord2& file,
                            const DataRunArray* dataRuns, const DataRunArray* bitmapRuns, bool split) {
    return Rebuild(engine, mft, file).Run(dataRuns, bitmapRuns, split);
}

// Brings the base record and its extensions to their state before the rebuild. A copy with the
// same number wins and is marked as used; otherwise the record is read from the old $MFT.
bool RefreshMultiFileRecord(CNtfsResizeMove& engine, CNtfsMultiFileRecord2& file,
                            std::vector<RecordCopy>& copies) {
    const auto refresh = [&](uint32_t number, CNtfsFileRecord& record) {
        for (RecordCopy& copy : copies) {
            if (copy.number == number) {
                // A copy is taken as it stands, without a shift, so its runs must already be in
                // new LCNs.
                record = copy.record;
                copy.used = true;
                return true;
            }
        }
        // Records from the old $MFT hold old LCNs and are turned into new ones here.
        return engine.oldMft.ReadFileRecord(number, record) && engine.ShiftRecordRuns(record);
    };
    if (!refresh(file.BaseNumber(), file.Base())) return false;
    for (CNtfsMultiFileRecord2::Extension& extension : file.Extensions()) {
        if (!refresh(extension.number, extension.record)) return false;
    }
    return true;
}

// Writes the records first and then the clusters of a non-resident attribute list. The file must
// have been laid out already, so that the list attribute has its final runs.
bool WriteMultiFileRecord(CNtfsResizeMove& engine, const NtfsVolumeInfo& volume, CExtendMFT2& mft,
                          CNtfsMultiFileRecord2& file) {
    if (!mft.WriteFileRecord(file.BaseNumber(), file.Base())) return false;
    for (const CNtfsMultiFileRecord2::Extension& extension : file.Extensions()) {
        if (!mft.WriteFileRecord(extension.number, extension.record)) return false;
    }
    if (file.Entries().empty()) return true;
    for (const CNtfsAttribute& attribute : file.Base().Attributes()) {
        DataRunArray runs;
        if (attribute.Type() != AttributeType::kAttributeList) continue;
        // A resident list was written as part of the base record.
        if (attribute.IsResident()) return true;
        Bytes value;
        // Built from the same entries that GiveListClusters measured, so it fits the clusters
        // taken there.
        if (!attribute.GetRuns(runs) || !BuildAttributeList(file.Entries(), value)) return false;
        const uint64_t clusterBytes = engine.bytesPerCluster;
        try {
            // Padded with zeros to whole clusters, so that whole sectors are written: 5000 bytes
            // become 8192.
            value.resize((value.size() + clusterBytes - 1) / clusterBytes * clusterBytes, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        uint64_t offset = 0;
        for (const DataRun& run : runs.Runs()) {
            // The last run may be longer than what is left to write; once all is written, further
            // runs get 0 bytes and are skipped.
            const uint64_t bytes = std::min<uint64_t>(run.count * clusterBytes, value.size() - offset);
            if (run.IsSparse() || bytes == 0) continue;
            // LCNs count from the volume's start: with a start at sector 2048 and 8 sectors per
            // cluster, LCN 100 is sector 2848.
            const uint64_t sector =
                volume.startSector + static_cast<uint64_t>(run.lcn) * engine.sectorsPerCluster;
            if (!engine.disk.Write(ByteView(value).Sub(offset, bytes), sector)) {
                return Fail("%s: Failed to SetSectorPos in WriteSector.");
            }
            offset += bytes;
        }
        // False when the runs hold fewer clusters than the padded list needs.
        return offset == value.size();
    }
    return true;
}

}  // namespace lostpart::NTFSRESIZEMOVE
