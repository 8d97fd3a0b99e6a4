#include "Ntfs/Records/Mft.h"

#include "Common/Log.h"
#include "Ntfs/Records/NtfsDbr.h"

namespace lostpart {
namespace {

constexpr uint64_t kWindowRecords = 2048;
constexpr uint64_t kLastSystemRecord = 28;

}  // namespace

CMft::CMft(uint32_t disk, uint64_t start, bool initRunList, bool resetRunCache, HANDLE volume) {
    Init(disk, start, initRunList, resetRunCache, volume);
}

CMft::~CMft() {
    if (m_resetRunCache) ClearMftRunCache();
}

bool CMft::Init(uint32_t disk, uint64_t start, bool initRunList, bool resetRunCache, HANDLE volume) {
    m_disk = disk;
    m_volume = volume;
    m_start = IsValidHandle(volume) ? 0 : start;
    m_mftStart = GetMftStartSector(disk, m_start, &m_mirrorStart, volume).value_or(UINT64_MAX);
    m_resetRunCache = !initRunList || resetRunCache;
    m_recordSize = GetNtfsFileRecordSize(disk, m_start, volume);
    m_sectorSize = IsValidHandle(volume) ? GetHandleSectorSize(volume) : GetDiskSectorSize(disk);
    ClearCache();
    if (m_resetRunCache) ClearMftRunCache();
    if (!CheckVolume()) return Fail("%s: The file record is invalid.");
    if (initRunList && GetMftRunCache().empty() && !LoadMftRunCache(disk, m_start, volume)) {
        return Fail("%s: Failed to initialize Data Run List of the $MFT.");
    }
    return true;
}

// Whether the boot sector is NTFS and its first $MFT record a file record. A first record that does
// not read is left for the readers to find.
bool CMft::CheckVolume() const {
    CDiskIO io;
    if (!OpenForReading(io, Source())) return false;
    const auto bootSector = ReadBootSector(io);
    if (!bootSector) return Fail("%s: Failed to read NTFS DBR.");
    if (!CNtfsDBR::IsValid(*bootSector)) return false;
    const auto place = LocateFirstMftRecord(CNtfsDBR::Parse(*bootSector), io.SectorSize());
    if (!place) return false;
    Bytes record(place->size);
    if (!io.Read(record, place->sector)) {
        Log("%s: $MFT start sector was read faulty!");
        return true;
    }
    return CMftFile::IsValidRecord(record);
}

bool CMft::OpenForReading(CDiskIO& io, const Place& place) const {
    return OpenVolumeForReading(io, place.disk, place.start,
                                place.target ? INVALID_HANDLE_VALUE : m_volume) ||
           Fail("%s: Failed to open disk.");
}

bool CMft::OpenForWriting(CDiskIO& io, const Place& place) const {
    if (!place.target && IsValidHandle(m_volume)) return io.Borrow(m_volume);
    return io.Open(place.disk, place.start) || Fail("%s: Failed to open disk.");
}

void CMft::ClearCache() { m_window.clear(); }

bool CMft::ReadFileRecord(uint64_t record, CMftFile& out, bool firstRunOnly) {
    return Read(Source(), record, out, firstRunOnly);
}

bool CMft::ReadFileRecordEx(uint64_t record, CMftFile& out, bool firstRunOnly) {
    return Read(Target(), record, out, firstRunOnly);
}

bool CMft::Read(const Place& place, uint64_t record, CMftFile& out, bool firstRunOnly) {
    if (place.runs->empty()) return Fail("%s: The data run list of $MFT is not initialization.");
    const uint64_t held = m_window.size() / m_recordSize;
    if (m_window.empty() || m_windowOnTarget != place.target || record < m_windowFirst ||
        record - m_windowFirst >= held) {
        CDiskIO io;
        if (!OpenForReading(io, place) || !ReadWindow(place, io, record, firstRunOnly)) return false;
    }
    const ByteView image = ByteView(m_window).Sub((record - m_windowFirst) * m_recordSize, m_recordSize);
    out.SetVolume(place.disk, place.start, GetMftRunCacheSpc(),
                  place.target ? INVALID_HANDLE_VALUE : m_volume);
    // A record that is not valid is handed out as read; only a valid one is restored.
    out.Init(image, record);
    return true;
}

// Reads the records from the one asked for onwards until the window is full, the $MFT ends, or, with
// firstRunOnly, the run ends that holds the end of the record asked for.
bool CMft::ReadWindow(const Place& place, const CDiskIO& io, uint64_t record, bool firstRunOnly) {
    ClearCache();
    const auto first = CheckedMultiply(record, m_recordSize);
    if (m_recordSize % io.SectorSize() != 0 || !first) return Fail("%s: Failed to get the data run.");
    Bytes window(kWindowRecords * m_recordSize);
    const auto read = ReadMftBytes(io, *place.runs, GetMftRunCacheSpc(), *first, window,
                                   firstRunOnly ? m_recordSize : UINT64_MAX);
    if (!read) return Fail("%s: Read sector failed.");
    window.resize(RoundDown(*read, m_recordSize));
    if (window.empty()) return Fail("%s: Failed to get the data run.");
    m_window = std::move(window);
    m_windowFirst = record;
    m_windowOnTarget = place.target;
    return true;
}

bool CMft::WriteFileRecord(uint64_t record, ByteView image) {
    if (GetMftRunCache().empty()) return Fail("%s: The data run list of $MFT is not initialization.");
    return Write(m_hasOwnRunList ? Place{&m_ownRunList, m_disk, m_start, false} : Source(), record, image);
}

bool CMft::WriteFileRecordEx(uint64_t record, ByteView image) {
    return Write(m_hasOwnRunList ? Target() : Place{&GetMftRunCache(), m_targetDisk, m_targetStart, true},
                 record, image);
}

// A record that lies across two runs is written in two pieces.
bool CMft::Write(const Place& place, uint64_t record, ByteView image) const {
    if (image.size() < m_recordSize) return Fail("%s: The size of the file record is not right.");
    CDiskIO io;
    if (!OpenForWriting(io, place)) return false;
    const uint32_t sectorSize = io.SectorSize();
    const auto first = CheckedMultiply(record, m_recordSize);
    if (GetMftRunCacheSpc() == 0) return Fail("%s: The cluster size invalid.");
    if (m_recordSize % sectorSize != 0 || !first)
        return Fail("%s: Failed to get the start sector of the file record.");
    for (uint64_t done = 0; done < m_recordSize;) {
        const auto piece = LocateMftBytes(*place.runs, GetMftRunCacheSpc(), sectorSize, 0, *first + done);
        if (!piece) return Fail("%s: Failed to get the start sector of the file record.");
        const uint64_t length = std::min<uint64_t>(piece->bytes, m_recordSize - done);
        if (!io.Write(image.Sub(done, length), piece->sector))
            return Fail("%s: Failed to write a file record.");
        done += length;
    }
    return true;
}

std::optional<uint64_t> CMft::SystemRecordSector(uint64_t record, bool mirror) const {
    const uint64_t start = mirror ? m_mirrorStart : m_mftStart;
    if (start == UINT64_MAX || m_recordSize % m_sectorSize != 0) return {};
    return CheckedAdd(start, record * (m_recordSize / m_sectorSize));
}

bool CMft::ReadSystemRecord(uint64_t record, CMftFile& out, bool fromMirror) {
    if (record > kLastSystemRecord) return Fail("%s: Cannot read none Metafile Record.");
    const auto sector = SystemRecordSector(record, fromMirror);
    if (!sector) return Fail("%s: Failed to get the start sector of the system file record.");
    CDiskIO io;
    if (!OpenForReading(io, Source())) return false;
    Bytes image(m_recordSize);
    if (!io.Read(image, *sector - io.Base())) return Fail("%s: Read sector failed.");
    out.SetVolume(m_disk, m_start, GetMftRunCacheSpc(), m_volume);
    return out.Init(image, record) || Fail("%s: Initialize MftFile failed.");
}

bool CMft::WriteSystemRecord(uint64_t record, ByteView image, bool toMirror) {
    if (record > kLastSystemRecord) return Fail("%s: Cannot write none Metafile Record.");
    const auto sector = SystemRecordSector(record, toMirror);
    if (!sector) return Fail("%s: Failed to get the start sector of the system file record.");
    if (image.size() < m_recordSize) return Fail("%s: The size of the file record is not right.");
    CDiskIO io;
    if (!OpenForWriting(io, Source())) return false;
    return io.Write(image.Sub(0, m_recordSize), *sector - io.Base()) || Fail("%s: Write sector failed.");
}

void CMft::SetTarget(uint32_t targetDisk, uint64_t targetStart, int32_t sourceDisk, uint64_t sourceStart) {
    m_targetDisk = targetDisk;
    m_targetStart = targetStart;
    m_hasOwnRunList = true;
    if (sourceDisk >= 0) {
        m_disk = static_cast<uint32_t>(sourceDisk);
        m_start = sourceStart;
    }
    // The records keep the volume's size: a copy is the same volume.
    ClearCache();
}

void CMft::SetRunList(const std::vector<DataRun>& runs) {
    m_ownRunList = runs.empty() ? GetMftRunCache() : runs;
}

const DataRun* CMft::FindRun(const std::vector<DataRun>& runs, uint64_t record, uint32_t sectorSize) const {
    const auto offset = CheckedMultiply(record, m_recordSize);
    const uint64_t clusterBytes = uint64_t{GetMftRunCacheSpc()} * sectorSize;
    if (!offset || clusterBytes == 0) return nullptr;
    return FindRunHolding(runs, *offset / clusterBytes);
}

const DataRun* CMft::FindMftRun(uint64_t record) const {
    return FindRun(GetMftRunCache(), record, m_sectorSize);
}

const DataRun* CMft::FindOwnMftRun(uint64_t record) const {
    return FindRun(m_ownRunList, record, GetDiskSectorSize(m_targetDisk));
}

std::optional<uint64_t> CMft::GetRecordSector(uint64_t record, uint32_t disk, uint64_t start) const {
    if (m_ownRunList.empty()) {
        Log("%s: Convert VCN to LCN faulty.");
        return {};
    }
    const auto offset = CheckedMultiply(record, m_recordSize);
    if (!offset) return {};
    const auto piece =
        LocateMftBytes(m_ownRunList, GetMftRunCacheSpc(), GetDiskSectorSize(disk), start, *offset);
    if (!piece) return {};
    return piece->sector;
}

}  // namespace lostpart
