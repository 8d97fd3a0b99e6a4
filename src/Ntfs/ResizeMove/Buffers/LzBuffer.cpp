#include "Ntfs/ResizeMove/Buffers/LzBuffer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Ntfs/ResizeMove/Buffers/PageCompression.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

constexpr uint32_t kSmallestPage = 4;
// A plain copy of a whole page must leave the top bit of its stored length free.
constexpr uint32_t kLargestPage = uint32_t{1} << 30;
// Room beyond a page for what the compression may add.
constexpr uint32_t kScratchSlack = 512;
static_assert(kScratchSlack >= kLzOverhead);

// One compression scratch serves every paged buffer: as large as the largest page in use plus the
// slack, and freed with the last buffer that holds it. Not locked: one resize-move runs at a time.
struct Scratch {
    uint8_t* bytes;
    uint32_t size;
    int32_t holders;
    LzState state;
};
constinit Scratch g_scratch{};

bool AcquireScratch(uint32_t pageSize) {
    const uint32_t needed = pageSize + kScratchSlack;
    if (g_scratch.size < needed) {
        // The larger scratch comes first, so that a failure leaves those who hold the smaller one theirs.
        uint8_t* larger = new (std::nothrow) uint8_t[needed];
        if (!larger) return false;
        delete[] g_scratch.bytes;
        g_scratch.bytes = larger;
        g_scratch.size = needed;
    }
    ++g_scratch.holders;
    return true;
}

void ReleaseScratch() {
    if (--g_scratch.holders > 0) return;
    delete[] g_scratch.bytes;
    g_scratch.bytes = nullptr;
    g_scratch.size = 0;
}

}  // namespace

bool CLzBuffer::Create(uint32_t pageSize, uint32_t size) {
    Destroy();
    if (!std::has_single_bit(pageSize) || pageSize < kSmallestPage || pageSize > kLargestPage) return false;
    if (!AcquireScratch(pageSize)) return false;
    m_holdsScratch = true;

    m_open.reset(new (std::nothrow) uint8_t[pageSize]());
    try {
        m_pages.resize((size >> std::countr_zero(pageSize)) + 1);
    } catch (const std::bad_alloc&) {
        m_open.reset();
    }
    if (!m_open) {
        Destroy();
        return false;
    }
    m_size = size;
    m_pageSize = pageSize;
    m_pageShift = std::countr_zero(pageSize);
    m_memorySize = pageSize;
    // Page 0 is open from the start, and so far all zeros.
    m_openPage = 0;
    m_openValid = 0;
    m_dirty = false;
    return true;
}

std::unique_ptr<CBufferBase> CLzBuffer::Clone() const {
    std::unique_ptr<CLzBuffer> clone(new (std::nothrow) CLzBuffer);
    if (!clone || !m_open) return clone;
    if (!AcquireScratch(m_pageSize)) return nullptr;
    clone->m_holdsScratch = true;

    clone->m_open = AllocateBlock(m_pageSize);
    if (!clone->m_open) return nullptr;
    std::copy_n(m_open.get(), m_pageSize, clone->m_open.get());
    try {
        clone->m_pages.resize(m_pages.size());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    for (size_t page = 0; page < m_pages.size(); ++page) {
        if (!Duplicate(m_pages[page], clone->m_pages[page])) return nullptr;
    }
    clone->m_size = m_size;
    clone->m_pageSize = m_pageSize;
    clone->m_pageShift = m_pageShift;
    clone->m_memorySize = m_memorySize;
    clone->m_openPage = m_openPage;
    clone->m_openValid = m_openValid;
    clone->m_dirty = m_dirty;
    return clone;
}

void CLzBuffer::Destroy() {
    if (m_holdsScratch) ReleaseScratch();
    m_holdsScratch = false;
    m_open.reset();
    std::vector<StoredPage>().swap(m_pages);
    m_size = m_pageSize = m_pageShift = 0;
    m_memorySize = 0;
    m_openPage = kNoPage;
    m_openValid = 0;
    m_dirty = false;
}

bool CLzBuffer::Grow(uint32_t extra) {
    if (!m_open || extra > UINT32_MAX - m_size) return false;
    const uint32_t size = m_size + extra;
    try {
        m_pages.resize(m_pages.size() + (PageOf(size) - PageOf(m_size)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Nothing past the old end was ever stored or written, so the new bytes read as zeros.
    m_size = size;
    return true;
}

uint32_t CLzBuffer::GetMemorySize() const {
    return static_cast<uint32_t>(std::min<uint64_t>(m_memorySize, UINT32_MAX));
}

bool CLzBuffer::Encode(ByteView bytes, StoredPage& stored) {
    if (bytes.empty()) {
        stored = {};
        return true;
    }
    const MutableByteView scratch(g_scratch.bytes, g_scratch.size);
    const uint32_t compressed = LzCompress(bytes, scratch, g_scratch.state);
    const bool smaller = compressed != 0 && compressed < bytes.size();
    const ByteView form = smaller ? ByteView(scratch.first(compressed)) : bytes;
    auto copy = AllocateBlock(form.size());
    if (!copy) return false;
    std::copy(form.begin(), form.end(), copy.get());
    stored.copy = std::move(copy);
    stored.storedLength = static_cast<uint32_t>(form.size()) | (smaller ? StoredPage::kCompressed : 0);
    return true;
}

bool CLzBuffer::Duplicate(const StoredPage& from, StoredPage& to) {
    if (!from.copy) {
        to = {};
        return true;
    }
    auto copy = AllocateBlock(from.Length());
    if (!copy) return false;
    std::copy_n(from.copy.get(), from.Length(), copy.get());
    to.copy = std::move(copy);
    to.storedLength = from.storedLength;
    return true;
}

bool CLzBuffer::Decode(const StoredPage& stored, MutableByteView page, uint32_t& valid) {
    const ByteView form(stored.copy.get(), stored.Length());
    if (!stored.copy) {
        valid = 0;
    } else if (stored.storedLength & StoredPage::kCompressed) {
        valid = LzDecompress(form, page, g_scratch.state);
        if (valid == 0) return false;
    } else {
        if (form.size() > page.size()) return false;
        page.Put(0, form);
        valid = static_cast<uint32_t>(form.size());
    }
    page.Sub(valid, page.size() - valid).Fill(0);
    return true;
}

void CLzBuffer::Replace(uint32_t page, StoredPage&& stored) {
    StoredPage& entry = m_pages[page];
    m_memorySize = m_memorySize - entry.Length() + stored.Length();
    entry = std::move(stored);
}

bool CLzBuffer::StoreOpenPage() {
    if (!m_dirty) return true;
    // Should memory run out, the page stays open and dirty, and a later attempt stores it.
    StoredPage stored;
    if (!Encode(ByteView(m_open.get(), m_openValid), stored)) return false;
    Replace(m_openPage, std::move(stored));
    m_dirty = false;
    return true;
}

bool CLzBuffer::LoadPage(uint32_t page) {
    // Until the page has decoded, no page is open.
    m_openPage = kNoPage;
    if (!Decode(m_pages[page], MutableByteView(m_open.get(), m_pageSize), m_openValid)) return false;
    m_openPage = page;
    ++m_pageLoads;
    return true;
}

bool CLzBuffer::Open(uint32_t page, bool forWriting) {
    if (page != m_openPage && (!StoreOpenPage() || !LoadPage(page))) return false;
    m_dirty |= forWriting;
    return true;
}

// Visits the part in each page of [offset, offset + count), the count cut at the end: visit(page,
// offset in the page, length, bytes visited before). False when the range is refused or a visit fails.
template <typename Visit>
bool CLzBuffer::ForEachPart(uint32_t offset, uint32_t count, Visit visit) {
    if (offset >= m_size || count == 0) return false;
    count = std::min(count, m_size - offset);
    for (uint32_t done = 0; done < count;) {
        const uint32_t at = offset + done;
        const uint32_t part = std::min(count - done, m_pageSize - InPage(at));
        if (!visit(PageOf(at), InPage(at), part, done)) return false;
        done += part;
    }
    return true;
}

bool CLzBuffer::Read(uint32_t offset, uint32_t count, uint8_t* destination) {
    return ForEachPart(offset, count, [&](uint32_t page, uint32_t inPage, uint32_t part, uint32_t done) {
        if (IsWholeClosedPage(page, part)) {
            uint32_t valid = 0;
            return Decode(m_pages[page], MutableByteView(destination + done, part), valid);
        }
        if (!Open(page, false)) return false;
        std::copy_n(m_open.get() + inPage, part, destination + done);
        return true;
    });
}

bool CLzBuffer::Write(uint32_t offset, uint32_t count, const uint8_t* source) {
    return ForEachPart(offset, count, [&](uint32_t page, uint32_t inPage, uint32_t part, uint32_t done) {
        if (IsWholeClosedPage(page, part)) {
            StoredPage stored;
            if (!Encode(ByteView(source + done, part), stored)) return false;
            Replace(page, std::move(stored));
            return true;
        }
        if (!Open(page, true)) return false;
        std::copy_n(source + done, part, m_open.get() + inPage);
        Written(inPage + part);
        return true;
    });
}

bool CLzBuffer::Fill(uint32_t offset, uint32_t count, uint8_t value) {
    // Every whole page gets a copy of one stored form, made when the first one comes.
    StoredPage filledPage;
    bool encoded = false;
    return ForEachPart(offset, count, [&](uint32_t page, uint32_t inPage, uint32_t part, uint32_t) {
        if (IsWholeClosedPage(page, part)) {
            if (!encoded) {
                auto bytes = AllocateBlock(m_pageSize);
                if (!bytes) return false;
                std::fill_n(bytes.get(), m_pageSize, value);
                if (!Encode(ByteView(bytes.get(), m_pageSize), filledPage)) return false;
                encoded = true;
            }
            StoredPage stored;
            if (!Duplicate(filledPage, stored)) return false;
            Replace(page, std::move(stored));
            return true;
        }
        if (!Open(page, true)) return false;
        std::fill_n(m_open.get() + inPage, part, value);
        Written(inPage + part);
        return true;
    });
}

uint8_t CLzBuffer::GetByte(uint32_t offset) {
    if (offset >= m_size || !Open(PageOf(offset), false)) return 0;
    return m_open[InPage(offset)];
}

void CLzBuffer::SetByte(uint32_t offset, uint8_t value) {
    if (offset >= m_size || !Open(PageOf(offset), true)) return;
    m_open[InPage(offset)] = value;
    Written(InPage(offset) + 1);
}

// A word that is not aligned, or that the end of the buffer cuts, goes byte by byte.
uint32_t CLzBuffer::GetDword(uint32_t offset) {
    uint32_t value = 0;
    if (offset % 4 == 0 && m_size >= 4 && offset <= m_size - 4) {
        if (Open(PageOf(offset), false)) std::memcpy(&value, m_open.get() + InPage(offset), sizeof value);
        return value;
    }
    for (uint32_t i = 0; i < sizeof value && uint64_t{offset} + i < m_size; ++i) {
        value |= uint32_t{GetByte(offset + i)} << 8 * i;
    }
    return value;
}

void CLzBuffer::SetDword(uint32_t offset, uint32_t value) {
    if (offset % 4 == 0 && m_size >= 4 && offset <= m_size - 4) {
        if (!Open(PageOf(offset), true)) return;
        std::memcpy(m_open.get() + InPage(offset), &value, sizeof value);
        Written(InPage(offset) + sizeof value);
        return;
    }
    for (uint32_t i = 0; i < sizeof value && uint64_t{offset} + i < m_size; ++i) {
        SetByte(offset + i, static_cast<uint8_t>(value >> 8 * i));
    }
}

}  // namespace lostpart::NTFSRESIZEMOVE
