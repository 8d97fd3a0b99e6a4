/*
 * Fills one table of texts and functions for each partitioning scheme, so that a caller holding a
 * PartScheme can work on either without naming it. The initialisers go by position and must keep
 * the order of the struct's members.
 */
#include "scan/Schemes.h"

#include "scan/Schemes/Gpt.h"
#include "scan/Schemes/Mbr.h"
#include "scan/Structure/Structure.h"

namespace lostpart {

const PartScheme partition_i386{
    "Intel",
    "partition_i386",
    "*=Primary bootable  P=Primary  L=Logical  E=Extended  D=Deleted",
    mbr::ReadPartTable,
    mbr::WritePartTable,
    mbr::NumberPartitions,
    mbr::GuessGeometry,
    mbr::ProbePartition,
    mbr::WriteBootCode,
    mbr::StatusDown,
    mbr::StatusUp,
    ValidateMbrStructure,
    mbr::GetTypeByte,
    mbr::SetTypeByte,
    BuildMbrStructure,
    mbr::EraseTable,
    mbr::GetTypeName,
    mbr::HasKnownType,
};

// The null places are those where the MBR table has its geometry guess, boot code, type byte and
// erase functions. StatusFlip serves both directions because it only switches between deleted and
// primary.
const PartScheme partition_gpt{
    "EFI GPT",
    "partition_gpt",
    "                P=Primary  D=Deleted",
    gpt::ReadPartTable,
    gpt::WritePartTable,
    gpt::NumberPartitions,
    nullptr,
    gpt::ProbePartition,
    nullptr,
    gpt::StatusFlip,
    gpt::StatusFlip,
    ValidateGptStructure,
    nullptr,
    nullptr,
    BuildGptStructure,
    nullptr,
    gpt::GetTypeName,
    gpt::HasKnownType,
};

}  // namespace lostpart
