// One file record of the $MFT in memory, with its update sequence undone, and a cursor over its
// attributes. When the record has an attribute list, the cursor goes on through the extension
// records that the list names, unless it is told to stay in the record.
#pragma once

#include <memory>
#include <vector>

#include "Ntfs/Records/FileRecord.h"
#include "Ntfs/Records/NtfsDbr.h"

namespace lostpart {

class CMft;

class CMftFile {
public:
    // For the volume whose extension records the cursor may have to read.
    explicit CMftFile(uint32_t disk = 0, uint64_t start = 0, uint32_t sectorsPerCluster = 0,
                      uint32_t recordSize = kSmallestFileRecord);
    CMftFile(ByteView record, uint32_t disk, uint64_t start, uint32_t sectorsPerCluster, uint32_t recordSize);
    CMftFile(const CMftFile&) = delete;
    CMftFile& operator=(const CMftFile&) = delete;
    ~CMftFile();

    // Takes a copy of the image as it lies on the disk. readAttrList also reads the record numbers
    // of the attribute list now rather than at the first walk.
    bool Init(ByteView record, uint64_t recordNumber = 0, bool readAttrList = false);
    bool IsValid() const { return IsValidRecord(m_record); }

    // A file record of a supported size whose update sequence is either wholly applied or wholly
    // undone; a record with strides of both kinds was torn in writing.
    static bool IsValidRecord(ByteView record);
    // Applies the update sequence in place, without advancing the sequence number.
    static bool Fixup(MutableByteView record);
    // Checks the record and undoes its update sequence in place; an undone record stays as it is.
    static bool Unfixup(MutableByteView record);

    // The record as it goes onto the disk; out must be the record's size.
    bool GetFixedupRecord(MutableByteView out) const;
    MutableByteView GetBuffer() { return m_record; }
    ByteView GetBuffer() const { return m_record; }

    // The volume whose extension records the cursor reads; a given handle is one on the volume, and
    // start is then not used.
    void SetVolume(uint32_t disk, uint64_t start, uint32_t sectorsPerCluster,
                   HANDLE volume = INVALID_HANDLE_VALUE) {
        m_disk = disk;
        m_start = start;
        m_sectorsPerCluster = sectorsPerCluster;
        m_volume = volume;
    }

    uint64_t GetRecordNumber() const { return m_recordNumber; }
    void SetRecordNumber(uint64_t recordNumber);
    // The record that holds the attribute last found.
    uint64_t GetCurrentRecordNumber() const { return m_currentRecord; }
    // From now on the cursor never leaves this record.
    void SetSingleRecord() { m_singleRecord = true; }

    // An attribute found stays valid until the next call of the cursor; empty when there is none.
    ByteView FindFirstAttribute();
    ByteView FindNextAttribute();
    ByteView FindAttribute(uint32_t type);
    ByteView FindNthAttribute(uint32_t type, uint32_t n);
    uint32_t GetAttributeCount(uint32_t type);

    // The target becomes a copy, without this object's $MFT reader; its single-record choice stays.
    bool CopyTo(CMftFile& target) const;

    // Reads the numbers of the records that the attribute list names, the base record first.
    bool InitAttrList();
    bool HasAttrList() const { return m_hasAttrList; }
    const std::vector<uint64_t>& ListedRecords() const { return m_FileNumberVtr; }

private:
    bool FollowsList() const { return m_hasAttrList && !m_singleRecord; }
    ByteView CursorRecord() const { return m_cursorInWalk ? ByteView(m_walk) : ByteView(m_record); }
    ByteView NextInRecord();
    ByteView FirstListed();
    ByteView NextListed();
    bool LoadListedRecord(uint64_t recordNumber);

    Bytes m_record;
    uint64_t m_recordNumber = 0;
    bool m_hasAttrList = false;
    uint64_t m_cursor = 0;
    bool m_cursorInWalk = false;
    size_t m_nextListed = 0;
    Bytes m_walk;  // the listed record being walked
    std::unique_ptr<CMft> m_mft;
    bool m_leftBase = false;
    uint32_t m_disk;
    uint64_t m_start;
    uint32_t m_sectorsPerCluster;
    uint32_t m_recordSize;
    HANDLE m_volume = INVALID_HANDLE_VALUE;
    std::vector<uint64_t> m_FileNumberVtr;
    uint64_t m_currentRecord = UINT64_MAX;
    bool m_singleRecord = false;
};

// Rebuilds a record image, as it lies on the disk, for a larger record size: the update-sequence array
// grows in place, and the attributes move up behind it. out must hold newSize bytes. A newSize of 512
// copies the image as it is.
bool ConvertFileRecord(MutableByteView out, ByteView in, uint32_t newSize);

}  // namespace lostpart
