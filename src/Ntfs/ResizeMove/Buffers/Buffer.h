// The bytes behind the resize-move engine's bit arrays, behind one interface: a plain heap block
// (CByteBuffer), or pages of which only one is held open and the rest compressed (CLzBuffer).
//
// Offsets and counts are in bytes. An access stays inside the buffer: an offset at or past the end, and
// a count of 0, are refused, and a count that runs past the end is cut there. Running out of memory is the
// only failure; the owner logs and reports it. Not thread-safe: one resize-move runs at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

namespace lostpart::NTFSRESIZEMOVE {

class CBufferBase {
public:
    virtual ~CBufferBase() = default;

    // Gives the buffer `size` bytes, whose content is undefined until written. The page size, a power
    // of two, matters only to a paged buffer.
    [[nodiscard]] virtual bool Create(uint32_t pageSize, uint32_t size) = 0;

    // A buffer of the same kind with the same content; null when memory runs out.
    virtual std::unique_ptr<CBufferBase> Clone() const = 0;

    // Frees the content; the buffer is then empty. The destructor does it too.
    virtual void Destroy() = 0;

    // Makes the buffer `extra` bytes longer; the new bytes read as zeros. On failure nothing changes.
    [[nodiscard]] virtual bool Grow(uint32_t extra) = 0;

    // The bytes that the content takes in memory.
    virtual uint32_t GetMemorySize() const = 0;

    [[nodiscard]] virtual bool Write(uint32_t offset, uint32_t count, const uint8_t* source) = 0;
    [[nodiscard]] virtual bool Fill(uint32_t offset, uint32_t count, uint8_t value) = 0;
    [[nodiscard]] virtual bool Read(uint32_t offset, uint32_t count, uint8_t* destination) = 0;

    // Single values. A byte outside the buffer reads as 0 and is not written; so is a byte that a paged
    // buffer cannot reach because storing its open page ran out of memory.
    virtual uint8_t GetByte(uint32_t offset) = 0;
    virtual void SetByte(uint32_t offset, uint8_t value) = 0;

    // A little-endian 32-bit word at a multiple of 4, which lets a bit array work a word at a time.
    virtual uint32_t GetDword(uint32_t offset) = 0;
    virtual void SetDword(uint32_t offset, uint32_t value) = 0;
};

using BufferPtr = std::unique_ptr<CBufferBase>;

// A buffer for a bit array of `bits` bits: (bits + 7) / 8 bytes rounded up to whole 32-bit words, so
// that the word holding any bit can be read and written whole. Null when memory runs out.
BufferPtr NewByteBitArray(uint32_t bits);
BufferPtr NewLzBitArray(uint32_t bits, uint32_t pageSize);

// The bytes that a bit array of `bits` bits takes in its buffer.
uint32_t BitArrayBufferSize(uint32_t bits);

inline void ReleaseBuffer(BufferPtr& buffer) { buffer.reset(); }

// A block of bytes, or null when memory runs out: the engine reports that as a status.
inline std::unique_ptr<uint8_t[]> AllocateBlock(size_t size) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

}  // namespace lostpart::NTFSRESIZEMOVE
