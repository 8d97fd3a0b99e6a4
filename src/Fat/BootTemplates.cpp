#include "Fat/BootTemplates.h"

#include "Fat/FatDbr.h"

namespace lostpart {
namespace {

// Where the boot code begins, after the parameter block of the type.
constexpr size_t kCode16 = 62;
constexpr size_t kCode32 = 90;

#include "Fat/BootCode.inc"

// The FAT32 code runs on from the boot sector into the second boot-code sector; between them
// stands the boot sector's signature.
constexpr size_t kCodeArea32 = FatBoot::kSignature.offset - kCode32;
constexpr size_t kSecondSector = kCodeArea32 + sizeof(uint16_t);  // past the signature
static_assert(sizeof kFat16Code == FatBoot::kSignature.offset - kCode16);
static_assert(sizeof kFat32Code == kSecondSector + FatBoot::kSize);

Bytes Sector(std::initializer_list<uint8_t> jump, size_t codeOffset, ByteView code) {
    Bytes sector(FatBoot::kSize);
    const MutableByteView view(sector);
    view.Put(FatBoot::kJump.offset, Bytes(jump));
    view.SetText(FatBoot::kOemName, "QXWIN4.1");
    view.Put(codeOffset, code);
    view.Set(FatBoot::kSignature, FatBoot::kSignatureValue);
    return sector;
}

}  // namespace

Bytes FatBootTemplate(FatType type) {
    using namespace FatBoot;
    const bool fat32 = type == kFatType32;
    Bytes sector = fat32 ? Sector({0xEB, 0x58, 0x90}, kCode32, ByteView(kFat32Code).Sub(0, kCodeArea32))
                         : Sector({0xEB, 0x3C, 0x90}, kCode16, kFat16Code);
    const MutableByteView view(sector);
    view.Set(kBytesPerSector, 512);
    view.Set(kFatCount, 2);
    view.Set(kMedia, 0xF8);
    view.Set(kSectorsPerTrack, 63);
    view.Set(kHeads, 255);
    view.Set(kHiddenSectors, 63);
    if (fat32) {
        view.Set(kRootCluster, 2);
        view.Set(kFsInfoSector, 1);
        view.Set(kBackupBootSector, 6);
        view.Set(kDriveNumber32, 0x80);
        view.Set(kExtendedSignature32, kExtendedSignatureValue);
        view.SetText(kLabel32, "NO NAME    ");
        view.SetText(kType32, "FAT32   ");
    } else {
        view.Set(kDriveNumber16, 0x80);
        view.Set(kExtendedSignature16, kExtendedSignatureValue);
        view.SetText(kLabel16, "NO NAME    ");
        view.SetText(kType16, type == kFatType12 ? "FAT12   " : "FAT16   ");
    }
    return sector;
}

Bytes Fat32SecondBootSector() {
    Bytes sector(FatBoot::kSize);
    const MutableByteView view(sector);
    view.Put(0, ByteView(kFat32Code).Sub(kSecondSector, FatBoot::kSignature.offset));
    view.Set(FatBoot::kSignature, FatBoot::kSignatureValue);
    return sector;
}

}  // namespace lostpart
