// The NTFS object on a fuzzed volume: the boot-record parser, the $MFT and its records, the
// used-sector map, the label and version and the root listing, none of which may write; then the
// label and the dirty flag, which write inside the volume alone.
#include "lostpart/ntfs.h"

#include "Base/Text.h"
#include "HostChecks.h"
#include "Ntfs/Records/DataRunList.h"
#include "Ntfs/Records/Mft.h"
#include "Ntfs/Records/MftFile.h"

namespace lostpart::fuzz {
namespace {

constexpr uint64_t kMaxUnits = uint64_t{1} << 17;  // 64 MiB

// Flags of the header.
constexpr uint8_t kUseBitmap = 0x01;
constexpr uint8_t kDirty = 0x02;
constexpr uint8_t kSetLabel = 0x04;
constexpr uint8_t kFirstRunOnly = 0x08;

constexpr uint32_t kData = 0x80;
constexpr uint64_t kRecordsRead = 40;  // the system files and the first few of the user's

constexpr WStringView kLabel = u"Fuzz label";  // NUL-terminated, as the text is

void ParseBootRecord(ByteView sector, uint64_t start) {
    INtfsDBR* parser = CreateNtfsDBR();
    if (!parser) return;
    NtfsDbrInfo info{};
    parser->IsValidDBR(sector.data());
    parser->ParseDBR(sector.data(), &info);
    parser->CheckMft(sector.data(), 0, start, INVALID_HANDLE_VALUE);
    parser->Release();
}

// The records of the $MFT through the run cache, each with its attribute list and its data runs.
void ReadRecords(uint64_t start, bool firstRunOnly) {
    CMft mft;
    if (!mft.Init(0, start, true, true)) return;
    for (uint64_t number = 0; number < kRecordsRead; ++number) {
        CMftFile record;
        if (!mft.ReadFileRecord(number, record, firstRunOnly) || !record.IsValid()) continue;
        record.InitAttrList();
        const uint32_t count = record.GetAttributeCount(kData);
        for (uint32_t nth = 0; nth < count && nth < 4; ++nth) {
            CDataRunList runs;
            if (runs.Init(record.FindNthAttribute(kData, nth))) runs.GetRunCount();
        }
    }
}

void Fuzz(const UnpackedDisk& disk, FuzzMachine& machine, const sim::Drive& drive) {
    const Header& header = disk.header;
    const uint64_t start = header.start;
    INtfsStd* ntfs = GetNtfsStd();

    ParseBootRecord(disk.image.Read(start * drive.SectorSize(), 512), start);
    ReadRecords(start, header.flags & kFirstRunOnly);
    uint32_t consistent = 1;
    ntfs->GetUsedSectors(0, start, &consistent, header.flags & kUseBitmap);
    ntfs->CheckMftRecord(0, start, nullptr);
    ntfs->CheckMftRecord(0, start, CandidateSector(disk).data());

    GuardedText<64> label(1 + header.parameter % 63);
    ntfs->GetLabel(0, start, label.text, static_cast<uint32_t>(label.length * sizeof(WCHAR)));
    label.RequireUntouchedPastLength();
    uint8_t major = 0;
    uint8_t minor = 0;
    ntfs->GetNtfsVersion(0, start, &major, &minor);

    std::vector<RootDirItem*> items;
    ntfs->GetRootDir(0, start, &items, nullptr);
    FreeRootItems(items);
    Require(machine.writes[0].empty(), "a query of the NTFS object wrote to the disk");

    ntfs->SetDirtyFlag(0, start, (header.flags & kDirty) ? 1 : 0);
    if (header.flags & kSetLabel && ntfs->SetLabel(0, start, kLabel.data())) {
        GuardedText<64> read(64);
        RequireLabelReads(ntfs->GetLabel(0, start, read.text, sizeof read.text) == 1, read, kLabel);
    }
    RequireWritesWithin(machine.writes[0], start, drive.Size() / drive.SectorSize() - start,
                        "the NTFS object wrote before its volume");
}

}  // namespace
}  // namespace lostpart::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lostpart::fuzz::RunInput(data, size, lostpart::fuzz::kMaxUnits, lostpart::fuzz::Fuzz);
}
