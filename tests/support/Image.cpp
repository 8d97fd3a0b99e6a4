/*
 * Keeps disk images in sparse temporary files and reads, writes, copies and digests them by byte
 * position. An Image owns its descriptor and its file, and gives up both when destroyed. Zero,
 * Insert, Extract and Digest go through ForEachPiece, which skips the holes, so a large and mostly
 * empty image costs little. Require turns a failed call into an exception that names the file.
 */
#include "support/Image.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace lostpart::test {
namespace {

void Require(bool condition, const std::string& path) {
    if (!condition) throw std::system_error(errno, std::generic_category(), path);
}

std::string ScratchTemplate() { return std::filesystem::temp_directory_path() / "lostpart-XXXXXX"; }

uint64_t Scramble(uint64_t value) {
    // The shifts bind tighter than ^; both steps can be undone modulo 2^64, so different inputs
    // give different results.
    value = (value ^ value >> 32) * 0x9E3779B97F4A7C15;
    return (value ^ value >> 29) * 0xD6E8FEB86659FD93;
}

}  // namespace

TempFolder::TempFolder() : m_path(ScratchTemplate()) { Require(mkdtemp(m_path.data()) != nullptr, m_path); }

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

Bytes RandomBytes(size_t size, uint64_t seed) {
    // Whole words are written, so 13 bytes need room for 16 until the cut at the end.
    Bytes bytes(RoundUp(size, 8));
    uint64_t state = Scramble(seed + 1);
    for (size_t at = 0; at < size; at += 8) {
        const uint64_t word = Scramble(++state);
        std::memcpy(bytes.data() + at, &word, 8);
    }
    bytes.resize(size);
    return bytes;
}

Image::Image(uint64_t size)
    : m_path(ScratchTemplate()), m_size(size), m_file(mkostemp(m_path.data(), O_CLOEXEC)) {
    Require(m_file >= 0 && ftruncate(m_file, static_cast<off_t>(size)) == 0, m_path);
}

// The -1 left in the source makes its destructor do nothing, so the file has one owner.
Image::Image(Image&& other) noexcept
    : m_path(std::move(other.m_path)), m_size(other.m_size), m_file(std::exchange(other.m_file, -1)) {}

// After the swap the old file belongs to the source and is removed with it.
Image& Image::operator=(Image&& other) noexcept {
    std::swap(m_path, other.m_path);
    std::swap(m_size, other.m_size);
    std::swap(m_file, other.m_file);
    return *this;
}

Image::~Image() {
    if (m_file < 0) return;
    close(m_file);
    unlink(m_path.c_str());
}

Bytes Image::Read(uint64_t position, uint64_t size) const {
    Bytes bytes(size);
    Require(std::cmp_equal(pread(m_file, bytes.data(), size, static_cast<off_t>(position)), size), m_path);
    return bytes;
}

void Image::Write(uint64_t position, ByteView bytes) const {
    // Without the range check pwrite would let the file grow beyond m_size.
    Require(RangeFits(position, bytes.size(), m_size) &&
                std::cmp_equal(pwrite(m_file, bytes.data(), bytes.size(), static_cast<off_t>(position)),
                               bytes.size()),
            m_path);
}

// The visitor gets the absolute position and a view of one reused buffer, at most 1 MiB, so it
// must not keep the view.
template <typename Visit>
void Image::ForEachPiece(uint64_t position, uint64_t size, Visit visit) const {
    Require(RangeFits(position, size, m_size), m_path);
    Bytes buffer(std::min(size, kMiB));
    for (const uint64_t end = position + size; position < end;) {
        const off_t data = lseek(m_file, static_cast<off_t>(position), SEEK_DATA);
        // lseek fails when no data follows, which means that the rest is a hole.
        if (data < 0 || std::cmp_greater_equal(data, end)) return;
        const auto piece = MutableByteView(buffer).Sub(0, std::min<uint64_t>(buffer.size(), end - data));
        Require(std::cmp_equal(pread(m_file, piece.data(), piece.size(), data), piece.size()), m_path);
        visit(data, piece);
        position = data + piece.size();
    }
}

void Image::Zero(uint64_t position, uint64_t size) const {
    ForEachPiece(position, size, [&](uint64_t at, MutableByteView piece) {
        piece.Fill(0);
        Write(at, piece);
    });
}

void Image::FillWithPattern(uint64_t position, uint64_t size) const {
    static const Bytes pattern = [] {
        Bytes bytes = RandomBytes(256 * kKiB, 0);
        // No byte of the pattern is zero, so each one differs from an untouched hole.
        std::replace(bytes.begin(), bytes.end(), 0, 0xA5);
        return bytes;
    }();
    for (uint64_t done = 0; done < size; done += pattern.size()) {
        Write(position + done, ByteView(pattern).Sub(0, std::min<uint64_t>(pattern.size(), size - done)));
    }
}

void Image::Insert(uint64_t position, const Image& source) const {
    // The source's holes are skipped below, so old data under them has to be cleared first.
    Zero(position, source.Size());
    source.ForEachPiece(0, source.Size(), [&](uint64_t at, ByteView piece) { Write(position + at, piece); });
}

Image Image::Extract(uint64_t position, uint64_t size) const {
    Image copy(size);
    ForEachPiece(position, size, [&](uint64_t at, ByteView piece) { copy.Write(at - position, piece); });
    return copy;
}

uint64_t Image::Digest(uint64_t position, uint64_t size) const {
    // Blocks of zeros count for nothing, so that a hole and written zeros give the same.
    constexpr size_t kBlock = 512;
    uint64_t digest = 0;
    ForEachPiece(position, size, [&](uint64_t at, ByteView piece) {
        for (size_t offset = 0; offset < piece.size(); offset += kBlock) {
            const Region block{offset, std::min(kBlock, piece.size() - offset)};
            if (piece.Sub(block).IsZero()) continue;
            // Adding makes the order irrelevant; the position relative to the start goes in, so a
            // block that moves within the range counts differently.
            digest += Scramble(std::hash<std::string_view>()(piece.Text(block)) + at - position + offset);
        }
    });
    return digest;
}

}  // namespace lostpart::test
