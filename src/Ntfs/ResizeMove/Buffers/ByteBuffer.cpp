/*
 * Keeps the bytes in one heap block and its length in m_size, which change together. Range and
 * word accesses pass through Clip, whose 0 means that nothing lies inside. Create, Clone and Grow
 * each allocate a fresh block rather than resize one.
 */
#include "Ntfs/ResizeMove/Buffers/ByteBuffer.h"

#include <algorithm>
#include <cstring>

namespace lostpart::NTFSRESIZEMOVE {

// The old content goes first, so a failed allocation leaves an empty buffer, not the previous one.
bool CByteBuffer::Create(uint32_t, uint32_t size) {
    Destroy();
    m_data = AllocateBlock(size);
    if (!m_data) return false;
    m_size = size;
    return true;
}

std::unique_ptr<CBufferBase> CByteBuffer::Clone() const {
    std::unique_ptr<CByteBuffer> clone(new (std::nothrow) CByteBuffer);
    if (!clone || !clone->Create(0, m_size)) return nullptr;
    std::copy_n(m_data.get(), m_size, clone->m_data.get());
    return clone;
}

void CByteBuffer::Destroy() {
    m_data.reset();
    m_size = 0;
}

bool CByteBuffer::Grow(uint32_t extra) {
    // Without this the 32-bit sum below could wrap and allocate a block too small for the copy.
    if (extra > UINT32_MAX - m_size) return false;
    auto grown = AllocateBlock(m_size + extra);
    if (!grown) return false;
    std::copy_n(m_data.get(), m_size, grown.get());
    std::fill_n(grown.get() + m_size, extra, uint8_t{0});
    // Replaced only once the new block is complete, which keeps the old content through a failure.
    m_data = std::move(grown);
    m_size += extra;
    return true;
}

uint32_t CByteBuffer::Clip(uint32_t offset, uint32_t count) const {
    // Subtracts instead of adding offset and count, which could wrap. With 10 bytes, offset 8 and
    // count 4 give 2.
    return offset < m_size ? std::min(count, m_size - offset) : 0;
}

bool CByteBuffer::Write(uint32_t offset, uint32_t count, const uint8_t* source) {
    const uint32_t inside = Clip(offset, count);
    if (inside == 0) return false;
    std::copy_n(source, inside, m_data.get() + offset);
    return true;
}

bool CByteBuffer::Fill(uint32_t offset, uint32_t count, uint8_t value) {
    const uint32_t inside = Clip(offset, count);
    if (inside == 0) return false;
    std::fill_n(m_data.get() + offset, inside, value);
    return true;
}

bool CByteBuffer::Read(uint32_t offset, uint32_t count, uint8_t* destination) {
    const uint32_t inside = Clip(offset, count);
    if (inside == 0) return false;
    std::copy_n(m_data.get() + offset, inside, destination);
    return true;
}

// A word that the end of the buffer cuts keeps only its bytes inside.
uint32_t CByteBuffer::GetDword(uint32_t offset) {
    uint32_t value = 0;
    if (const uint32_t inside = Clip(offset, sizeof value))
        std::memcpy(&value, m_data.get() + offset, inside);
    return value;
}

void CByteBuffer::SetDword(uint32_t offset, uint32_t value) {
    if (const uint32_t inside = Clip(offset, sizeof value))
        std::memcpy(m_data.get() + offset, &value, inside);
}

}  // namespace lostpart::NTFSRESIZEMOVE
