/*
 * Drives the FAT conversion through a simulated machine, where convert.exe and chkdsk.exe are
 * scripted functions, and checks the progress records, the answers to prompts, the command lines
 * and the log. Install puts a script on the machine; Run then starts the conversion with a Records
 * as the callback's context, so a record is stored as a Seen before a test's own hook gets it. The
 * scripted program keeps what it reads in the fixture's Answers, which has to be emptied between
 * runs whose answers are checked. The last two tests need no machine and give text straight to the
 * output parsers.
 */
#include "Common/ConvertOutput.h"
#include "Common/ToolTest.h"
#include "support/FailingAllocation.h"

namespace lostpart::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

constexpr const char* kConvert = R"(C:\Windows\System32\convert.exe)";
constexpr const char* kChkdsk = R"(C:\Windows\System32\chkdsk.exe)";

// What convert.exe says, as a FAT volume with so many files makes it; each write a moment apart.
struct ConvertScript {
    int checkFiles = 10;
    // When false, no line marks the end of the check, as on Windows 2000, where convert.exe checks
    // in silence.
    bool checkCompletes = true;
    int convertedFiles = 10;
    uint32_t finishing = 0;  // milliseconds after the last file
    // Puts the end of the output ahead of the end of the process by the finishing time, so a test
    // can tell which of the two the tool waits for.
    bool closesOutputFirst = false;
    DWORD exitCode = 0;
    bool confirmNamesVolume = false;  // as when the volume is in use
};

// What the tool read on its standard input.
struct Answers {
    // Lines are kept with their line ends, so an answer of DATA appears as "DATA\r\n".
    std::vector<std::string> lines;
    bool finished = false;  // ended by itself, not terminated
};

// The returned program holds copies of the script and the volume name but only a reference to
// answers, which must therefore outlive every run of it.
sim::Program Convert(const ConvertScript& script, const std::string& volumeName, Answers& answers) {
    return [=, &answers](sim::ProgramContext& tool) -> DWORD {
        // The pause lets the tool read each text by itself. Without it several lines could arrive
        // in one read and share a record, and the tests that wait for a certain file's record
        // would miss it.
        const auto say = [&](const std::string& text) {
            tool.Write(text);
            tool.Sleep(20);
        };
        say("The type of the file system is FAT32.\r\n");
        say("Enter current volume label for drive " + volumeName + "\\: ");
        answers.lines.push_back(tool.ReadLine());
        say("\r\nVolume Serial Number is 1234-ABCD\r\nWindows is verifying files and folders...\r\n");
        for (int file = 0; file < script.checkFiles; ++file)
            say("\\Folder\\file" + std::to_string(file) + "\r\n");
        if (script.checkCompletes) say("100 percent completed.\r\n");
        // The first form holds the volume's name a second time, together with (Y/N), so a match on
        // the name alone is not enough to know the label prompt.
        say(script.confirmNamesVolume ? "Convert cannot gain exclusive access to the " + volumeName +
                                            "\\ drive, so it cannot convert it now. Would you like to "
                                            "schedule it to be converted the next time the system "
                                            "restarts (Y/N)? "
                                      : "Convert lost chains to files (Y/N)? ");
        answers.lines.push_back(tool.ReadLine());
        for (int file = 0; file < script.convertedFiles; ++file)
            say("Converting file " + std::to_string(file) + "\r\n");
        if (script.closesOutputFirst) tool.CloseOutput();
        tool.Sleep(script.finishing);
        say(script.exitCode ? "Convert failed on " + volumeName + "\\ for want of space.\r\n"
                            : "Conversion complete\r\n");
        // Set after the last write and the finishing pause, so a program that is terminated on the
        // way leaves it false.
        answers.finished = true;
        return script.exitCode;
    };
}

// A copy of one record, with the tick count at which the callback got it, so that tests can
// measure the time between two records.
struct Seen {
    uint32_t percent;
    uint32_t stage;
    uint32_t exitCode;
    uint32_t isFinal;
    uint32_t shareReached;
    std::string text;
    std::string detail;
    uint32_t time;
};

// Run passes the address of this object to the conversion, so it must stay in place until Run
// returns.
struct Records {
    std::vector<Seen> seen;
    std::function<void(const Seen&)> onRecord;

    // Static, so that it can be passed as a plain callback; the context brings back the object.
    // The record is stored first, so a hook that stops the conversion still leaves the record it
    // met as the last one seen.
    static void Collect(ConvertProgressInfo* record, void* context) {
        auto& self = *static_cast<Records*>(context);
        self.seen.push_back({record->percent, record->stage, record->exitCode, record->isFinal,
                             record->shareReached, record->text, record->detail, GetTickCount()});
        // The hook gets a reference into the vector, which the next record may move; a hook must
        // not keep it.
        if (self.onRecord) self.onRecord(self.seen.back());
    }

    std::vector<uint32_t> Percents() const {
        std::vector<uint32_t> percents;
        for (const Seen& record : seen) percents.push_back(record.percent);
        return percents;
    }
    size_t FinalCount() const {
        return std::count_if(seen.begin(), seen.end(), [](const Seen& record) { return record.isFinal; });
    }
};

class CCnvFatTest : public ToolTest {
protected:
    // Names the volume as the tool expects it: by the index of its drive in machine.drives and by
    // its first sector. The records are complete when this returns, so tests read them without
    // waiting.
    int Run(Records& records, const WCHAR* label = TEXT("DATA"), const sim::Volume* target = nullptr) {
        target = target ? target : volume.get();
        const auto disk = static_cast<uint32_t>(
            std::find(machine.drives.begin(), machine.drives.end(), target->drive) - machine.drives.begin());
        // The simulated start is in bytes, so a volume at 1 MiB is passed as sector 1048576 / 512
        // = 2048.
        return sys.StartConvert(disk, target->start / 512, label, Records::Collect, &records);
    }
    // The volume's name is written into the prompts, so the target must be the one that Run is
    // given later; otherwise the label prompt names another volume.
    void Install(const ConvertScript& script, const sim::Volume* target = nullptr) {
        machine.processes.Install(kConvert, Convert(script, VolumeName(target ? *target : *volume), answers));
    }
    Answers answers;
};

// The expected steps fit 35 ms for each whole GiB of the partition: 100 GiB gives 100 * 35 = 3500
// ms, while 512 MiB holds no whole GiB and gives 0.
TEST_F(CCnvFatTest, ReportsTheCheckTheCountedConversionAndTheTimedStepsThenTheEnd) {
    const struct {
        uint64_t bytes;
        uint32_t step;
    } cases[] = {{100 * kGiB, 3500}, {512 * kMiB, 0}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.bytes);
        const auto target = AddPartition(test.bytes);
        answers = {};
        // The finishing time must outlast the timer, or the end would cut its steps short: 48
        // steps of 3500 ms take 168000 ms, less than the 200000 given here.
        Install({.finishing = 200000}, target.get());
        // Only the system's convert.exe runs, never one that a user put in the current directory.
        machine.processes.Install(machine.processes.currentDirectory + R"(\convert.exe)",
                                  [](sim::ProgramContext&) -> DWORD { return 0; });
        Records records;
        ASSERT_EQ(Run(records, TEXT("DATA"), target.get()), TRUE);

        EXPECT_THAT(answers.lines, ElementsAre("DATA\r\n", "Y\r\n"));
        const sim::Launch launch = machine.processes.Launches().back();
        EXPECT_EQ(launch.image, kConvert);
        EXPECT_EQ(launch.commandLine, "convert.exe " + VolumeName(*target) + " /V /FS:NTFS");
        EXPECT_TRUE(launch.hidden);

        const std::vector<Seen>& seen = records.seen;
        ASSERT_GT(seen.size(), 60U);
        EXPECT_EQ(seen.front().text, "Check Partition, please wait...");
        // The first record above 0 percent splits the run: what lies before it belongs to the
        // check, which reports no percent of its own.
        const auto counted =
            std::find_if(seen.begin(), seen.end(), [](const Seen& record) { return record.percent > 0; });
        for (auto record = seen.begin(); record != counted; ++record) EXPECT_EQ(record->percent, 0U);
        EXPECT_TRUE(std::any_of(seen.begin(), counted, [](const Seen& record) {
            return record.text == "Checking Partition: file9";
        }));
        EXPECT_EQ(std::prev(counted)->stage, 1U) << "the record of the complete check";

        // The counted conversion: 10 files of 10, to the share of 50.
        const auto timed =
            std::find_if(counted, seen.end(), [](const Seen& record) { return record.shareReached; });
        // Stops the test here, since the lines below step back from this record and on from it.
        ASSERT_NE(timed, seen.end());
        EXPECT_EQ(timed->percent, 50U);
        EXPECT_EQ(timed->text, "Converting Partition, please wait...");
        // The percents fit 1 + 50 * lines / checked files in whole numbers: nine lines of ten give
        // 1 + 45 = 46, and the tenth is held at the share of 50.
        EXPECT_EQ(std::prev(timed)->percent, 46U);
        EXPECT_EQ(std::prev(timed)->text, "Converting Partition: Converting file 8");
        EXPECT_TRUE(std::is_sorted(counted, timed,
                                   [](const Seen& a, const Seen& b) { return a.percent < b.percent; }));

        // The timer: 50 to 97 and 97 once more, a step apart, then the end.
        std::vector<uint32_t> percents;
        // Leaves out the record that reached the share and the final one. The first timed record
        // comes in the same tick as the share, so its distance is 0; the later ones lie one step
        // apart.
        for (auto record = timed + 1; record != seen.end() - 1; ++record) {
            percents.push_back(record->percent);
            EXPECT_EQ(record->time - std::prev(record)->time, record == timed + 1 ? 0 : test.step);
            EXPECT_EQ(record->text, "");
        }
        std::vector<uint32_t> expected;
        // The list has 48 values from 50 to 97 and a second 97, so 49 records are expected from
        // the timer.
        for (uint32_t percent = 50; percent <= 97; ++percent) expected.push_back(percent);
        expected.push_back(97);
        EXPECT_EQ(percents, expected);
        const Seen& last = seen.back();
        EXPECT_EQ(last.percent, 100U);
        EXPECT_EQ(last.isFinal, 1U);
        EXPECT_EQ(last.exitCode, 0U);
        EXPECT_EQ(last.text, "Successed in Converting Partition!");
        EXPECT_EQ(records.FinalCount(), 1U);
    }
    // The convert count stays at 10 although "Conversion complete" follows as an eleventh line:
    // the share was already reached on the tenth.
    EXPECT_THAT(LogText(),
                HasSubstr("Successed in Converting Partition! Convert File Count:10  Check File Count:10"));
}

// With thread starts failing there is nobody to give the steps from 50 to 97, yet the conversion
// itself must go on to its normal end.
TEST_F(CCnvFatTest, WithoutTheProgressThreadHoldsTheShareUntilTheEnd) {
    machine.processes.failsThreads = true;
    Install({.finishing = 5000});
    Records records;
    ASSERT_EQ(Run(records), TRUE);
    const auto timed = std::find_if(records.seen.begin(), records.seen.end(),
                                    [](const Seen& record) { return record.shareReached; });
    ASSERT_NE(timed, records.seen.end());
    EXPECT_EQ(timed->percent, 50U);
    // Only the final record follows: the failed start is neither tried again nor reported again.
    EXPECT_EQ(records.seen.end() - timed, 2);
    EXPECT_EQ(records.seen.back().percent, 100U);
    const std::string log = LogText();
    const size_t failure = log.find("Failed to start the progress thread.");
    ASSERT_NE(failure, std::string::npos);
    EXPECT_EQ(log.find("Failed to start the progress thread.", failure + 1), std::string::npos);
}

// A run arms one failure and checks that convert.exe still came to its own end. The loop stops at
// the first number that the run's allocations never reach, so it adapts when the code allocates
// more or less.
TEST_F(CCnvFatTest, RunningOutOfMemoryNeverCutsConvertShort) {
    // Each allocation in turn fails once the conversion has begun, until a run has none left.
    for (uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        answers = {};
        Install({.checkFiles = 2, .convertedFiles = 4, .finishing = 5000});
        std::optional<FailingAllocation> failing;
        Records records;
        records.onRecord = [&](const Seen& record) {
            // Armed from within the callback, at the first record above 0 percent, and only once;
            // arming it again would start the count anew.
            if (record.percent > 0 && !failing) failing.emplace(nth);
        };
        try {
            Run(records);
        } catch (const std::bad_alloc&) {
            // What the runner cannot report leaves it, once convert.exe has ended.
        }
        ASSERT_TRUE(failing);
        // Read before the reset, which destroys the object that knows the answer. The reset in
        // turn comes before the expectations, so that their own allocations are not counted.
        const bool happened = failing->Happened();
        failing.reset();
        EXPECT_TRUE(answers.finished);
        EXPECT_EQ(machine.processes.JoinEnded(), 0U);
        if (!happened) break;
    }
}

TEST_F(CCnvFatTest, AnswersEachPromptOnceAndInTurn) {
    // The label prompt arrives in two pieces, and a long stretch of output follows before anything is
    // read: answers sent again on every read would fill the input pipe and hang both sides.
    const std::string name = VolumeName(*volume);
    machine.processes.Install(kConvert, [&](sim::ProgramContext& tool) -> DWORD {
        // The cut falls inside the volume's name, so neither write holds the whole name and the
        // prompt is found only if the end of the earlier read is kept.
        tool.Write("Enter current volume label for drive " + name.substr(0, 10));
        tool.Sleep(20);
        tool.Write(name.substr(10) + "\\: ");
        for (int line = 0; line < 300; ++line) {
            tool.Sleep(20);
            tool.Write("\\file" + std::to_string(line) + "\r\n");
        }
        // Two (Y/N) prompts come in separate writes and need two answers, while the label prompt
        // far above must still have just one.
        tool.Write("100 percent completed.\r\nConvert lost chains to files (Y/N)? ");
        tool.Sleep(20);
        tool.Write("Force a dismount (Y/N)? ");
        // The input is read only now, after all output, so the three answers have been waiting in
        // the pipe in the order of their prompts.
        for (int line = 0; line < 3; ++line) answers.lines.push_back(tool.ReadLine());
        return 0;
    });
    // A label longer than its buffer is cut to 63 bytes.
    const WString label(100, 'L');
    Records records;
    ASSERT_EQ(Run(records, label.c_str()), TRUE);
    EXPECT_THAT(answers.lines, ElementsAre(std::string(63, 'L') + "\r\n", "Y\r\n", "Y\r\n"));
    EXPECT_EQ(records.seen.back().percent, 100U);
}

// The second prompt here holds both the volume's name and (Y/N). If the name were answered again,
// the label would arrive where the Y is expected.
TEST_F(CCnvFatTest, AnswersTheLabelOnceThoughALaterPromptNamesTheVolume) {
    Install({.confirmNamesVolume = true});
    Records records;
    ASSERT_EQ(Run(records), TRUE);
    EXPECT_THAT(answers.lines, ElementsAre("DATA\r\n", "Y\r\n"));
    EXPECT_EQ(records.seen.back().percent, 100U);
}

// An answer ends at its line break, so the label "A\r\nY" would reach convert.exe as the label A
// and a Y for the next prompt. The label is refused before a process is launched or a record is
// sent.
TEST_F(CCnvFatTest, RefusesALabelThatHoldsALineBreak) {
    Install({});
    for (const WCHAR* label : {TEXT("A\r\nY"), TEXT("DATA\n")}) {
        Records records;
        EXPECT_EQ(Run(records, label), FALSE);
        EXPECT_TRUE(records.seen.empty());
    }
    EXPECT_THAT(LogText(), HasSubstr("The volume label holds a line break."));
    EXPECT_TRUE(machine.processes.Launches().empty());
}

TEST_F(CCnvFatTest, TakesTheExitCodeFromTheEndedProcess) {
    const struct {
        const char* name;
        ConvertScript script;
        // The percent of the final record. A failure keeps what the conversion had reached: four
        // file lines and the line of the error make five of 40, and 1 + 50 * 5 / 40 is 7 in whole
        // numbers.
        uint32_t percent;
    } cases[] = {
        // Its output ends a long time before the process does.
        {"success after the output has closed", {.finishing = 5000, .closesOutputFirst = true}, 100},
        {"failure", {.checkFiles = 40, .convertedFiles = 4, .exitCode = 1}, 7},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        answers = {};
        Install(test.script);
        Records records;
        ASSERT_EQ(Run(records), TRUE);
        const Seen& last = records.seen.back();
        EXPECT_EQ(last.isFinal, 1U);
        EXPECT_EQ(last.exitCode, test.script.exitCode);
        EXPECT_EQ(last.percent, test.percent);
        if (test.script.exitCode) {
            EXPECT_EQ(last.text, "Converting Partition to fail!");
            EXPECT_THAT(last.detail, StartsWith("The detail error message is as follows:\r\n......\r\n"));
            // The volume's path is told by its letter.
            EXPECT_THAT(last.detail, HasSubstr("Convert failed on F:\\ for want of space."));
            EXPECT_THAT(LogText(),
                        HasSubstr("Converting Partition to fail! Convert File Count:5  Check File Count:40"));
        }
    }
}

// Each case stops a conversion at a chosen record and expects Run to return TRUE all the same,
// with no final record, and a second stop to find nothing left to stop.
TEST_F(CCnvFatTest, AStoppedConversionEndsWithoutAFinalRecord) {
    // A stop comes from the callback, or from another thread when the record has come (and so long
    // after it), while the callback pauses so long.
    const struct {
        const char* name;
        uint64_t bytes;
        // Picks the record at which the case acts. It may match more than once, as 97 percent
        // does, which comes twice.
        std::function<bool(const Seen&)> at;
        bool fromCallback;
        // In milliseconds. With steps of 350 ms, a stop 100 ms after the record of 60 percent
        // falls before the one of 61.
        uint32_t stopDelay;
        // At 1000 ms the callback is still busy with the record of 60 percent when the stop comes
        // after 100 ms.
        uint32_t callbackPause;
    } cases[] = {
        {"the callback in the check", 64 * kMiB,
         [](const Seen& r) { return r.text == "Checking Partition: file3"; }, true, 0, 0},
        {"the callback of a timed step", 64 * kMiB, [](const Seen& r) { return r.percent == 60; }, true, 0,
         0},
        {"another thread after the timer", 64 * kMiB, [](const Seen& r) { return r.percent == 97; }, false,
         1000, 0},
        {"another thread in the check", 64 * kMiB,
         [](const Seen& r) { return r.text == "Checking Partition: file3"; }, false, 0, 0},
        // 350 ms steps.
        {"another thread while the timer waits", 10 * kGiB, [](const Seen& r) { return r.percent == 60; },
         false, 100, 0},
        {"another thread while the timer's callback runs", 10 * kGiB,
         [](const Seen& r) { return r.percent == 60; }, false, 100, 1000},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The fixture's own volume serves the 64 MiB cases. It has no whole GiB, so its timed
        // steps follow each other without a wait.
        const auto target = test.bytes == 64 * kMiB ? volume : AddPartition(test.bytes);
        Install({.finishing = 200000}, target.get());
        // A manual-reset event stays set, so the stopper gets through even when the record comes
        // before it waits, and setting it a second time changes nothing.
        const HANDLE reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        Records records;
        // Neither TRUE nor FALSE, so a stop that was never called fails the expectation below.
        int stopped = -1;
        records.onRecord = [&](const Seen& record) {
            if (!test.at(record)) return;
            if (test.fromCallback) {
                stopped = sys.StopConvert();
                return;
            }
            SetEvent(reached);
            Sleep(test.callbackPause);
        };
        int result = 0;
        {
            // Lives in a block of its own, so that it is gone before the event is closed and
            // stopped is read.
            const MachineThread stopper([&] {
                if (test.fromCallback) return;
                // The bound keeps the stopper from waiting forever if the record never comes.
                ASSERT_EQ(WaitForSingleObject(reached, 3600000), WAIT_OBJECT_0);
                Sleep(test.stopDelay);
                stopped = sys.StopConvert();
            });
            result = Run(records, TEXT("DATA"), target.get());
        }
        CloseHandle(reached);
        EXPECT_EQ(result, TRUE);
        EXPECT_EQ(stopped, TRUE);
        EXPECT_EQ(records.FinalCount(), 0U);
        // A stop in the timer leaves its steps: no record comes after the one that the stop met.
        if (test.bytes > 64 * kMiB) {
            EXPECT_EQ(records.seen.back().percent, 60U);
        }
        EXPECT_EQ(machine.processes.JoinEnded(), 0U);
        EXPECT_EQ(sys.StopConvert(), FALSE);
    }
}

// convert.exe gives no file count on this system, so chkdsk runs first and its 20 files become the
// total that the conversion is measured against.
TEST_F(CCnvFatTest, OnWindows2000CountsTheFilesWithChkdskFirst) {
    machine.version = {5, 0, 2195};
    const std::string name = VolumeName(*volume);
    const auto chkdsk = [&](sim::ProgramContext& tool) -> DWORD {
        for (int file = 0; file < 20; ++file) {
            tool.Write("\\Folder\\file" + std::to_string(file) + "\r\n");
            tool.Sleep(20);
        }
        tool.Write("100 percent completed.\r\n");
        return 0;
    };
    machine.processes.Install(kChkdsk, chkdsk);
    // Only the system's chkdsk.exe runs, never one that a user put in the current directory.
    machine.processes.Install(machine.processes.currentDirectory + R"(\chkdsk.exe)",
                              [](sim::ProgramContext&) -> DWORD { return 0; });
    // No file lines and no completion line, so the total can come from chkdsk alone.
    Install({.checkFiles = 0, .checkCompletes = false, .convertedFiles = 5});
    Records records;
    ASSERT_EQ(Run(records), TRUE);
    EXPECT_THAT(LaunchedImages(), ElementsAre(kChkdsk, kConvert));
    EXPECT_EQ(machine.processes.Launches().front().commandLine, "chkdsk.exe " + name + " /V");
    EXPECT_EQ(records.seen.front().text, "Checking Partition, please wait...");
    // The opening text takes index 0 and file0 index 1, so file4 is at index 5.
    EXPECT_EQ(records.seen[5].text, "Checking Partition: file4");
    // convert.exe checks in silence there; its lines count against chkdsk's files at once.
    const auto last = std::find_if(records.seen.rbegin(), records.seen.rend(), [](const Seen& record) {
        return record.text.starts_with("Converting Partition: ");
    });
    ASSERT_NE(last, records.seen.rend());
    // Ten line ends arrive: four before the (Y/N) prompt, five for the files and one for the
    // completion. Against 20 files that fits 1 + 50 * 10 / 20 = 26.
    EXPECT_EQ(last->percent, 26U);
    EXPECT_EQ(records.seen.back().percent, 100U);

    // A stop while chkdsk runs keeps convert.exe from starting.
    machine.processes.Install(kChkdsk, [](sim::ProgramContext& tool) -> DWORD {
        tool.Write("\\Folder\\file\r\n");
        // Sleeps for an hour, so chkdsk is still running when the callback stops the conversion.
        tool.Sleep(3600000);
        return 0;
    });
    Records stopped;
    int stopResult = -1;
    stopped.onRecord = [&](const Seen& record) {
        if (record.text == "Checking Partition: file") stopResult = sys.StopConvert();
    };
    EXPECT_EQ(Run(stopped), TRUE);
    EXPECT_EQ(stopResult, TRUE);
    // The launches of both runs are listed together; the third is chkdsk of the stopped run, with
    // no convert.exe after it.
    EXPECT_THAT(LaunchedImages(), ElementsAre(kChkdsk, kConvert, kChkdsk));
    EXPECT_EQ(stopped.FinalCount(), 0U);
}

// The output holds no "100 percent completed." line, so the records stay at stage 0 and 0 percent,
// and only the exit code brings the final 100. A name of 3000 characters is cut to 511 in the
// record.
TEST_F(CCnvFatTest, StaysInTheCheckStageWithoutItsEndAndCutsLongText) {
    // A name too long for the record's text, and a line longer than a read.
    const std::string longName(3000, 'x');
    machine.processes.Install(kConvert, [&](sim::ProgramContext& tool) -> DWORD {
        tool.Write("\\Folder\\" + longName + "\r\n");
        tool.Sleep(20);
        tool.Write(std::string(20000, 'y'));
        tool.Sleep(20);
        tool.Write("\r\nConversion complete\r\n");
        return 0;
    });
    Records records;
    ASSERT_EQ(Run(records), TRUE);
    for (auto record = records.seen.begin(); record != records.seen.end() - 1; ++record) {
        EXPECT_EQ(record->percent, 0U);
        EXPECT_EQ(record->stage, 0U);
    }
    EXPECT_TRUE(std::any_of(records.seen.begin(), records.seen.end(), [&](const Seen& record) {
        return record.text == "Checking Partition: " + std::string(511, 'x');
    }));
    EXPECT_EQ(records.seen.back().percent, 100U);
}

TEST_F(CCnvFatTest, TakesReadsThatFillTheWholeBuffer) {
    // One write of three whole reads, whose lines straddle the ends of the reads.
    constexpr size_t kRead = 8192;
    std::string text;
    for (int file = 0; text.size() < 3 * kRead; ++file)
        text += "\\Folder\\file" + std::to_string(file) + "\r\n";
    // Cuts the last line so that the text has exactly 3 * 8192 = 24576 bytes and the third read is
    // full too.
    text.resize(3 * kRead);
    machine.processes.Install(kConvert, [&](sim::ProgramContext& tool) -> DWORD {
        tool.Write(text);
        tool.Sleep(20);
        tool.Write("\r\nConversion complete\r\n");
        return 0;
    });
    Records records;
    ASSERT_EQ(Run(records), TRUE);
    ASSERT_GE(records.seen.size(), 3U);
    // A record for each read, which names the last file that the read ends with.
    for (size_t read = 0; read < 3; ++read) {
        // The expected name comes from the same parser on the same slice, so this checks where the
        // reads are divided, not how a line is parsed.
        const std::optional<std::string> file =
            ParseChkdskOutput(text.substr(read * kRead, kRead)).currentFile;
        ASSERT_TRUE(file);
        EXPECT_EQ(records.seen[read].text, "Checking Partition: " + *file) << read;
    }
    EXPECT_EQ(records.seen.back().percent, 100U);
}

TEST_F(CCnvFatTest, FailsBeforeAnyRecordWhenConvertCannotStart) {
    // Shared by the three attempts, so the check for no records at the end covers them all. The
    // first fails because no convert.exe is installed yet.
    Records records;
    EXPECT_EQ(Run(records), FALSE);
    EXPECT_THAT(LogText(), HasSubstr("Create process failed with convert.exe"));
    EXPECT_TRUE(machine.processes.Launches().empty());

    // Without the system's folder no other is tried: not the current one, nor its drive's root.
    Install({});
    for (const std::string& decoy :
         {machine.processes.currentDirectory + R"(\convert.exe)", std::string(R"(C:\convert.exe)")})
        machine.processes.Install(decoy, Convert({}, VolumeName(*volume), answers));
    machine.nt.failsSystemDirectory = true;
    EXPECT_EQ(Run(records), FALSE);
    EXPECT_THAT(LogText(), HasSubstr("CreateProcess failed"));
    EXPECT_TRUE(machine.processes.Launches().empty());
    // Put right again, so that the missing GUID is the only cause of the third failure.
    machine.nt.failsSystemDirectory = false;

    machine.nt.State(*volume).hasGuid = false;
    EXPECT_EQ(Run(records), FALSE);
    EXPECT_THAT(LogText(), HasSubstr("Get guid failed for chkdsk.exe"));
    EXPECT_TRUE(records.seen.empty());
}

TEST(CCnvFatOutputTest, ReadsTheVerboseCheck) {
    const struct {
        std::string_view chunk;
        // Lines that begin with a backslash count until the check is complete: in the third case
        // \a counts and \b, which follows the completion, does not.
        uint64_t files;
        bool complete;
        // The part after the last backslash of the last path. It is empty for a path that ends in
        // a backslash, and has no value when the chunk holds no path line.
        std::optional<std::string> currentFile;
    } cases[] = {
        {"\\a\\b\r\n\\c\r\n", 2, false, "c"},
        {"\\a\\b\r\\c\\d", 2, false, "d "},  // the last piece of a chunk counts as a line, with a blank
        {"\\a\r\n100 percent completed.\r\n\\b\r\n", 1, true, "b"},
        {"10% \\a 100\r\n", 0, false, std::nullopt},  // a path in the line: no end of the check
        {"Stage 1\r\n\r\n", 0, false, std::nullopt},
        {"\\dir\\\r\n", 1, false, ""},
    };
    for (const auto& test : cases) {
        const CheckOutput output = ParseChkdskOutput(test.chunk);
        EXPECT_EQ(output.files, test.files) << test.chunk;
        EXPECT_EQ(output.complete, test.complete) << test.chunk;
        EXPECT_EQ(output.currentFile, test.currentFile) << test.chunk;
    }
    const ConvertLines lines = CountConvertLines("one\r\ntwo\rthree");
    // Only ended lines count, so "three" is left out and "two" is the last; a lone \r ends a line
    // as well as \r\n.
    EXPECT_EQ(lines.count, 2U);
    EXPECT_EQ(lines.last, "two");
    EXPECT_FALSE(CountConvertLines("no end").last);
}

// The results are indexes into the list of prompts, in the order of the text. The second chunk
// completes prompt 0, holds prompt 1 and ends in "(Y"; the third completes that as 1 and then
// finds 0. The empty chunk shows that a prompt already reported is not given again.
TEST(CCnvFatOutputTest, FindsEachPromptOnceAcrossChunks) {
    PromptFinder prompts({"\\\\?\\Volume{1}", "(Y/N)"});
    EXPECT_THAT(prompts.Feed("label for \\\\?\\Vol"), ElementsAre());
    EXPECT_THAT(prompts.Feed("ume{1}: (Y/N)? (Y"), ElementsAre(0U, 1U));
    EXPECT_THAT(prompts.Feed("/N) \\\\?\\Volume{1}"), ElementsAre(1U, 0U));
    EXPECT_THAT(prompts.Feed(""), ElementsAre());
}

}  // namespace
}  // namespace lostpart::test
