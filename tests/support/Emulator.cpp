/*
 * Assembles boot programs with nasm and boots disk images in QEMU, whose serial console is joined
 * to two pipes. BootFromDisk loops over poll: it gathers the console text, types the key once its
 * cue appears, and stops when the machine closes its output, the wanted text shows or the time is
 * up. Text from the debug port goes to a file in a temporary folder, read after the process has
 * ended.
 */
#include "support/Emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "support/Command.h"
#include "support/Image.h"

namespace lostpart::test {
namespace {

// A PC under software emulation, without network, whose console is the standard input and output
// and whose exit port ends it.
constexpr const char* kMachine =
    "qemu-system-i386 -machine pc,graphics=off -accel tcg -display none -monitor none -nic none -m 32 "
    "-no-reboot -serial stdio -device isa-debug-exit,iobase=0xf4,iosize=0x04";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A pipe whose two ends close themselves.
class Pipe {
public:
    Pipe() {
        if (pipe2(m_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    }
    Pipe(const Pipe&) = delete;
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    int Read() const { return m_ends[0]; }
    int Write() const { return m_ends[1]; }
    void CloseRead() { Close(m_ends[0]); }
    void CloseWrite() { Close(m_ends[1]); }

private:
    static void Close(int& end) {
        if (end >= 0) close(end);
        // The -1 keeps the destructor from closing a number a second time, when it may already
        // belong to another file.
        end = -1;
    }
    int m_ends[2] = {-1, -1};
};

}  // namespace

Bytes Assemble(const std::string& source, const std::vector<std::string>& options) {
    const TempFolder folder;
    const std::string output = folder.Path("program.bin");
    std::vector<std::string> words = {"nasm", "-f", "bin", "-o", output};
    words.insert(words.end(), options.begin(), options.end());
    const std::string path = std::string(LOSTPART_SOURCE_DIR) + "/" + source;
    // For boot/a.asm this passes the boot folder, with its closing slash kept.
    words.push_back("-I" + path.substr(0, path.rfind('/') + 1));  // for the files that it includes
    words.push_back(path);
    MustRun(words);
    const std::string bytes = ReadFile(output);
    return Bytes(bytes.begin(), bytes.end());
}

BootResult BootFromDisk(const std::string& image, const std::string& stopAt, const std::string& keyAfter,
                        char key) {
    const TempFolder folder;
    const std::string debug = folder.Path("debug.txt");
    std::vector<std::string> words;
    std::istringstream machine(kMachine);
    for (std::string word; machine >> word;) words.push_back(word);
    words.insert(words.end(),
                 {"-debugcon", "file:" + debug, "-drive", "file=" + image + ",format=raw,if=ide"});

    Pipe input;
    Pipe output;
    const pid_t pid = StartCommand(words, input.Read(), output.Write());
    input.CloseRead();
    // With this copy still open here, read would never report the end after the machine has gone.
    output.CloseWrite();

    BootResult result;
    // An empty cue counts as typed, since find would match it at once and send the key.
    bool typed = keyAfter.empty();
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!ended) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            throw std::runtime_error("the machine did not finish; its console:\n" + result.console);
        }
        pollfd readable{output.Read(), POLLIN, 0};
        // Waiting at most 100 ms keeps the deadline checked while the console is silent.
        if (poll(&readable, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t count = read(output.Read(), buffer, sizeof buffer);
            if (count <= 0) {
                ended = true;  // the machine has gone
            } else {
                result.console.append(buffer, static_cast<size_t>(count));
            }
        }
        // The search covers all the text so far, so a cue split between two reads is found.
        if (!typed && result.console.find(keyAfter) != std::string::npos) {
            typed = write(input.Write(), &key, 1) == 1;
        }
        if (!stopAt.empty() && result.console.find(stopAt) != std::string::npos) {
            kill(pid, SIGKILL);
            ended = true;
        }
    }
    // The exit status is ignored, as isa-debug-exit makes it odd and so never zero, even for a
    // good end.
    waitpid(pid, nullptr, 0);
    result.debug = ReadFile(debug);
    return result;
}

}  // namespace lostpart::test
