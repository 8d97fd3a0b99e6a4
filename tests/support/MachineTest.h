// The base of every test that uses the simulated machine.
#pragma once

#include <gmock/gmock.h>

#include "Common/Log.h"
#include "sim/Machine.h"
#include "support/Image.h"

namespace lostpart::test {

// Starts from a machine without drives, and checks that every handle was closed, and closed once.
class MachineTest : public testing::Test {
protected:
    // Not TearDown: by now the members of a derived fixture have closed their handles too.
    ~MachineTest() override {
        GetLogFile()->Close();
        EXPECT_EQ(machine.handles.OpenCount(), 0U) << "handles left open";
        EXPECT_EQ(machine.handles.BadCloseCount(), 0U) << "closes of a handle that was not open";
        if (HasFailure()) std::printf("The library's log:\n%s", LogText().c_str());
    }

    // The image becomes the next physical drive; the first is disk 0.
    sim::Drive& Attach(const Image& image, uint32_t sectorSize = 512) {
        return *machine.AddDrive(image.Path(), sectorSize);
    }

    std::string LogText() const { return machine.DebugOutput(); }

    // The log's file belongs to the machine that is replaced; the next line begins one on the new.
    const BOOL logClosed = GetLogFile()->Close();
    sim::Machine& machine = sim::Machine::Reset();
};

}  // namespace lostpart::test
