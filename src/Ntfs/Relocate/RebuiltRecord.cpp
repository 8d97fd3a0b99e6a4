#include "Ntfs/Relocate/RebuiltRecord.h"

#include "Ntfs/Records/DataRunList.h"
#include "Ntfs/Records/FileRecord.h"
#include "Ntfs/Records/MftFile.h"

namespace lostpart {
namespace {

constexpr uint32_t kEndMarkerSize = 8;

// The first count bytes, or all of them when there are fewer.
Bytes Head(ByteView bytes, size_t count) {
    const auto head = bytes.first(std::min(count, bytes.size()));
    return {head.begin(), head.end()};
}

}  // namespace

RebuiltRecord::RebuiltRecord(ByteView record, uint32_t recordSize)
    : m_image(Head(record, record.Get(FileRecordHeader::kFirstAttribute))),
      m_inUse(m_image.size()),
      m_recordSize(recordSize) {}

void RebuiltRecord::Append(ByteView attribute) {
    m_inUse += attribute.size();
    if (m_inUse + kEndMarkerSize <= m_recordSize)
        m_image.insert(m_image.end(), attribute.begin(), attribute.end());
}

bool RebuiltRecord::Finish() {
    m_inUse += kEndMarkerSize;
    if (m_inUse > m_recordSize) return false;
    const uint8_t marker[kEndMarkerSize] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    m_image.insert(m_image.end(), marker, marker + kEndMarkerSize);
    MutableByteView(m_image).Set(FileRecordHeader::kBytesInUse, static_cast<uint32_t>(m_inUse));
    return true;
}

Bytes RebuiltRecord::DiskImage() const {
    Bytes image = m_image;
    image.resize(m_recordSize, 0);
    CMftFile::Fixup(image);
    return image;
}

Bytes WithRuns(ByteView attribute, const std::vector<DataRun>& runs) {
    Bytes out = Head(attribute, attribute.Get(AttributeHeader::kMappingPairsOffset));
    const Bytes pairs = EncodeMappingPairs(runs);
    out.insert(out.end(), pairs.begin(), pairs.end());
    out.resize((out.size() + 7) / 8 * 8, 0);
    MutableByteView(out).Set(AttributeHeader::kLength, static_cast<uint32_t>(out.size()));
    return out;
}

void MergeRuns(std::vector<DataRun>& runs) {
    size_t kept = 0;
    for (const DataRun& run : runs) {
        DataRun* last = kept == 0 ? nullptr : &runs[kept - 1];
        if (last && !last->IsSparse() && !run.IsSparse() &&
            last->lcn + static_cast<int64_t>(last->count) == run.lcn) {
            last->count += run.count;
        } else {
            runs[kept++] = run;
        }
    }
    runs.resize(kept);
}

}  // namespace lostpart
