#include "Fat/FatStd.h"

namespace lostpart {

int CFatStd::GetMaxClusterSize(int64_t, int, int) { return 0; }
int CFatStd::GetMinClusterSize(int64_t, int, int) { return 0; }
int CFatStd::GetDefaultClusterSize(int64_t, int, int) { return 0; }

uint64_t CFatStd::GetUsedSectors(uint32_t, uint64_t, uint32_t*, int) { return 0; }

}  // namespace lostpart
