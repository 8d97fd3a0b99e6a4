/*
 * Runs simulated programs on threads of their own and connects them by pipes. Start gives an
 * installed program a ProgramContext for its input, output, events and waits, and records its end
 * in a TaskState; the destructor flags what still runs and joins it. The scheduler's lock guards
 * the pipes and the ends of tasks, while m_mutex guards the tables of programs, launches, names
 * and views. Code that needs both takes the scheduler's lock first; the opposite order could
 * deadlock.
 */
#include "sim/Processes.h"

#include <algorithm>
#include <deque>
#include <span>
#include <utility>

namespace sim {
namespace {

constexpr size_t kDefaultPipeSize = 4096;
constexpr DWORD kBrokenPipe = 109;  // ERROR_BROKEN_PIPE
constexpr DWORD kNoData = 232;      // ERROR_NO_DATA: the reader has gone

std::string FolderOf(std::string_view path) {
    const size_t slash = path.find_last_of('\\');
    return std::string(path.substr(0, slash == std::string_view::npos ? 0 : slash));
}

}  // namespace

// Shared by the two ends of a pipe and used under the scheduler's lock. The bytes never outnumber
// the capacity, and Write relies on that when it subtracts one from the other.
struct PipeState {
    Scheduler& scheduler;
    size_t capacity;
    std::deque<uint8_t> bytes;
    // What a writer that waits for room has yet to put in; a read takes from it after the bytes.
    std::span<const uint8_t> pending;
    bool readerOpen = true;
    bool writerOpen = true;
};

// Gives the reading end first, then the writing end. A size of 0 means the default.
std::pair<std::shared_ptr<PipeEnd>, std::shared_ptr<PipeEnd>> MakePipe(Scheduler& scheduler, size_t size) {
    const auto pipe =
        std::make_shared<PipeState>(PipeState{scheduler, size ? size : kDefaultPipeSize, {}, {}});
    return {std::make_shared<PipeEnd>(pipe, true), std::make_shared<PipeEnd>(pipe, false)};
}

// The notification lets the other side see the closed end: a waiting reader stops with
// kBrokenPipe, a waiting writer with kNoData.
PipeEnd::~PipeEnd() {
    Scheduler::Lock lock = m_pipe->scheduler.Hold();
    (m_isReader ? m_pipe->readerOpen : m_pipe->writerOpen) = false;
    m_pipe->scheduler.Notify();
}

DWORD PipeEnd::Read(std::span<uint8_t> buffer, DWORD& done) {
    if (!m_isReader) return ERROR_ACCESS_DENIED;
    PipeState& pipe = *m_pipe;
    Scheduler::Lock lock = pipe.scheduler.Hold();
    pipe.scheduler.Wait(
        lock,
        [&] { return !pipe.bytes.empty() || !pipe.pending.empty() || !pipe.writerOpen || buffer.empty(); },
        {});
    // Bytes that a closed writer left behind are still delivered; only an empty pipe is broken. A
    // read into an empty buffer succeeds at once with nothing done.
    if (pipe.bytes.empty() && pipe.pending.empty() && !buffer.empty()) return kBrokenPipe;
    // As on Windows, a read that the pipe's bytes do not fill takes the rest from a waiting writer.
    const size_t buffered = std::min(buffer.size(), pipe.bytes.size());
    std::copy_n(pipe.bytes.begin(), buffered, buffer.begin());
    pipe.bytes.erase(pipe.bytes.begin(), pipe.bytes.begin() + static_cast<std::ptrdiff_t>(buffered));
    // With 4 bytes in the pipe, 20 pending and a buffer of 10, buffered is 4 and direct is 6. The
    // 14 that stay pending tell the writer how far it got.
    const size_t direct = std::min(buffer.size() - buffered, pipe.pending.size());
    std::copy_n(pipe.pending.begin(), direct, buffer.begin() + static_cast<std::ptrdiff_t>(buffered));
    pipe.pending = pipe.pending.subspan(direct);
    done = static_cast<DWORD>(buffered + direct);
    pipe.scheduler.Notify();
    return NO_ERROR;
}

// As on Windows, a write returns when all of it is in the pipe or has been read.
DWORD PipeEnd::Write(std::span<const uint8_t> bytes, DWORD& done) {
    if (m_isReader) return ERROR_ACCESS_DENIED;
    PipeState& pipe = *m_pipe;
    Scheduler::Lock lock = pipe.scheduler.Hold();
    // The pending bytes are the caller's: they never outlive the call, not even a terminated one.
    struct Withdraw {
        PipeState& pipe;
        ~Withdraw() { pipe.pending = {}; }
    } withdraw{pipe};
    // The loop uses done as its position in the bytes, so the caller must pass it in as 0. After
    // kNoData it holds how many bytes were accepted.
    while (done < bytes.size()) {
        if (!pipe.readerOpen) return kNoData;
        const size_t count = std::min(bytes.size() - done, pipe.capacity - pipe.bytes.size());
        pipe.bytes.insert(pipe.bytes.end(), bytes.begin() + done, bytes.begin() + done + count);
        done += static_cast<DWORD>(count);
        pipe.scheduler.Notify();
        if (done == bytes.size()) break;
        pipe.pending = bytes.subspan(done);
        pipe.scheduler.Wait(
            lock,
            [&] { return pipe.pending.empty() || pipe.bytes.size() < pipe.capacity || !pipe.readerOpen; },
            {});
        // This must come before pending is cleared, or the whole write would count as done. Say
        // 10000 bytes meet an empty pipe of 4096: 5904 become pending, a read of 5000 takes 4096
        // from the pipe and 904 directly, and 5000 stay pending. So done becomes 5000, and the
        // next round fills the pipe again.
        done = static_cast<DWORD>(bytes.size() - pipe.pending.size());
        pipe.pending = {};
    }
    return NO_ERROR;
}

ProgramContext::ProgramContext(Processes& processes, std::string commandLine, std::shared_ptr<Object> input,
                               std::shared_ptr<Object> output)
    : m_processes(processes),
      m_commandLine(std::move(commandLine)),
      m_input(std::move(input)),
      m_output(std::move(output)) {}

void ProgramContext::Check() {
    Scheduler::Lock lock = m_processes.scheduler.Hold();
    m_processes.scheduler.Wait(lock, [] { return true; }, {});
}

bool ProgramContext::Write(std::string_view text) {
    Check();
    DWORD done = 0;
    return m_output &&
           m_output->Write({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, done) == NO_ERROR;
}

std::string ProgramContext::Read(size_t most) {
    Check();
    // What ReadLine took beyond its line comes first, and in one piece, whatever the value of
    // most.
    if (!m_pending.empty()) return std::exchange(m_pending, {});
    std::string text(most, '\0');
    DWORD done = 0;
    if (!m_input || m_input->Read({reinterpret_cast<uint8_t*>(text.data()), text.size()}, done) != NO_ERROR)
        return {};
    text.resize(done);
    return text;
}

// Returns the line with its newline, or what is left when the input ends or fails. From "ab\ncd"
// the first call returns "ab\n" and keeps "cd" in m_pending; the second gets "cd" back through
// Read and returns it once the input ends.
std::string ProgramContext::ReadLine() {
    std::string line;
    for (;;) {
        const size_t end = line.find('\n');
        if (end != std::string::npos) {
            // Nothing is lost by overwriting m_pending, because Read has just emptied it or found
            // it empty.
            m_pending = line.substr(end + 1);
            line.resize(end + 1);
            return line;
        }
        const std::string more = Read();
        if (more.empty()) return line;
        line += more;
    }
}

void ProgramContext::Sleep(uint32_t milliseconds) {
    m_processes.scheduler.Sleep(std::chrono::milliseconds(milliseconds));
}

std::shared_ptr<Event> ProgramContext::MakeEvent(const std::string& name, bool manualReset) {
    Check();
    auto event = std::make_shared<Event>(manualReset, false);
    m_processes.AddNamed(name, event);
    // The table of names holds only weak references. This one keeps the event alive, and so its
    // name valid, for as long as the program's context exists.
    m_owned.push_back(event);
    return event;
}

std::shared_ptr<Section> ProgramContext::MakeMapping(const std::string& name, size_t size) {
    Check();
    auto section = std::make_shared<Section>(size);
    m_processes.AddNamed(name, section);
    m_owned.push_back(section);
    return section;
}

void ProgramContext::Set(Event& event) {
    Check();
    Scheduler::Lock lock = m_processes.scheduler.Hold();
    event.Set(true);
    m_processes.scheduler.Notify();
}

bool ProgramContext::WaitFor(Event& event, uint32_t milliseconds) {
    Scheduler& scheduler = m_processes.scheduler;
    Scheduler::Lock lock = scheduler.Hold();
    // 0xFFFFFFFF is INFINITE and gives no deadline.
    const auto deadline =
        milliseconds == 0xFFFFFFFF ? std::nullopt : std::optional(scheduler.Deadline(milliseconds));
    if (!scheduler.Wait(
            lock, [&] { return event.IsSignaled(); }, deadline))
        return false;
    // Still under the lock of the wait, so no other waiter here can acquire the event between the
    // test and this call.
    event.Acquire();
    return true;
}

Processes::~Processes() {
    {
        Scheduler::Lock lock = scheduler.Hold();
        for (const auto& task : m_tasks) task->terminated = !task->ended;
        scheduler.Notify();
    }
    // The lock is released by now, as each ending thread needs it to record its end. Threads that
    // JoinEnded has already taken are no longer joinable.
    for (std::thread& thread : m_threads) {
        if (thread.joinable()) thread.join();
    }
}

void Processes::Install(const std::string& imagePath, Program program) {
    const std::lock_guard lock(m_mutex);
    m_programs[imagePath] = std::move(program);
}

// Takes no lock itself and returns a pointer into m_programs, so the caller must hold m_mutex
// while using it.
const Program* Processes::FindProgram(std::string_view imagePath) const {
    const auto program = m_programs.find(imagePath);
    return program == m_programs.end() ? nullptr : &program->second;
}

// Turns "tool" into "tool.exe" and returns its path in the first folder where such a program is
// installed. A name with a backslash is not searched for, and one found nowhere comes back without
// a folder.
std::string Processes::SearchImage(std::string_view name, const NtSystem& nt) const {
    std::string file(name);
    if (file.find('.') == std::string::npos) file += ".exe";
    if (file.find('\\') != std::string::npos) return file;
    const std::lock_guard lock(m_mutex);
    for (const std::string& folder : {FolderOf(nt.modulePath), currentDirectory,
                                      nt.windowsDirectory + R"(\System32)", nt.windowsDirectory}) {
        const std::string path = folder + "\\" + file;
        if (FindProgram(path)) return path;
    }
    return file;
}

// Completes a path without searching or adding an extension. In C:\work, "\a.exe" becomes
// "C:\a.exe" and "a.exe" becomes "C:\work\a.exe".
std::string Processes::ApplicationImage(const std::string& name) const {
    const std::lock_guard lock(m_mutex);
    if (name.starts_with(R"(\\)") || (name.size() > 1 && name[1] == ':')) return name;
    if (name.starts_with('\\')) return currentDirectory.substr(0, 2) + name;
    return currentDirectory + "\\" + name;
}

std::shared_ptr<TaskState> Processes::Start(const std::string& image, const std::string& commandLine,
                                            bool hidden, std::shared_ptr<Object> input,
                                            std::shared_ptr<Object> output,
                                            std::vector<std::shared_ptr<Object>> inherited) {
    Program program;
    {
        const std::lock_guard lock(m_mutex);
        const Program* installed = FindProgram(image);
        if (!installed) return nullptr;
        // The thread runs a copy, so a later Install under the same path does not disturb it.
        program = *installed;
        m_launches.push_back({image, commandLine, hidden});
    }
    const auto task = std::make_shared<TaskState>();
    // Nothing is counted until the thread runs, so that a start that runs out of memory leaves the
    // machine as it was; the new thread waits for the scheduler's lock, which is held till then.
    Scheduler::Lock lock = scheduler.Hold();
    const std::lock_guard tasks(m_mutex);
    // With room reserved in both vectors, adding the task cannot throw once its thread exists.
    // Tasks and threads thus keep matching indexes, which JoinEnded depends on.
    m_tasks.reserve(m_tasks.size() + 1);
    m_threads.reserve(m_threads.size() + 1);
    m_threads.emplace_back([this, task, program = std::move(program), commandLine, input = std::move(input),
                            output = std::move(output), inherited = std::move(inherited)]() mutable {
        Scheduler::SetTerminationFlag(&task->terminated);
        DWORD code = 0;
        {
            ProgramContext context(*this, commandLine, std::move(input), std::move(output));
            try {
                code = program(context);
            } catch (const ProcessEnded&) {
            }
        }
        // Its handles close as it ends, which breaks the pipes that only it held.
        inherited.clear();
        Scheduler::Lock ending = scheduler.Hold();
        task->ended = true;
        // A terminated task reports its termination code even if the program returned by itself.
        task->exitCode = task->terminated ? task->terminationCode : code;
        scheduler.RemoveThread(ending);
    });
    m_tasks.push_back(task);
    scheduler.AddThread(lock);
    return task;
}

// Unlike Start, this sets no termination flag for the thread and catches nothing: the exit code is
// always the routine's result, and an exception leaving the routine would end the whole process.
void Processes::StartThread(const std::shared_ptr<TaskState>& task, std::function<DWORD()> routine) {
    Scheduler::Lock lock = scheduler.Hold();
    const std::lock_guard tasks(m_mutex);
    m_tasks.reserve(m_tasks.size() + 1);
    m_threads.reserve(m_threads.size() + 1);
    m_threads.emplace_back([this, task, routine = std::move(routine)] {
        const DWORD code = routine();
        Scheduler::Lock ending = scheduler.Hold();
        task->ended = true;
        task->exitCode = code;
        scheduler.RemoveThread(ending);
    });
    m_tasks.push_back(task);
    scheduler.AddThread(lock);
}

// Joins the threads of ended tasks and returns how many tasks still run. The emptied thread
// objects stay in m_threads, which keeps the indexes in step and prevents a second join.
size_t Processes::JoinEnded() {
    std::vector<std::thread> ended;
    size_t running = 0;
    {
        Scheduler::Lock lock = scheduler.Hold();
        const std::lock_guard tasks(m_mutex);
        for (size_t index = 0; index < m_tasks.size(); ++index) {
            if (!m_tasks[index]->ended)
                ++running;
            else if (m_threads[index].joinable())
                ended.push_back(std::move(m_threads[index]));
        }
    }
    for (std::thread& thread : ended) thread.join();
    return running;
}

std::vector<Launch> Processes::Launches() {
    const std::lock_guard lock(m_mutex);
    return m_launches;
}

std::shared_ptr<Object> Processes::FindNamed(const std::string& name) {
    const std::lock_guard lock(m_mutex);
    const auto named = m_named.find(name);
    // A name whose object is gone gives null, just like an unknown one.
    return named == m_named.end() ? nullptr : named->second.lock();
}

void Processes::AddNamed(const std::string& name, const std::shared_ptr<Object>& object) {
    const std::lock_guard lock(m_mutex);
    m_named[name] = object;
}

void Processes::AddView(const void* address, std::shared_ptr<Section> section) {
    const std::lock_guard lock(m_mutex);
    // The view shares ownership, so the section outlives its handles until RemoveView.
    m_views[address] = std::move(section);
}

bool Processes::RemoveView(const void* address) {
    std::shared_ptr<Section> released;  // destroyed outside the lock
    const std::lock_guard lock(m_mutex);
    const auto view = m_views.find(address);
    if (view == m_views.end()) return false;
    released = std::move(view->second);
    m_views.erase(view);
    return true;
}

size_t Processes::ViewCount() {
    const std::lock_guard lock(m_mutex);
    return m_views.size();
}

void Processes::SetInheritable(HANDLE handle, bool inheritable) {
    const std::lock_guard lock(m_mutex);
    if (inheritable)
        m_inheritable.insert(handle);
    else
        m_inheritable.erase(handle);
}

std::vector<HANDLE> Processes::Inheritable() {
    const std::lock_guard lock(m_mutex);
    // A copy, so that the caller can walk through it without the lock while the set changes.
    return {m_inheritable.begin(), m_inheritable.end()};
}

}  // namespace sim
