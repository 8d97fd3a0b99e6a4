// How much of an NTFS volume is in use: asked from the mounted file system, or counted in $Bitmap.
#include <bit>

#include "Include/DiskIO.h"
#include "Ntfs/NtfsStd.h"
#include "Ntfs/Records/DataRunList.h"
#include "Ntfs/Records/Mft.h"
#include "Ntfs/Records/NtfsDbr.h"
#include "lostpart/volumes.h"

namespace lostpart {
namespace {

constexpr uint64_t kBitmapRecord = 6;
constexpr uint64_t kBitmapPiece = 4 * kMiB;

struct ClusterCount {
    uint64_t used = 0;
    uint64_t free = 0;
};

// Whether the clusters counted fit in the boot sector's sectors, with the slack that a volume may have
// at its end.
uint32_t IsConsistent(uint64_t clusters, uint32_t sectorsPerCluster, uint64_t totalSectors) {
    return sectorsPerCluster * clusters <= totalSectors + 63 * uint64_t{sectorsPerCluster};
}

// The mounted file system's own count; nothing when the volume is not mounted or counts nothing used.
std::optional<uint64_t> AskFileSystem(uint32_t disk, uint64_t start, uint32_t sectorsPerCluster,
                                      uint64_t totalSectors, uint32_t& consistent) {
    const UniqueHandle volume(GetVol()->OpenDevVolume(disk, start, GENERIC_READ));
    if (!volume) {
        Log("%s: Failed to open volume by ZwCreateFile.");
        return {};
    }
    const auto data = QueryDevice<NTFS_VOLUME_DATA_BUFFER>(volume.Get(), FSCTL_GET_NTFS_VOLUME_DATA);
    if (!data) {
        Log("%s: Send FSCTL_GET_NTFS_VOLUME_DATA Control Code failed.");
        return {};
    }
    const auto total = static_cast<uint64_t>(data->TotalClusters.QuadPart);
    const auto free = static_cast<uint64_t>(data->FreeClusters.QuadPart);
    consistent = IsConsistent(total, sectorsPerCluster, totalSectors);
    const uint64_t used = sectorsPerCluster * (total - std::min(free, total));
    if (used == 0) return {};
    return used;
}

void CountWords(ByteView bytes, uint64_t words, ClusterCount& count) {
    for (uint64_t index = 0; index < words; ++index) {
        const auto word = bytes.Get(Field<uint64_t>{8 * index});
        const auto used = static_cast<uint64_t>(std::popcount(word));
        count.used += used;
        count.free += 64 - used;
    }
}

// Counts the bits of $Bitmap. Its size is that of the first piece of its data: the later pieces of a
// data attribute that spans several records carry 0 there.
std::optional<ClusterCount> CountBitmap(uint32_t disk, uint64_t start, uint32_t sectorsPerCluster) {
    CMft mft;
    if (!mft.Init(disk, start, true, true)) return {};
    CMftFile bitmap;
    if (!mft.ReadFileRecord(kBitmapRecord, bitmap)) {
        Log("%s: Failed to read $BITMAP file record.");
        return {};
    }
    if (!bitmap.IsValid()) {
        Log("%s: The $Bitmap file record invalid.");
        return {};
    }
    CDiskIO io;
    if (!io.OpenForReading(disk, start) || sectorsPerCluster == 0) {
        Log("%s: Failed to read sector for $BITMAP.");
        return {};
    }
    const uint64_t clusterBytes = uint64_t{sectorsPerCluster} * io.SectorSize();
    const uint32_t pieces = bitmap.GetAttributeCount(AttributeType::kData);
    uint64_t wordsLeft = 0;
    ClusterCount count;
    Bytes buffer;
    for (uint32_t piece = 0; piece < pieces; ++piece) {
        const ByteView data = bitmap.FindNthAttribute(AttributeType::kData, piece);
        if (data.empty()) {
            Log("%s: Cannot find $DATA attribute of the $Bitmap.");
            return {};
        }
        if (piece == 0) wordsLeft = data.Get(AttributeHeader::kRealSize) / 8;
        CDataRunList runs;
        if (IsResident(data) || !runs.Init(data) || !runs.Decode()) {
            Log("%s: Failed to initialize DataRun.");
            return {};
        }
        for (const DataRun& run : runs.Runs()) {
            const auto runBytes = CheckedMultiply(run.count, clusterBytes);
            const auto first = CheckedMultiply(static_cast<uint64_t>(run.lcn), sectorsPerCluster);
            if (run.lcn < 0 || !runBytes || !first) {
                Log("%s: Failed to read sector for $BITMAP.");
                return {};
            }
            for (uint64_t done = 0; done < *runBytes && wordsLeft > 0;) {
                buffer.resize(std::min(kBitmapPiece, *runBytes - done));
                if (!io.Read(buffer, *first + done / io.SectorSize())) {
                    Log("%s: Failed to read sector for $BITMAP.");
                    return {};
                }
                const uint64_t words = std::min<uint64_t>(buffer.size() / 8, wordsLeft);
                CountWords(buffer, words, count);
                wordsLeft -= words;
                done += buffer.size();
            }
        }
    }
    return count;
}

}  // namespace

uint64_t CNtfsStd::GetUsedSectors(uint32_t disk, uint64_t start, uint32_t* consistent, uint32_t useBitmap) {
    NtfsDbrInfo info{};
    {
        CDiskIO io;
        if (!io.OpenForReading(disk, start)) return Fail("%s: Open disk failed.");
        const auto bootSector = ReadBootSector(io);
        if (!bootSector || !CNtfsDBR::IsValid(*bootSector)) return 0;
        info = CNtfsDBR::Parse(*bootSector);
    }
    const uint64_t totalSectors = info.totalSectors;
    const uint32_t spc = SectorsPerCluster(info);
    uint32_t isConsistent = 1;
    if (!useBitmap) {
        if (const auto used = AskFileSystem(disk, start, spc, totalSectors, isConsistent)) {
            if (consistent) *consistent = isConsistent;
            return *used;
        }
    }
    const auto count = CountBitmap(disk, start, spc);
    if (!count) return 0;
    if (consistent) *consistent = IsConsistent(count->used + count->free, spc, totalSectors);
    return totalSectors - std::min(totalSectors, spc * count->free);
}

}  // namespace lostpart
