// Processes, threads, pipes, events and file mappings of the simulated machine.
//
// A program that the library starts is a function that a test installs under the program's path; it
// runs on a thread of its own and reaches the machine through a ProgramContext. Its standard handles
// are the objects behind the handles that the starting process lets it inherit, and they close when
// it ends. Every wait goes through the machine's Scheduler.
#pragma once

#include <map>
#include <thread>

#include "sim/NtSystem.h"
#include "sim/Scheduler.h"

namespace sim {

// An object that a thread can wait for. Its state is guarded by the scheduler's lock.
class Waitable : public Object {
public:
    virtual bool IsSignaled() const = 0;
    // What a satisfied wait does to the object, such as resetting an auto-reset event.
    virtual void Acquire() {}
};

class Event : public Waitable {
public:
    Event(bool manualReset, bool signaled) : m_manualReset(manualReset), m_signaled(signaled) {}
    bool IsSignaled() const override { return m_signaled; }
    void Acquire() override { m_signaled = m_manualReset; }
    void Set(bool signaled) { m_signaled = signaled; }

private:
    const bool m_manualReset;
    bool m_signaled;
};

// A file mapping backed by memory.
class Section : public Object {
public:
    explicit Section(size_t size) : m_bytes(new uint8_t[size]()), m_size(size) {}
    uint8_t* Bytes() { return m_bytes.get(); }
    using Object::Size;
    size_t Size() const { return m_size; }

private:
    std::unique_ptr<uint8_t[]> m_bytes;
    size_t m_size;
};

// What a process or thread has come to; its handles are signaled when it has ended.
struct TaskState {
    bool terminated = false;  // by TerminateProcess, which the program has yet to notice
    DWORD terminationCode = 0;
    bool ended = false;
    DWORD exitCode = 259;  // STILL_ACTIVE
};

class TaskObject : public Waitable {
public:
    explicit TaskObject(std::shared_ptr<TaskState> task) : state(std::move(task)) {}
    bool IsSignaled() const override { return state->ended; }
    const std::shared_ptr<TaskState> state;
};
class ProcessObject : public TaskObject {
    using TaskObject::TaskObject;
};
class ThreadObject : public TaskObject {
    using TaskObject::TaskObject;
};

// One end of an anonymous pipe. The pipe breaks when either end's last reference goes.
struct PipeState;
class PipeEnd : public Object {
public:
    PipeEnd(std::shared_ptr<PipeState> pipe, bool isReader) : m_pipe(std::move(pipe)), m_isReader(isReader) {}
    ~PipeEnd() override;
    DWORD Read(std::span<uint8_t> buffer, DWORD& done) override;
    DWORD Write(std::span<const uint8_t> bytes, DWORD& done) override;

private:
    std::shared_ptr<PipeState> m_pipe;
    bool m_isReader;
};

// The two ends of a new pipe; a size of 0 takes the system's default.
std::pair<std::shared_ptr<PipeEnd>, std::shared_ptr<PipeEnd>> MakePipe(Scheduler& scheduler, size_t size);

class Processes;

// What a running program can do.
class ProgramContext {
public:
    ProgramContext(Processes& processes, std::string commandLine, std::shared_ptr<Object> input,
                   std::shared_ptr<Object> output);

    const std::string& CommandLine() const { return m_commandLine; }

    // Standard output; false when nobody reads it any more. It blocks while the pipe is full.
    bool Write(std::string_view text);
    void CloseOutput() { m_output.reset(); }
    // Standard input: what has arrived, at most the count; empty at its end.
    std::string Read(size_t most = 4096);
    // Through the next LF, or what is left at the end of the input.
    std::string ReadLine();

    void Sleep(uint32_t milliseconds);

    // Named objects, which live as long as the program or a handle of another holds them.
    std::shared_ptr<Event> MakeEvent(const std::string& name, bool manualReset = false);
    std::shared_ptr<Section> MakeMapping(const std::string& name, size_t size);
    void Set(Event& event);
    // False when the time ran out first; 0xFFFFFFFF waits without limit.
    bool WaitFor(Event& event, uint32_t milliseconds = 0xFFFFFFFF);

private:
    void Check();

    Processes& m_processes;
    std::string m_commandLine;
    std::shared_ptr<Object> m_input;
    std::shared_ptr<Object> m_output;
    std::string m_pending;  // read, but after the line that ReadLine gave
    std::vector<std::shared_ptr<Object>> m_owned;
};

using Program = std::function<DWORD(ProgramContext&)>;

// A process as CreateProcessW started it, for tests to inspect.
struct Launch {
    std::string image;
    std::string commandLine;
    bool hidden;
};

class Processes {
public:
    explicit Processes(Clock& clock) : scheduler(clock) {}
    Processes(const Processes&) = delete;
    // Terminates the programs that still run and joins every thread.
    ~Processes();

    // The program that CreateProcessW runs for the image path.
    void Install(const std::string& imagePath, Program program);
    const Program* FindProgram(std::string_view imagePath) const;
    // The image that a command line without an application name runs, searched as Windows does: the
    // host's folder, the current directory, the system directory, the Windows directory.
    std::string SearchImage(std::string_view name, const NtSystem& nt) const;
    // The image of an application name: a relative one is taken from the current directory, and one
    // that begins with a single backslash from the root of the current drive.
    std::string ApplicationImage(const std::string& name) const;

    // Starts a program, or a thread of the library, counted by the scheduler from now on. One that
    // runs out of memory throws and leaves nothing started.
    std::shared_ptr<TaskState> Start(const std::string& image, const std::string& commandLine, bool hidden,
                                     std::shared_ptr<Object> input, std::shared_ptr<Object> output,
                                     std::vector<std::shared_ptr<Object>> inherited);
    void StartThread(const std::shared_ptr<TaskState>& task, std::function<DWORD()> routine);

    // Joins the threads of programs and of the library that have ended; gives the number of those
    // that have not.
    size_t JoinEnded();
    std::vector<Launch> Launches();

    // The named kernel objects: the live one of the name, or null.
    std::shared_ptr<Object> FindNamed(const std::string& name);
    void AddNamed(const std::string& name, const std::shared_ptr<Object>& object);

    // Views of file mappings by their address.
    void AddView(const void* address, std::shared_ptr<Section> section);
    bool RemoveView(const void* address);
    size_t ViewCount();

    // The handles that a child started with inheritance gets.
    void SetInheritable(HANDLE handle, bool inheritable);
    std::vector<HANDLE> Inheritable();

    std::string currentDirectory = R"(C:\Users\Host)";
    bool failsThreads = false;  // _beginthreadex
    Scheduler scheduler;

private:
    mutable std::mutex m_mutex;  // of what follows; never held while waiting
    std::map<std::string, Program, NameLess> m_programs;
    std::map<std::string, std::weak_ptr<Object>, NameLess> m_named;
    std::map<const void*, std::shared_ptr<Section>> m_views;
    std::set<HANDLE> m_inheritable;
    std::vector<Launch> m_launches;
    std::vector<std::shared_ptr<TaskState>> m_tasks;
    std::vector<std::thread> m_threads;
};

}  // namespace sim
