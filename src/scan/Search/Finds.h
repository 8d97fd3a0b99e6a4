// What the search keeps of the volumes that it finds.
#pragma once

#include "scan/PartList.h"

namespace lostpart {

class Finds {
public:
    // `end` is the disk's last byte plus one, by its geometry or its size, whichever is larger.
    Finds(Disk& disk, uint64_t end) : m_disk(disk), m_end(end) {}

    // Keeps a copy of the candidate unless its type is unknown to the scheme, it is too small to be
    // a volume, it does not begin on a sector boundary or it runs past the disk. True when it was
    // new.
    bool Add(const Partition& candidate);

    // The MBR status of a volume found without one: a gap of a track or more before it, after the
    // last find that ends in front of it, leaves room for an extended boot record.
    void GuessStatus(Partition& candidate) const;

    // An NTFS volume found through its backup boot sector may have been made a few sectors further
    // on than its primary place; looks for a boot sector in the 32 sectors before each.
    void AddNtfsBeforeBackups();

    OwnedPartList Release() { return std::move(m_results); }

private:
    bool Fits(const Partition& candidate) const;

    // Whether a sector is the backup boot sector, the last sector, of an NTFS volume already found.
    bool IsKnownNtfsBackup(uint64_t position) const;

    Disk& m_disk;
    uint64_t m_end;
    OwnedPartList m_results;
};

}  // namespace lostpart
