#include "Fat/BootTemplates.h"

#include "Fat/FatDbr.h"

namespace lostpart {
namespace {

// Where the boot code begins, after the parameter block of the type.
constexpr size_t kCode16 = 62;
constexpr size_t kCode32 = 90;

// INTERIM: the boot code
// Real-mode code that tells that the volume does not start a system, waits for a key and hands the
// machine back to the BIOS. It is loaded at 0x7C00 and placed at `offset` of the sector.
void PutBootCode(MutableByteView sector, size_t offset) {
    const uint16_t message = static_cast<uint16_t>(0x7C00 + offset + 0x21);
    const uint8_t code[] = {
        0xFA,  // cli
        0x31,
        0xC0,  // xor ax, ax
        0x8E,
        0xD8,  // mov ds, ax
        0x8E,
        0xD0,  // mov ss, ax
        0xBC,
        0x00,
        0x7C,  // mov sp, 0x7C00
        0xFB,  // sti
        0xBE,
        uint8_t(message),
        uint8_t(message >> 8),  // mov si, message
        0xAC,                   // next: lodsb
        0x84,
        0xC0,  // test al, al
        0x74,
        0x08,  // jz wait
        0xB4,
        0x0E,  // mov ah, 0x0E
        0x31,
        0xDB,  // xor bx, bx
        0xCD,
        0x10,  // int 0x10: teletype output
        0xEB,
        0xF3,  // jmp next
        0x31,
        0xC0,  // wait: xor ax, ax
        0xCD,
        0x16,  // int 0x16: read a key
        0xCD,
        0x19,  // int 0x19: bootstrap again
    };
    static_assert(sizeof code == 0x21);
    const std::string_view text = "Remove disks or other media.\r\nPress any key to restart\r\n";
    sector.Put(offset, code);
    sector.Sub(offset + sizeof code, text.size() + 1).SetText({0, text.size() + 1}, text);
}

Bytes Sector(std::initializer_list<uint8_t> jump, size_t codeOffset) {
    Bytes sector(FatBoot::kSize);
    const MutableByteView view(sector);
    view.Put(FatBoot::kJump.offset, Bytes(jump));
    view.SetText(FatBoot::kOemName, "QXWIN4.1");
    PutBootCode(view, codeOffset);
    view.Set(FatBoot::kSignature, FatBoot::kSignatureValue);
    return sector;
}

}  // namespace

Bytes FatBootTemplate(FatType type) {
    using namespace FatBoot;
    const bool fat32 = type == kFatType32;
    Bytes sector = fat32 ? Sector({0xEB, 0x58, 0x90}, kCode32) : Sector({0xEB, 0x3C, 0x90}, kCode16);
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

// INTERIM: the boot code
// The placeholder code needs no second sector.
Bytes Fat32SecondBootSector() {
    Bytes sector(FatBoot::kSize);
    MutableByteView(sector).Set(FatBoot::kSignature, FatBoot::kSignatureValue);
    return sector;
}

}  // namespace lostpart
