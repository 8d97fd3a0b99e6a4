#include "Ntfs/ResizeMove/Buffers/Buffer.h"

#include "Base/Arithmetic.h"
#include "Ntfs/ResizeMove/Buffers/ByteBuffer.h"
#include "Ntfs/ResizeMove/Buffers/LzBuffer.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

BufferPtr Created(BufferPtr buffer, uint32_t pageSize, uint32_t bits) {
    if (!buffer || !buffer->Create(pageSize, BitArrayBufferSize(bits))) return nullptr;
    return buffer;
}

}  // namespace

uint32_t BitArrayBufferSize(uint32_t bits) {
    // In 64 bits: the largest bit count would wrap when rounded up to bytes.
    return static_cast<uint32_t>(RoundUp(CeilDiv(bits, 8), 4));
}

BufferPtr NewByteBitArray(uint32_t bits) {
    return Created(BufferPtr(new (std::nothrow) CByteBuffer), 0, bits);
}

BufferPtr NewLzBitArray(uint32_t bits, uint32_t pageSize) {
    return Created(BufferPtr(new (std::nothrow) CLzBuffer), pageSize, bits);
}

}  // namespace lostpart::NTFSRESIZEMOVE
