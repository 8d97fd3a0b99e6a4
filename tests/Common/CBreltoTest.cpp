#include <cstring>

#include "Common/ToolTest.h"

namespace lostpart::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

constexpr const char* kBrelto = R"(C:\Program Files\Host\brelto.exe)";

// What the tool saw of the runner.
struct ToolSide {
    int acknowledged = 0;
    bool missedAcknowledgement = false;
    bool finished = false;  // ended by itself, not terminated
};

// The tool's part of the protocol: each record is published, announced, and waited for.
struct BreltoTool {
    uint32_t startDelay = 0;
    int records = 3;
    uint32_t endFlag = 1;   // in the last record
    uint32_t endPhase = 0;  // in the last record
    bool makesEvents = true;
    size_t mappingSize = 2096;
    int diesAfter = -1;  // records; -1 for never
    bool silent = false;
    uint32_t finishing = 0;  // milliseconds after the last record
};

sim::Program Brelto(const BreltoTool& script, ToolSide& side) {
    return [script, &side](sim::ProgramContext& tool) -> DWORD {
        tool.Sleep(script.startDelay);
        const auto mapping = tool.MakeMapping("Corvin_Brelto_File_Mapping", script.mappingSize);
        if (!script.makesEvents) {
            tool.Sleep(60000);
            return 0;
        }
        const auto ready = tool.MakeEvent("Corvin_Brelto_Event");
        const auto taken = tool.MakeEvent("Corvin_Brelto_Event1");
        if (script.silent) tool.Sleep(3600000);
        for (int index = 0; index < script.records; ++index) {
            if (index == script.diesAfter) return 3;
            CheckProgressInfo record{};
            std::memset(record.toolData, 'a' + index, sizeof record.toolData);
            const bool last = index + 1 == script.records;
            record.ended = last ? script.endFlag : 0;
            record.phase = last ? script.endPhase : 1;
            std::memcpy(mapping->Bytes(), &record, sizeof record);
            tool.Set(*ready);
            if (!tool.WaitFor(*taken, 60000)) {
                side.missedAcknowledgement = true;
                tool.Sleep(3600000);
            }
            ++side.acknowledged;
        }
        tool.Sleep(script.finishing);
        side.finished = true;
        return 0;
    };
}

struct Relay {
    std::vector<char> markers;  // the first byte of each record
    std::vector<uint32_t> ended;
    std::function<int()> answer = [] { return 1; };

    static int Collect(void* record, void* context) {
        auto& self = *static_cast<Relay*>(context);
        const auto& info = *static_cast<const CheckProgressInfo*>(record);
        self.markers.push_back(static_cast<char>(info.toolData[0]));
        self.ended.push_back(info.ended);
        return self.answer();
    }
};

class CBreltoTest : public ToolTest {
protected:
    int Check(Relay& relay, uint32_t argument = 0, uint32_t flag = 1) {
        return sys.StartCheck(0, kStart, argument, flag, Relay::Collect, &relay);
    }
    ToolSide side;
};

TEST_F(CBreltoTest, RelaysEveryRecordUntilTheCheckEnds) {
    const struct {
        const char* name;
        BreltoTool script;
    } cases[] = {
        {"ended flag", {}},
        {"ended phase, the flag still 0", {.endFlag = 0, .endPhase = kCheckPhaseEnded}},
        {"a tool that takes 6 s to begin", {.startDelay = 6000, .records = 1}},
        // It may still be writing to the disk: it is never cut short.
        {"a tool that takes a minute to finish", {.finishing = 60000}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        side = {};
        machine.processes.Install(kBrelto, Brelto(test.script, side));
        Relay relay;
        EXPECT_EQ(Check(relay, 7, 5), TRUE);
        EXPECT_EQ(relay.markers.size(), size_t(test.script.records));
        EXPECT_EQ(relay.markers.front(), 'a');
        // The last record too is acknowledged.
        EXPECT_EQ(side.acknowledged, test.script.records);
        EXPECT_TRUE(side.finished);
    }
    for (const sim::Launch& launch : machine.processes.Launches()) {
        EXPECT_EQ(launch.image, kBrelto);
        EXPECT_EQ(launch.commandLine, "brelto.exe 0 2048 7 1");
        EXPECT_TRUE(launch.hidden);
    }
    EXPECT_EQ(sys.StopCheck(), FALSE);
}

TEST_F(CBreltoTest, FailsAndEndsAToolThatDoesNotKeepTheProtocol) {
    const struct {
        const char* name;
        BreltoTool script;
        const char* failure;
    } cases[] = {
        {"no mapping within 7 s", {.startDelay = 8000}, "Failed to OpenFileMapping."},
        {"no events", {.makesEvents = false}, "Failed to OpenEvent."},
        {"a mapping too small", {.mappingSize = 1048}, "Failed to MapViewOfFile."},
        {"dies after two records", {.records = 5, .diesAfter = 2}, "ended before its check."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        machine.processes.Install(kBrelto, Brelto(test.script, side));
        Relay relay;
        EXPECT_EQ(Check(relay), FALSE);
        EXPECT_THAT(LogText(), HasSubstr(test.failure));
        EXPECT_EQ(machine.processes.JoinEnded(), 0U);
    }
}

TEST_F(CBreltoTest, FailsWhenTheToolCannotStartFromTheHostsFolder) {
    // The tool ships with the host; one in the current directory is never run.
    machine.processes.Install(machine.processes.currentDirectory + R"(\brelto.exe)", Brelto({}, side));
    const struct {
        const char* name;
        bool failsModuleFileName;
        std::string modulePath;
    } cases[] = {
        {"no tool beside the host", false, machine.nt.modulePath},
        {"the host's path unreadable", true, machine.nt.modulePath},
        {"the host's path longer than it is read", false,
         R"(C:\)" + std::string(40000, 'h') + R"(\Host.exe)"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        machine.nt.failsModuleFileName = test.failsModuleFileName;
        machine.nt.modulePath = test.modulePath;
        Relay relay;
        const DWORD before = GetTickCount();
        EXPECT_EQ(Check(relay), FALSE);
        // The pause after a start comes after a failed one too.
        EXPECT_EQ(GetTickCount() - before, 1000U);
        EXPECT_THAT(LogText(), HasSubstr("CreateProcess failed"));
        EXPECT_TRUE(relay.markers.empty());
        EXPECT_TRUE(machine.processes.Launches().empty());
    }
}

TEST_F(CBreltoTest, ReportsAPartitionWithoutAVolumeGuidAsEndedWithoutStartingTheTool) {
    machine.processes.Install(kBrelto, Brelto({}, side));
    machine.nt.State(*volume).hasGuid = false;
    Relay relay;
    EXPECT_EQ(Check(relay), FALSE);
    EXPECT_THAT(relay.markers, ElementsAre(0));
    EXPECT_THAT(relay.ended, ElementsAre(1U));
    EXPECT_THAT(LogText(), HasSubstr("Failed to get volume GUID in CBrelto::StartCheck."));
    EXPECT_TRUE(machine.processes.Launches().empty());
}

TEST_F(CBreltoTest, ACallbackThatReturnsZeroEndsTheCheckAndTheTool) {
    for (const bool stops : {false, true}) {
        SCOPED_TRACE(stops ? "with StopCheck" : "without StopCheck");
        side = {};
        machine.processes.Install(kBrelto, Brelto({}, side));
        Relay relay;
        int stopped = -1;
        relay.answer = [&] {
            if (stops) stopped = sys.StopCheck();
            return 0;
        };
        EXPECT_EQ(Check(relay), TRUE);
        EXPECT_EQ(relay.markers.size(), 1U);
        // Not acknowledged: the tool waits in vain until it is ended.
        EXPECT_EQ(side.acknowledged, 0);
        EXPECT_EQ(stopped, stops ? TRUE : -1);
        EXPECT_EQ(machine.processes.JoinEnded(), 0U);
    }
}

TEST_F(CBreltoTest, AStopFromAnotherThreadEndsTheTool) {
    const struct {
        const char* name;
        BreltoTool script;
        int result;
        size_t records;
    } cases[] = {
        // The wait for the next record ends with the tool.
        {"a silent tool", {.silent = true}, FALSE, 0},
        {"a tool that is finishing after its check", {.finishing = 3600000}, TRUE, 3},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        side = {};
        machine.processes.Install(kBrelto, Brelto(test.script, side));
        int stopped = -1;
        Relay relay;
        {
            const MachineThread stopper([&] {
                Sleep(20000);
                stopped = sys.StopCheck();
            });
            EXPECT_EQ(Check(relay), test.result);
        }
        EXPECT_EQ(stopped, TRUE);
        EXPECT_EQ(relay.markers.size(), test.records);
        EXPECT_FALSE(side.finished);
    }
    EXPECT_THAT(LogText(), HasSubstr("ended before its check."));
}

}  // namespace
}  // namespace lostpart::test
