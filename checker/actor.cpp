// A partner in a process of its own, for the checks: it carries out the commands of
// actor_protocol.h, which a check sends through PartnerProcess, and refuses, by
// name, any line it cannot carry out.
#include "actor.h"

#include <d3d9.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "actor_protocol.h"
#include "call_lines.h"
#include "checker_channel.h"
#include "crash_report.h"
#include "libraries.h"
#include "partner_process.h"
#include "program_loop.h"
#include "program_names.h"
#include "reporting.h"
#include "text.h"

namespace {

VantrelLibrary Library;
PartnerHandle Partner = 0;
PartnerHandle ListeningPartner = 0;
DWORD MainThreadId = 0;

void Reply(const std::string& line)
{
    CheckerChannel().WriteLine(line);
}

// The flood's calls are too many to tell, and never what the check waits on.
bool QuietCalls();

void NoteMainThreadCall(const char* call)
{
    if (GetCurrentThreadId() != MainThreadId || QuietCalls()) return;
    NoteRunningCall(call);
    TellRunningCall(call);
}

// Waiting on would only cost the check the same slow call again.
void ReportSlowCall(const char* call, DWORD ms)
{
    Reply(std::string(SlowLine) + "\t" + call + "\t" + std::to_string(ms));
    TerminateProcess(GetCurrentProcess(), 0);
}

// A checker of the other bitness asks what reached a partner of this bitness.
int32_t OnShared(void*, const wchar_t*, SharedTextureHandle handle, uint32_t, uint32_t, uint32_t, uint32_t,
                 const wchar_t*)
{
    const InCallback in(SharedCallback);
    Reply(std::string(HeardLinePrefix) + "\t" + HeardShared + "\t" + std::to_string(handle) + "\t" +
          std::to_string(Now()));
    return 0;
}

int32_t OnUnshared(void*, const wchar_t*, SharedTextureHandle handle)
{
    const InCallback in(UnsharedCallback);
    Reply(std::string(HeardLinePrefix) + "\t" + HeardUnshared + "\t" + std::to_string(handle) + "\t" +
          std::to_string(Now()));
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

// Partners made one after another by the main thread, one a frame as a sender
// makes its own: each announces one texture and is destroyed the frame after,
// long enough for a slow watcher to find the texture still shared. The first call
// that does not do what it should ends the flood; "stop" asks what came of it.
class Flooding {
public:
    bool Running() const { return running_; }
    void Start(SharedTextureHandle first, DWORD limitMs)
    {
        running_ = true;
        next_ = first;
        // Bounded by itself too, should the stop never come.
        end_ = GetTickCount64() + limitMs;
        made_ = 0;
        failedCall_ = nullptr;
    }
    // One frame's share of the flood.
    void Frame()
    {
        if (!running_ || failedCall_) return;
        Quiet = true;
        EndPartner();
        if (GetTickCount64() < end_) Next();
        Quiet = false;
    }
    // What came of the flood, for the answer to "stop".
    std::string Stop()
    {
        Quiet = true;
        EndPartner();
        Quiet = false;
        running_ = false;
        return std::to_string(made_) + "\t" + (failedCall_ ? failedCall_ : "-") + "\t" + std::to_string(failedResult_) +
               "\t" + std::to_string(failedNumber_);
    }
    // The flood's calls are too many to tell, and never what the check waits on.
    static bool Quiet;

private:
    void Next()
    {
        // Each partner makes one call of each kind, so the count of partners is
        // the number of the call.
        ++calls_;
        partner_ = Library.Create(OwnProgramNames.senderPartnerName, nullptr, nullptr, nullptr);
        if (!partner_) return Failed(CallName(CallCreatePartner), 0);
        const int32_t shared = Library.Share(partner_, next_++, 64, 64, D3DFMT_A8R8G8B8, 0, L"flood");
        if (shared < 0) {
            EndPartner();
            return Failed(CallName(CallShareTexture), shared);
        }
        ++made_;
    }
    void EndPartner()
    {
        if (partner_) Library.Destroy(partner_);
        partner_ = 0;
    }
    void Failed(const char* call, int32_t result)
    {
        failedCall_ = call;
        failedResult_ = result;
        failedNumber_ = calls_;
    }

    bool running_ = false;
    PartnerHandle partner_ = 0;
    SharedTextureHandle next_ = 0;
    ULONGLONG end_ = 0;
    long calls_ = 0;
    long made_ = 0;
    const char* failedCall_ = nullptr;
    int32_t failedResult_ = 0;
    long failedNumber_ = 0;
};
bool Flooding::Quiet = false;

bool QuietCalls()
{
    return Flooding::Quiet;
}

// Carries out one command; false for exit.
bool Carry(ActorCommand command, const std::vector<std::string>& f, Flooding& flooding)
{
    switch (command) {
    case ActorCommand::Create:
        // As the sender makes its own: no context, no callbacks.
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
        // As the receiver makes its own: no context, and both callbacks, which find
        // the channel through a global.
        ListeningPartner = Library.Create(ToWide(f[0]).c_str(), nullptr, OnShared, OnUnshared);
        Answer(command, ListeningPartner ? "1" : "0");
        return true;
    case ActorCommand::Leave: {
        const int32_t result = Library.Destroy(ListeningPartner);
        ListeningPartner = 0;
        Answer(command, std::to_string(result));
        return true;
    }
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
    if (command == ActorCommand::Leave && !ListeningPartner) return "\"leave\" before \"listen\" made a partner";
    if ((command == ActorCommand::Share || command == ActorCommand::Destroy) && !Partner)
        return "\"" + std::string(FormOf(command).word) + "\" before \"create\" made a partner";
    return std::string();
}

}

int RunActor(const std::wstring& folder)
{
    MainThreadId = GetCurrentThreadId();
    ReportCrashes();
    NoteCall = NoteMainThreadCall;
    NoteSlowCall = ReportSlowCall;
    NoteSlowishCall = TellCallTime;
    if (!LoadVantrel(folder, &Library).empty()) return 3;
    Flooding flooding;
    // Commands come in on a thread of their own and are carried out by the main
    // thread between its frames, as a program's own calls are.
    std::thread commands([&] {
        std::string line;
        bool more = true;
        while (more && CheckerChannel().ReadLine(&line)) {
            ActorCommand command = ActorCommand::Exit;
            std::vector<std::string> fields;
            std::string wrong = ParseCommand(line, &command, &fields);
            OnMainThread([&] {
                if (wrong.empty()) wrong = Unfit(command, flooding);
                if (!wrong.empty())
                    Reply(std::string(RefusedLine) + "\t" + wrong);
                else
                    more = Carry(command, fields, flooding);
            });
        }
        QuitProgramLoop();
    });
    commands.detach();
    RunProgramLoop([&] { flooding.Frame(); });
    // Ends without DestroyVantrelPartner: a normal end of the process is one of
    // the ends of sharing a library must notice.
    ExitProcess(0);
}
