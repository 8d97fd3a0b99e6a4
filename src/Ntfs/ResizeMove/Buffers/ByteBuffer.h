// A buffer that is one plain heap block, for bit arrays small enough to hold whole.
#pragma once

#include "Ntfs/ResizeMove/Buffers/Buffer.h"

namespace lostpart::NTFSRESIZEMOVE {

class CByteBuffer final : public CBufferBase {
public:
    bool Create(uint32_t pageSize, uint32_t size) override;
    std::unique_ptr<CBufferBase> Clone() const override;
    void Destroy() override;
    bool Grow(uint32_t extra) override;
    uint32_t GetMemorySize() const override { return m_size; }

    bool Write(uint32_t offset, uint32_t count, const uint8_t* source) override;
    bool Fill(uint32_t offset, uint32_t count, uint8_t value) override;
    bool Read(uint32_t offset, uint32_t count, uint8_t* destination) override;

    uint8_t GetByte(uint32_t offset) override { return offset < m_size ? m_data[offset] : 0; }
    void SetByte(uint32_t offset, uint8_t value) override {
        if (offset < m_size) m_data[offset] = value;
    }
    uint32_t GetDword(uint32_t offset) override;
    void SetDword(uint32_t offset, uint32_t value) override;

private:
    // The bytes of [offset, offset + count) that lie inside; none when the offset does not.
    uint32_t Clip(uint32_t offset, uint32_t count) const;

    uint32_t m_size = 0;
    std::unique_ptr<uint8_t[]> m_data;
};

}  // namespace lostpart::NTFSRESIZEMOVE
