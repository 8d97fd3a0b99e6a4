/*
 * Finds where a volume's $MFT lies on the disk and reads and writes its file records there.
 * Opening either takes the runs from the caller or builds them from record 0 and, through its
 * attribute list, from extension records that are themselves read by the runs loaded so far.
 * Transfer then maps sectors of the $MFT stream to disk sectors for record reads, writes and
 * zeroing alike. Reads are served from a window of raw records that writes do not update, so a
 * caller that reads back what it wrote must call EmptyWindow first.
 */
#include "Ntfs/ResizeMove/Records/ExtendMft.h"

#include <new>

#include "Ntfs/Records/FileRecord.h"
#include "Ntfs/Records/NtfsDbr.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

// Also the largest record size that OpenDisk accepts, so that the window holds at least one
// record.
constexpr size_t kWindowBytes = 64 * kKiB;
// $MFT may own up to this many records more than its runs hold: the ones still being added.
constexpr uint64_t kSlackRecords = 3;
// An attribute list is far smaller; a larger one is damage, not something to allocate for.
constexpr uint64_t kLargestAttributeList = 16 * kMiB;
constexpr uint64_t kNoLcn = UINT64_MAX;

// The first unnamed attribute of a type.
const CNtfsAttribute* FindUnnamed(const CNtfsFileRecord& record, uint32_t type) {
    // The pointer leads into the record's own list and ends with the next change to it.
    for (const CNtfsAttribute& attribute : record.Attributes()) {
        if (attribute.Type() == type && attribute.Bytes().Get(AttributeHeader::kNameLength) == 0)
            return &attribute;
    }
    return nullptr;
}

}  // namespace

bool ReadNtfsVolumeInfo(NtfsVolumeInfo& info, uint32_t disk, uint64_t startSector) {
    CDiskIO io;
    if (!io.OpenForReading(disk, startSector)) return false;
    const auto boot = ReadBootSector(io);
    if (!boot || !CNtfsDBR::IsValid(*boot)) return false;
    // The caller's info is filled only now, so a failed read leaves it as it was.
    info.dbr = CNtfsDBR::Parse(*boot);
    info.startSector = startSector;
    info.disk = disk;
    return true;
}

NtfsVolumeInfo MakeMovedVolumeInfo(const NtfsVolumeInfo& source, uint64_t mftLcn, uint64_t mftMirrLcn,
                                   uint64_t startSector, uint64_t totalSectors) {
    NtfsVolumeInfo moved = source;
    moved.dbr.mftCluster = mftLcn;
    moved.dbr.mftMirrCluster = mftMirrLcn;
    moved.dbr.totalSectors = totalSectors;
    moved.startSector = startSector;
    return moved;
}

// Qualified, since the plain name would find this member and call itself.
uint32_t CExtendMFT2::SectorsPerCluster() const { return lostpart::SectorsPerCluster(m_info.dbr); }

bool CExtendMFT2::OpenDisk(const NtfsVolumeInfo& info) {
    m_info = info;
    // Everything of an earlier volume goes before the open, so that a failure does not leave its
    // runs behind.
    m_runs.Free();
    m_recordCount = 0;
    m_clusters = 0;
    m_mftDataSize = 0;
    EmptyWindow();
    m_disk.Close();
    if (!m_disk.Open(info.disk, info.startSector)) return false;
    // The store moves whole records as whole sectors of the disk.
    const uint32_t sectorSize = info.dbr.bytesPerSector;
    const uint32_t recordSize = info.dbr.fileRecordSize;
    // Records of 1024 bytes pass on sectors of 512 but not on sectors of 4096, where
    // SectorsPerRecord would be 0 and Recount would divide by it.
    if (sectorSize != m_disk.SectorSize() || SectorsPerCluster() == 0 || recordSize < sectorSize ||
        recordSize % sectorSize != 0 || recordSize > kWindowBytes)
        return false;
    try {
        m_window.assign(kWindowBytes, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void CExtendMFT2::Recount() {
    m_clusters = 0;
    for (const DataRun& run : m_runs.Runs()) m_clusters += run.count;
    // 10 clusters of 8 sectors with records of 2 sectors make 40 records; a record that is only
    // partly covered is not counted.
    m_recordCount = static_cast<int64_t>(m_clusters * SectorsPerCluster() / SectorsPerRecord());
}

bool CExtendMFT2::Open(const NtfsVolumeInfo& info) {
    if (!OpenDisk(info) || !LoadMftRuns()) return false;
    // With 40 records of 1024 bytes in the runs, $MFT may claim up to 43 * 1024 = 44032 bytes.
    const uint64_t covered = (m_recordCount + kSlackRecords) * m_info.dbr.fileRecordSize;
    return m_mftDataSize <= RoundDown(covered, m_info.dbr.bytesPerSector);
}

bool CExtendMFT2::OpenWithRuns(const NtfsVolumeInfo& info, const DataRunArray& runs) {
    if (!OpenDisk(info) || !m_runs.AppendAll(runs)) return false;
    Recount();
    // No record is read here, so the size follows from the runs alone.
    m_mftDataSize = m_clusters * SectorsPerCluster() * m_info.dbr.bytesPerSector;
    return true;
}

bool CExtendMFT2::ReadRecordZero(uint64_t lcn, CNtfsFileRecord& record) const {
    if (lcn == kNoLcn) return false;
    Bytes image(m_info.dbr.fileRecordSize);
    // Goes to the disk by LCN and not through Transfer, which needs runs that are not loaded yet.
    const auto sector = ClusterToSector(m_info.dbr, lcn);
    return sector && m_disk.Read(image, *sector) && record.Parse(image);
}

// Appends the runs of the record's unnamed $DATA, which must begin where those loaded end.
bool CExtendMFT2::AppendDataRuns(const CNtfsFileRecord& record) {
    const CNtfsAttribute* data = FindUnnamed(record, AttributeType::kData);
    DataRunArray runs;
    if (data == nullptr || data->IsResident() || !data->GetRuns(runs)) return false;
    const uint64_t lowest = data->Bytes().Get(AttributeHeader::kStartingVcn);
    // A gap or an overlap would map later records to wrong sectors. For record 0 nothing is loaded
    // yet, so its extent must begin at VCN 0.
    if (lowest != m_clusters) return false;
    for (DataRun run : runs.Runs()) {
        // GetRuns counts VCNs from 0 within the extent: after 100 loaded clusters, its first run
        // moves from VCN 0 to 100.
        run.vcn += lowest;
        if (!m_runs.Append(run)) return false;
    }
    // Must follow each extent, as the next one is checked against m_clusters and its record
    // against m_recordCount.
    Recount();
    return true;
}

bool CExtendMFT2::LoadMftRuns() {
    CNtfsFileRecord zero;
    // The mirror is also tried when record 0 reads but does not parse.
    if (!ReadRecordZero(m_info.dbr.mftCluster, zero) && !ReadRecordZero(m_info.dbr.mftMirrCluster, zero))
        return false;
    if (!AppendDataRuns(zero)) return false;
    // The attribute is there, as AppendDataRuns has just found it in the same record.
    m_mftDataSize = FindUnnamed(zero, AttributeType::kData)->Bytes().Get(AttributeHeader::kAllocatedSize);
    if (!zero.HasAttributeList()) return true;

    std::vector<AttrListEntry> entries;
    if (!ReadAttributeList(zero, entries)) return false;
    CNtfsFileRecord extension;
    for (const AttrListEntry& entry : entries) {
        // Record 0's own extent, under whatever sequence number, is already loaded: an extent that
        // begins before the loaded runs end is one of those.
        if (entry.type != AttributeType::kData || !entry.name.empty() || entry.RecordNumber() == 0 ||
            entry.lowestVcn < m_clusters)
            continue;
        // The extension record must lie in the part of $MFT already loaded, or the read fails. The
        // window stays valid meanwhile, since new runs go at the end and move no earlier record.
        if (!ReadFileRecord(static_cast<int64_t>(entry.RecordNumber()), extension) ||
            !AppendDataRuns(extension))
            return false;
    }
    return true;
}

bool CExtendMFT2::Transfer(uint64_t streamSector, MutableByteView bytes, bool write) const {
    const uint32_t sectorSize = m_info.dbr.bytesPerSector;
    const uint64_t spc = SectorsPerCluster();
    uint64_t done = 0;
    // The runs must ascend by VCN, as one pass serves the whole request and a span that crosses
    // runs goes on in the next. A failure midway leaves the earlier pieces transferred.
    for (const DataRun& run : m_runs.Runs()) {
        if (done == bytes.size()) break;
        const uint64_t first = run.vcn * spc;
        const uint64_t end = first + run.count * spc;
        const uint64_t wanted = streamSector + done / sectorSize;
        if (wanted >= end || wanted < first) continue;
        // A sparse run has no clusters on the disk to read or write, so a request that reaches one
        // fails.
        if (run.IsSparse()) return false;
        const uint64_t sectors = std::min(end - wanted, (bytes.size() - done) / sectorSize);
        const MutableByteView piece = bytes.Sub(done, sectors * sectorSize);
        // With 8 sectors per cluster, a run at VCN 10 and LCN 1000 begins at stream sector 80, so
        // stream sector 100 lies at 8000 + 20 = 8020.
        const uint64_t sector = static_cast<uint64_t>(run.lcn) * spc + (wanted - first);
        if (!(write ? m_disk.Write(piece, sector) : m_disk.Read(piece, sector))) return false;
        done += piece.size();
    }
    return done == bytes.size();
}

bool CExtendMFT2::ReadFileRecord(int64_t number, CNtfsFileRecord& record) {
    if (number < 0 || number >= m_recordCount) return false;
    const uint32_t recordSize = m_info.dbr.fileRecordSize;
    if (number < m_windowFirst || number >= m_windowFirst + m_windowCount) {
        // Emptied before the read, because a read that fails midway may already have overwritten
        // part of the buffer.
        EmptyWindow();
        // A miss on record 70 with records of 1024 bytes loads records 70 to 133, or fewer at the
        // end of $MFT.
        const uint64_t records = std::min<uint64_t>(m_recordCount - number, kWindowBytes / recordSize);
        const MutableByteView window = MutableByteView(m_window).Sub(0, records * recordSize);
        if (!Transfer(static_cast<uint64_t>(number) * SectorsPerRecord(), window, false)) return false;
        m_windowFirst = number;
        m_windowCount = static_cast<uint32_t>(records);
    }
    // Parse undoes the fixups in its own copy, so the window keeps the raw bytes and can serve the
    // record again.
    return record.Parse(ByteView(m_window).Sub((number - m_windowFirst) * recordSize, recordSize));
}

bool CExtendMFT2::WriteFileRecord(uint64_t number, const CNtfsFileRecord& record) {
    Bytes image;
    // The image is built before anything is written, so a record that has outgrown its size leaves
    // the disk untouched.
    if (number >= static_cast<uint64_t>(m_recordCount) || record.RecordSize() != m_info.dbr.fileRecordSize ||
        !record.BuildImage(image))
        return false;
    return Transfer(number * SectorsPerRecord(), image, true);
}

bool CExtendMFT2::ZeroFileRecord(uint64_t number) {
    if (number >= static_cast<uint64_t>(m_recordCount)) return false;
    // Zeros carry no record magic, so Parse refuses the record from then on.
    Bytes zeros(m_info.dbr.fileRecordSize, 0);
    return Transfer(number * SectorsPerRecord(), zeros, true);
}

bool CExtendMFT2::ReadAttributeValue(const CNtfsAttribute& attribute, MutableByteView buffer) const {
    buffer.Fill(0);
    if (attribute.IsResident()) {
        const ByteView value = ResidentValue(attribute.Bytes());
        if (value.size() > buffer.size()) return false;
        buffer.Put(0, value);
        return true;
    }
    DataRunArray runs;
    // The allocated size counts and not the real one, since whole clusters are read into the
    // buffer.
    if (attribute.Bytes().Get(AttributeHeader::kAllocatedSize) > buffer.size() || !attribute.GetRuns(runs))
        return false;
    const uint64_t clusterBytes = uint64_t{SectorsPerCluster()} * m_info.dbr.bytesPerSector;
    for (const DataRun& run : runs.Runs()) {
        const MutableByteView piece = buffer.Sub(run.vcn * clusterBytes, run.count * clusterBytes);
        // An empty piece for a run that has clusters means that the run lies outside the buffer.
        if (piece.empty() && run.count != 0) return false;
        const auto sector = ClusterToSector(m_info.dbr, static_cast<uint64_t>(run.lcn));
        if (!run.IsSparse() && (!sector || !m_disk.Read(piece, *sector))) return false;
    }
    return true;
}

bool CExtendMFT2::ReadAttributeList(const CNtfsFileRecord& record,
                                    std::vector<AttrListEntry>& entries) const {
    const CNtfsAttribute* list = FindUnnamed(record, AttributeType::kAttributeList);
    if (list == nullptr) return false;
    const ByteView header = list->Bytes();
    // The buffer takes the allocated size, but only the real size is parsed: of 4096 bytes
    // allocated with 600 in use, the entries come from the first 600.
    const uint64_t size = list->IsResident() ? header.Get(AttributeHeader::kValueLength)
                                             : header.Get(AttributeHeader::kAllocatedSize);
    const uint64_t length = list->IsResident() ? header.Get(AttributeHeader::kValueLength)
                                               : header.Get(AttributeHeader::kRealSize);
    // Both numbers come from the disk, so they are checked before anything is allocated by them.
    if (size > kLargestAttributeList || length > size) return false;
    Bytes value;
    try {
        value.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return ReadAttributeValue(*list, value) && ParseAttributeList(entries, ByteView(value).Sub(0, length));
}

}  // namespace lostpart::NTFSRESIZEMOVE
