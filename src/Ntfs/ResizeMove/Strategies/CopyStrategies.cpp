#include "Ntfs/ResizeMove/Strategies/CopyStrategies.h"

namespace lostpart::NTFSRESIZEMOVE {

// INTERIM: the copy strategies. Until they are written the engine refuses these moves before writing.
EngineStatus CloneWhole(CNtfsResizeMove&) { return kStatusUnsupportedLayout; }
EngineStatus CopyAll(CNtfsResizeMove&) { return kStatusUnsupportedLayout; }
EngineStatus CopyAndRecombine(CNtfsResizeMove&) { return kStatusUnsupportedLayout; }

}  // namespace lostpart::NTFSRESIZEMOVE
