// A buffer cut into pages of a power-of-two size, of which only one, the open page, is held as it
// is. Every other page is held in its compressed form (or plain, when that is not smaller), or not at
// all while it has never been written; such a page reads as zeros. A bit array of a huge volume, whose
// bytes are mostly all clear or all set, so takes a small part of its size.
//
// Reading or writing in order touches each page once: a call that covers whole pages decodes or
// encodes them directly, without opening them, and a page is encoded again only when it changed.
#pragma once

#include <algorithm>
#include <vector>

#include "Base/Bytes.h"
#include "Ntfs/ResizeMove/Buffers/Buffer.h"

namespace lostpart::NTFSRESIZEMOVE {

class CLzBuffer final : public CBufferBase {
public:
    CLzBuffer() = default;
    CLzBuffer(const CLzBuffer&) = delete;
    CLzBuffer& operator=(const CLzBuffer&) = delete;
    ~CLzBuffer() override { Destroy(); }

    bool Create(uint32_t pageSize, uint32_t size) override;
    std::unique_ptr<CBufferBase> Clone() const override;
    void Destroy() override;
    bool Grow(uint32_t extra) override;
    uint32_t GetMemorySize() const override;

    bool Write(uint32_t offset, uint32_t count, const uint8_t* source) override;
    bool Fill(uint32_t offset, uint32_t count, uint8_t value) override;
    bool Read(uint32_t offset, uint32_t count, uint8_t* destination) override;

    uint8_t GetByte(uint32_t offset) override;
    void SetByte(uint32_t offset, uint8_t value) override;
    uint32_t GetDword(uint32_t offset) override;
    void SetDword(uint32_t offset, uint32_t value) override;

    // How often a page has been opened from its stored form.
    uint64_t PageLoads() const { return m_pageLoads; }

private:
    // A page as it is held while it is not open: null while it has never been stored.
    struct StoredPage {
        static constexpr uint32_t kCompressed = 0x80000000;

        std::unique_ptr<uint8_t[]> copy;
        uint32_t storedLength = 0;  // kCompressed marks a compressed copy

        uint32_t Length() const { return storedLength & ~kCompressed; }
    };

    static constexpr uint32_t kNoPage = UINT32_MAX;

    uint32_t PageOf(uint32_t offset) const { return offset >> m_pageShift; }
    uint32_t InPage(uint32_t offset) const { return offset & (m_pageSize - 1); }
    // A call that covers a whole page that is not open encodes or decodes it directly.
    bool IsWholeClosedPage(uint32_t page, uint32_t part) const {
        return part == m_pageSize && page != m_openPage;
    }

    template <typename Visit>
    bool ForEachPart(uint32_t offset, uint32_t count, Visit visit);

    // Makes a page the open one, storing the one open before; a page opened for writing is then dirty.
    bool Open(uint32_t page, bool forWriting);
    bool StoreOpenPage();
    bool LoadPage(uint32_t page);
    // Records that the open page's bytes up to `end` (in the page) are written, so that they are stored.
    void Written(uint32_t end) { m_openValid = std::max(m_openValid, end); }

    // The stored form of the bytes, in freshly allocated memory; false when memory runs out.
    static bool Encode(ByteView bytes, StoredPage& stored);
    static bool Duplicate(const StoredPage& from, StoredPage& to);
    // The page's bytes from its stored form, zeros after them; false when the form does not decode.
    static bool Decode(const StoredPage& stored, MutableByteView page, uint32_t& valid);
    void Replace(uint32_t page, StoredPage&& stored);

    uint32_t m_size = 0;
    uint32_t m_pageSize = 0;
    uint32_t m_pageShift = 0;
    // One more entry than the pages that the size needs, as the last may be empty.
    std::vector<StoredPage> m_pages;
    uint64_t m_memorySize = 0;  // the open page plus every stored copy
    bool m_holdsScratch = false;

    std::unique_ptr<uint8_t[]> m_open;
    uint32_t m_openPage = kNoPage;
    uint32_t m_openValid = 0;  // the bytes from the page's start that are stored when it is
    bool m_dirty = false;      // the open page differs from its stored form
    uint64_t m_pageLoads = 0;
};

}  // namespace lostpart::NTFSRESIZEMOVE
