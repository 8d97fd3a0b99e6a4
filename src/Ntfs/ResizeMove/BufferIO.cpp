// The copy buffer's transfers, the chunked sector copy and the bit arrays kept in attributes.
#include <algorithm>

#include "Engine/PhaseMeter.h"
#include "Ntfs/ResizeMove/NtfsResizeMove.h"
#include "Ntfs/ResizeMove/Records/RecordAttributeRW.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

// The copy loop's status texts, for the process.
uint32_t g_copyTexts = 0;

// The largest byte count whose bits still fit a 32-bit count: 0x1FFFFFFF * 8 is 0xFFFFFFF8.
constexpr uint32_t kMaxAttributeBytes = 0x1FFFFFFF;

}  // namespace

// True means go on, the opposite sense of UserCancelled. It only records the request in
// `cancelled`; the error code and the log line come from UserCancelled.
bool CNtfsResizeMove::CheckCancel() {
    if (!progress->CancelRequested()) return true;
    cancelled = true;
    return false;
}

bool CNtfsResizeMove::UserCancelled() {
    if (!progress->CancelRequested()) return false;
    cancelled = true;
    progress->Callback().SetErrorCode(kStatusCancelled);
    Log("%s: User cancel operations.");
    return true;
}

// `at` is the place in the copy buffer, in sectors like `count`. The cancel check follows the
// transfer, so false can also mean that the sectors did go through and the user wants to stop;
// `cancelled` tells the two apart.
bool CNtfsResizeMove::TransferBuffer(uint64_t sector, uint32_t count, uint32_t at, bool write) {
    const uint64_t bytes = uint64_t{count} * BytesPerSector();
    const uint64_t offset = uint64_t{at} * BytesPerSector();
    // Widened to 64 bits above, so that a large count cannot wrap and pass this test. Nothing is
    // logged here, unlike for a failed transfer.
    if (offset + bytes > copyBuffer.size()) return false;
    const MutableByteView piece = MutableByteView(copyBuffer).Sub(offset, bytes);
    if (write ? !disk.Write(piece, sector) : !disk.Read(piece, sector)) {
        return Fail("%s: Failed to transfer %u sectors at %I64d.", count, sector);
    }
    return CheckCancel();
}

void CNtfsResizeMove::ShowCopyTexts(bool now) {
    if (!now && !TextsDue(g_copyTexts)) return;
    const int64_t total = std::max<int64_t>(progress->Total(), 0);
    // The count is kept within 0 and the total, so that the text cannot show more than the total
    // or a negative number.
    const int64_t done = std::clamp<int64_t>(copiedClusters, 0, total);
    const int percent = PercentOf(static_cast<uint64_t>(done), static_cast<uint64_t>(total));
    progress->SetStatusText(
        FormatText(TEXT("Process File Record (%u/%I64d, %d%%)"), static_cast<uint32_t>(done), total, percent)
            .c_str());
    progress->SetShortStatus(FormatText(TEXT("Status:%d"), percent).c_str());
}

// Copies in ascending order, each piece read whole before it is written. Ranges may therefore
// overlap when `to` lies below `from`; with `to` above, a copy of several pieces could overwrite
// sectors it has yet to read. `chunk` is in sectors and must not be 0, or the loop would not
// advance.
EngineStatus CNtfsResizeMove::CopySectors(uint64_t from, uint64_t to, uint64_t count) {
    while (count > 0) {
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(count, chunk));
        // Counted before the transfer, so progress runs up to one piece ahead of the disk. With a
        // clusterShift of 3, a piece of 2048 sectors adds 256 clusters.
        copiedClusters += piece >> clusterShift;
        progress->Report(copiedClusters);
        if (!ReadToBuffer(from, piece)) return cancelled ? kStatusCancelled : kStatusReadFailed;
        if (!WriteFromBuffer(to, piece)) return cancelled ? kStatusCancelled : kStatusWriteFailed;
        from += piece;
        to += piece;
        count -= piece;
        // The last piece shows its texts whether or not they are due, and leaves before the cancel
        // check below.
        if (count == 0) {
            ShowCopyTexts(true);
            break;
        }
        ShowCopyTexts(false);
        if (UserCancelled()) return kStatusCancelled;
    }
    return kStatusSuccess;
}

// `bits` is replaced only at the very end, so a failure leaves the caller's array as it was.
bool LoadBitArrayFromAttribute(CBitArray& bits, CExtendMFT2& mft, uint64_t record, uint32_t type,
                               uint32_t threshold, uint32_t pageSize) {
    CRecordAttributeReader2 reader(mft);
    int64_t size = 0;
    if (record > UINT32_MAX || !reader.GetAttributeSize(static_cast<uint32_t>(record), type, nullptr, size) ||
        size < 0) {
        return Fail("%s: Failed to get attribute size");
    }
    const auto bytes = static_cast<uint32_t>(size & kMaxAttributeBytes);
    const uint32_t count = bytes * 8;
    BufferPtr buffer = bytes > threshold ? NewLzBitArray(count, pageSize) : NewByteBitArray(count);
    if (!buffer) return Fail("%s: Failed to allocate bitmap buffer");
    // The buffer is rounded up to whole 32-bit words and starts undefined: 5 attribute bytes get
    // 8, and the last 3 would otherwise stay unset. An attribute of 0 bytes fails here, as Fill
    // refuses a count of 0.
    if (!buffer->Fill(0, BitArrayBufferSize(count), 0)) return Fail("%s: Failed to allocate bitmap buffer");
    Bytes scratch;
    try {
        scratch.resize(pageSize);
    } catch (const std::bad_alloc&) {
        return Fail("%s: Failed to allocate tmp buffer");
    }
    // Ascending pieces of at most a page, so that a paged buffer is filled one page after the
    // other.
    for (uint32_t offset = 0; offset < bytes;) {
        const uint32_t piece = std::min(bytes - offset, pageSize);
        const MutableByteView part = MutableByteView(scratch).Sub(0, piece);
        if (!reader.ReadAttribute(static_cast<uint32_t>(record), type, nullptr, part, offset)) {
            return Fail("%s: Failed to get attribute data");
        }
        if (!buffer->Write(offset, piece, part.data())) return Fail("%s: Failed to input data");
        offset += piece;
    }
    bits = CBitArray(std::move(buffer), count);
    return true;
}

// Writes the bytes that hold the bits, not the buffer's rounded size: 40 bits give 5 bytes, though
// the buffer has 8. The whole array is expanded into one block first, even from a paged buffer.
bool SaveBitArrayToAttribute(CBitArray& bits, CExtendMFT2& mft, uint64_t record, uint32_t type) {
    if (record > UINT32_MAX || bits.Buffer() == nullptr) return false;
    Bytes scratch;
    try {
        scratch.resize(bits.Bytes());
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Read refuses a count of 0, so an empty array has to skip it to reach the writer.
    if (!scratch.empty() && !bits.Buffer()->Read(0, bits.Bytes(), scratch.data())) return false;
    CRecordAttributeWriter2 writer(mft);
    return writer.WriteAttribute(static_cast<uint32_t>(record), type, nullptr, scratch, 0);
}

}  // namespace lostpart::NTFSRESIZEMOVE
