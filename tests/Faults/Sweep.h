// The sweep: an operation that writes, run again and again on a fresh copy of its disk with one fault
// each time. The Nth read fails, the Nth write fails, or the user asks to stop at the Nth poll.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Image.h"
#include "support/MachineTest.h"
#include "support/RecordingProgress.h"

namespace lostpart::test {

// A stretch of the disk, in bytes.
struct Extent {
    uint64_t first;
    uint64_t size;

    bool Holds(uint64_t at, uint64_t count) const { return first <= at && at + count <= first + size; }
    bool Meets(uint64_t at, uint64_t count) const { return at < first + size && first < at + count; }
};

// One operation on a disk of its own, and what its outcome must be.
class Scene {
public:
    virtual ~Scene() = default;

    // The disk as it is before each run. It stays the same.
    virtual const Image& Disk() const = 0;
    virtual uint32_t SectorSize() const { return 512; }

    // What a run needs before its faults are armed, such as the host's lists of a disk.
    virtual void Prepare() {}
    // Runs the operation on disk 0 of the machine and gives back what Prepare took; 1 for success.
    virtual int Run(RecordingProgress& host) = 0;
    // Whether the operation asks the host whether to stop.
    virtual bool Polls() const { return true; }

    // Where the operation may write.
    virtual std::vector<Extent> Writable() const = 0;
    // The source, when the operation only reads it: a copy to a place apart from it.
    virtual std::optional<Extent> ReadOnlySource() const { return std::nullopt; }
    // A move over itself that the caller made cancelable may stop with its source half moved.
    virtual bool CancelMayChangeSource() const { return false; }

    // After a success: the result is a sound volume or table that holds all it should, but for what
    // lay in the stretch that did not read, if any.
    virtual testing::AssertionResult Done(const Image& disk, std::optional<Extent> unreadable) const = 0;
    // After a refusal or an accepted cancel: the source still holds its files.
    virtual testing::AssertionResult SourceIntact(const Image& disk) const = 0;
};

struct SceneRow {
    const char* name;
    std::function<std::unique_ptr<Scene>()> make;
};

inline std::ostream& operator<<(std::ostream& out, const SceneRow& row) { return out << row.name; }
inline std::string RowName(const testing::TestParamInfo<SceneRow>& row) { return row.param.name; }

// Each folder of rows instantiates it with its own.
class SweepTest : public MachineTest, public testing::WithParamInterface<SceneRow> {};

}  // namespace lostpart::test
