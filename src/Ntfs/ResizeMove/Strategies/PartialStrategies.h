// The partial strategies of the resize-move engine: what lies outside the new volume moves into its
// free extents, with new system files (rmtCopyPartiallyWithAllChange) or without (rmtCopyPartially).
#pragma once

#include "Ntfs/ResizeMove/NtfsResizeMove.h"

namespace lostpart::NTFSRESIZEMOVE {

EngineStatus CopyPartiallyWithAllChange(CNtfsResizeMove& engine);
EngineStatus CopyPartially(CNtfsResizeMove& engine);

}  // namespace lostpart::NTFSRESIZEMOVE
