// The outside tools that make and judge partition tables on images with 512- or 4096-byte sectors:
// sfdisk and sgdisk for the first, fdisk told of the sector size for the second.
#pragma once

#include <string>
#include <vector>

#include "lostpart/lostpart.h"
#include "support/Image.h"

namespace lostpart::test {

// One partition as the tools list it, in sectors.
struct ListedPartition {
    uint32_t number;
    uint64_t start;
    uint64_t size;
    std::string type;  // "83" for MBR, a GUID for GPT, in capitals
    std::string uuid;
    std::string name;
    bool bootable;

    bool operator==(const ListedPartition&) const = default;
};

// Writes a table from a script in sfdisk's format ("label: dos" or "label: gpt" first).
void MakeTable(const Image& image, uint32_t sectorSize, const std::string& script);

// The partitions of the table, in the order of their numbers; the label type is put into `label`.
std::vector<ListedPartition> ListTable(const Image& image, uint32_t sectorSize, std::string* label = nullptr);

// Fails the test unless the tools find the table sound.
void ExpectSoundTable(const Image& image, uint32_t sectorSize);

// A record as a host puts one into a list; positions in sectors.
Partition* NewRecord(const Disk& disk, uint64_t start, uint64_t sectors, uint32_t mbrType,
                     uint32_t status = kPartDeleted, FsKind kind = kFsNone);

// A list of the records in the order given, as a host may assemble one.
PartList* MakeList(const std::vector<Partition*>& records);

}  // namespace lostpart::test
