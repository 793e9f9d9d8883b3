// A process of this program in another role, talked to by lines of text over
// its standard input and output.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Set whenever a child writes a line, so one wait can watch lines and callbacks.
extern HANDLE WakeEvent;

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Starts this executable with `arguments`; inside `job` when one is given.
    bool Start(const std::wstring& arguments, HANDLE job);
    bool Send(const std::string& line);
    // Takes the first waiting line that starts with `prefix` and a tab.
    bool Take(const std::string& prefix, std::string* line);
    // True once the child's output has ended.
    bool Ended();
    // Waits (pumping, see WaitUntil) for a line starting with `prefix`.
    bool Expect(const std::string& prefix, DWORD timeoutMs, std::string* line);
    void Kill();
    HANDLE Process() const { return process_; }

private:
    void Read();

    HANDLE process_ = nullptr;
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    std::thread reader_;
    std::mutex lock_;
    std::deque<std::string> lines_;
    bool ended_ = false;
};

// Waits until `done` holds or `timeoutMs` has passed. The wait is alertable and
// dispatches window messages, as a program's main thread would, so a library that
// calls back on the thread that created a partner gets the chance to.
bool WaitUntil(DWORD timeoutMs, const std::function<bool()>& done);

std::wstring ThisExecutable();
