// The base of the tool runners' tests: a FAT partition with its volume, tools that tests install as
// programs of the simulated machine, and the check that none of them is left running.
#pragma once

#include "Common/System.h"
#include "Common/Tables.h"
#include "support/MachineTest.h"

namespace lostpart::test {

// Starts a thread of the machine and joins it when it goes.
class MachineThread {
public:
    explicit MachineThread(std::function<void()> routine) : m_routine(std::move(routine)) {
        m_handle = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Run, this, 0, nullptr));
    }
    ~MachineThread() {
        WaitForSingleObject(m_handle, INFINITE);
        CloseHandle(m_handle);
    }

private:
    static unsigned Run(void* self) {
        static_cast<MachineThread*>(self)->m_routine();
        return 0;
    }

    std::function<void()> m_routine;
    HANDLE m_handle;
};

class ToolTest : public MachineTest {
protected:
    static constexpr uint64_t kStart = 2048;

    ~ToolTest() override {
        EXPECT_EQ(machine.processes.JoinEnded(), 0U) << "a tool or thread left running";
        EXPECT_EQ(machine.processes.ViewCount(), 0U) << "views of mappings left";
    }

    // Disk 0 holds the partition at kStart, whose volume is F:.
    std::shared_ptr<sim::Volume> AddPartition(uint64_t bytes) {
        images.emplace_back(bytes + kStart * 512 + kMiB);
        WriteMbr(images.back(), {{1, kStart, bytes / 512, "c"}});
        Attach(images.back());
        return machine.AddVolume(static_cast<uint32_t>(machine.drives.size() - 1), kStart, bytes / 512,
                                 machine.volumes.empty() ? 'F' : 0);
    }

    std::string VolumeName(const sim::Volume& target) const {
        return R"(\\?\Volume)" + machine.nt.VolumeGuid(machine, target);
    }

    std::vector<std::string> LaunchedImages() {
        std::vector<std::string> launched;
        for (const sim::Launch& launch : machine.processes.Launches()) launched.push_back(launch.image);
        return launched;
    }

    std::vector<Image> images;
    const std::shared_ptr<sim::Volume> volume = AddPartition(64 * kMiB);
    CSys sys;
};

}  // namespace lostpart::test
