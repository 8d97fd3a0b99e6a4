// The resize-move engine: moves the start of an NTFS volume, grows it or shrinks it in one operation.
// The driver opens and analyses the volume, chooses one of seven ways to relocate it and runs that way.
//
// Every cluster number held here is one of the old volume (an old LCN) unless a name says otherwise; a
// new LCN is an old LCN less the cluster delta. Every numeric result is an EngineStatus, 0 meaning
// success. Not thread-safe: one resize-move runs at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Base/Bytes.h"
#include "Common/Log.h"
#include "Include/DiskIO.h"
#include "Ntfs/Records/FileRecord.h"
#include "Ntfs/ResizeMove/Buffers/BitArray.h"
#include "Ntfs/ResizeMove/Buffers/ExtentChain.h"
#include "Ntfs/ResizeMove/Buffers/FreeExtentIndex.h"
#include "Ntfs/ResizeMove/Progress.h"
#include "Ntfs/ResizeMove/Records/DataRunArray.h"
#include "Ntfs/ResizeMove/Records/ExtendMft.h"
#include "Ntfs/ResizeMove/Records/NtfsFileRecord.h"
#include "Ntfs/ResizeMove/Records/NtfsMultiFileRecord.h"
#include "lostpart/progress.h"

namespace lostpart::NTFSRESIZEMOVE {

enum ResizeMoveType : uint32_t {
    rmtNoMove = 0,
    rmtOnlyHeadMove = 1,
    rmtCloneWhole = 2,
    rmtCopyAll = 3,
    rmtCopyAndRecombine = 4,
    rmtCopyPartiallyWithAllChange = 5,
    rmtCopyPartially = 7,
};

// The system files by record number.
constexpr uint32_t kRecordMft = 0;
constexpr uint32_t kRecordMftMirr = 1;
constexpr uint32_t kRecordLogFile = 2;
constexpr uint32_t kRecordBitmap = 6;
constexpr uint32_t kRecordBoot = 7;
constexpr uint32_t kRecordBadClus = 8;

constexpr uint32_t kCopyBufferBytes = 8 * 1024 * 1024;

// A file with clusters outside the new volume, while the analysis ranks them.
struct FileToMove {
    uint32_t averageRun;  // clusters to move per fragment
    uint32_t clusters;
    uint32_t number;
};

// What a copy strategy does with each file record found in a copied chunk of the $MFT: the image to
// put in its place, or deferred when the record is to be written later as a file of several records.
using RecordCallback = std::function<EngineStatus(CNtfsFileRecord& record, uint32_t number, Bytes& image,
                                                  bool& deferred, std::vector<uint32_t>& deferredList)>;

// A run of a record as ForEachRun hands it out; the callback may change it.
using RunCallback = std::function<EngineStatus(DataRun& run)>;

struct HeadMovePlan;

class CNtfsResizeMove {
public:
    explicit CNtfsResizeMove(CProgress& host) : progress(&host) {}
    CNtfsResizeMove(const CNtfsResizeMove&) = delete;
    CNtfsResizeMove& operator=(const CNtfsResizeMove&) = delete;
    virtual ~CNtfsResizeMove() = default;

    // The phases of the driver.
    EngineStatus Init(uint32_t disk, uint64_t oldStart, uint64_t newStart, int64_t newSize, uint64_t hidden);
    EngineStatus AnalyzeVolume();
    bool ChooseMoveType();
    EngineStatus AdjustPartition();

    // The in-place strategies.
    EngineStatus NoMove();
    EngineStatus OnlyHeadMove();

    // Sizes and positions.
    uint32_t SectorsPerCluster() const { return sectorsPerCluster; }
    uint32_t BytesPerSector() const { return oldInfo.dbr.bytesPerSector; }
    // The clusters of the new volume: (new size - 1) >> cluster shift.
    int64_t NewClusterCount() const { return lastCluster - delta + 1; }
    int64_t OldClusterCount() const;
    bool IsShiftClusterAligned() const;

    // Record helpers. CheckMftRecordFree answers 0 when record n is in use in the bitmap and reads, has a
    // header and is in use (the record then holds it), else nonzero.
    int CheckMftRecordFree(uint32_t number, CNtfsFileRecord& record);
    // Sets (clear 0) or clears (clear 1) the old boot area, seen in new LCNs and cut to the new volume,
    // in the new bitmap; clearing also releases the cluster that HoldOldBackupBootSector held.
    void MarkClusterRange(bool clear);
    // Marks the new cluster that holds the old backup boot sector used, when it is free and inside the
    // new volume: until the finishing steps the old volume stays whole, its backup boot sector too.
    void HoldOldBackupBootSector();
    // Calls back for each non-sparse run of every non-resident attribute; with reencode the runs are
    // written back into the attribute. changed may be null.
    EngineStatus ForEachRun(CNtfsFileRecord& record, const RunCallback& callback, bool* changed,
                            bool reencode);
    // Adds -delta to every non-sparse LCN of every non-resident attribute.
    bool ShiftRecordRuns(CNtfsFileRecord& record);
    bool UpdateFileSizes(CNtfsFileRecord& record, const DataRunArray& runs, int64_t startVcn, int64_t lastVcn,
                         int64_t dataSize, int64_t allocatedSize);
    bool AllocMftRecordNumber(uint32_t& number);
    bool FreeExtensionRecords(CExtendMFT2& mft, CNtfsMultiFileRecord2& file);
    // Whether the runs in the base record of the laid-out $MFT reach every one of its extension records.
    bool MftMapsOwnExtensions(const CNtfsMultiFileRecord2& mft) const;
    int64_t GetRecordClusterCount(uint32_t number);
    // The old volume's info, moved: the new start and size, the given $MFT and $MFTMirr places.
    NtfsVolumeInfo SetNewVolumeInfo(uint64_t mftLcn, uint64_t mftMirrLcn) const;

    // Cancel and the copy buffer. The transfers answer 0 on an I/O failure and after a cancel, which
    // sets the cancelled flag; a cancel counts only while the host may cancel.
    bool CheckCancel();
    // The same, for a loop that ends the operation at once: the cancel is reported and logged.
    bool UserCancelled();
    bool ReadToBuffer(uint64_t sector, uint32_t count) { return ReadToBufferAt(sector, count, 0); }
    bool WriteFromBuffer(uint64_t sector, uint32_t count) { return WriteFromBufferAt(sector, count, 0); }
    // At buffer offset `at` sectors.
    bool ReadToBufferAt(uint64_t sector, uint32_t count, uint32_t at) {
        return TransferBuffer(sector, count, at, false);
    }
    bool WriteFromBufferAt(uint64_t sector, uint32_t count, uint32_t at) {
        return TransferBuffer(sector, count, at, true);
    }
    // The copy loops' texts: the clusters copied of the total, at most once a second unless now.
    void ShowCopyTexts(bool now);
    // Copies count disk sectors, a chunk at a time, from the low end.
    EngineStatus CopySectors(uint64_t from, uint64_t to, uint64_t count);

    // The finishing steps; their 0 becomes kStatusMetadataStepFailed in the sequences.
    bool ResetLogFile(CExtendMFT2& mft, uint64_t startSector);
    bool RebuildBadClus(CNtfsFileRecord& record);
    bool WriteBadClus(CExtendMFT2& mft);
    bool RewriteBitmapFile(const NtfsVolumeInfo& info, CExtendMFT2& mft, bool force, bool& changed,
                           const DataRunArray* oldMftRuns);
    bool CopyBootFile(const NtfsVolumeInfo& info, CExtendMFT2& mft);
    bool UpdateMftMirror(const NtfsVolumeInfo& info, CExtendMFT2& mft);
    bool MftMirrHoldsMoreThan(const NtfsVolumeInfo& info, CExtendMFT2& mft, uint32_t records);
    void MarkSystemAreasUsed();
    bool ReleaseRunsInNewBitmap(uint32_t number);
    // The backup boot sector at the new volume's last sector, from the new $Boot; the last write of
    // every strategy, since until then that sector may hold data of the old volume.
    bool WriteBackupBootSector(CExtendMFT2& mft);

    // The three finishing sequences: after the copy, the in-place and the partial strategies.
    EngineStatus FinishSystemFiles(const NtfsVolumeInfo& info, CExtendMFT2& mft);
    EngineStatus WriteMftBitmapAndSystemFiles(const NtfsVolumeInfo& info, CExtendMFT2& mft,
                                              const DataRunArray* oldMftRuns);
    EngineStatus FinishPartialCopy(const NtfsVolumeInfo& info, CExtendMFT2& mft, uint64_t newMftMirrLcn);

    CProgress* progress;
    uint64_t oldStart = 0;
    uint64_t newStart = 0;
    uint64_t newVolumeSectors = 0;  // new size - 1: the boot sector's total sectors
    uint64_t hiddenSectors = 0;
    CDiskIO disk;  // the whole disk, base 0
    NtfsVolumeInfo oldInfo;
    CExtendMFT2 oldMft;
    int64_t recordCount = 0;         // the old $MFT's records that its bitmap covers
    bool oldBadHadRuns = false;      // $Bad held real runs, so $Bitmap is rewritten
    int64_t heldBackupCluster = -1;  // the new cluster of the old backup boot sector, while held

    uint32_t bytesPerCluster = 0;
    uint32_t recordBytes = 0;  // the file-record size in whole sectors
    uint32_t recordsPerCluster = 0;
    uint32_t clusterShift = 0;
    uint32_t sectorsPerCluster = 0;
    int64_t delta = 0;        // (new start - old start) / sectors per cluster
    int64_t lastCluster = 0;  // the new volume's last cluster, in old LCNs
    int64_t firstUsable = 0;  // old LCNs below it land in the new boot area
    int64_t bootClusters = 0;
    int64_t clustersToMove = 0;  // of the ordinary files
    uint32_t mftClustersToMove = 0;
    uint32_t bitmapClustersToMove = 0;
    uint32_t filesToMoveCount = 0;
    std::vector<uint32_t> filesToMove;  // record numbers in the order of moving
    uint32_t currentFile = 0;

    CBitArray oldBitmap;                     // one bit per old cluster
    CBitArray newBitmap;                     // one bit per new cluster
    std::unique_ptr<CBitArray> trackBitmap;  // during the copy strategies only
    CBitArray mftBitmap;                     // the $MFT's $BITMAP
    DataRunArray newBadRuns;                 // empty when $BadClus needs no rewrite

    int64_t usedClusters = 0;
    int64_t lowestUsed = INT64_MAX;
    int64_t highestUsed = 0;
    uint32_t moveType = rmtNoMove;
    int64_t runShift = 0;
    uint32_t chunk = 0;  // sectors per disk transfer: the copy buffer's bytes
    Bytes copyBuffer;
    bool cancelled = false;
    int64_t copiedClusters = 0;
    uint32_t freeRecordHint = 15;

    std::unique_ptr<CExtentChain> extentChain;  // of rmtCopyAndRecombine
    uint32_t mftSpanHigh = 0;
    uint32_t mftSpanLow = 0;
    RecordCallback recordCallback;
    std::unique_ptr<CFreeExtentIndex> freeIndex;  // of the partial strategies
    // When set, the rebuild of a file leaves its old list's clusters used and collects them here, and
    // FreeExtensionRecords collects the released records here instead of zeroing them: a strategy that
    // must not touch the old volume before it has placed everything frees them later.
    std::vector<DataRun>* pendingFrees = nullptr;
    std::vector<uint32_t>* pendingZeroes = nullptr;
    uint32_t mftInitializedRecords = 0;  // $MFT records below its initialized size

private:
    bool TransferBuffer(uint64_t sector, uint32_t count, uint32_t at, bool write);
    EngineStatus TakeGeometry();
    EngineStatus ReadBootAndMftSizes();
    EngineStatus CheckBitmapFileFits();
    EngineStatus PlaceNewMft(HeadMovePlan& plan);
    EngineStatus PlanHeadMove(HeadMovePlan& plan, CExtendMFT2& newMft);
    EngineStatus WriteRenumbered(HeadMovePlan& plan, const NtfsVolumeInfo& newInfo, CExtendMFT2& newMft);
    EngineStatus RenumberRecord(uint32_t number, CNtfsFileRecord& record, const DataRunArray* mftRuns,
                                bool& fits);
    EngineStatus InitBitmaps();
    EngineStatus AnalyzeBootAndBadClusters();
    struct RunTally {
        uint32_t fragments = 0;
        int64_t clusters = 0;
        bool changed = false;
    };
    EngineStatus ClassifyRun(const DataRun& run, RunTally& tally);
    // Classifies the runs of each non-resident attribute of a record.
    EngineStatus TallyRecord(const CNtfsFileRecord& record, RunTally& tally);
};

// Logs the cause and gives the status.
template <typename... Arguments>
EngineStatus LogStatus(EngineStatus status, const LogFormat& format, const Arguments&... arguments) {
    Log(format, arguments...);
    return status;
}

// The one entry: sizes in sectors. Calls BeginOperation first and SetErrorCode with the result last.
EngineStatus ResizeMovePartition(uint32_t disk, uint64_t oldStart, uint64_t newStart, int64_t newSize,
                                 int64_t oldSize, uint64_t hiddenSectors, IProgressCallback* callback);

// A bit array from, and to, the whole value of the unnamed attribute of a type in a record. A value
// larger than the threshold goes into a paged buffer of the given page size.
bool LoadBitArrayFromAttribute(CBitArray& bits, CExtendMFT2& mft, uint64_t record, uint32_t type,
                               uint32_t threshold, uint32_t pageSize);
bool SaveBitArrayToAttribute(CBitArray& bits, CExtendMFT2& mft, uint64_t record, uint32_t type);

// A copy of a record for RefreshMultiFileRecord, rewritten by a strategy.
struct RecordCopy {
    CNtfsFileRecord record;
    uint32_t number = 0;
    bool used = false;
};

// Replaces the base and each extension record of the file by its copy, or reads it again from the old
// $MFT and shifts its runs.
bool RefreshMultiFileRecord(CNtfsResizeMove& engine, CNtfsMultiFileRecord2& file,
                            std::vector<RecordCopy>& copies);
// Writes every record of the file into the new $MFT and a non-resident list value into its clusters.
bool WriteMultiFileRecord(CNtfsResizeMove& engine, const NtfsVolumeInfo& volume, CExtendMFT2& mft,
                          CNtfsMultiFileRecord2& file);

// Lays the file's attributes out again over a base record and extension records of the new $MFT, with
// new runs for $DATA and $BITMAP when given. With split, the first attribute that does not fit the
// base record leaves its first runs there. Nothing is written but the zeroing of released records.
bool RebuildMultiFileRecord(CNtfsResizeMove& engine, CExtendMFT2& mft, CNtfsMultiFileRecord2& file,
                            const DataRunArray* dataRuns, const DataRunArray* bitmapRuns, bool split);
// Like DataRunArray::Split, the first group cut at the first limit (it may be empty).
int32_t SplitRunsWithFirstLimit(const DataRunArray& runs, std::vector<DataRunArray>& groups,
                                uint64_t firstLimit, uint64_t otherLimit);

}  // namespace lostpart::NTFSRESIZEMOVE
