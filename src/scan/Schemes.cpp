#include "scan/Schemes.h"

namespace lostpart {

// INTERIM: the schemes have no operations yet.
const PartScheme partition_i386{};
const PartScheme partition_gpt{};

}  // namespace lostpart
