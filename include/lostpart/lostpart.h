/* lostpart: finds the partitions that a disk's table has lost and writes them back.
 *
 * A host calls, in this order:
 *
 *   InitDiskList                              the machine's disks
 *   GetDiskCurPartList, SearchLosePartition   what the table holds, and what the disk holds
 *   PartStructure, TestStructure              a chosen set, made into a valid table
 *   WriteMBR                                  the only export that writes to a disk
 *   DeletePartList, DeleteDiskList            every list received, the disks last
 *
 * Threading. Every export runs on the calling thread and takes no lock: never run two at once on one
 * disk or list, and run one search at a time. Only SearchCancel and ExitSearch may be called while
 * another export runs.
 *
 * Failure. The exports report through their results alone; they write no log and throw nothing.
 * When memory runs out they end the process with exit code 1.
 *
 * This header is both C11 and C++. The layout of its records is part of the binary interface.
 */
#ifndef LOSTPART_LOSTPART_H
#define LOSTPART_LOSTPART_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Disk Disk;
typedef struct DiskList DiskList;
typedef struct PartList PartList;
typedef struct PartScheme PartScheme;

/* A GUID in the layout that a GPT has on the disk. */
typedef struct PartGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} PartGuid;

typedef enum PartStatus {
    kPartDeleted = 0,
    kPartPrimary = 1,
    kPartBootable = 2,
    kPartLogical = 3,
    kPartExtended = 4,
    kPartExtendedLink = 5 /* an entry of an extended boot record that points to the next one */
} PartStatus;

/* The values 8, 24 and 25 are reserved. */
typedef enum FsKind {
    kFsNone = 0,
    kFsExFat = 4,
    kFsExt2 = 5,
    kFsExt3 = 6,
    kFsExt4 = 7,
    kFsFat12 = 9,
    kFsFat16 = 10,
    kFsFat32 = 11,
    kFsJfs = 20,
    kFsSwap1 = 21,
    kFsSwap2 = 22,
    kFsLuks = 23,
    kFsMdRaid090 = 26,
    kFsMdRaid1 = 27,
    kFsNtfs = 29
} FsKind;

typedef struct Partition {
    char volumeLabel[80];
    char gptName[80];
    char infoText[80];         /* what was recognised, for example "FAT32" */
    uint64_t offset;           /* in bytes from the start of the disk */
    uint64_t size;             /* in bytes */
    uint64_t superblockOffset; /* where the recognised structure lies inside the partition */
    uint64_t backupOffset;     /* not 0: found through a backup boot sector or superblock */
    uint32_t superblockSize;
    uint32_t blockSize; /* ext2/3/4 only */
    PartGuid uniqueGuid;
    PartGuid typeGuid;
    uint32_t reserved;
    uint32_t mbrType;
    uint32_t typeCodeA; /* the three type codes only tell otherwise equal records apart */
    uint32_t typeCodeB;
    uint32_t typeCodeC;
    uint32_t fsKind;     /* an FsKind */
    uint32_t status;     /* a PartStatus */
    uint32_t slotNumber; /* MBR: 1 to 4 primary, 5 and up logical; GPT: entry index + 1; 255: none */
    uint32_t chsError;   /* 1 to 9: the first inconsistency in the CHS fields of its MBR entry */
    const PartScheme* scheme;
} Partition;

/* A list is a pointer to its first node, NULL when empty. Partitions ascend by offset, then size. */
struct PartList {
    Partition* partition;
    PartList* prev;
    PartList* next;
    uint32_t flag; /* the library's own */
    uint32_t spare;
};

struct Disk {
    char description[128];      /* written by Describe */
    char shortDescription[128]; /* written by DescribeShort */
    uint32_t cylinders;
    uint32_t heads;
    uint32_t sectorsPerTrack;
    uint64_t size; /* in bytes */
    char* path;
    char* model; /* model, serial and revision are NULL when the device does not tell */
    char* serial;
    char* revision;

    const char* (*Describe)(Disk* disk);
    const char* (*DescribeShort)(Disk* disk);
    /* Transfers take any byte position and count. PreadBuffer gives the buffer after a complete
     * read, else NULL. Pread and Pwrite give the bytes done; a failure gives 0 or less. */
    void* (*PreadBuffer)(Disk* disk, void* buffer, uint32_t count, uint64_t offset);
    int32_t (*Pread)(Disk* disk, void* buffer, uint32_t count, uint64_t offset);
    int32_t (*Pwrite)(Disk* disk, const void* buffer, uint32_t count, uint64_t offset);
    int (*Sync)(Disk* disk);   /* 0, or -1 on failure */
    void (*Close)(Disk* disk); /* DeleteDiskList calls it; calling it earlier does no harm */

    const PartScheme* scheme;
    void* backend; /* the library's own; begins with the device's HANDLE */
    uint64_t sizeBytes;
    uint8_t reserved1[24];
    uint64_t byteOffset; /* added to every position of a transfer */
    uint8_t* readBuffer; /* the buffers for transfers that are not whole sectors */
    uint8_t* writeBuffer;
    uint32_t readBufferSize;
    uint32_t writeBufferSize;
    uint32_t written; /* 1 once a write was issued, whether or not the device took it */
    uint32_t reserved2;
    uint32_t openFlags; /* bit 0x4000: the device needs buffers aligned to the sector size */
    uint32_t reserved3; /* always 2 */
    uint32_t sectorSize;
};

struct DiskList {
    Disk* disk;
    DiskList* prev;
    DiskList* next;
};

/* A partitioning scheme, MBR or GPT. A host may call its operations through Disk.scheme. Unless said
 * otherwise an int result is 0 for success. The operations marked MBR are NULL for GPT. */
struct PartScheme {
    const char* displayName;
    const char* shortName;
    const char* statusLegend;
    PartList* (*ReadPartTable)(Disk* disk, uint32_t flagA, uint32_t flagB);
    int (*WritePartTable)(Disk* disk, PartList* list, int dryRun);
    PartList* (*NumberPartitions)(Disk* disk, PartList* list);
    /* MBR: raises cylinders, heads and sectors to what the entries of sector 0 need. */
    int (*GuessGeometry)(const uint8_t* sector0, uint32_t unused, uint32_t chs[3]);
    /* Fills in the file system that the partition's type suggests; 1 when it is not there. */
    int (*ProbePartition)(Disk* disk, uint32_t flagA, Partition* partition);
    int (*WriteBootCode)(Disk* disk); /* MBR */
    /* Cycle through the statuses that the partition can have. */
    void (*StatusDown)(Disk* disk, Partition* partition);
    void (*StatusUp)(Disk* disk, Partition* partition);
    int (*ValidateStructure)(PartList* list);
    uint32_t (*GetTypeByte)(Partition* partition);           /* MBR */
    int (*SetTypeByte)(Partition* partition, uint32_t type); /* MBR */
    void (*BuildStructure)(Disk* disk, PartList* list);
    int (*EraseTable)(Disk* disk);                    /* MBR */
    const char* (*GetTypeName)(Partition* partition); /* NULL when the type has no name */
    int (*HasKnownType)(Partition* partition);        /* 1 when known */
};

typedef struct SearchProgress {
    uint32_t percent;
    uint64_t currentSector;
    uint64_t totalSectors;
    Partition* found; /* NULL for a plain progress call; the search's own, valid during the call only */
} SearchProgress;

typedef void (*SearchProgressCallback)(SearchProgress* progress);

typedef struct SkipRange {
    uint64_t firstSector;
    uint64_t sectorCount;
} SkipRange;

/* The ranges that a search jumps over, in ascending order. */
typedef struct SkipRanges {
    const SkipRange* begin;
    const SkipRange* end;
} SkipRanges;

/* Opens physical drives 0 to 15, then the volumes C: to Z: that are not recognisably on one of them,
 * which takes administrator rights. Every disk gets the GPT scheme when gpt is not 0, else MBR.
 * Returns NULL when nothing opens. The caller frees the list with DeleteDiskList. */
DiskList* InitDiskList(int gpt);

/* Closes and frees every disk of the list, which may be NULL. Returns 1 when a write was issued to
 * any of them, so that Windows may hold a stale table; else 0. */
uint32_t DeleteDiskList(DiskList* list);

/* The partitions that the disk's table holds now, or NULL when it is empty or does not read.
 * The caller frees the list with DeletePartList. */
PartList* GetDiskCurPartList(Disk* disk);

/* Frees the nodes and partitions of a list, which may be NULL. */
void DeletePartList(PartList* list);

/* Searches a whole physical drive for file systems. It never writes.
 *
 *   startSector  not used
 *   endSector    only checked: the search is refused when it lies beyond the disk's sector count
 *   deep         not 0: look inside the partitions found too; 0: continue behind each
 *   progress     called on this thread; may be NULL
 *   skips        may be NULL
 *
 * Returns the finds, which the caller frees with DeletePartList; after a cancel, the finds so far.
 * Returns NULL when nothing was found or the search was refused. */
PartList* SearchLosePartition(Disk* disk, uint64_t startSector, uint64_t endSector, uint32_t deep,
                              SearchProgressCallback progress, SkipRanges* skips);

/* Both end the running search and have no effect on a later one. They may be called from any thread
 * and from the progress callback. ExitSearch returns 1. */
void SearchCancel(void);
int ExitSearch(void);

/* Makes a table of the listed partitions: aligns them, chooses their statuses and numbers them. It
 * writes nothing. The list returned replaces the one passed in, whose dropped records are freed.
 * Returns NULL when no valid table results; the list passed in is then still the caller's. */
PartList* PartStructure(Disk* disk, PartList* list);

/* 0 when the list, with its present statuses, is a valid table for the disk's scheme; else 1. */
int TestStructure(Disk* disk, PartList* list);

/* Replaces the disk's table with the list, which stays the caller's, and restores the FAT32 and NTFS
 * boot sectors of partitions that were found through their backup. Returns 1 when all of it reached
 * the disk; 0 when the list was refused, before any write, or when a write failed. */
int WriteMBR(Disk* disk, PartList* list);

#define LOSTPART_SIZE(type, size) static_assert(sizeof(type) == (size), "size of " #type)
#define LOSTPART_AT(type, field, at) static_assert(offsetof(type, field) == (at), #type "." #field)

LOSTPART_SIZE(PartGuid, 16);

LOSTPART_SIZE(Partition, 360);
LOSTPART_AT(Partition, volumeLabel, 0);
LOSTPART_AT(Partition, gptName, 80);
LOSTPART_AT(Partition, infoText, 160);
LOSTPART_AT(Partition, offset, 240);
LOSTPART_AT(Partition, size, 248);
LOSTPART_AT(Partition, superblockOffset, 256);
LOSTPART_AT(Partition, backupOffset, 264);
LOSTPART_AT(Partition, superblockSize, 272);
LOSTPART_AT(Partition, blockSize, 276);
LOSTPART_AT(Partition, uniqueGuid, 280);
LOSTPART_AT(Partition, typeGuid, 296);
LOSTPART_AT(Partition, reserved, 312);
LOSTPART_AT(Partition, mbrType, 316);
LOSTPART_AT(Partition, typeCodeA, 320);
LOSTPART_AT(Partition, typeCodeB, 324);
LOSTPART_AT(Partition, typeCodeC, 328);
LOSTPART_AT(Partition, fsKind, 332);
LOSTPART_AT(Partition, status, 336);
LOSTPART_AT(Partition, slotNumber, 340);
LOSTPART_AT(Partition, chsError, 344);
LOSTPART_AT(Partition, scheme, 352);

LOSTPART_SIZE(PartList, 32);
LOSTPART_AT(PartList, partition, 0);
LOSTPART_AT(PartList, prev, 8);
LOSTPART_AT(PartList, next, 16);
LOSTPART_AT(PartList, flag, 24);
LOSTPART_AT(PartList, spare, 28);

LOSTPART_SIZE(Disk, 472);
LOSTPART_AT(Disk, description, 0);
LOSTPART_AT(Disk, shortDescription, 128);
LOSTPART_AT(Disk, cylinders, 256);
LOSTPART_AT(Disk, heads, 260);
LOSTPART_AT(Disk, sectorsPerTrack, 264);
LOSTPART_AT(Disk, size, 272);
LOSTPART_AT(Disk, path, 280);
LOSTPART_AT(Disk, model, 288);
LOSTPART_AT(Disk, serial, 296);
LOSTPART_AT(Disk, revision, 304);
LOSTPART_AT(Disk, Describe, 312);
LOSTPART_AT(Disk, DescribeShort, 320);
LOSTPART_AT(Disk, PreadBuffer, 328);
LOSTPART_AT(Disk, Pread, 336);
LOSTPART_AT(Disk, Pwrite, 344);
LOSTPART_AT(Disk, Sync, 352);
LOSTPART_AT(Disk, Close, 360);
LOSTPART_AT(Disk, scheme, 368);
LOSTPART_AT(Disk, backend, 376);
LOSTPART_AT(Disk, sizeBytes, 384);
LOSTPART_AT(Disk, reserved1, 392);
LOSTPART_AT(Disk, byteOffset, 416);
LOSTPART_AT(Disk, readBuffer, 424);
LOSTPART_AT(Disk, writeBuffer, 432);
LOSTPART_AT(Disk, readBufferSize, 440);
LOSTPART_AT(Disk, writeBufferSize, 444);
LOSTPART_AT(Disk, written, 448);
LOSTPART_AT(Disk, reserved2, 452);
LOSTPART_AT(Disk, openFlags, 456);
LOSTPART_AT(Disk, reserved3, 460);
LOSTPART_AT(Disk, sectorSize, 464);

LOSTPART_SIZE(DiskList, 24);
LOSTPART_AT(DiskList, disk, 0);
LOSTPART_AT(DiskList, prev, 8);
LOSTPART_AT(DiskList, next, 16);

LOSTPART_SIZE(PartScheme, 144);
LOSTPART_AT(PartScheme, displayName, 0);
LOSTPART_AT(PartScheme, shortName, 8);
LOSTPART_AT(PartScheme, statusLegend, 16);
LOSTPART_AT(PartScheme, ReadPartTable, 24);
LOSTPART_AT(PartScheme, WritePartTable, 32);
LOSTPART_AT(PartScheme, NumberPartitions, 40);
LOSTPART_AT(PartScheme, GuessGeometry, 48);
LOSTPART_AT(PartScheme, ProbePartition, 56);
LOSTPART_AT(PartScheme, WriteBootCode, 64);
LOSTPART_AT(PartScheme, StatusDown, 72);
LOSTPART_AT(PartScheme, StatusUp, 80);
LOSTPART_AT(PartScheme, ValidateStructure, 88);
LOSTPART_AT(PartScheme, GetTypeByte, 96);
LOSTPART_AT(PartScheme, SetTypeByte, 104);
LOSTPART_AT(PartScheme, BuildStructure, 112);
LOSTPART_AT(PartScheme, EraseTable, 120);
LOSTPART_AT(PartScheme, GetTypeName, 128);
LOSTPART_AT(PartScheme, HasKnownType, 136);

LOSTPART_SIZE(SearchProgress, 32);
LOSTPART_AT(SearchProgress, percent, 0);
LOSTPART_AT(SearchProgress, currentSector, 8);
LOSTPART_AT(SearchProgress, totalSectors, 16);
LOSTPART_AT(SearchProgress, found, 24);

LOSTPART_SIZE(SkipRange, 16);
LOSTPART_AT(SkipRange, firstSector, 0);
LOSTPART_AT(SkipRange, sectorCount, 8);

LOSTPART_SIZE(SkipRanges, 16);
LOSTPART_AT(SkipRanges, begin, 0);
LOSTPART_AT(SkipRanges, end, 8);

#undef LOSTPART_SIZE
#undef LOSTPART_AT

#ifdef __cplusplus
}
#endif

#endif
