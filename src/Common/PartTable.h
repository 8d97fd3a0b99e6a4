// The MBR partition table of a disk as the disk holds it: the primary entries of sector 0, then the
// logical partitions along the chain of extended boot records.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Base/Handle.h"

namespace lostpart {

// One table entry as stored.
using PartTableEntry = std::array<uint8_t, 16>;

class IPartTable {
public:
    // Frees the object; the disk must be closed first.
    virtual void Release() = 0;
    virtual BOOL Open(uint32_t disk) = 0;
    // The next primary partition; 0 when none is left. The walk also finds the extended partition.
    virtual BOOL QueryMainTableNextItem(PartTableEntry* out) = 0;
    // The next logical partition with its absolute start; 0 when none is left.
    virtual BOOL QueryExtTableNextItem(PartTableEntry* out, uint64_t* absoluteStart) = 0;
    // Closes the disk and begins the walk anew.
    virtual BOOL Close() = 0;

protected:
    ~IPartTable() = default;
};

// Null when memory runs out.
IPartTable* CreatePartTable();

// The entry's start sector as stored.
uint32_t EntryStart(const PartTableEntry& entry);

// Calls visit(start) for the primary partitions of the disk, then for its logical ones, until it
// returns true; false when the disk does not open or no call returned true.
template <typename Visit>
bool ForEachTablePartition(uint32_t disk, Visit visit) {
    // Closed and released also when a visit runs out of memory.
    struct Closer {
        void operator()(IPartTable* table) const {
            table->Close();
            table->Release();
        }
    };
    const std::unique_ptr<IPartTable, Closer> table(CreatePartTable());
    if (!table) return false;
    bool done = false;
    if (table->Open(disk)) {
        PartTableEntry entry{};
        while (!done && table->QueryMainTableNextItem(&entry)) done = visit(uint64_t{EntryStart(entry)});
        uint64_t start = 0;
        while (!done && table->QueryExtTableNextItem(&entry, &start)) done = visit(start);
    }
    return done;
}

}  // namespace lostpart
