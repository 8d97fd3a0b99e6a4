// The resize-move engine's store of file records: one volume's $MFT, located by its runs, read through
// a window of consecutive records and written record by record. The old volume's store finds the runs
// in record 0; the new volume's is given them.
#pragma once

#include <cstdint>
#include <vector>

#include "Include/DiskIO.h"
#include "Ntfs/ResizeMove/Records/AttributeList.h"
#include "Ntfs/ResizeMove/Records/DataRunArray.h"
#include "Ntfs/ResizeMove/Records/NtfsFileRecord.h"
#include "lostpart/ntfs.h"

namespace lostpart::NTFSRESIZEMOVE {

struct NtfsVolumeInfo {
    NtfsDbrInfo dbr{};
    uint64_t startSector = 0;  // the disk sector of the volume's sector 0
    uint32_t disk = 0;
};

// The boot sector of the volume at the start; 0 when it does not read or is no NTFS boot sector.
bool ReadNtfsVolumeInfo(NtfsVolumeInfo& info, uint32_t disk, uint64_t startSector);

// The volume after a move: the same but for where it and its $MFT copies lie, and its size.
NtfsVolumeInfo MakeMovedVolumeInfo(const NtfsVolumeInfo& source, uint64_t mftLcn, uint64_t mftMirrLcn,
                                   uint64_t startSector, uint64_t totalSectors);

class CExtendMFT2 {
public:
    CExtendMFT2() = default;
    CExtendMFT2(const CExtendMFT2&) = delete;
    CExtendMFT2& operator=(const CExtendMFT2&) = delete;
    virtual ~CExtendMFT2() = default;

    // Opens the disk and reads the $MFT runs from record 0, or from its mirror when record 0 does not
    // read. 0 also when $MFT says it is larger than its runs by more than 3 records, or when its
    // records are not whole sectors of the disk.
    virtual bool Open(const NtfsVolumeInfo& info);
    // Opens the disk for a $MFT that lies in the given runs; nothing is read.
    bool OpenWithRuns(const NtfsVolumeInfo& info, const DataRunArray& runs);

    // 0 for a record that the runs do not cover, and for one that does not parse.
    virtual bool ReadFileRecord(int64_t number, CNtfsFileRecord& record);
    // Writes the record's image with its update sequence applied; the window is left as it is.
    virtual bool WriteFileRecord(uint64_t number, const CNtfsFileRecord& record);
    bool ZeroFileRecord(uint64_t number);

    // The whole value into the buffer, zeroed first; a sparse extent stays zeros. 0 when the value
    // needs more than the buffer.
    bool ReadAttributeValue(const CNtfsAttribute& attribute, MutableByteView buffer) const;
    // The entries of the record's first $ATTRIBUTE_LIST; 0 without one.
    bool ReadAttributeList(const CNtfsFileRecord& record, std::vector<AttrListEntry>& entries) const;

    // For a caller that wrote records by another way.
    void EmptyWindow() { m_windowFirst = m_windowCount = 0; }

    const NtfsVolumeInfo& Volume() const { return m_info; }
    const CDiskIO& Disk() const { return m_disk; }
    const DataRunArray& Runs() const { return m_runs; }
    int64_t RecordCount() const { return m_recordCount; }
    uint64_t Clusters() const { return m_clusters; }
    uint64_t MftDataSize() const { return m_mftDataSize; }

private:
    bool OpenDisk(const NtfsVolumeInfo& info);
    bool LoadMftRuns();
    bool ReadRecordZero(uint64_t lcn, CNtfsFileRecord& record) const;
    bool AppendDataRuns(const CNtfsFileRecord& record);
    void Recount();
    // Moves whole sectors between the buffer and the $MFT stream from a sector of it on.
    bool Transfer(uint64_t streamSector, MutableByteView bytes, bool write) const;

    uint32_t SectorsPerCluster() const;
    uint32_t SectorsPerRecord() const { return m_info.dbr.fileRecordSize / m_info.dbr.bytesPerSector; }

    NtfsVolumeInfo m_info;
    CDiskIO m_disk;
    DataRunArray m_runs;
    int64_t m_recordCount = 0;
    uint64_t m_clusters = 0;
    uint64_t m_mftDataSize = 0;
    int64_t m_windowFirst = 0;
    uint32_t m_windowCount = 0;
    Bytes m_window;
};

}  // namespace lostpart::NTFSRESIZEMOVE
