/*
 * Runs this executable again as a child and exchanges lines of text with it over two pipes. A
 * reader thread per child splits its output into lines_ and signals WakeEvent; the owner's thread
 * picks lines out by prefix, waiting in WaitUntil. lock_ guards lines_ and ended_, the state both
 * threads touch. Start is meant for one use per object, since it overwrites the handles and
 * reader_.
 */
#include "child_process.h"

#include <algorithm>
#include <vector>

// Auto-reset and shared by all children: a signal wakes one wait and says nothing of which child
// wrote, so waiters test their own condition again.
HANDLE WakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);

std::wstring ThisExecutable()
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A truncated path returns the full buffer size, so only a smaller length means it fitted;
        // otherwise the buffer grows from 260 to 520 and so on.
        if (length < path.size()) return std::wstring(path.data(), length);
        path.resize(path.size() * 2);
    }
}

ChildProcess::~ChildProcess()
{
    // The order matters: ending the child closes its end of the output pipe, which lets the
    // reader's ReadFile fail and the join return. output_ is closed only after that, because the
    // reader still uses it.
    Kill();
    if (input_) CloseHandle(input_);
    if (reader_.joinable()) reader_.join();
    if (output_) CloseHandle(output_);
    if (process_) CloseHandle(process_);
}

bool ChildProcess::Start(const std::wstring& arguments, HANDLE job)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    HANDLE childInput = nullptr;
    HANDLE childOutput = nullptr;
    if (!CreatePipe(&childInput, &input_, &inheritable, 0)) return false;
    if (!CreatePipe(&output_, &childOutput, &inheritable, 0)) {
        CloseHandle(childInput);
        return false;
    }
    // Only the child's ends may be inherited, or a later child would hold this
    // one's pipes open.
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);

    const std::wstring program = ThisExecutable();
    // CreateProcessW may write to the command line, so it gets a mutable buffer; the quotes keep a
    // path with spaces in one piece.
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info = {};
    // Created suspended so that the child has run no code, and started no process of its own, when
    // it is put into the job.
    const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW;
    BOOL started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                  &startup, &info);
    // Wine on a busy machine now and then loses a new process before it has
    // finished starting; it never ran, so start it again.
    if (!started && GetLastError() == ERROR_INTERNAL_ERROR)
        started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                 &startup, &info);
    // While this process held a copy of the child's output end, the reader would never see the
    // pipe end.
    CloseHandle(childInput);
    CloseHandle(childOutput);
    if (!started) return false;
    if (job) AssignProcessToJobObject(job, info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    reader_ = std::thread([this] { Read(); });
    return true;
}

void ChildProcess::Read()
{
    // Holds a line cut by a read: "resu" waits here until "lt\n" arrives. Text after the last
    // newline is dropped when the output ends.
    std::string pending;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(output_, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        pending.append(buffer, got);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pending.erase(0, end + 1);
            std::lock_guard<std::mutex> hold(lock_);
            lines_.push_back(line);
        }
        SetEvent(WakeEvent);
    }
    std::lock_guard<std::mutex> hold(lock_);
    ended_ = true;
    SetEvent(WakeEvent);
}

bool ChildProcess::Send(const std::string& line)
{
    const std::string withEnd = line + "\n";
    DWORD written = 0;
    return input_ && WriteFile(input_, withEnd.data(), static_cast<DWORD>(withEnd.size()), &written, nullptr) &&
           written == withEnd.size();
}

bool ChildProcess::Take(const std::string& prefix, std::string* line)
{
    std::lock_guard<std::mutex> hold(lock_);
    const std::string start = prefix + "\t";
    auto found = std::find_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
        // The prefix must be the whole first field: "at" matches "at" and "at\tcall" but not
        // "attach". Lines that do not match keep their place.
        return l == prefix || l.compare(0, start.size(), start) == 0;
    });
    if (found == lines_.end()) return false;
    *line = *found;
    lines_.erase(found);
    return true;
}

bool ChildProcess::Ended()
{
    std::lock_guard<std::mutex> hold(lock_);
    return ended_;
}

bool ChildProcess::Expect(const std::string& prefix, DWORD timeoutMs, std::string* line)
{
    bool got = false;
    WaitUntil(timeoutMs, [&] {
        got = got || Take(prefix, line);
        return got || Ended();
    });
    // The last line and the end can both arrive between the Take and the Ended above, so one more
    // Take is needed.
    return got || Take(prefix, line);
}

void ChildProcess::Kill()
{
    if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 1);
        // TerminateProcess only starts the ending, so wait for it, but not for ever.
        WaitForSingleObject(process_, 5000);
    }
}

bool WaitUntil(DWORD timeoutMs, const std::function<bool()>& done)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        // Tested before the deadline, so a timeout of 0 still gets one test.
        if (done()) return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        // Capped, so a wake that comes between the test and the wait costs at most this.
        const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 20));
        MsgWaitForMultipleObjectsEx(1, &WakeEvent, slice, QS_ALLINPUT, MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}
