/*
 * Starts outside programs and collects what they print. RunCommand gives the child one in-memory
 * file to read and another to write, waits for its end and only then reads the output; MustRun
 * adds an exception for a nonzero result. StartCommand is the step below, for callers that bring
 * their own descriptors and have to wait for the child themselves.
 */
#include "support/Command.h"

#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace lostpart::test {
namespace {

// A file in memory: unlike a pipe, it never makes either side wait.
class Stream {
public:
    explicit Stream(const std::string& content = "") {
        // pwrite leaves the file position at 0, where the child, which shares it, starts to read.
        if (pwrite(m_file, content.data(), content.size(), 0) < 0) throw std::runtime_error("no stream");
    }
    Stream(const Stream&) = delete;
    ~Stream() { close(m_file); }

    int File() const { return m_file; }

    std::string Content() const {
        std::string content(lseek(m_file, 0, SEEK_END), '\0');
        if (pread(m_file, content.data(), content.size(), 0) < 0) throw std::runtime_error("no output");
        return content;
    }

private:
    int m_file = memfd_create("stream", MFD_CLOEXEC);
};

// The disk tools live in the administrator's folders, and their words are compared in English.
const bool kEnvironmentReady = [] {
    const char* path = std::getenv("PATH");
    setenv("PATH", (std::string(path ? path : "/usr/bin") + ":/usr/sbin:/sbin").c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    return true;
}();

}  // namespace

pid_t StartCommand(const std::vector<std::string>& words, int input, int output) {
    std::vector<char*> arguments;
    arguments.reserve(words.size() + 1);
    for (const std::string& word : words) arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 stay open in the new program, while descriptors marked close-on-exec
    // vanish.
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    pid_t child = 0;
    const int error = posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot run " + words[0]);
    return child;
}

CommandResult RunCommand(const std::vector<std::string>& words, const std::string& input) {
    const Stream in(input);
    const Stream out;
    const pid_t child = StartCommand(words, in.File(), out.File());
    int status = 0;
    if (waitpid(child, &status, 0) < 0) throw std::runtime_error("cannot run " + words[0]);
    // A child ended by a signal gets 128 plus its number, so SIGKILL (9) gives 137 and MustRun
    // throws.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out.Content()};
}

std::string MustRun(const std::vector<std::string>& words, const std::string& input) {
    CommandResult result = RunCommand(words, input);
    if (result.exitCode != 0) throw std::runtime_error(words[0] + " failed:\n" + result.output);
    // A member of a local is not moved by a plain return, so the move is spelled out.
    return std::move(result.output);
}

}  // namespace lostpart::test
