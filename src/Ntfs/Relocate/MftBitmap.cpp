#include "Ntfs/Relocate/MftBitmap.h"

#include "Ntfs/Records/Mft.h"
#include "Ntfs/Relocate/BitmapRuns.h"

namespace lostpart {
namespace {

constexpr BitmapTexts kRecordBitmapTexts{
    "%s: Cannot find Bitmap attribute of the $MFT.", "%s: Failed to read sector for $MFT:Bitamp.",
    "%s:Failed to initialize mftbitmap, because of insufficient memory."};

}  // namespace

bool CMftBitmap::Init(uint32_t disk, uint64_t start, uint32_t sectorsPerCluster, HANDLE volume) {
    m_inUse.Clear();
    m_totalRecords = 0;
    CDiskIO io;
    const bool opened = IsValidHandle(volume) ? io.Borrow(volume) : io.OpenForReading(disk, start);
    if (!opened) return Fail("%s: Open disk failed.");
    CMft mft;
    CMftFile record;
    if (!mft.Init(disk, start, true, false, volume) || !mft.ReadFileRecord(0, record))
        return Fail("%s: Failed to read $MFT file record.");
    if (!record.IsValid()) return Fail("%s: The $MFT file record invalid.");
    return ForEachSetRun(
        io, record, AttributeType::kBitmap, sectorsPerCluster, UINT64_MAX, kRecordBitmapTexts,
        [&](uint64_t first, uint64_t count) { m_inUse.Add(first, count); }, &m_totalRecords);
}

}  // namespace lostpart
