// The operations of the MBR scheme.
#pragma once

#include <optional>
#include <vector>

#include "Base/Bytes.h"
#include "lostpart/lostpart.h"

namespace lostpart::mbr {

PartList* ReadPartTable(Disk* disk, uint32_t flagA, uint32_t flagB);
int WritePartTable(Disk* disk, PartList* list, int dryRun);
PartList* NumberPartitions(Disk* disk, PartList* list);
int GuessGeometry(const uint8_t* sector0, uint32_t unused, uint32_t chs[3]);
int ProbePartition(Disk* disk, uint32_t flagA, Partition* partition);
int WriteBootCode(Disk* disk);
void StatusDown(Disk* disk, Partition* partition);
void StatusUp(Disk* disk, Partition* partition);
uint32_t GetTypeByte(Partition* partition);
int SetTypeByte(Partition* partition, uint32_t type);
int EraseTable(Disk* disk);
const char* GetTypeName(Partition* partition);
int HasKnownType(Partition* partition);

// One sector of a table, ready to be written.
struct SectorWrite {
    uint64_t position;
    Bytes bytes;
};

// Whether a table written from a list carries the record as a partition with data of its own.
bool HoldsData(const Partition& record);

// Sector 0 and the extended boot records that make a table of the list, after every check that can
// be made before writing; nothing when the list would overwrite data or cannot be an MBR table. The
// chain comes first, so that nothing points to a record before it is on the disk.
std::optional<std::vector<SectorWrite>> PlanTable(Disk& disk, const PartList* list);

// Writes in order and stops at the first failure; then flushes. 0 when all of it reached the disk.
int WriteSectors(Disk& disk, const std::vector<SectorWrite>& sectors);

}  // namespace lostpart::mbr
