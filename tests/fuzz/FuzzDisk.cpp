/*
 * Turns fuzzer input into a disk image on a simulated machine and aborts when the library breaks a
 * rule there. Unpack builds the header and the image from the input, and Pack writes the same
 * format from an image. FuzzMachine starts from a reset machine, attaches images as drives and
 * sees each transfer before it happens. Writes are logged per disk in the order of attachment, and
 * Confine can limit them to given extents, so a disk must be attached before it is confined.
 * Failed checks end in Fail, which does not return.
 */
#include "FuzzDisk.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Base/Format.h"
#include "Common/Log.h"
#include "Ntfs/Records/MftRunCache.h"

namespace lostpart::fuzz {

// The input is a header followed by entries of a 4-byte unit number and that unit's data. Numbers
// are reduced by modulo rather than refused, so any input with a full header gives a disk. When a
// unit number comes twice, the later entry overwrites the earlier.
std::optional<UnpackedDisk> Unpack(ByteView input, uint64_t maxUnits) {
    if (input.size() < kHeaderSize) return std::nullopt;
    Header header;
    header.units = 1 + input.Get(Field<uint32_t>{0}) % maxUnits;
    // Two bits choose 512, 1024, 2048 or 4096.
    header.sectorSize = 512U << (input.Get(Field<uint8_t>{4}) & 3);
    header.flags = input.Get(Field<uint8_t>{5});
    header.parameter = input.Get(Field<uint16_t>{6});
    // A disk smaller than one sector would give 0 here, and the modulo below would divide by it.
    const uint64_t sectors = std::max<uint64_t>(1, header.units * kUnitSize / header.sectorSize);
    header.start = input.Get(Field<uint32_t>{8}) % sectors;
    header.extra = input.Get(Field<uint32_t>{12});

    test::Image image(header.units * kUnitSize);
    // An entry needs at least one byte of data after its number; the last may be shorter than a
    // unit.
    for (size_t at = kHeaderSize; at + 4 < input.size(); at += 4 + kUnitSize) {
        const uint64_t unit = input.Get(Field<uint32_t>{at}) % header.units;
        const size_t length = std::min(kUnitSize, input.size() - at - 4);
        image.Write(unit * kUnitSize, input.Sub(at + 4, length));
    }
    return UnpackedDisk{header, std::move(image)};
}

Bytes Pack(ByteView image, const Header& header) {
    Bytes packed(kHeaderSize);
    const MutableByteView view(packed);
    // Stored less one because Unpack adds one, which rules out a disk without units.
    view.Set(Field<uint32_t>{0}, static_cast<uint32_t>(image.size() / kUnitSize - 1));
    // The inverse of the shift in Unpack: 4096 / 512 is 8, which gives 3.
    view.Set(Field<uint8_t>{4}, static_cast<uint8_t>(std::countr_zero(header.sectorSize / 512)));
    view.Set(Field<uint8_t>{5}, header.flags);
    view.Set(Field<uint16_t>{6}, header.parameter);
    view.Set(Field<uint32_t>{8}, static_cast<uint32_t>(header.start));
    view.Set(Field<uint32_t>{12}, header.extra);
    for (size_t unit = 0; unit < image.size() / kUnitSize; ++unit) {
        const ByteView bytes = image.Sub(unit * kUnitSize, kUnitSize);
        // A unit of 0xFF alone, such as an empty NTFS journal, is left out too: nothing of ours reads
        // it, and the seeds stay small.
        if (bytes.IsZero() || std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; }))
            continue;
        const auto number = static_cast<uint32_t>(unit);
        packed.insert(packed.end(), reinterpret_cast<const uint8_t*>(&number),
                      reinterpret_cast<const uint8_t*>(&number) + 4);
        packed.insert(packed.end(), bytes.begin(), bytes.end());
    }
    return packed;
}

void Fail(const char* what) {
    // The library's log tells how the operation got there; the fuzzer's own output stays short.
    if (std::getenv("LOSTPART_FUZZ_LOG"))
        std::fprintf(stderr, "%s", sim::Machine::Get().DebugOutput().c_str());
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    // The abort is what the fuzzer takes for a crash, so that it keeps the input. No destructors
    // run.
    std::abort();
}

// Splits two header fields. The low 2 bits of parameter are the operation and the other 14 the
// place: 19 gives operation 3 at sector 4. The low 24 bits of extra give 1 to 16777216 sectors,
// and its top byte the poll to cancel at, where 0 leaves the default.
EngineInput ReadEngineInput(const Header& header, uint64_t driveSectors) {
    EngineInput input;
    input.operation = header.parameter & 3;
    input.driveSectors = driveSectors;
    input.start = header.start;
    input.place = header.parameter >> 2;
    input.sectors = 1 + (header.extra & 0xFFFFFF);
    input.shared = header.flags & kSharedEngineFlag;
    if (const uint32_t poll = header.extra >> 24; poll != 0) input.cancelAtPoll = poll;
    return input;
}

void Require(bool condition, const char* what) {
    if (!condition) Fail(what);
}

bool Inside(uint64_t sector, uint64_t count, std::vector<Extent> extents) {
    std::sort(extents.begin(), extents.end(),
              [](const Extent& a, const Extent& b) { return a.first < b.first; });
    // Merged in order of their starts, the extents become disjoint runs; the write must fit one.
    uint64_t runFirst = 0;
    uint64_t runEnd = 0;
    bool open = false;
    const auto fits = [&] {
        // Compares differences instead of sums, which could overflow. The count is checked first,
        // so that the last subtraction cannot wrap.
        return open && sector >= runFirst && count <= runEnd - runFirst &&
               sector - runFirst <= runEnd - runFirst - count;
    };
    for (const Extent& extent : extents) {
        if (extent.count == 0) continue;
        const uint64_t end = extent.first + std::min(extent.count, UINT64_MAX - extent.first);
        // Touching extents merge as well: with [0, +10) and [10, +5), a write of 4 sectors at 8
        // crosses the seam and is still inside.
        if (open && extent.first <= runEnd) {
            runEnd = std::max(runEnd, end);
            continue;
        }
        // The finished run is tested before it is replaced; the last one is left to the return.
        if (fits()) return true;
        runFirst = extent.first;
        runEnd = end;
        open = true;
    }
    return fits();
}

void RequireWritesWithin(const std::vector<sim::Transfer>& writes, uint64_t first, uint64_t count,
                         const char* what) {
    // With first 100 and count 10, a write of 2 sectors at 108 passes (8 <= 8) and one of 3 fails
    // (8 <= 7).
    for (const sim::Transfer& write : writes)
        Require(write.sector >= first && write.count <= count && write.sector - first <= count - write.count,
                what);
}

namespace {

// The log's file belongs to the machine that is replaced; closing it first lets the next line begin
// one on the new machine.
sim::Machine& FreshMachine() {
    GetLogFile()->Close();
    // The $MFT's runs are kept for the process; one input must not see the last one's.
    ClearMftRunCache();
    return sim::Machine::Reset();
}

}  // namespace

FuzzMachine::FuzzMachine() : machine(FreshMachine()) {}

FuzzMachine::~FuzzMachine() {
    // Closed before the count, or the log's own handle would pass for a leak.
    GetLogFile()->Close();
    Require(machine.handles.OpenCount() == 0, "a handle was left open");
    Require(machine.handles.BadCloseCount() == 0, "a handle was closed that was not open");
}

sim::Drive& FuzzMachine::Attach(const UnpackedDisk& disk) {
    sim::Drive& drive = Attach(disk.image, disk.header.sectorSize);
    if (disk.header.flags & kUnreadableFlag) {
        const uint64_t sectors = drive.Size() / drive.SectorSize();
        // The bad range starts anywhere on the disk and covers 1 to 256 sectors, by the top byte
        // of extra.
        drive.faults.unreadable.push_back(
            {disk.header.extra % std::max<uint64_t>(sectors, 1), 1 + (disk.header.extra >> 24)});
    }
    return drive;
}

sim::Drive& FuzzMachine::Attach(const test::Image& image, uint32_t sectorSize) {
    const std::shared_ptr<sim::Drive> drive = machine.AddDrive(image.Path(), sectorSize);
    Require(drive != nullptr, "the image did not open");
    // Taken before both lists grow, so that it is the new drive's index in each. The callback
    // keeps this index and the address of this object.
    const size_t number = writes.size();
    writes.emplace_back();
    m_allowed.emplace_back();
    drive->beforeTransfer = [this, number](const sim::Transfer& transfer) {
        if (transfer.isWrite) Record(number, transfer);
    };
    return *drive;
}

const test::Image& FuzzMachine::AttachCopyTarget(uint64_t place, uint64_t sectors, uint32_t sectorSize) {
    const test::Image& target = m_targets.emplace_back((place + sectors) * sectorSize);
    const size_t number = writes.size();
    Attach(target, sectorSize);
    // An empty list forbids every write to the source, whereas a disk never confined may be
    // written anywhere.
    Confine(0, {});
    Confine(number, {{place, sectors}});
    return target;
}

void FuzzMachine::Confine(size_t disk, std::vector<Extent> allowed) {
    m_allowed.at(disk) = std::move(allowed);
}

// Runs before the transfer, so a write outside the extents aborts before it reaches the image.
void FuzzMachine::Record(size_t disk, const sim::Transfer& transfer) {
    writes[disk].push_back(transfer);
    if (!m_allowed[disk]) return;
    if (Inside(transfer.sector, transfer.count, *m_allowed[disk])) return;
    std::string what = FormatText("disk %u written at sector %I64u, %I64u sectors, outside",
                                  static_cast<uint32_t>(disk), transfer.sector, transfer.count);
    for (const Extent& extent : *m_allowed[disk])
        what += FormatText(" [%I64u, +%I64u)", extent.first, extent.count);
    Fail(what.c_str());
}

}  // namespace lostpart::fuzz
