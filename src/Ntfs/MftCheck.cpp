// The check by which the search confirms an NTFS volume: its first $MFT record is the $MFT's own.
#include "Base/Text.h"
#include "Include/DiskIO.h"
#include "Ntfs/NtfsStd.h"
#include "Ntfs/Records/MftFile.h"
#include "Ntfs/Records/NtfsDbr.h"

namespace lostpart {
namespace {

// The boot sector to judge the volume by: a valid candidate stands over the disk's own sector.
std::optional<Bytes> ChooseBootSector(const CDiskIO& disk, const uint8_t* candidate) {
    if (candidate) {
        Bytes given(candidate, candidate + NtfsBootSector::kSize);
        if (CNtfsDBR::IsValid(given)) return given;
    }
    auto onDisk = ReadBootSector(disk);
    if (onDisk && CNtfsDBR::IsValid(*onDisk)) return onDisk;
    return {};
}

bool NamesMft(ByteView fileName) {
    const ByteView value = ResidentValue(fileName);
    const ByteView name =
        value.Sub(FileNameValue::kName, 2 * uint64_t{value.Get(FileNameValue::kNameLength)});
    WString text;
    for (size_t unit = 0; unit < name.size() / 2; ++unit) {
        text += static_cast<WCHAR>(name.Get(Field<uint16_t>{2 * unit}));
    }
    return IsResident(fileName) && text.find(TEXT("$MFT")) != WString::npos;
}

}  // namespace

// Reads only, so that the search, which must never write, works also without the disk-access driver.
int CNtfsStd::CheckMftRecord(uint32_t disk, uint64_t sector, const uint8_t* candidate) {
    CDiskIO io;
    if (!io.OpenForReading(disk, sector)) return 0;
    const auto bootSector = ChooseBootSector(io, candidate);
    if (!bootSector) return 0;
    const NtfsDbrInfo info = CNtfsDBR::Parse(*bootSector);
    const auto mft = ClusterToSector(info, info.mftCluster);
    if (!mft || !IsSupportedRecordSize(info.fileRecordSize) || info.fileRecordSize % io.SectorSize() != 0)
        return 0;
    Bytes image(info.fileRecordSize);
    if (!io.Read(image, *mft)) return 0;
    io.Close();

    CMftFile record(disk, sector, SectorsPerCluster(info), info.fileRecordSize);
    record.SetSingleRecord();
    if (!record.Init(image)) return 0;
    for (ByteView attribute = record.FindFirstAttribute(); !attribute.empty();
         attribute = record.FindNextAttribute()) {
        const uint32_t type = AttributeTypeOf(attribute);
        if (type > AttributeType::kFileName) break;
        if (type == AttributeType::kFileName && NamesMft(attribute)) return 1;
    }
    return 0;
}

}  // namespace lostpart
