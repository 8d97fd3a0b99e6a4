// The FAT object on a fuzzed volume: its queries, the boot-record parser and the root listing, none
// of which may write; then the label and the dirty flag, which write inside the volume alone.
#include "lostpart/fat.h"

#include "Base/Text.h"
#include "Fat/FatDbr.h"
#include "HostChecks.h"

namespace lostpart::fuzz {
namespace {

constexpr uint64_t kMaxUnits = uint64_t{1} << 17;  // 64 MiB: a FAT32 of the smallest cluster count

// Flags of the header.
constexpr uint8_t kScanFat = 0x01;
constexpr uint8_t kDirty = 0x02;
constexpr uint8_t kSetLabel = 0x04;

constexpr WStringView kLabel = u"FUZZLABEL";  // NUL-terminated, as the text is

void ParseBootRecord(ByteView sector) {
    IFatDBR* parser = CreateFatDBR();
    if (!parser) return;
    FatDbrInfo info{};
    parser->IsValidDBR(sector.data());
    parser->ParseDBR(sector.data(), &info);
    parser->CheckFat();
    parser->Release();
}

void Fuzz(const UnpackedDisk& disk, FuzzMachine& machine, const sim::Drive& drive) {
    const Header& header = disk.header;
    const uint64_t start = header.start;
    IFatStd* fat = GetFatStd();

    Bytes boot = disk.image.Read(start * drive.SectorSize(), 512);
    ParseBootRecord(boot);
    uint32_t consistent = 1;
    fat->GetUsedSectors(0, start, &consistent, header.flags & kScanFat);
    fat->CheckFatTable(0, start, nullptr);
    fat->CheckFatTable(0, start, CandidateSector(disk).data());

    GuardedText<64> label(1 + header.parameter % 40);
    fat->GetLabel(0, start, label.text, static_cast<uint32_t>(label.length));
    label.RequireUntouchedPastLength();

    std::vector<RootDirItem*> items;
    fat->GetRootDir(0, start, &items, nullptr);
    FreeRootItems(items);
    Require(machine.writes[0].empty(), "a query of the FAT object wrote to the disk");

    fat->SetDirtyFlag(0, start, (header.flags & kDirty) ? 1 : 0);
    if (header.flags & kSetLabel && fat->SetLabel(0, start, kLabel.data())) {
        GuardedText<64> read(64);
        RequireLabelReads(fat->GetLabel(0, start, read.text, 64) == 1, read, kLabel);
    }
    RequireWritesWithin(machine.writes[0], start, drive.Size() / drive.SectorSize() - start,
                        "the FAT object wrote before its volume");
}

}  // namespace
}  // namespace lostpart::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lostpart::fuzz::RunInput(data, size, lostpart::fuzz::kMaxUnits, lostpart::fuzz::Fuzz);
}
