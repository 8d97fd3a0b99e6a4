/*
 * Checks the log against a simulated system: the header of a new file, the form of a line, the
 * choice of the file's number, and what is left when no file can be opened. Lines go both to the
 * file and to the debugger's output, which LogText returns, so a test can compare the two. The log
 * file is one shared object, and it has to be closed before its content is read, which File does.
 */
#include "Common/Log.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr const char* kFolder = R"(C:\Program Files\Host\log)";
constexpr const char* kFirstFile = R"(C:\Program Files\Host\log\Host0.log)";

class LogTest : public MachineTest {
protected:
    // Closes the log before reading the content, so a later line has to open a file again.
    std::string File(const std::string& path = kFirstFile) const {
        GetLogFile()->Close();
        return machine.nt.files.Content(path);
    }
};

TEST_F(LogTest, BeginsAFileWithTheTitleAndTheSystemBeforeTheFirstLine) {
    // The calls that open the log change the last error, so the caller's code must be read first.
    machine.nt.files.AddDirectory(kFolder);
    // An error code that is easy to find again: it must stand in the line as "[5       ]", filled
    // up to eight characters, and still be the last error afterwards.
    SetLastError(5);
    // The leading %s is filled with the file and line of this call, so the 3 belongs to %d. The
    // expected line number is counted back from a __LINE__ just below, so nothing may be inserted
    // between the two.
    Log("%s: Failed to open DISK(%d).", 3);
    EXPECT_EQ(GetLastError(), 5U);
    const int line = __LINE__ - 2;
    // Moves the clock from 14:05:06 to 14:06:07, which shows that each line takes its own time.
    machine.clock.Advance(std::chrono::seconds(61));
    SetLastError(0);
    // 2 to the power of 40 is 1099511627776, which does not fit in 32 bits and so needs the 64-bit
    // format.
    GetLogFile()->Write("%s: Read %I64d sectors.", "DiskIO.h(12)", int64_t{1} << 40);

    const std::string expected =
        std::string("Corvessa log is as follows:\r\n\r\n") +
        "====================== System Information ======================\r\n"
        "Module Path: C:\\Program Files\\Host\\Host.exe\r\n"
        "Product Name: Windows 10 Pro\r\n"
        "Service Package: \r\n"
        "OS Version: 6.3\r\n"
        "Total Memory: 8192 MB\r\n"
        "Available Memory: 4096 MB\r\n"
        "System Root: C:\\Windows\r\n"
        "Processor Architecture: ARM64\r\n"
        "Processor Number: 8\r\n"
        "Current Time: 2024-3-9 14:5:6\r\n"
        "================================================================\r\n\r\n" +
        FormatText("[5       ][2024-03-09 14:05:06] LogTest.cpp(%d): Failed to open DISK(3).\r\n", line) +
        "[2024-03-09 14:06:07] DiskIO.h(12): Read 1099511627776 sectors.\r\n";
    EXPECT_EQ(File(), expected);
    // The debugger gets the lines without the header, so the comparison begins at the first line.
    EXPECT_EQ(LogText(), expected.substr(expected.find("[5 ")));
}

TEST_F(LogTest, TakesTheFirstFreeNumberUnderTheHostsName) {
    const struct {
        const char* module;
        // Files 0 to existing - 1 are there already, so with 3 of them the next free name is
        // Host3.log.
        int existing;
        const char* file;
    } cases[] = {
        {R"(C:\Program Files\Host\Host.exe)", 0, R"(C:\Program Files\Host\log\Host0.log)"},
        {R"(C:\Program Files\Host\Host.exe)", 3, R"(C:\Program Files\Host\log\Host3.log)"},
        {R"(C:\Program Files\Host\Corvex Manager.exe)", 1, R"(C:\Program Files\Host\log\tirz1.log)"},
        {R"(C:\Program Files\Host\tool.v2.exe)", 0, R"(C:\Program Files\Host\log\tool.v20.log)"},
    };
    for (const auto& test : cases) {
        machine.nt = sim::NtSystem();
        machine.nt.modulePath = test.module;
        machine.nt.files.AddDirectory(kFolder);
        // Takes off the digit and ".log", five characters, so the expected number must have a
        // single digit.
        const std::string prefix = std::string(test.file).substr(0, std::string(test.file).size() - 5);
        for (int number = 0; number < test.existing; ++number)
            machine.nt.files.AddFile(prefix + std::to_string(number) + ".log", "earlier");
        Log("%s: A line.");
        GetLogFile()->Close();
        EXPECT_THAT(machine.nt.files.Content(test.file), HasSubstr("): A line.\r\n")) << test.module;
        if (test.existing > 0) {
            EXPECT_EQ(machine.nt.files.Content(prefix + "0.log"), "earlier");
        }
    }
}

TEST_F(LogTest, WithoutAFileLinesStillReachTheDebuggerAndTheNextLineTriesAgain) {
    // With this flag the log folder cannot be made below it, as the search for kFolder confirms.
    machine.nt.files.AddDirectory(R"(C:\Program Files\Host)", true);
    Log("%s: First.");
    Log("%s: Second.");
    EXPECT_EQ(machine.nt.files.Find(kFolder), nullptr);
    EXPECT_THAT(LogText(), HasSubstr("First.\r\n"));
    EXPECT_THAT(LogText(), EndsWith("Second.\r\n"));

    machine.nt.files.AddDirectory(R"(C:\Program Files\Host)");
    Log("%s: Third.");
    // Lines written while no file was open are not kept for later: the file begins with the third.
    EXPECT_THAT(File(), Not(HasSubstr("Second.")));
    EXPECT_THAT(File(), EndsWith("Third.\r\n"));

    // A module path of 600 characters gives no file name to use, so the fourth line reaches the
    // debugger alone.
    machine.nt.modulePath = std::string(600, 'x');
    Log("%s: Fourth.");
    EXPECT_THAT(LogText(), EndsWith("Fourth.\r\n"));
    EXPECT_THAT(File(), Not(HasSubstr("Fourth.")));
}

TEST_F(LogTest, AKeyThatDoesNotOpenLeavesTheTitleAloneAndLongValuesShowEmpty) {
    // Without this one key the whole system block is left out, and the first line follows the
    // title at once.
    machine.nt.registry.machine.erase(R"(System\CurrentControlSet\Control\Session Manager\Environment)");
    Log("%s: Line.");
    EXPECT_THAT(File(), StartsWith("Corvessa log is as follows:\r\n\r\n["));

    machine.nt = sim::NtSystem();
    // A value of 128 characters is too long and shows as empty, while the other values are still
    // written.
    machine.nt.registry.Set(R"(Software\Microsoft\Windows NT\CurrentVersion)", "ProductName",
                            std::string(128, 'P'));
    machine.nt.registry.Set(R"(Software\Microsoft\Windows NT\CurrentVersion)", "CurrentVersion", "6.3.1");
    Log("%s: Line.");
    GetLogFile()->Close();
    const std::string file = machine.nt.files.Content(kFirstFile);
    EXPECT_THAT(file, HasSubstr("\r\nProduct Name: \r\n"));
    EXPECT_THAT(file, HasSubstr("\r\nOS Version: 6.3.1\r\n"));
}

TEST_F(LogTest, CutsALongMessageAndMarksOnlyStatementsWithTheErrorCode) {
    SetLastError(87);
    // The error code is 87 here, yet lines from Write carry no code; only the Log statement at the
    // end does.
    GetLogFile()->Write("%s", std::string(3000, 'm').c_str());
    // A null format gives a line with its time and an empty message.
    GetLogFile()->Write(nullptr);
    GetLogFile()->Write("%s: ok", "DiskIO.h(9)");
    Log("%s: %s", static_cast<const char*>(nullptr));
    const std::string file = File();
    EXPECT_THAT(file, HasSubstr("] " + std::string(2047, 'm') + "\r\n"));
    EXPECT_THAT(
        file, HasSubstr("\r\n[2024-03-09 14:05:06] \r\n[2024-03-09 14:05:06] DiskIO.h(9): ok\r\n[87      ]"));
    EXPECT_THAT(file, EndsWith(": (null)\r\n"));
}

// The name begins after the last separator of either kind, so a mixed path is cut at its final
// backslash. A null path leaves the number alone.
TEST(FormatFileLineTest, TakesTheNameAfterEitherSeparator) {
    EXPECT_EQ(FormatFileLine(R"(C:\src\part.cpp)", 7), "part.cpp(7)");
    EXPECT_EQ(FormatFileLine("/work/src/Common/x/y.cpp", 40), "y.cpp(40)");
    EXPECT_EQ(FormatFileLine(R"(C:\src/mixed\z.cpp)", 1), "z.cpp(1)");
    EXPECT_EQ(FormatFileLine("plain.cpp", 2), "plain.cpp(2)");
    EXPECT_EQ(FormatFileLine(nullptr, 3), "(3)");
}

}  // namespace
}  // namespace lostpart::test
