/*
 * Answers a set of engine steps with fixed results: the steps that return an EngineStatus give
 * kStatusMetadataStepFailed, the bool ones false, and the split of runs 0. No body here reads its
 * arguments, changes engine state or touches the disk, so a caller finds its records, bitmaps and
 * output parameters as it left them.
 */
#include "Ntfs/ResizeMove/NtfsResizeMove.h"

namespace lostpart::NTFSRESIZEMOVE {

// INTERIM: the analysis, the choice, the in-place strategies, the finishing steps and the rebuild of
// files of several records.
EngineStatus CNtfsResizeMove::AnalyzeVolume() { return kStatusMetadataStepFailed; }
// moveType keeps its earlier value, at first rmtNoMove, which is also a real choice; only the
// result tells whether a type was chosen.
bool CNtfsResizeMove::ChooseMoveType() { return false; }
EngineStatus CNtfsResizeMove::NoMove() { return kStatusMetadataStepFailed; }
EngineStatus CNtfsResizeMove::OnlyHeadMove() { return kStatusMetadataStepFailed; }
bool CNtfsResizeMove::ResetLogFile(CExtendMFT2&, uint64_t) { return false; }
bool CNtfsResizeMove::RebuildBadClus(CNtfsFileRecord&) { return false; }
bool CNtfsResizeMove::WriteBadClus(CExtendMFT2&) { return false; }
// changed is not assigned, so its value means something only if the caller set it beforehand.
bool CNtfsResizeMove::RewriteBitmapFile(const NtfsVolumeInfo&, CExtendMFT2&, bool, bool&,
                                        const DataRunArray*) {
    return false;
}
bool CNtfsResizeMove::CopyBootFile(const NtfsVolumeInfo&, CExtendMFT2&) { return false; }
bool CNtfsResizeMove::UpdateMftMirror(const NtfsVolumeInfo&, CExtendMFT2&) { return false; }
bool CNtfsResizeMove::MftMirrHoldsMoreThan(const NtfsVolumeInfo&, CExtendMFT2&, uint32_t) { return false; }
// With no result to test, a caller cannot tell from the call that newBitmap is unchanged.
void CNtfsResizeMove::MarkSystemAreasUsed() {}
bool CNtfsResizeMove::ReleaseRunsInNewBitmap(uint32_t) { return false; }
bool CNtfsResizeMove::WriteBackupBootSector(CExtendMFT2&) { return false; }
EngineStatus CNtfsResizeMove::FinishSystemFiles(const NtfsVolumeInfo&, CExtendMFT2&) {
    return kStatusMetadataStepFailed;
}
EngineStatus CNtfsResizeMove::WriteMftBitmapAndSystemFiles(const NtfsVolumeInfo&, CExtendMFT2&,
                                                           const DataRunArray*) {
    return kStatusMetadataStepFailed;
}
EngineStatus CNtfsResizeMove::FinishPartialCopy(const NtfsVolumeInfo&, CExtendMFT2&, uint64_t) {
    return kStatusMetadataStepFailed;
}
bool RefreshMultiFileRecord(CNtfsResizeMove&, CNtfsMultiFileRecord2&, std::vector<RecordCopy>&) {
    return false;
}
bool WriteMultiFileRecord(CNtfsResizeMove&, const NtfsVolumeInfo&, CExtendMFT2&, CNtfsMultiFileRecord2&) {
    return false;
}
bool RebuildMultiFileRecord(CNtfsResizeMove&, CExtendMFT2&, CNtfsMultiFileRecord2&, const DataRunArray*,
                            const DataRunArray*, bool) {
    return false;
}
// groups is neither cleared nor filled, so groups left from an earlier call would still be there
// beside the 0.
int32_t SplitRunsWithFirstLimit(const DataRunArray&, std::vector<DataRunArray>&, uint64_t, uint64_t) {
    return 0;
}

}  // namespace lostpart::NTFSRESIZEMOVE
