// Scratch files: folders and disk images that remove themselves.
#pragma once

#include <string>

#include "Base/Bytes.h"

namespace lostpart::test {

class TempFolder {
public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    ~TempFolder();

    std::string Path(const std::string& name = "") const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The same bytes for the same seed.
Bytes RandomBytes(size_t size, uint64_t seed);

// A sparse image file. Positions and sizes are in bytes; every failure throws.
class Image {
public:
    explicit Image(uint64_t size);
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    ~Image();

    const std::string& Path() const { return m_path; }
    uint64_t Size() const { return m_size; }

    Bytes Read(uint64_t position, uint64_t size) const;
    void Write(uint64_t position, ByteView bytes) const;

    template <typename T>
    T Get(Field<T> field, uint64_t base = 0) const {
        return ByteView(Read(base + field.offset, sizeof(T))).Get(Field<T>{0});
    }
    template <typename T>
    void Set(Field<T> field, std::type_identity_t<T> value, uint64_t base = 0) const {
        Write(base + field.offset, {reinterpret_cast<const uint8_t*>(&value), sizeof value});
    }

    void Zero(uint64_t position, uint64_t size) const;

    // Zeros hide both missing and stray writes; this pattern has no zero byte.
    void FillWithPattern(uint64_t position, uint64_t size) const;
    void FillWithPattern() const { FillWithPattern(0, m_size); }

    // Copies all of another image in.
    void Insert(uint64_t position, const Image& source) const;

    // A copy of a stretch, such as a partition for a checker, or of everything.
    Image Extract(uint64_t position, uint64_t size) const;
    Image Clone() const { return Extract(0, m_size); }

    // A fingerprint of the content, to show that it has not changed.
    uint64_t Digest(uint64_t position, uint64_t size) const;
    uint64_t Digest() const { return Digest(0, m_size); }

private:
    // Calls visit(position, bytes) for every piece of the stretch that is not a hole.
    template <typename Visit>
    void ForEachPiece(uint64_t position, uint64_t size, Visit visit) const;

    std::string m_path;
    uint64_t m_size;
    int m_file;
};

}  // namespace lostpart::test
