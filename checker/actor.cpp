// A partner in a process of its own, for the checks: it carries out the commands of
// actor_protocol.h, which a check sends through PartnerProcess, and refuses, by
// name, any line it cannot carry out.
#include "roles.h"

#include <d3d9.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "actor_protocol.h"
#include "libraries.h"
#include "line_endpoint.h"
#include "partner_process.h"
#include "reporting.h"
#include "text.h"

namespace {

VantrelLibrary Library;
PartnerHandle Partner = 0;
PartnerHandle ListeningPartner = 0;
LineEndpoint* Channel = nullptr;
DWORD MainThread = 0;

void Reply(const std::string& line)
{
    Channel->WriteLine(line);
}

// The flood's calls are too many to tell, and never what the check waits on.
void NoteMainThreadCall(const char* call)
{
    if (GetCurrentThreadId() != MainThread) return;
    NoteRunningCall(call);
    Reply(call ? std::string(kAtLine) + "\t" + call : std::string(kAtLine));
}

// Waiting on would only cost the check the same slow call again.
void ReportSlowCall(const char* call, DWORD ms)
{
    Reply(std::string(kSlowLine) + "\t" + call + "\t" + std::to_string(ms));
    TerminateProcess(GetCurrentProcess(), 0);
}

// A checker of the other bitness asks what reached a partner of this bitness.
int32_t OnShared(void*, const wchar_t*, SharedTextureHandle handle, uint32_t, uint32_t, uint32_t, uint32_t,
                 const wchar_t*)
{
    const InCallback in(kSharedCallback);
    Reply(std::string(kHeardLine) + "\t" + kHeardShared + "\t" + std::to_string(handle));
    return 0;
}

int32_t OnUnshared(void*, const wchar_t*, SharedTextureHandle handle)
{
    const InCallback in(kUnsharedCallback);
    Reply(std::string(kHeardLine) + "\t" + kHeardUnshared + "\t" + std::to_string(handle));
    return 0;
}

// The answer to `command`, with `rest` as its fields.
void Answer(ActorCommand command, const std::string& rest = std::string())
{
    Reply(FormOf(command).reply + (rest.empty() ? std::string() : "\t" + rest));
}

uint32_t Number(const std::string& text)
{
    return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
}

class Flooding {
public:
    ~Flooding() { Stop(); }
    bool Running() const { return thread_.joinable(); }
    void Start(SharedTextureHandle first, DWORD limitMs)
    {
        stop_ = false;
        thread_ = std::thread([this, first, limitMs] { Run(first, limitMs); });
    }
    // What came of the flood, for the answer to "stop".
    std::string Stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return std::to_string(made_) + "\t" + (failedCall_ ? failedCall_ : "-") + "\t" + std::to_string(failedResult_) +
               "\t" + std::to_string(failedNumber_);
    }

private:
    // The first call that did not do what it should ends the flood: the check asks
    // at the end what came of it.
    void Run(SharedTextureHandle first, DWORD limitMs)
    {
        ReserveCrashStack();
        // Bounded by itself too: a library that calls back on the checker's main
        // thread can keep that thread too busy to send the stop.
        const ULONGLONG end = GetTickCount64() + limitMs;
        long calls = 0;
        for (SharedTextureHandle handle = first; !stop_ && GetTickCount64() < end; ++handle) {
            // Each partner makes one call of each kind, so the count of partners
            // is the number of the call.
            ++calls;
            const PartnerHandle partner = Library.Create(ToWide(kFloodName).c_str(), nullptr, nullptr, nullptr);
            if (!partner) return Failed(CallName(CallCreatePartner), 0, calls);
            const int32_t shared = Library.Share(partner, handle, 64, 64, D3DFMT_A8R8G8B8, 0, L"flood");
            // Long enough for a slow watcher to find the texture still shared.
            if (shared >= 0) Sleep(5);
            Library.Destroy(partner);
            if (shared < 0) return Failed(CallName(CallShareTexture), shared, calls);
            ++made_;
            Sleep(1);
        }
    }
    void Failed(const char* call, int32_t result, long number)
    {
        failedCall_ = call;
        failedResult_ = result;
        failedNumber_ = number;
    }

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long> made_{0};
    const char* failedCall_ = nullptr;
    int32_t failedResult_ = 0;
    long failedNumber_ = 0;
};

// Carries out one command; false for exit.
bool Carry(ActorCommand command, const std::vector<std::string>& f, Flooding& flooding)
{
    switch (command) {
    case ActorCommand::Create:
        Partner = Library.Create(ToWide(f[0]).c_str(), nullptr, nullptr, nullptr);
        Answer(command, Partner ? "1" : "0");
        return true;
    case ActorCommand::Share: {
        const SharedTextureHandle handle = _strtoui64(f[0].c_str(), nullptr, 10);
        const LONGLONG before = Now();
        const int32_t result = Library.Share(Partner, handle, Number(f[1]), Number(f[2]), Number(f[3]), Number(f[4]),
                                             ToWide(f[5]).c_str());
        Answer(command, std::to_string(result) + "\t" + std::to_string(before));
        return true;
    }
    case ActorCommand::Destroy: {
        const LONGLONG before = Now();
        const int32_t result = Library.Destroy(Partner);
        const LONGLONG after = Now();
        Partner = 0;
        Answer(command, std::to_string(result) + "\t" + std::to_string(before) + "\t" + std::to_string(after));
        return true;
    }
    case ActorCommand::Flood:
        flooding.Start(_strtoui64(f[0].c_str(), nullptr, 10), Number(f[1]));
        Answer(command);
        return true;
    case ActorCommand::Stop:
        Answer(command, flooding.Stop());
        return true;
    case ActorCommand::Listen:
        ListeningPartner = Library.Create(ToWide(f[0]).c_str(), nullptr, OnShared, OnUnshared);
        Answer(command, ListeningPartner ? "1" : "0");
        return true;
    case ActorCommand::Exit:
        return false;
    }
    return true;
}

// What keeps a well-formed command from being carried out here and now; empty if nothing.
std::string Unfit(ActorCommand command, const Flooding& flooding)
{
    if (command == ActorCommand::Flood && flooding.Running()) return "a second \"flood\" while one runs";
    if (command == ActorCommand::Listen && ListeningPartner) return "a second \"listen\": the process listens already";
    if ((command == ActorCommand::Share || command == ActorCommand::Destroy) && !Partner)
        return "\"" + std::string(FormOf(command).word) + "\" before \"create\" made a partner";
    return std::string();
}

}

int RunActor(const std::wstring& folder, LineEndpoint& channel)
{
    Channel = &channel;
    MainThread = GetCurrentThreadId();
    ReportCrashes(channel);
    NoteCall = NoteMainThreadCall;
    NoteSlowCall = ReportSlowCall;
    if (!LoadVantrel(folder, &Library).empty()) return 3;
    Flooding flooding;
    std::string line;
    while (channel.ReadLine(&line)) {
        ActorCommand command = ActorCommand::Exit;
        std::vector<std::string> fields;
        std::string wrong = ParseCommand(line, &command, &fields);
        if (wrong.empty()) wrong = Unfit(command, flooding);
        if (!wrong.empty()) {
            Reply(std::string(kRefusedLine) + "\t" + wrong);
            continue;
        }
        if (!Carry(command, fields, flooding)) break;
    }
    // Ends without DestroyVantrelPartner: a normal end of the process is one of
    // the ends of sharing a library must notice.
    ExitProcess(0);
}
