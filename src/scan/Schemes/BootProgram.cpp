/*
 * Copies a fixed boot program and the closing signature into a sector buffer that the caller owns;
 * nothing is written to disk here.
 */
#include "scan/Schemes/BootProgram.h"

#include "scan/Schemes/MbrSector.h"

namespace lostpart {
namespace {

#include "scan/Schemes/BootProgramCode.inc"
// A program of another length stops the build, so the copy exactly fills its region.
static_assert(sizeof kBootProgram == MbrSector::kBootProgram.size);

}  // namespace

void FillBootProgram(MutableByteView sector) {
    sector.Put(MbrSector::kBootProgram.offset, kBootProgram);
    sector.Set(MbrSector::kSignature, MbrSector::kSignatureValue);
}

}  // namespace lostpart
