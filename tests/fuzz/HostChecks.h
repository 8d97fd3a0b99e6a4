// What a host relies on when it reads the library's records field by field.
#pragma once

#include <cstring>

#include "Base/Text.h"
#include "FuzzDisk.h"
#include "lostpart/lostpart.h"
#include "lostpart/rootdir.h"

namespace lostpart::fuzz {

template <size_t N, typename Char>
void RequireTerminated(const Char (&text)[N], const char* what) {
    bool terminated = false;
    for (const Char c : text) terminated = terminated || c == 0;
    Require(terminated, what);
}

// A host reads the texts of a record as C strings.
inline void CheckRecord(const Partition& partition) {
    RequireTerminated(partition.volumeLabel, "a volume label without its terminator");
    RequireTerminated(partition.gptName, "a GPT name without its terminator");
    RequireTerminated(partition.infoText, "an info text without its terminator");
}

// Every record of a list has its texts terminated, and the links agree.
inline void CheckList(const PartList* list) {
    const PartList* previous = nullptr;
    for (const PartList* node = list; node; node = node->next) {
        Require(node->partition != nullptr, "a list node without a partition");
        Require(node == list || node->prev == previous, "a list whose links disagree");
        CheckRecord(*node->partition);
        previous = node;
    }
}

// Frees the items of a root listing, after checking that each name is terminated.
inline void FreeRootItems(std::vector<RootDirItem*>& items) {
    for (RootDirItem* item : items) {
        RequireTerminated(item->name, "a root entry's name without its terminator");
        delete item;
    }
    items.clear();
}

// A buffer of wide characters whose part past the length that the callee was given must stay as
// it was: the sanitizers cannot see an overrun that stays inside the array.
template <size_t N>
struct GuardedText {
    explicit GuardedText(size_t given) : length(given) {
        std::fill(std::begin(text), std::end(text), 0xFFFF);
    }
    void RequireUntouchedPastLength() const {
        for (size_t at = length; at < N; ++at) Require(text[at] == 0xFFFF, "a text written past its buffer");
    }
    size_t length;
    WCHAR text[N];
};

// A label that was set reads back as it was set; read is whether the read succeeded.
template <size_t N>
void RequireLabelReads(bool read, const GuardedText<N>& text, WStringView label) {
    Require(read, "a label that was set does not read");
    Require(UpToNul(WStringView(text.text, N)) == label, "a label that was set reads otherwise");
}

// Any sector of the image, chosen by the header, to stand in for a boot sector.
inline Bytes CandidateSector(const UnpackedDisk& disk) {
    return disk.image.Read((disk.header.extra % disk.header.units) * kUnitSize, kUnitSize);
}

}  // namespace lostpart::fuzz
