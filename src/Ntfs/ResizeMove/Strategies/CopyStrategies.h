// The copy strategies of the resize-move engine: every used cluster copied into the new volume, at the
// same LCN (rmtCloneWhole), with one shift (rmtCopyAll) or packed without gaps (rmtCopyAndRecombine).
#pragma once

#include "Ntfs/ResizeMove/NtfsResizeMove.h"

namespace lostpart::NTFSRESIZEMOVE {

EngineStatus CloneWhole(CNtfsResizeMove& engine);
EngineStatus CopyAll(CNtfsResizeMove& engine);
EngineStatus CopyAndRecombine(CNtfsResizeMove& engine);

}  // namespace lostpart::NTFSRESIZEMOVE
