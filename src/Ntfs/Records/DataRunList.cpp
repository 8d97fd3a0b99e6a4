#include "Ntfs/Records/DataRunList.h"

#include "Common/Log.h"
#include "Ntfs/Records/FileRecord.h"

namespace lostpart {
namespace {

uint64_t ReadUnsigned(ByteView bytes) {
    uint64_t value = 0;
    for (size_t index = bytes.size(); index-- > 0;) value = value << 8 | bytes[index];
    return value;
}

int64_t ReadSigned(ByteView bytes) {
    const uint64_t value = ReadUnsigned(bytes);
    const unsigned unused = 64 - 8 * static_cast<unsigned>(bytes.size());
    return bytes.empty() ? 0 : static_cast<int64_t>(value << unused) >> unused;
}

}  // namespace

bool CDataRunList::Init(ByteView attribute) {
    m_mappingPairs.clear();
    m_runs.clear();
    m_decoded = false;
    if (IsResident(attribute)) return true;
    const ByteView pairs = attribute.From(attribute.Get(AttributeHeader::kMappingPairsOffset));
    m_mappingPairs.assign(pairs.begin(), pairs.end());
    return true;
}

uint32_t CDataRunList::GetRunCount() {
    if (!m_decoded && !Decode()) {
        Log("%s: Failed to initialize data run list.");
        return 0;
    }
    return static_cast<uint32_t>(m_runs.size());
}

const DataRun* CDataRunList::GetRun(int64_t index) const {
    return index >= 0 && static_cast<uint64_t>(index) < m_runs.size() ? &m_runs[index] : nullptr;
}

bool CDataRunList::Decode() {
    m_runs.clear();
    const ByteView pairs(m_mappingPairs);
    int64_t lcn = 0;
    uint64_t vcn = 0;
    for (uint64_t at = 0; at < pairs.size();) {
        const uint8_t header = pairs[at];
        if (header == 0) break;
        const unsigned lengthSize = header & 0x0F;
        const unsigned offsetSize = header >> 4;
        if (!pairs.Has(at + 1, lengthSize + offsetSize)) return false;
        // A field wider than 8 bytes cannot be held: it reads as 0, and the position still passes it.
        const uint64_t length = lengthSize <= 8 ? ReadUnsigned(pairs.Sub(at + 1, lengthSize)) : 0;
        const int64_t offset = offsetSize <= 8 ? ReadSigned(pairs.Sub(at + 1 + lengthSize, offsetSize)) : 0;
        DataRun run{kSparseLcn, vcn, length};
        if (offsetSize != 0) {
            lcn = static_cast<int64_t>(static_cast<uint64_t>(lcn) + static_cast<uint64_t>(offset));
            run.lcn = lcn;
        }
        m_runs.push_back(run);
        vcn += length;
        at += 1 + lengthSize + offsetSize;
    }
    m_decoded = true;
    return true;
}

namespace {

// The bytes that hold a value in two's complement, sign included.
unsigned SignedWidth(int64_t value) {
    unsigned width = 1;
    while (width < 8 &&
           (value < -(int64_t{1} << (8 * width - 1)) || value >= (int64_t{1} << (8 * width - 1))))
        ++width;
    return width;
}

void Append(Bytes& out, uint64_t value, unsigned width) {
    for (unsigned index = 0; index < width; ++index)
        out.push_back(static_cast<uint8_t>(value >> (8 * index)));
}

}  // namespace

Bytes EncodeMappingPairs(const std::vector<DataRun>& runs) {
    Bytes out;
    int64_t previous = 0;
    for (const DataRun& run : runs) {
        if (run.count == 0) continue;
        // A count is unsigned, but a reader that takes its top bit as a sign must not see one.
        const unsigned lengthWidth = SignedWidth(static_cast<int64_t>(run.count));
        const unsigned offsetWidth = run.IsSparse() ? 0 : SignedWidth(run.lcn - previous);
        out.push_back(static_cast<uint8_t>(lengthWidth | offsetWidth << 4));
        Append(out, run.count, lengthWidth);
        if (!run.IsSparse()) {
            Append(out, static_cast<uint64_t>(run.lcn - previous), offsetWidth);
            previous = run.lcn;
        }
    }
    out.push_back(0);
    return out;
}

}  // namespace lostpart
