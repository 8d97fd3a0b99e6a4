#include "scan/Schemes/BootProgram.h"

#include "scan/Schemes/MbrSector.h"

namespace lostpart {
namespace {

// INTERIM: the boot program. Until the real one is in place this hands the boot back to the BIOS
// (int 18h) and halts if the BIOS returns.
constexpr uint8_t kBootProgram[] = {
    0xCD, 0x18,  // int 18h
    0xFA,        // cli
    0xF4,        // hlt
    0xEB, 0xFD,  // jmp to hlt
};
static_assert(sizeof kBootProgram <= MbrSector::kBootProgram.size);

}  // namespace

void FillBootProgram(MutableByteView sector) {
    sector.Sub(MbrSector::kBootProgram).Fill(0);
    sector.Put(MbrSector::kBootProgram.offset, kBootProgram);
    sector.Set(MbrSector::kSignature, MbrSector::kSignatureValue);
}

}  // namespace lostpart
