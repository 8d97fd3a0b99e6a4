// The file-system recognisers: whether a partition, or bytes that the search holds, begin a known
// file system, and what the record should then say of it. Each returns 0 when it recognised the
// structure, unless said otherwise.
#pragma once

#include "Base/Bytes.h"
#include "lostpart/lostpart.h"

namespace lostpart {

// Table forms: they read the start of the partition that the record places, and set its kind, label
// and text.
int ProbeFat(Disk& disk, Partition& record);
int ProbeExfat(Disk& disk, Partition& record);
int ProbeNtfs(Disk& disk, Partition& record);
int ProbeJfsExtLuks(Disk& disk, Partition& record);
int ProbeMdRaid(Disk& disk, Partition& record);
int ProbeSwapTable(Disk& disk, Partition& record);

// Checks of a boot sector or superblock in hand. A record with a size also has to hold the volume.
int CheckFatBootSector(const Disk& disk, ByteView sector, Partition& record);
int CheckNtfsBootSector(ByteView sector, Partition& record);
int CheckExtSuperblock(ByteView superblock, Partition* record);  // the reason when it fails
void SetExtInfo(ByteView superblock, Partition& record);

// Search forms: the bytes lie at the record's offset, and the record gets the volume's size, type
// byte and type GUID too.
int CheckFatAtSector(Disk& disk, ByteView sector, Partition& record);
int CheckExfatBoot(Disk& disk, ByteView sector, Partition& record);
int CheckNtfsAtSector(Disk& disk, ByteView sector, Partition& record);
int CheckExtAtSector(ByteView superblock, Partition& record);  // the superblock 1024 bytes after
int ProbeSwap(ByteView page, Partition& record);               // a page of 4096 bytes

// A volume records where it was made to start. One that begins a track after that place was a
// logical partition; one that begins there was a primary; any other was deleted.
uint32_t StatusFromStart(const Disk& disk, const Partition& record, uint64_t recordedStart);

// Whether the bytes at a step of the search begin a swap area or a FAT, exFAT or NTFS volume: 1 when
// they do. It also guesses the record's MBR status.
int ProbeBootSector(ByteView sector, Disk& disk, Partition& record);

}  // namespace lostpart
