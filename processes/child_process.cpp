#include "child_process.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "wait.h"

namespace {

const size_t OutputLimit = 64 * 1024;
// How long a reader is given to see its pipe end once the child has ended.
const DWORD ReaderEndMs = 2000;

struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};

// The end of a pipe that the child gets.
enum class ChildEnd { Read, Write };

// Only the child's end is inheritable; the other stays with this process alone, or a
// later child would hold this one's pipe open.
bool MakePipe(Pipe* pipe, ChildEnd childEnd)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    if (!CreatePipe(&pipe->read, &pipe->write, &inheritable, 0)) return false;
    SetHandleInformation(childEnd == ChildEnd::Read ? pipe->write : pipe->read, HANDLE_FLAG_INHERIT, 0);
    return true;
}

void Close(HANDLE* handle)
{
    if (*handle) CloseHandle(*handle);
    *handle = nullptr;
}

// Only the listed handles reach the child, so pipes made for another child at the
// same moment on another thread do not. Falls back to plain inheritance where the
// attribute is missing.
struct InheritList {
    std::vector<char> storage;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    std::vector<HANDLE> handles;

    bool Make()
    {
        if (handles.empty()) return false;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage.resize(size);
        auto made = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        if (!InitializeProcThreadAttributeList(made, 1, 0, &size)) return false;
        if (!UpdateProcThreadAttribute(made, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                       handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(made);
            return false;
        }
        list = made;
        return true;
    }
    ~InheritList()
    {
        if (list) DeleteProcThreadAttributeList(list);
    }
};

}

struct ChildProcess::Received {
    std::mutex lock;
    std::deque<std::string> lines;
    bool keepHistory = false;
    std::vector<std::string> history;
    std::string output;
    bool linesEnded = false;
};

struct ChildProcess::Reader {
    HANDLE pipe = nullptr;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> threadId{0};
    ~Reader()
    {
        CloseHandle(pipe);
        if (done) CloseHandle(done);
    }
};

namespace {

void ReadLines(const std::shared_ptr<ChildProcess::Received>& received, HANDLE pipe)
{
    std::string pending;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        pending.append(buffer, got);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pending.erase(0, end + 1);
            std::lock_guard<std::mutex> hold(received->lock);
            if (received->keepHistory) received->history.push_back(line);
            received->lines.push_back(line);
        }
        SetEvent(WakeEvent());
    }
    std::lock_guard<std::mutex> hold(received->lock);
    received->linesEnded = true;
    SetEvent(WakeEvent());
}

void ReadOutput(const std::shared_ptr<ChildProcess::Received>& received, HANDLE pipe)
{
    char buffer[4096];
    DWORD got = 0;
    // Read to the end even past the limit, so a child that prints much never blocks.
    while (ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        std::lock_guard<std::mutex> hold(received->lock);
        const size_t room = OutputLimit - std::min(OutputLimit, received->output.size());
        received->output.append(buffer, std::min<size_t>(room, got));
    }
}

}

namespace {

// The pipes a start needs; null where it needs none.
struct ChildPipes {
    Pipe input;
    Pipe lines;
    Pipe output;
};

bool MakePipes(const ChildStart& start, ChildPipes* pipes)
{
    if (start.lines != LineChannel::None &&
        !(MakePipe(&pipes->input, ChildEnd::Read) && MakePipe(&pipes->lines, ChildEnd::Write)))
        return false;
    return !start.collectOutput || MakePipe(&pipes->output, ChildEnd::Write);
}

std::wstring CommandLine(const ChildStart& start, const ChildPipes& pipes)
{
    std::wstring commandLine = L"\"" + start.program + L"\"";
    if (!start.arguments.empty()) commandLine += L" " + start.arguments;
    if (start.lines == LineChannel::Handles)
        commandLine += L" --channel " + std::to_wstring(reinterpret_cast<uintptr_t>(pipes.input.read)) + L"," +
                       std::to_wstring(reinterpret_cast<uintptr_t>(pipes.lines.write));
    return commandLine;
}

void SetStandardHandles(const ChildStart& start, const ChildPipes& pipes, STARTUPINFOW* startup)
{
    if (start.lines != LineChannel::StandardStreams && !start.collectOutput) return;
    startup->dwFlags = STARTF_USESTDHANDLES;
    if (start.lines == LineChannel::StandardStreams) {
        startup->hStdInput = pipes.input.read;
        startup->hStdOutput = pipes.lines.write;
        startup->hStdError = start.collectOutput ? pipes.output.write : GetStdHandle(STD_ERROR_HANDLE);
    } else {
        startup->hStdOutput = pipes.output.write;
        startup->hStdError = pipes.output.write;
    }
}

// The child's ends of the pipes, and this process's standard error where the child
// writes to it.
std::vector<HANDLE> InheritedHandles(const ChildStart& start, const ChildPipes& pipes)
{
    std::vector<HANDLE> handles;
    for (HANDLE h : {pipes.input.read, pipes.lines.write, pipes.output.write}) {
        if (h) handles.push_back(h);
    }
    if (start.lines == LineChannel::StandardStreams && !start.collectOutput) {
        HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        DWORD flags = 0;
        if (error && error != INVALID_HANDLE_VALUE && GetHandleInformation(error, &flags) &&
            (flags & HANDLE_FLAG_INHERIT))
            handles.push_back(error);
    }
    return handles;
}

// Suspended, so that the caller can put it in a job before it runs.
bool CreateSuspended(const ChildStart& start, std::wstring* commandLine, InheritList* inherit, STARTUPINFOEXW* startup,
                     PROCESS_INFORMATION* info)
{
    DWORD flags = start.creationFlags | CREATE_SUSPENDED;
    if (inherit->Make()) {
        flags |= EXTENDED_STARTUPINFO_PRESENT;
        startup->lpAttributeList = inherit->list;
    }
    const BOOL inheritHandles = inherit->handles.empty() ? FALSE : TRUE;
    const wchar_t* folder = start.workingFolder.empty() ? nullptr : start.workingFolder.c_str();
    auto create = [&] {
        return CreateProcessW(start.program.c_str(), &(*commandLine)[0], nullptr, nullptr, inheritHandles, flags,
                              nullptr, folder, &startup->StartupInfo, info) != FALSE;
    };
    if (create()) return true;
    // Wine on a busy machine now and then loses a new process before it has
    // finished starting; it never ran, so start it again.
    return GetLastError() == ERROR_INTERNAL_ERROR && create();
}

// Once the child has its ends (or never will), only it may hold them: a reader sees
// its pipe end only when the last writer is gone.
void CloseChildEnds(ChildPipes* pipes)
{
    Close(&pipes->input.read);
    Close(&pipes->lines.write);
    Close(&pipes->output.write);
}

using ReadPipe = void (*)(const std::shared_ptr<ChildProcess::Received>&, HANDLE);

// The thread owns the reader's pipe and event, and the received text, for as long
// as it runs.
std::shared_ptr<ChildProcess::Reader> StartReader(HANDLE pipe, const std::shared_ptr<ChildProcess::Received>& received,
                                                  ReadPipe read)
{
    auto reader = std::make_shared<ChildProcess::Reader>();
    reader->pipe = pipe;
    std::thread([reader, received, read] {
        reader->threadId = GetCurrentThreadId();
        read(received, reader->pipe);
        SetEvent(reader->done);
    }).detach();
    return reader;
}

}

std::wstring ThisExecutable()
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) return std::wstring(path.data(), length);
        path.resize(path.size() * 2);
    }
}

ChildStart ProgramStart(const std::wstring& program, const std::wstring& arguments, const std::wstring& workingFolder)
{
    ChildStart start;
    start.program = program;
    start.arguments = arguments;
    start.workingFolder = workingFolder;
    return start;
}

HANDLE CreateKillOnCloseJob()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    return job;
}

ChildProcess::~ChildProcess()
{
    Kill();
    Close(&toChild_);
    if (lineReader_) StopReader(*lineReader_);
    if (outputReader_) StopReader(*outputReader_);
    Close(&process_);
}

// Waits for the reader to see the end of its pipe; if a process the child started
// still holds the pipe open, cancels the read, and if even that does not end it,
// leaves the thread to end with that process.
void ChildProcess::StopReader(Reader& reader)
{
    if (WaitForSingleObject(reader.done, ReaderEndMs) == WAIT_OBJECT_0) return;
    HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, reader.threadId);
    if (thread) {
        CancelSynchronousIo(thread);
        CloseHandle(thread);
    }
    WaitForSingleObject(reader.done, ReaderEndMs);
}

bool ChildProcess::Start(const ChildStart& start)
{
    ChildPipes pipes;
    const bool made = MakePipes(start, &pipes);
    std::wstring commandLine = CommandLine(start, pipes);
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof(startup);
    SetStandardHandles(start, pipes, &startup.StartupInfo);
    InheritList inherit;
    inherit.handles = InheritedHandles(start, pipes);
    PROCESS_INFORMATION info = {};
    const bool started = made && CreateSuspended(start, &commandLine, &inherit, &startup, &info);
    const DWORD error = GetLastError();
    CloseChildEnds(&pipes);
    if (!started) {
        Close(&pipes.input.write);
        Close(&pipes.lines.read);
        Close(&pipes.output.read);
        SetLastError(made ? error : ERROR_BROKEN_PIPE);
        return false;
    }
    // In the job before it runs, so nothing it starts escapes the job.
    if (start.job) AssignProcessToJobObject(start.job, info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    processId_ = info.dwProcessId;
    toChild_ = pipes.input.write;
    received_ = std::make_shared<Received>();
    received_->keepHistory = start.keepHistory;
    if (pipes.lines.read) lineReader_ = StartReader(pipes.lines.read, received_, ReadLines);
    if (pipes.output.read) outputReader_ = StartReader(pipes.output.read, received_, ReadOutput);
    return true;
}

bool ChildProcess::Send(const std::string& line)
{
    const std::string withEnd = line + "\n";
    DWORD written = 0;
    return toChild_ && WriteFile(toChild_, withEnd.data(), static_cast<DWORD>(withEnd.size()), &written, nullptr) &&
           written == withEnd.size();
}

bool ChildProcess::Take(const std::string& prefix, std::string* line)
{
    if (!received_) return false;
    std::lock_guard<std::mutex> hold(received_->lock);
    std::deque<std::string>& lines = received_->lines;
    const std::string start = prefix + "\t";
    auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l == prefix || l.compare(0, start.size(), start) == 0;
    });
    if (found == lines.end()) return false;
    *line = *found;
    lines.erase(found);
    return true;
}

bool ChildProcess::LinesEnded()
{
    if (!received_) return true;
    std::lock_guard<std::mutex> hold(received_->lock);
    return received_->linesEnded;
}

bool ChildProcess::WaitForLine(const std::string& prefix, DWORD timeoutMs, std::string* line)
{
    bool got = false;
    WaitUntil(timeoutMs, [&] {
        got = got || Take(prefix, line);
        return got || LinesEnded();
    });
    return got || Take(prefix, line);
}

std::vector<std::string> ChildProcess::History()
{
    if (!received_) return {};
    std::lock_guard<std::mutex> hold(received_->lock);
    return received_->history;
}

std::string ChildProcess::Output()
{
    if (!received_) return std::string();
    std::lock_guard<std::mutex> hold(received_->lock);
    return received_->output;
}

bool ChildProcess::WaitForExit(DWORD timeoutMs, DWORD* exitCode)
{
    if (!process_ || WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return false;
    GetExitCodeProcess(process_, exitCode);
    return true;
}

void ChildProcess::Kill()
{
    if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 99);
        WaitForSingleObject(process_, 5000);
    }
}
