// The names of MBR partition types.
#include <algorithm>
#include <iterator>

#include "scan/Schemes/Mbr.h"

namespace lostpart::mbr {
namespace {

// Turns a partition's MBR type into a display name by binary search in a constant table that is
// fixed at compile time. The test for a known type works from the number alone and never consults
// the table, so the two answers are independent of each other. Nothing here reads the disk or
// changes the partition.
struct TypeName {
    uint8_t type;
    const char* name;
};

// In ascending order of type.
constexpr TypeName kTypeNames[] = {
    {0x00, "No partition"},
    {0x01, "FAT12"},
    {0x02, "XENIX root"},
    {0x03, "XENIX /usr"},
    {0x04, "FAT16 <32M"},
    {0x05, "extended"},
    {0x06, "FAT16 >32M"},
    {0x07, "HPFS - NTFS"},
    {0x09, "AIX data"},
    {0x0A, "OS/2 Boot Manager"},
    {0x0B, "FAT32"},
    {0x0C, "FAT32 LBA"},
    {0x0E, "FAT16 LBA"},
    {0x0F, "extended LBA"},
    {0x10, "OPUS"},
    {0x11, "hid. FAT12"},
    {0x12, "Compaq Diagnostics"},
    {0x14, "hid. FAT16 <32M"},
    {0x16, "hid. FAT16 >32M"},
    {0x17, "hid. HPFS/NTFS"},
    {0x18, "AST swap"},
    {0x19, "Willowtech Photon"},
    {0x1B, "hid. FAT32"},
    {0x1C, "hid. FAT32 LBA"},
    {0x1E, "hid. FAT16 LBA"},
    {0x20, "Willowsoft OFS1"},
    {0x24, "NEC MS-DOS 3.x"},
    {0x27, "Windows RE(store)"},
    {0x38, "Theos"},
    {0x3C, "PMagic recovery"},
    {0x40, "VENIX 80286"},
    {0x41, "PPC PReP Boot"},
    {0x42, "W2K Dynamic/SFS"},
    {0x50, "OnTrack DM RO"},
    {0x51, "OnTrack DM RW-NOVEL"},
    {0x52, "CP/M-Microport V/386"},
    {0x53, "OnTrack DM WO ???"},
    {0x54, "OnTrack DM DDO"},
    {0x55, "EZ-Drive"},
    {0x56, "GoldenBow VFeature"},
    {0x61, "SpeedStor"},
    {0x63, "Unixware, HURD, SCO"},
    {0x64, "NetWare 286"},
    {0x65, "NetWare 3.11+"},
    {0x67, "Novell"},
    {0x68, "Novell"},
    {0x69, "Novell"},
    {0x70, "DiskSecure MB"},
    {0x75, "PC/IX"},
    {0x80, "Minix v1.1-1.4a"},
    {0x81, "Minix / old Linux"},
    {0x82, "Linux Swap"},
    {0x83, "Linux"},
    {0x85, "Linux extended"},
    {0x86, "NT FAT16 V/S set"},
    {0x87, "HPFS FT mirror-V/S set"},
    {0x8E, "Linux LVM"},
    {0x93, "Amoeba"},
    {0x94, "Amoeba bad block"},
    {0xA0, "NoteBIOS save2disk"},
    {0xA5, "FreeBSD"},
    {0xA6, "OpenBSD"},
    {0xA8, "Darwin UFS"},
    {0xA9, "NetBSD"},
    {0xAB, "Darwin boot"},
    {0xAF, "HFS"},
    {0xB7, "BSDI"},
    {0xB8, "BSDI swap"},
    {0xBC, "Acronis"},
    {0xBE, "Solaris boot"},
    {0xBF, "Solaris"},
    {0xC1, "secured FAT12"},
    {0xC4, "secured FAT16"},
    {0xC6, "sec. Huge-bad FAT16"},
    {0xC7, "Syrinx Boot-bad NTFS"},
    {0xD8, "CP/M-86"},
    {0xDB, "CP/M"},
    {0xDE, "Dell Utility"},
    {0xE1, "SpeedStor FAT12 ext"},
    {0xE3, "DOS RO"},
    {0xE4, "SpeedStor FAT16 ext"},
    {0xEB, "BeFS"},
    {0xEE, "EFI GPT"},
    {0xEF, "EFI (FAT-12/16/32)"},
    {0xF0, "Linux/PA-RISC boot"},
    {0xF1, "Storage Dimensions"},
    {0xF2, "DOS secondary"},
    {0xF4, "SpeedStor"},
    {0xFB, "VMFS"},
    {0xFD, "Linux RAID"},
    {0xFE, "LANstep"},
    {0xFF, "Xenix bad block"},
};
// The search below relies on this order, so a row added out of place stops the build instead of
// making lookups miss. Two rows of equal type would still pass, and the search would then find the
// first.
static_assert(std::ranges::is_sorted(kTypeNames, {}, &TypeName::type));

}  // namespace

// Gives null for a type without a row, so a caller must check before printing. The names are
// string literals: they last for the whole run and must not be freed.
const char* GetTypeName(Partition* partition) {
    // Finds the first row whose type is not below the one sought, which need not be a match: 0x08
    // has no row and lands on 0x09.
    const auto* row = std::ranges::lower_bound(kTypeNames, partition->mbrType, {}, &TypeName::type);
    // The end test must come first, since the end has no row to read. The equality test then turns
    // 0x08 into null rather than "AIX data".
    return row != std::end(kTypeNames) && row->type == partition->mbrType ? row->name : nullptr;
}

// Excludes only the two extreme values, though both have names in the table. 0x08 gives 1 here
// even though it has no name.
int HasKnownType(Partition* partition) { return partition->mbrType != 0 && partition->mbrType != 0xFF; }

}  // namespace lostpart::mbr
