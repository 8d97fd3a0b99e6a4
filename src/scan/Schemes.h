// The two partitioning schemes.
#pragma once

#include "lostpart/lostpart.h"

namespace lostpart {

extern const PartScheme partition_i386;
extern const PartScheme partition_gpt;

}  // namespace lostpart
