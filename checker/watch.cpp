// The lines between the watch and its child, both sides here:
//
//   child -> watching                     the partner has joined
//            watching <why not>           it could not join; the child ends
//            shared <time> <announcer> <handle> <width> <height> <format> <usage> <description>
//            unshared <time> <announcer> <handle>
//   parent -> stop                        the child destroys its partner, says
//                                         "stopped" and ends
//
// <time> is the child's local time of day when the callback came, hh:mm:ss.mmm.
#include "watch.h"

#include <windows.h>

#include <conio.h>
#include <stdlib.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "bounds.h"
#include "check_table.h"
#include "checker_channel.h"
#include "child_process.h"
#include "console_text.h"
#include "listener.h"
#include "program_loop.h"
#include "reporting.h"
#include "text.h"
#include "wait.h"

namespace {

const wchar_t* const WatcherName = L"vantrel-check-watch";
const char* const WatchingWord = "watching";
const char* const SharedWord = "shared";
const char* const UnsharedWord = "unshared";
const char* const StopWord = "stop";
const char* const StoppedWord = "stopped";

std::string TimeOfDay()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return Format("%02u:%02u:%02u.%03u", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
}

// A library's text as one field: no tab or line end may split the line.
std::string Field(const wchar_t* text)
{
    std::string out = ToUtf8(ReadText(text));
    // Valid counts fields, so one tab inside a description would turn a nine-field line into ten
    // and lose the event.
    for (char& c : out) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return out;
}

int32_t OnShared(void*, const wchar_t* announcer, SharedTextureHandle handle, uint32_t width, uint32_t height,
                 uint32_t format, uint32_t usage, const wchar_t* description)
{
    const InCallback in(SharedCallback);
    CheckerChannel().WriteLine(std::string(SharedWord) + "\t" + TimeOfDay() + "\t" + Field(announcer) + "\t" +
                               std::to_string(handle) + "\t" + std::to_string(width) + "\t" + std::to_string(height) +
                               "\t" + std::to_string(format) + "\t" + std::to_string(usage) + "\t" +
                               Field(description));
    return 0;
}

int32_t OnUnshared(void*, const wchar_t* announcer, SharedTextureHandle handle)
{
    const InCallback in(UnsharedCallback);
    CheckerChannel().WriteLine(std::string(UnsharedWord) + "\t" + TimeOfDay() + "\t" + Field(announcer) + "\t" +
                               std::to_string(handle));
    return 0;
}

// Windows runs the console handler on a thread of its own, hence the atomic. It is never cleared.
std::atomic<bool> Interrupted{false};

BOOL WINAPI OnConsoleControl(DWORD event)
{
    // For other events, such as closing the console, FALSE passes them on to the next handler.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    Interrupted = true;
    // The flag is set first, so whoever this event wakes already finds it true.
    SetEvent(WakeEvent());
    return TRUE;
}

// A key pressed in the console this program reads from; never with input redirected.
bool KeyPressed()
{
    DWORD mode = 0;
    // GetConsoleMode fails when standard input is a file or pipe. _kbhit looks at the console even
    // then, so it must not be asked.
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) || !_kbhit()) return false;
    _getch();
    return true;
}

// The counters count events, while the set holds announcer and handle pairs. A texture announced
// twice and withdrawn once gives 2 shared, 1 withdrawn and 0 still shared.
struct Tally {
    size_t shared = 0;
    size_t withdrawn = 0;
    std::set<std::string> current;
    std::string json;
};

// One event in words and, for --json, as an object.
void Show(const std::vector<std::string>& f, bool json, Tally* tally)
{
    const bool shared = f[0] == SharedWord;
    const SharedTextureHandle handle = _strtoui64(f[3].c_str(), nullptr, 10);
    std::string text = f[1] + (shared ? "  shared     " : "  withdrawn  ") + Hex(handle) + " by \"" + f[2] + "\"";
    std::string object = "{\"event\": \"" + std::string(shared ? "shared" : "withdrawn") +
                         "\", \"time\": " + JsonString(f[1]) + ", \"announcer\": " + JsonString(f[2]) +
                         ", \"handle\": " + f[3];
    if (shared) {
        text += ": " + f[4] + " x " + f[5] + ", format " + f[6] + ", usage " + f[7] + ", \"" + f[8] + "\"";
        object += ", \"width\": " + f[4] + ", \"height\": " + f[5] + ", \"format\": " + f[6] + ", \"usage\": " + f[7] +
                  ", \"description\": " + JsonString(f[8]);
        ++tally->shared;
        tally->current.insert(f[2] + "\t" + f[3]);
    } else {
        ++tally->withdrawn;
        tally->current.erase(f[2] + "\t" + f[3]);
    }
    // With --json the lines go to standard error, which stays for people.
    Say(json ? Stream::Error : Stream::Out, text + "\n", 4);
    tally->json += (tally->json.empty() ? "\n    " : ",\n    ") + object + "}";
}

bool Valid(const std::vector<std::string>& f)
{
    if (f.empty()) return false;
    return (f[0] == SharedWord && f.size() == 9) || (f[0] == UnsharedWord && f.size() == 4);
}

// Waits for the child's partner to join; empty once it has, else why not.
std::string Joined(ChildProcess& child)
{
    std::string line;
    if (!child.WaitForLine(WatchingWord, LoadMs, &line)) {
        DWORD code = 0;
        if (child.WaitForExit(0, &code)) return "the watching process ended with code " + Hex(code);
        return "the watching partner did not join within " + Bound(LoadMs);
    }
    const std::vector<std::string> f = SplitFields(line);
    return f.size() > 1 ? f[1] : std::string();
}

// Lists events until the watch is stopped; returns what stopped it.
std::string Follow(ChildProcess& child, double seconds, bool json, Tally* tally)
{
    const ULONGLONG end = seconds > 0 ? GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000.0) : 0;
    size_t next = 1;
    for (;;) {
        const std::vector<std::string> lines = child.History();
        for (; next < lines.size(); ++next) {
            const std::vector<std::string> f = SplitFields(lines[next]);
            if (Valid(f))
                Show(f, json, tally);
            else
                Say(Stream::Error, "vantrel-check: the watching process sent a malformed line\n");
        }
        if (Interrupted) return "Ctrl-C";
        if (KeyPressed()) return "a key";
        if (end && GetTickCount64() >= end) return "time up";
        if (child.LinesEnded()) {
            DWORD code = 0;
            child.WaitForExit(WatchStopMs, &code);
            return "the watching process ended, code " + Hex(code);
        }
        const size_t seen = lines.size();
        WaitUntil(WatchPollMs, [&] { return Interrupted || child.History().size() > seen; });
    }
}

}

int Watch(const std::wstring& folder, double seconds, bool json)
{
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    HANDLE job = CreateKillOnCloseJob();
    ChildProcess child;
    ChildStart start;
    start.program = ThisExecutable();
    start.arguments = L"--role watch --dir \"" + folder + L"\"";
    start.lines = LineChannel::Handles;
    start.collectOutput = true;
    start.job = job;
    start.creationFlags = CREATE_NO_WINDOW;
    start.keepHistory = true;
    std::string error;
    if (!child.Start(start))
        error = "the watching process could not be started (error " + std::to_string(GetLastError()) + ")";
    if (error.empty()) error = Joined(child);
    const ULONGLONG started = GetTickCount64();
    Tally tally;
    std::string stoppedBy;
    if (error.empty()) {
        Say(json ? Stream::Error : Stream::Out,
            "Watching the partners of the installation in " + PathText(folder) + ", until " +
                (seconds > 0 ? Format("%g s have passed or ", seconds) : std::string()) + "Ctrl-C or a key.\n");
        stoppedBy = Follow(child, seconds, json, &tally);
        child.Send(StopWord);
        std::string stopped;
        child.WaitForLine(StoppedWord, WatchStopMs, &stopped);
    }
    if (job) {
        TerminateJobObject(job, 1);
        CloseHandle(job);
    }
    child.Kill();
    const std::string watched = FormatSeconds(static_cast<double>(GetTickCount64() - started));
    const std::string summary =
        error.empty() ? Format("Watched %s (%s): %zu shared, %zu withdrawn, %zu still shared.", watched.c_str(),
                               stoppedBy.c_str(), tally.shared, tally.withdrawn, tally.current.size())
                      : "Could not watch: " + error;
    if (json) {
        WriteRaw(Stream::Out, "{\n  \"folder\": " + JsonString(ToUtf8(folder)) + ",\n  \"events\": [" + tally.json +
                                  (tally.json.empty() ? "" : "\n  ") + "],\n  \"summary\": " + JsonString(summary) +
                                  ",\n  \"exit_code\": " + (error.empty() ? "0" : "2") + "\n}\n");
    } else {
        Say(Stream::Out, summary + "\n");
    }
    if (!error.empty()) Say(Stream::Error, "vantrel-check: " + error + "\n");
    return error.empty() ? 0 : 2;
}

int RunWatchRole(const std::wstring& folder)
{
    LineEndpoint& channel = CheckerChannel();
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    VantrelLibrary library;
    const std::string error = LoadVantrel(folder, &library);
    if (!error.empty()) {
        channel.WriteLine(std::string(WatchingWord) + "\t" + error);
        ExitProcess(0);
    }
    const PartnerHandle partner = library.Create(WatcherName, nullptr, OnShared, OnUnshared);
    if (!partner) {
        channel.WriteLine(std::string(WatchingWord) + "\tCreateVantrelPartner gave 0 for the watching partner");
        ExitProcess(0);
    }
    channel.WriteLine(WatchingWord);
    // The main thread runs the programs' loop, so a library that calls back through
    // it is heard as the receiver would hear it; the stop comes in on another thread.
    std::thread([&channel] {
        std::string line;
        while (channel.ReadLine(&line) && line != StopWord) {
        }
        QuitProgramLoop();
    }).detach();
    RunProgramLoop();
    library.Destroy(partner);
    channel.WriteLine(StoppedWord);
    // Ends at once: a broken library's threads must not keep the process.
    ExitProcess(0);
}
