// The announcing side of a check: a partner in a process of its own, driven by
// tab-separated commands on the checker's channel (announcer_client.cpp is the
// other side).
//
//   create <name>                    -> created <1|0>          (0: a zero handle)
//   share <handle> <width> <height> <format> <usage> <description>
//                                    -> shared <result> <time before the call>
//   destroy                          -> destroyed <result> <time before> <time after>
//   flood <first handle> <ms>        -> flooding; then, until stop or for at most
//                                       <ms>, partners that announce one texture
//                                       each and are destroyed
//   stop                             -> stopped <partners made>
//   listen <name>                    -> listening <1|0>; then, for each callback of
//                                       that partner, heard <shared|unshared> <handle>
//   exit                             ends the process normally, destroying nothing
//   at <call>                        sent before each call of the main thread into
//                                     the library; "at" alone once it returned
// Times are QueryPerformanceCounter values, comparable across processes.
#include "roles.h"

#include <d3d9.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libraries.h"
#include "line_endpoint.h"
#include "reporting.h"
#include "text.h"

namespace {

VantrelLibrary Library;
PartnerHandle Partner = 0;
PartnerHandle ListeningPartner = 0;
std::atomic<bool> StopFlood{false};
LineEndpoint* Channel = nullptr;
DWORD MainThread = 0;

void Reply(const std::string& line)
{
    Channel->WriteLine(line);
}

// The flood's calls are too many to tell, and never what the check waits on.
void NoteMainThreadCall(const char* call)
{
    if (GetCurrentThreadId() == MainThread) Reply(call ? std::string("at\t") + call : std::string("at"));
}

// A checker of the other bitness asks what reached a partner of this bitness.
int32_t OnShared(void*, const wchar_t*, SharedTextureHandle handle, uint32_t, uint32_t, uint32_t, uint32_t,
                 const wchar_t*)
{
    Reply("heard\tshared\t" + std::to_string(handle));
    return 0;
}

int32_t OnUnshared(void*, const wchar_t*, SharedTextureHandle handle)
{
    Reply("heard\tunshared\t" + std::to_string(handle));
    return 0;
}

uint32_t Number(const std::string& text)
{
    return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
}

void Flood(SharedTextureHandle first, ULONGLONG limitMs, std::atomic<long>* made)
{
    // Bounded by itself too: a library that calls back on the checker's main
    // thread can keep that thread too busy to send the stop.
    const ULONGLONG end = GetTickCount64() + limitMs;
    for (SharedTextureHandle handle = first; !StopFlood && GetTickCount64() < end; ++handle) {
        const PartnerHandle partner = Library.Create(L"vantrel-check-flood", nullptr, nullptr, nullptr);
        if (partner) {
            Library.Share(partner, handle, 64, 64, D3DFMT_A8R8G8B8, 0, L"flood");
            // Long enough for a slow watcher to find the texture still shared.
            Sleep(5);
            Library.Destroy(partner);
            ++*made;
        }
        Sleep(1);
    }
}

}

int RunActor(const std::wstring& folder, LineEndpoint& channel)
{
    Channel = &channel;
    MainThread = GetCurrentThreadId();
    NoteCall = NoteMainThreadCall;
    if (!LoadVantrel(folder, &Library).empty()) return 3;
    std::thread flood;
    std::atomic<long> made{0};
    std::string line;
    while (channel.ReadLine(&line)) {
        const std::vector<std::string> f = SplitFields(line);
        const std::string& command = f[0];
        if (command == "create" && f.size() == 2) {
            Partner = Library.Create(ToWide(f[1]).c_str(), nullptr, nullptr, nullptr);
            Reply(std::string("created\t") + (Partner ? "1" : "0"));
        } else if (command == "share" && f.size() == 7) {
            const SharedTextureHandle handle = _strtoui64(f[1].c_str(), nullptr, 10);
            const LONGLONG before = Now();
            const int32_t result = Library.Share(Partner, handle, Number(f[2]), Number(f[3]), Number(f[4]),
                                                 Number(f[5]), ToWide(f[6]).c_str());
            Reply("shared\t" + std::to_string(result) + "\t" + std::to_string(before));
        } else if (command == "destroy") {
            const LONGLONG before = Now();
            const int32_t result = Library.Destroy(Partner);
            const LONGLONG after = Now();
            Partner = 0;
            Reply("destroyed\t" + std::to_string(result) + "\t" + std::to_string(before) + "\t" +
                  std::to_string(after));
        } else if (command == "flood" && f.size() == 3 && !flood.joinable()) {
            StopFlood = false;
            flood = std::thread(Flood, _strtoui64(f[1].c_str(), nullptr, 10), Number(f[2]), &made);
            Reply("flooding");
        } else if (command == "stop") {
            StopFlood = true;
            if (flood.joinable()) flood.join();
            Reply("stopped\t" + std::to_string(made.load()));
        } else if (command == "listen" && f.size() == 2 && !ListeningPartner) {
            ListeningPartner = Library.Create(ToWide(f[1]).c_str(), nullptr, OnShared, OnUnshared);
            Reply(std::string("listening\t") + (ListeningPartner ? "1" : "0"));
        } else if (command == "exit") {
            break;
        }
    }
    // Ends without DestroyVantrelPartner: a normal end of the process is one of
    // the ends of sharing a library must notice.
    ExitProcess(0);
}
