// The machine that every fuzz target runs on: the fuzzed bytes become a disk image, attached as the
// first physical drive of a fresh simulated machine.
//
// An input is a header and then sector records, so that a volume of many megabytes, which is mostly
// zeros, fits in a few kilobytes and its structures stay where the mutations can reach them:
//
//   u32 at 0    image size in 512-byte units, reduced below the target's limit
//   u8  at 4    drive sector size, 512 << (value & 3)
//   u8  at 5    flags for the target; 0x80 makes one stretch of sectors unreadable
//   u16 at 6    a parameter of the target
//   u32 at 8    the partition's start sector, reduced below the drive's sector count
//   u32 at 12   a parameter of the target; with flag 0x80 also the unreadable stretch
//   then records of a u32 unit number (reduced below the image size) and up to 512 bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "Base/Bytes.h"
#include "sim/Machine.h"
#include "support/Image.h"

namespace lostpart::fuzz {

constexpr size_t kHeaderSize = 16;
constexpr size_t kUnitSize = 512;
constexpr uint8_t kUnreadableFlag = 0x80;

struct Header {
    uint64_t units = 0;
    uint32_t sectorSize = 512;
    uint8_t flags = 0;
    uint16_t parameter = 0;
    uint64_t start = 0;  // in drive sectors
    uint32_t extra = 0;
};

// The image that an input describes, and the header that goes with it; nothing for an input shorter
// than the header.
struct UnpackedDisk {
    Header header;
    test::Image image;
};
std::optional<UnpackedDisk> Unpack(ByteView input, uint64_t maxUnits);

// The input that gives an image back: every unit that holds more than one repeated byte becomes a
// record.
Bytes Pack(ByteView image, const Header& header);

// Sectors [first, first + count) of a drive.
struct Extent {
    uint64_t first = 0;
    uint64_t count = 0;
};

// What the targets of the long operations read from the header alike:
//   parameter  bits 0-1 the operation, one of four; bits 2-15 a sector, such as the target's start
//   flags      0x01 set the hidden sectors, 0x02 cancelable, 0x04 the shared engine; the others are
//              the target's
//   extra      bits 0-23 a size in sectors, less one; bits 24-31 the poll at which the user cancels,
//              0 for none
constexpr uint8_t kSetHiddenSectorsFlag = 0x01;
constexpr uint8_t kCancelableFlag = 0x02;
constexpr uint8_t kSharedEngineFlag = 0x04;

struct EngineInput {
    unsigned operation = 0;
    uint64_t driveSectors = 0;
    uint64_t start = 0;  // the partition's, in drive sectors
    uint64_t place = 0;
    uint64_t sectors = 1;  // at least 1
    bool shared = false;
    uint64_t cancelAtPoll = UINT64_MAX;
};
EngineInput ReadEngineInput(const Header& header, uint64_t driveSectors);

// A new simulated machine for one input. On the way out it aborts, so that the fuzzer reports it,
// when a handle was left open or closed twice.
class FuzzMachine {
public:
    FuzzMachine();
    FuzzMachine(const FuzzMachine&) = delete;
    ~FuzzMachine();

    // The drive of the input's image, with the input's unreadable stretch; its writes are recorded.
    sim::Drive& Attach(const UnpackedDisk& disk);
    // Another drive, such as the target of a copy; its writes are recorded too.
    sim::Drive& Attach(const test::Image& image, uint32_t sectorSize);

    // A disk of its own for a copy, with room for `sectors` at `place`: from now on the source (the
    // first disk) may not be written at all, and the new one only there.
    const test::Image& AttachCopyTarget(uint64_t place, uint64_t sectors, uint32_t sectorSize);

    // From now on a write to the disk that does not lie wholly inside one of the stretches aborts
    // at once, with the writer on the stack. Adjoining or overlapping stretches count as one.
    void Confine(size_t disk, std::vector<Extent> allowed);

    sim::Machine& machine;
    std::vector<std::vector<sim::Transfer>> writes;  // by disk number

private:
    void Record(size_t disk, const sim::Transfer& transfer);

    std::vector<std::optional<std::vector<Extent>>> m_allowed;  // by disk number; none: any write
    std::deque<test::Image> m_targets;
};

// Aborts with the message when the condition does not hold: a fault that the sanitizers cannot see.
// With LOSTPART_FUZZ_LOG set in the environment the library's log comes first.
void Require(bool condition, const char* what);
[[noreturn]] void Fail(const char* what);

// The entry of every target: unpacks the input, gives it a fresh machine with its drive attached,
// and runs body(disk, machine, drive). An input shorter than its header is not tried at all.
template <typename Body>
int RunInput(const uint8_t* data, size_t size, uint64_t maxUnits, Body body) {
    const std::optional<UnpackedDisk> disk = Unpack({data, size}, maxUnits);
    if (!disk) return -1;
    FuzzMachine machine;
    const sim::Drive& drive = machine.Attach(*disk);
    body(*disk, machine, drive);
    return 0;
}

// Whether the sectors [sector, sector + count) lie wholly inside the union of the extents.
bool Inside(uint64_t sector, uint64_t count, std::vector<Extent> extents);

// Aborts when a drive was written outside [first, first + count) of its sectors.
void RequireWritesWithin(const std::vector<sim::Transfer>& writes, uint64_t first, uint64_t count,
                         const char* what);

}  // namespace lostpart::fuzz
