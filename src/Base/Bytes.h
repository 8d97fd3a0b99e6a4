// Bounds-checked access to on-disk structures, by named field.
//
// Bytes from a disk are hostile, so no read through a view can leave it: a field that is not wholly
// inside reads as zero, and a sub-view that is not wholly inside is empty. A parser asks Has() where
// that difference matters. A write outside a view is a mistake of ours: it is dropped, and stops a
// test build.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Base/Arithmetic.h"

namespace lostpart {

static_assert(std::endian::native == std::endian::little, "fields are copied without swapping");

using Bytes = std::vector<uint8_t>;

// A little-endian value at a fixed offset of a structure.
template <typename T>
struct Field {
    static_assert(std::is_trivially_copyable_v<T>);
    size_t offset;
};

// A stretch of bytes at a fixed offset: a signature, a name, a nested structure.
struct Region {
    size_t offset;
    size_t size;
};

template <typename Byte>
class BasicByteView : public std::span<Byte> {
    static constexpr bool kMutable = !std::is_const_v<Byte>;

public:
    using std::span<Byte>::span;

    bool Has(uint64_t offset, uint64_t count) const { return RangeFits(offset, count, this->size()); }

    BasicByteView Sub(uint64_t offset, uint64_t count) const {
        return Has(offset, count) ? BasicByteView(this->data() + offset, count) : BasicByteView();
    }
    BasicByteView Sub(Region region) const { return Sub(region.offset, region.size); }
    BasicByteView From(uint64_t offset) const { return Sub(offset, this->size() - offset); }

    template <typename T>
    T Get(Field<T> field) const {
        T value{};
        if (Has(field.offset, sizeof value)) std::memcpy(&value, this->data() + field.offset, sizeof value);
        return value;
    }

    // One element of an array that begins where the view does.
    template <typename T>
    T Element(uint64_t index) const {
        return index < this->size() ? Get(Field<T>{index * sizeof(T)}) : T{};
    }

    // All bytes of the region as characters, NULs included.
    std::string_view Text(Region region) const {
        const BasicByteView text = Sub(region);
        return {reinterpret_cast<const char*>(text.data()), text.size()};
    }

    bool IsZero() const {
        return this->empty() ||
               (this->front() == 0 && std::memcmp(this->data(), this->data() + 1, this->size() - 1) == 0);
    }

    template <typename T>
    void Set(Field<T> field, std::type_identity_t<T> value) const requires kMutable {
        Put(field.offset, {reinterpret_cast<const uint8_t*>(&value), sizeof value});
    }

    template <typename T>
    void SetElement(uint64_t index, std::type_identity_t<T> value) const requires kMutable {
        Set(Field<T>{index * sizeof(T)}, value);
    }

    // Fills the region with the text, cut or padded to its size.
    void SetText(Region region, std::string_view text, char padding = '\0') const requires kMutable {
        Sub(region).Fill(static_cast<uint8_t>(padding));
        Put(region.offset,
            {reinterpret_cast<const uint8_t*>(text.data()), std::min(text.size(), region.size)});
    }

    // Copies bytes in; they may come from the view itself.
    void Put(uint64_t offset, std::span<const uint8_t> bytes) const requires kMutable {
        const bool inside = Has(offset, bytes.size());
        assert(inside);
        if (inside && !bytes.empty()) std::memmove(this->data() + offset, bytes.data(), bytes.size());
    }

    void Fill(uint8_t value) const requires kMutable {
        if (!this->empty()) std::memset(this->data(), value, this->size());
    }
};

using ByteView = BasicByteView<const uint8_t>;
using MutableByteView = BasicByteView<uint8_t>;

}  // namespace lostpart
