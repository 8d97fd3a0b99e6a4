#include "Ntfs/Records/MftRunCache.h"

#include <algorithm>

#include "Common/Log.h"
#include "Include/DiskIO.h"
#include "Ntfs/Records/AttrList.h"
#include "Ntfs/Records/DataRunList.h"
#include "Ntfs/Records/MftFile.h"
#include "Ntfs/Records/NtfsDbr.h"

namespace lostpart {
namespace {

// Appends the runs of a piece of the $MFT's data that begins at the VCN given.
bool AppendDataRuns(ByteView data, uint64_t firstVcn) {
    CDataRunList runs;
    if (!runs.Init(data) || !runs.Decode()) return Fail("%s: Failed to initialize DataRun of $MFT.");
    for (DataRun run : runs.Runs()) {
        run.vcn += firstVcn;
        MftRunCache().runs.push_back(run);
    }
    return true;
}

struct MftCopies {
    uint64_t mft;
    uint64_t mirror;
};

// The first sectors of $MFT and $MFTMirr, counted from the volume's first.
std::optional<MftCopies> FindMftCopies(const CDiskIO& io) {
    const auto bootSector = ReadBootSector(io);
    if (!bootSector || !CNtfsDBR::IsValid(*bootSector)) return {};
    const NtfsDbrInfo info = CNtfsDBR::Parse(*bootSector);
    const auto mft = ClusterToSector(info, info.mftCluster);
    const auto mirror = ClusterToSector(info, info.mftMirrCluster);
    if (!mft || !mirror) return {};
    return MftCopies{*mft, *mirror};
}

// An extension record of the $MFT, found by the runs loaded so far. Until there are some, every record
// is taken from the start of $MFT, where record 0, which names the first piece, lies.
bool ReadListedRecord(const CDiskIO& io, uint64_t number, MutableByteView record) {
    const MftRunCacheState& cache = MftRunCache();
    if (cache.runs.empty()) {
        const auto places = FindMftCopies(io);
        return places && io.Read(record, places->mft);
    }
    const auto offset = CheckedMultiply(number, record.size());
    const auto done =
        offset ? ReadMftBytes(io, cache.runs, cache.sectorsPerCluster, *offset, record) : std::nullopt;
    return done == record.size();
}

}  // namespace

MftRunCacheState& MftRunCache() {
    static MftRunCacheState cache;
    return cache;
}

void ClearMftRunCache() { MftRunCache().runs.clear(); }
const std::vector<DataRun>& GetMftRunCache() { return MftRunCache().runs; }
uint32_t GetMftRunCacheSpc() { return MftRunCache().sectorsPerCluster; }

const DataRun* FindRunHolding(const std::vector<DataRun>& runs, uint64_t vcn) {
    auto run = std::upper_bound(runs.begin(), runs.end(), vcn, [](uint64_t value, const DataRun& candidate) {
        return value < candidate.vcn;
    });
    if (run == runs.begin()) return nullptr;
    --run;
    return vcn - run->vcn < run->count ? &*run : nullptr;
}

std::optional<MftPiece> LocateMftBytes(const std::vector<DataRun>& runs, uint32_t sectorsPerCluster,
                                       uint32_t sectorSize, uint64_t start, uint64_t byteOffset) {
    const uint64_t clusterBytes = uint64_t{sectorsPerCluster} * sectorSize;
    if (clusterBytes == 0 || byteOffset % sectorSize != 0) return {};
    const DataRun* run = FindRunHolding(runs, byteOffset / clusterBytes);
    if (!run || run->lcn < 0) return {};
    const auto runStart = CheckedMultiply(static_cast<uint64_t>(run->lcn), sectorsPerCluster);
    const auto runEnd = CheckedMultiply(CheckedAdd(run->vcn, run->count).value_or(UINT64_MAX), clusterBytes);
    if (!runStart || !runEnd || !CheckedAdd(*runStart, start)) return {};
    const uint64_t intoRun = (byteOffset - run->vcn * clusterBytes) / sectorSize;
    const auto sector = CheckedAdd(start + *runStart, intoRun);
    if (!sector) return {};
    return MftPiece{*sector, *runEnd - byteOffset};
}

std::optional<uint64_t> ReadMftBytes(const CDiskIO& disk, const std::vector<DataRun>& runs,
                                     uint32_t sectorsPerCluster, uint64_t offset, MutableByteView buffer,
                                     uint64_t untilRunEnd) {
    uint64_t done = 0;
    while (done < buffer.size()) {
        const auto position = CheckedAdd(offset, done);
        const auto piece = position ? LocateMftBytes(runs, sectorsPerCluster, disk.SectorSize(), 0, *position)
                                    : std::nullopt;
        if (!piece) break;
        const uint64_t length = std::min<uint64_t>(piece->bytes, buffer.size() - done);
        if (!disk.Read(buffer.Sub(done, length), piece->sector)) return {};
        done += length;
        if (done >= untilRunEnd) break;
    }
    return done;
}

std::optional<uint64_t> GetMftStartSector(uint32_t disk, uint64_t start, uint64_t* mirror, HANDLE volume) {
    CDiskIO io;
    if (!OpenVolumeForReading(io, disk, start, volume)) {
        Log("%s: Failed to open disk.");
        return {};
    }
    const auto places = FindMftCopies(io);
    const auto mft = places ? CheckedAdd(io.Base(), places->mft) : std::nullopt;
    const auto mirrorSector = places ? CheckedAdd(io.Base(), places->mirror) : std::nullopt;
    if (!mft || !mirrorSector) return {};
    if (mirror) *mirror = *mirrorSector;
    return mft;
}

std::optional<uint64_t> MftRecordToSector(uint64_t record, uint32_t disk, uint64_t start, HANDLE volume) {
    const MftRunCacheState& cache = MftRunCache();
    if (cache.runs.empty()) return GetMftStartSector(disk, start, nullptr, volume);
    const uint64_t base = IsValidHandle(volume) ? 0 : start;
    const uint32_t sectorSize = IsValidHandle(volume) ? GetHandleSectorSize(volume) : GetDiskSectorSize(disk);
    const auto offset = CheckedMultiply(record, cache.recordSize);
    if (!offset) return {};
    const auto piece = LocateMftBytes(cache.runs, cache.sectorsPerCluster, sectorSize, base, *offset);
    if (!piece) return {};
    return piece->sector;
}

bool ReadMftRecord0(uint32_t disk, uint64_t start, MutableByteView buffer, HANDLE volume) {
    CDiskIO io;
    if (!OpenVolumeForReading(io, disk, start, volume)) return Fail("%s: Failed to open disk.");
    const auto bootSector = ReadBootSector(io);
    if (!bootSector || !CNtfsDBR::IsValid(*bootSector)) return false;
    const NtfsDbrInfo info = CNtfsDBR::Parse(*bootSector);
    MftRunCache().sectorsPerCluster = SectorsPerCluster(info);
    const auto mft = ClusterToSector(info, info.mftCluster);
    if (!IsSupportedRecordSize(info.fileRecordSize) || info.fileRecordSize % io.SectorSize() != 0 || !mft) {
        return Fail("%s: Failed to read $MFT file record.");
    }
    if (buffer.size() < info.fileRecordSize) return Fail("%s: The buffer is not sufficient.");
    if (!io.Read(buffer.Sub(0, info.fileRecordSize), *mft))
        return Fail("%s: Failed to read $MFT file record.");
    return true;
}

bool LoadMftRunCache(uint32_t disk, uint64_t start, HANDLE volume) {
    ClearMftRunCache();
    const uint32_t recordSize = GetNtfsFileRecordSize(disk, start, volume);
    MftRunCache().recordSize = recordSize;
    Bytes record(kLargestFileRecord);
    if (!ReadMftRecord0(disk, start, record, volume))
        return Fail("%s: Failed to query the file record of $MFT.");
    record.resize(recordSize);

    CAttrList list(disk, start, MftRunCache().sectorsPerCluster, volume);
    if (!list.Init(record)) return Fail("%s: Failed to initialize AttrList.");
    if (list.HasAttrList()) return LoadMftRunsFromAttrList(record, recordSize, disk, start, volume);
    if (!CMftFile::Unfixup(record)) return Fail("%s: Unfixup file record failed.");
    const ByteView data = FindFirstOfType(record, AttributeType::kData);
    if (data.empty()) return Fail("%s: Didn't find the 0x80 attribute in $MFT.");
    return AppendDataRuns(data, 0);
}

// Every piece of the $MFT's data is read from the record that holds it. The first, in record 0, is
// reached while the cache is still empty, and each later one by the runs that came before it.
bool LoadMftRunsFromAttrList(ByteView record0, uint32_t recordSize, uint32_t disk, uint64_t start,
                             HANDLE volume) {
    CAttrList list(disk, start, MftRunCache().sectorsPerCluster, volume);
    if (!list.Init(record0)) return Fail("%s: Failed to initialize AttrList.");
    if (!list.HasAttrList()) return Fail("%s: Didn't find the 0x20 attribute in $MFT.");
    CDiskIO io;
    if (!OpenVolumeForReading(io, disk, start, volume)) {
        Log("%s: Failed to open disk.");
        return Fail("%s: Failed to query the given file record.");
    }
    if (recordSize % io.SectorSize() != 0) return Fail("%s: Failed to query the given file record.");
    Bytes record(recordSize);
    for (uint32_t index = 0; index < list.GetCount(); ++index) {
        const AttrListEntry& entry = *list.GetEntry(index);
        if (entry.type != AttributeType::kData) continue;
        if (!ReadListedRecord(io, entry.baseReference & kRecordNumberMask, record)) {
            return Fail("%s: Failed to query the given file record.");
        }
        if (!CMftFile::Unfixup(record)) return Fail("%s: Unfixup file record failed.");
        const ByteView data = FindFirstOfType(record, AttributeType::kData);
        if (data.empty()) return Fail("%s: Didn't find the 0x80 attribute.");
        if (!AppendDataRuns(data, entry.startingVcn)) return false;
    }
    return true;
}

}  // namespace lostpart
