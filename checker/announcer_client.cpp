/*
 * Drives a partner in a child process: each method sends one command line and waits for the reply
 * word that belongs to it. Start must come first, then Create, before Share or Destroy has a
 * partner to act on. Errors come back as text, with an empty string for success. Callbacks of a
 * listening partner are looked up in the kept line history instead.
 */
#include "announcer_client.h"

#include <d3d9.h>
#include <stdlib.h>

#include "text.h"
#include "wait.h"

const char* const kAnnouncerName = "vantrel-check-announcer";

namespace {

// The timeout message in Expect spells this out as 15 s, so the two must change together.
const DWORD kReplyMs = 15000;

// A missing field reads as empty, so a short reply fails the comparisons with "1" instead of
// indexing past the end.
std::string Field(const std::string& line, size_t index)
{
    const std::vector<std::string> fields = SplitFields(line);
    return index < fields.size() ? fields[index] : std::string();
}

}

// The process id, shifted by 20 bits, gives each running checker its own stretch of about a
// million handles. For process id 4 the first handle is 0x5600000000400001.
SharedTextureHandle NextHandle()
{
    static SharedTextureHandle next = 0x5600000000000000ull | (static_cast<uint64_t>(GetCurrentProcessId()) << 20);
    return ++next;
}

Announcement ScreenOutput(SharedTextureHandle handle)
{
    // The sender's back-buffer size, as a render target.
    return {handle, 320, 240, D3DFMT_A32B32G32R32F, 1, L"screen output"};
}

std::string Announcer::Start()
{
    ChildStart start;
    start.program = program_;
    start.arguments = L"--role actor --dir \"" + folder_ + L"\"";
    start.lines = LineChannel::Handles;
    start.collectOutput = true;
    start.creationFlags = CREATE_NO_WINDOW;
    // Heard searches the history, so callback lines must be kept even if they arrive before it is
    // called.
    start.keepHistory = true;
    if (!process_.Start(start))
        return "an announcer process could not be started (error " + std::to_string(GetLastError()) + ")";
    return std::string();
}

std::string Announcer::Expect(const std::string& reply, std::string* line)
{
    if (process_.WaitForLine(reply, kReplyMs, line)) return std::string();
    // Names the library call the process was in when it fell silent. The last "at" line taken
    // decides: one with a call name sets it, and a bare "at", sent once the call returned, clears
    // it.
    std::string at;
    std::string running;
    while (process_.Take("at", &at)) running = Field(at, 1);
    DWORD code = 0;
    if (process_.WaitForExit(0, &code))
        return "the announcer process ended with code " + std::to_string(code) +
               (running.empty() ? std::string() : " during " + running);
    return "the announcer process did not answer within 15 s" +
           (running.empty() ? std::string() : " (in " + running + ")");
}

std::string Announcer::Create(const char* name)
{
    std::string line;
    if (!process_.Send(std::string("create\t") + name)) return "the announcer process did not answer";
    std::string error = Expect("created", &line);
    if (!error.empty()) return error;
    if (Field(line, 1) != "1") return "CreateVantrelPartner gave 0 in the announcer process";
    return std::string();
}

std::string Announcer::Join()
{
    std::string error = Start();
    return error.empty() ? Create() : error;
}

// Success means that the process answered; the library's own result, field 1, is not examined.
// Field 2 is the performance counter just before the call, stored only on success and if the
// caller wants it.
std::string Announcer::Share(const Announcement& a, LONGLONG* at)
{
    std::string line;
    const std::string command = "share\t" + std::to_string(a.handle) + "\t" + std::to_string(a.width) + "\t" +
                                std::to_string(a.height) + "\t" + std::to_string(a.format) + "\t" +
                                std::to_string(a.usage) + "\t" + ToUtf8(a.description);
    if (!process_.Send(command)) return "the announcer process did not answer";
    std::string error = Expect("shared", &line);
    if (error.empty() && at) *at = _strtoi64(Field(line, 2).c_str(), nullptr, 10);
    return error;
}

std::string Announcer::Destroy(LONGLONG* before)
{
    std::string line;
    if (!process_.Send("destroy")) return "the announcer process did not answer";
    std::string error = Expect("destroyed", &line);
    if (error.empty() && before) *before = _strtoi64(Field(line, 2).c_str(), nullptr, 10);
    return error;
}

// Returns once the flood has started, while it runs on in the other process. The tick count moves
// the first handle by 256 for each millisecond, modulo 0x10000000, so floods started at different
// times begin apart.
std::string Announcer::Flood(DWORD limitMs)
{
    std::string line;
    // Far from the other handles of this run.
    const SharedTextureHandle first = NextHandle() + (static_cast<uint64_t>(GetTickCount()) << 8) % 0x10000000ull;
    if (!process_.Send("flood\t" + std::to_string(first) + "\t" + std::to_string(limitMs)))
        return "the announcer process did not answer";
    return Expect("flooding", &line);
}

// The process joins its flood thread before answering, so once "stopped" arrives no more flood
// partners are made. The outcome in the reply is dropped.
void Announcer::StopFlood()
{
    std::string line;
    if (process_.Send("stop")) Expect("stopped", &line);
}

std::string Announcer::Listen(const char* name)
{
    std::string line;
    if (!process_.Send(std::string("listen\t") + name)) return "the announcer process did not answer";
    std::string error = Expect("listening", &line);
    if (!error.empty()) return error;
    if (Field(line, 1) != "1") return "CreateVantrelPartner gave 0 for a listener in the announcer process";
    return std::string();
}

// Compares whole lines, so handle 12 does not match 123. Each poll rereads the history, so a
// callback that came before this call counts too.
bool Announcer::Heard(bool shared, SharedTextureHandle handle, DWORD ms)
{
    const std::string wanted = std::string("heard\t") + (shared ? "shared\t" : "unshared\t") + std::to_string(handle);
    return WaitUntil(ms, [&] {
        for (const std::string& line : process_.History()) {
            if (line == wanted) return true;
        }
        return false;
    });
}
