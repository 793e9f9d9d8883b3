// A started program, optionally with a line channel to it and its standard
// output collected. One reader thread per pipe; lines wait in a queue until taken.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

enum class LineChannel {
    None,
    // The child's standard input and output carry the lines.
    StandardStreams,
    // Pipes of the parent's own, whose handle values the child is given after
    // "--channel" (see LineEndpoint::FromArgument); its standard streams stay free
    // for whatever the code it loads prints.
    Handles,
};

struct ChildStart {
    std::wstring program;
    std::wstring arguments;
    // Empty: the caller's.
    std::wstring workingFolder;
    LineChannel lines = LineChannel::None;
    // The child's standard output and error are collected (see Output()).
    bool collectOutput = false;
    // The child, and whatever it starts, ends when the job is closed or ended.
    HANDLE job = nullptr;
    DWORD creationFlags = 0;
    // Every line is also kept in order, taken or not (see History()).
    bool keepHistory = false;
};

// A program started plainly: no line channel, output not collected.
ChildStart ProgramStart(const std::wstring& program, const std::wstring& arguments, const std::wstring& workingFolder);

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Ends the child if it still runs.
    ~ChildProcess();

    // False, with GetLastError() telling why, when the program could not be started.
    bool Start(const ChildStart& start);
    bool Started() const { return process_ != nullptr; }
    HANDLE Process() const { return process_; }
    DWORD ProcessId() const { return processId_; }

    bool Send(const std::string& line);
    // Takes the first waiting line that is `prefix` or starts with `prefix` and a tab.
    bool Take(const std::string& prefix, std::string* line);
    // Waits (see WaitUntil) for such a line; false once the channel has ended without one.
    bool WaitForLine(const std::string& prefix, DWORD timeoutMs, std::string* line);
    // Every line so far, in order, when the start asked for it; for callers that
    // look at the whole exchange, e.g. with WaitUntil.
    std::vector<std::string> History();
    // True once the child's end of the line channel has closed.
    bool LinesEnded();
    // What the child wrote to its standard output and error so far (the first 64 KB).
    std::string Output();

    // True with the exit code once the program has ended within `timeoutMs`.
    bool WaitForExit(DWORD timeoutMs, DWORD* exitCode);
    void Kill();

    struct Received;
    struct Reader;

private:
    void StopReader(Reader& reader);

    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
    HANDLE toChild_ = nullptr;
    // Shared with the reader threads, which may outlive this object: a process the
    // child started can hold the child's end of a pipe open after the child is gone.
    std::shared_ptr<Received> received_;
    std::shared_ptr<Reader> lineReader_;
    std::shared_ptr<Reader> outputReader_;
};

// A job whose processes all end when its last handle closes. Null if none could be made.
HANDLE CreateKillOnCloseJob();

// The full path of the running program.
std::wstring ThisExecutable();
