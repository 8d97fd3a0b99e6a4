#include "Ntfs/ResizeMove/Strategies/PartialStrategies.h"

namespace lostpart::NTFSRESIZEMOVE {

// INTERIM: the partial strategies. Until they are written the engine refuses these moves before writing.
EngineStatus CopyPartiallyWithAllChange(CNtfsResizeMove&) { return kStatusUnsupportedLayout; }
EngineStatus CopyPartially(CNtfsResizeMove&) { return kStatusUnsupportedLayout; }

}  // namespace lostpart::NTFSRESIZEMOVE
