// Linux swap areas, by the signature at the end of their first page.
#include "Base/Format.h"
#include "scan/Guid.h"
#include "scan/Recognisers/Label.h"
#include "scan/Recognisers/Recognisers.h"

namespace lostpart {
namespace {

namespace SwapHeader {
constexpr uint32_t kPageSize = 4096;
constexpr Region kSignature{4086, 10};
constexpr Region kBitmap{0, 4086};  // version 1: a bit for each usable page
constexpr Field<uint32_t> kVersion{1024};
constexpr Field<uint32_t> kLastPage{1028};  // version 2
}  // namespace SwapHeader

// The kind, when the page begins a swap area.
FsKind SwapKind(ByteView page) {
    const std::string_view signature = page.Text(SwapHeader::kSignature);
    if (signature == "SWAP-SPACE") return kFsSwap1;
    if (signature == "SWAPSPACE2" && page.Get(SwapHeader::kLastPage) != 0) return kFsSwap2;
    return kFsNone;
}

void SetSwapInfo(ByteView page, FsKind kind, Partition& record) {
    record.fsKind = kind;
    SetLabel(record, "");
    SetInfoText(record, FormatText(kind == kFsSwap1 ? "SWAP version %u" : "SWAP2 version %u",
                                   page.Get(SwapHeader::kVersion)));
}

// Version 1 counts its pages by the last bit set in its bitmap; without one it has no size.
uint64_t SwapPages(ByteView page, FsKind kind) {
    if (kind == kFsSwap2) return uint64_t{page.Get(SwapHeader::kLastPage)} + 1;
    const ByteView bitmap = page.Sub(SwapHeader::kBitmap);
    for (uint64_t index = bitmap.size(); index-- > 0;) {
        if (bitmap[index] != 0) return 8 * index + std::bit_width(bitmap[index]);
    }
    return 0;
}

}  // namespace

int ProbeSwap(ByteView page, Partition& record) {
    const FsKind kind = SwapKind(page);
    const uint64_t pages = SwapPages(page, kind);
    if (kind == kFsNone || pages == 0) return 1;
    SetSwapInfo(page, kind, record);
    record.mbrType = 0x82;
    record.typeCodeA = record.typeCodeB = 130;
    record.typeGuid = TypeGuid::kLinuxSwap;
    record.size = pages * SwapHeader::kPageSize;
    return 0;
}

int ProbeSwapTable(Disk& disk, Partition& record) {
    Bytes page(SwapHeader::kPageSize);
    if (!disk.PreadBuffer(&disk, page.data(), SwapHeader::kPageSize, record.offset)) return 1;
    const FsKind kind = SwapKind(page);
    if (kind == kFsNone) return 1;
    SetSwapInfo(page, kind, record);
    return 0;
}

}  // namespace lostpart
