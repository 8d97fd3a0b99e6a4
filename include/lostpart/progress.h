// How a long FAT or NTFS operation talks to its caller.
#pragma once

#include "lostpart/types.h"

enum EngineStatus : int {
    kStatusSuccess = 0,  // passed by the NTFS resize-move only
    kStatusOutOfMemory = 21,
    kStatusDiskNotOpened = 22,
    kStatusCancelled = 23,
    kStatusInvalidParameter = 32,  // or a broken precondition, such as a damaged cluster chain
    kStatusReadFailed = 33,
    kStatusWriteFailed = 34,
    kStatusNoNtfsBootSector = 35,
    kStatusNotFat32 = 46,  // FAT12 and FAT16 volumes cannot be resized
    kStatusInconsistentNtfs = 48,

    kStatusFatAreaUnreadable = 101,
    kStatusBootSectorUnreadable = 102,
    kStatusSectorCountOutOfRange = 103,
    kStatusClusterCountOutOfRange = 104,
    kStatusReservedAreaNotWritten = 105,
    kStatusFirstFatNotWritten = 106,
    kStatusSecondFatNotWritten = 107,
    kStatusRootDirNotWritten = 108,
    kStatusBadCluster = 109,  // where a structure must lie, or inside a chain
    kStatusInvalidFatBootRecord = 110,
    kStatusFatClusterManagerFailed = 111,

    kStatusNotEnoughSpace = 201,
    kStatusTooManyBadSectors = 202,
    kStatusBootNotWritten = 203,
    kStatusMftNotWritten = 204,
    kStatusRootIndexNotWritten = 205,
    kStatusBitmapNotWritten = 206,
    kStatusMetadataNotWritten = 207,
    kStatusNtfsInitFailed = 208,  // the $MFT reader or the cluster manager
    kStatusMftBitmapUnusable = 209,
    kStatusRecordTransferFailed = 210,
    kStatusInvalidDataRuns = 211,
    kStatusBadClustersUnknown = 213,
    kStatusNoFittingFreePieces = 214,
    kStatusTooFragmented = 215,
    kStatusMftMirrorUnusable = 216,
    kStatusInvalidFileRecord = 218,
    kStatusMftBitmapNotWritten = 219,
    kStatusUnsupportedLayout = 220,
    kStatusMetadataStepFailed = 222,
    kStatusCrossLinkedClusters = 224,
    kStatusMftNeedsExtensionRecords = 226,
};

// Implemented by the host, and alive until the operation returns. Every call comes from the thread
// that runs the operation; a text is valid during the call only. One long operation runs at a time in
// a process.
//
// The library calls by position in the virtual table, so the order is fixed. It never calls the
// Unused positions.
class IProgressCallback {
public:
    virtual void Unused0() {}
    virtual void Unused1() {}
    // The whole percentage to show.
    virtual void SetProgress(int percent) = 0;
    virtual void Unused3() {}
    virtual void Unused4() {}
    virtual void Unused5() {}
    virtual void Unused6() {}
    virtual void Unused7() {}
    // An EngineStatus: the cause of a failure. When several are passed, the last one stands.
    virtual void SetErrorCode(int status) = 0;
    // 0 while stopping would leave the volume inconsistent. A cancel request is then not acted on.
    virtual void SetCancelable(int cancelable) = 0;
    virtual void Unused10() {}
    virtual void Unused11() {}
    virtual void Unused12() {}
    virtual void Unused13() {}
    // Advice for the user, just before kStatusTooFragmented.
    virtual void ShowMessage(const WCHAR* text) = 0;
    // The long and the short form of what is being done.
    virtual void SetStatusText(const WCHAR* text) = 0;
    virtual void SetShortStatus(const WCHAR* text) = 0;
    virtual void Unused17() {}
    virtual void Unused18() {}
    virtual void Unused19() {}
    // The first call of an NTFS resize-move.
    virtual void BeginOperation() = 0;
    // The percentage that the host shows now.
    virtual int GetProgress() = 0;
    virtual void Unused22() {}
    virtual void Unused23() {}
    virtual void Unused24() {}
    virtual void Unused25() {}
    virtual void Unused26() {}
    virtual void Unused27() {}
    virtual void Unused28() {}
    // The host's percent factor for this operation: 100 when it has the whole bar.
    virtual int GetScale() = 0;
    virtual void Unused30() {}
    // Not 0 when the user has asked to stop.
    virtual int IsCancelled() = 0;

protected:
    ~IProgressCallback() = default;
};
