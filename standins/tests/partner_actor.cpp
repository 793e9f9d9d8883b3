// A partner process driven by the Vantrel tests: it reads tab-separated commands on
// stdin and writes one line for each result and for each callback it hears on stdout.
//
//   create <name> <listen 0|1> [<callback ms>]
//                                   -> created <index>   (-1 when no partner was made); a
//                                   listener's callbacks take <callback ms> after their line
//   share <index> <handle> <width> <height> <format> <usage> <description>
//                                   -> share-result <result>
//   destroy <index>                 -> destroy-result <result> <counter when it returned>
//   hold-lock-and-exit <registry>   takes the registry mutex, half-writes an announcement
//                                   and exits holding it (the mutex is left abandoned)
//   churn <cycles> <handle base>    on a thread of its own, up to <cycles> times: creates a
//                                   partner, announces one texture and destroys it
//                                   -> churned <cycles done> <failed calls>   (when done)
//   stop-churn                      ends the churn early
//   exit                            exits at once, destroying nothing
//
// Heard: shared <index> <announcer> <handle> <width> <height> <format> <usage> <description>
//               <counter when the callback began>
//        unshared <index> <announcer> <handle>
#include <windows.h>

#include <d3d9types.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "line_endpoint.h"
#include "registry_layout.h"
#include "text.h"
#include "vantrel.h"

namespace {

const int MaxActorPartners = 64;
PartnerHandle Partners[MaxActorPartners];
intptr_t PartnerIndices[MaxActorPartners];
DWORD CallbackMs[MaxActorPartners];

// The performance counter is the machine's, so readings of two processes compare.
long long Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// A slow listener, as a receiver that opens each texture may be.
void TakeCallbackTime(void* context)
{
    DWORD ms = CallbackMs[*static_cast<intptr_t*>(context)];
    if (ms != 0) Sleep(ms);
}

// Lines go out from the callbacks' thread and the churn's as well as from main; the
// endpoint keeps each whole.
LineEndpoint Channel;

int32_t OnShared(void* context, const wchar_t* announcer, SharedTextureHandle handle, uint32_t width, uint32_t height,
                 uint32_t format, uint32_t usage, const wchar_t* description)
{
    long long began = Now();
    char numbers[160];
    snprintf(numbers, sizeof(numbers), "\t%llu\t%u\t%u\t%u\t%u\t", static_cast<unsigned long long>(handle), width,
             height, format, usage);
    Channel.WriteLine("shared\t" + std::to_string(*static_cast<intptr_t*>(context)) + "\t" + ToUtf8(announcer) +
                      numbers + ToUtf8(description) + "\t" + std::to_string(began));
    TakeCallbackTime(context);
    return 0;
}

int32_t OnUnshared(void* context, const wchar_t* announcer, SharedTextureHandle handle)
{
    Channel.WriteLine("unshared\t" + std::to_string(*static_cast<intptr_t*>(context)) + "\t" + ToUtf8(announcer) +
                      "\t" + std::to_string(handle));
    TakeCallbackTime(context);
    return 0;
}

struct Churn {
    uint32_t cycles;
    uint64_t handleBase;
    volatile LONG stop;
};
Churn ChurnState;
HANDLE ChurnThread;

// Registry traffic of a busy partner process: every cycle takes the registry three times.
DWORD WINAPI RunChurn(void*)
{
    uint32_t done = 0, failed = 0;
    for (; done < ChurnState.cycles && InterlockedCompareExchange(&ChurnState.stop, 0, 0) == 0; ++done) {
        PartnerHandle partner = CreateVantrelPartner(L"churn", nullptr, 0, 0, nullptr, nullptr);
        if (partner == 0) {
            ++failed;
            continue;
        }
        if (ShareD3DTexture(partner, ChurnState.handleBase + done, 8, 8, D3DFMT_A32B32G32R32F, 1, L"churn") != 0)
            ++failed;
        if (DestroyVantrelPartner(partner) != 0) ++failed;
    }
    Channel.WriteLine("churned\t" + std::to_string(done) + "\t" + std::to_string(failed));
    return 0;
}

int ParseIndex(const std::string& text)
{
    int index = atoi(text.c_str());
    if (index < 0 || index >= MaxActorPartners) return 0;
    return index;
}

// Leaves the registry as a process killed in the middle of an announcement would.
void HoldLockAndExit(const std::string& registryText)
{
    std::wstring registryName = ToWide(registryText);
    wchar_t name[ObjectNameChars];
    FormatRegistryObjectName(name, ObjectNameChars, registryName.c_str(), L".lock");
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name);
    FormatRegistryObjectName(name, ObjectNameChars, registryName.c_str(), L"");
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
    if (mutex == nullptr || mapping == nullptr) {
        Channel.WriteLine("hold-failed");
        ExitProcess(2);
    }
    WaitForSingleObject(mutex, 5000);
    VantrelRegistry* registry = static_cast<VantrelRegistry*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (registry != nullptr) {
        VantrelAnnouncementRecord* record = &registry->announcements[AnnouncementCapacity - 1];
        record->partnerSlot = 0xFFFFFFFFu;
        record->handle = 0xBADull;
        for (wchar_t& c : record->description) c = L'X';
        record->state = RecordLive;
    }
    Channel.WriteLine("holding");
    ExitProcess(3);
}

}  // namespace

int main()
{
    Channel = LineEndpoint::StandardStreams();
    for (int i = 0; i < MaxActorPartners; ++i) PartnerIndices[i] = i;
    std::string line;
    while (Channel.ReadLine(&line)) {
        std::vector<std::string> f = SplitFields(line);
        if (f[0] == "create" && (f.size() == 3 || f.size() == 4)) {
            bool listen = f[2] == "1";
            int index = 0;
            while (index < MaxActorPartners && Partners[index] != 0) ++index;
            PartnerHandle partner = 0;
            if (index < MaxActorPartners) {
                CallbackMs[index] = f.size() == 4 ? static_cast<DWORD>(strtoul(f[3].c_str(), nullptr, 10)) : 0;
                partner = CreateVantrelPartner(ToWide(f[1]).c_str(), &PartnerIndices[index], 0, 0,
                                               listen ? OnShared : nullptr, listen ? OnUnshared : nullptr);
            }
            if (partner != 0) Partners[index] = partner;
            Channel.WriteLine("created\t" + std::to_string(partner != 0 ? index : -1));
        } else if (f[0] == "share" && f.size() == 8) {
            int32_t result =
                ShareD3DTexture(Partners[ParseIndex(f[1])], strtoull(f[2].c_str(), nullptr, 10),
                                static_cast<uint32_t>(strtoul(f[3].c_str(), nullptr, 10)),
                                static_cast<uint32_t>(strtoul(f[4].c_str(), nullptr, 10)),
                                static_cast<uint32_t>(strtoul(f[5].c_str(), nullptr, 10)),
                                static_cast<uint32_t>(strtoul(f[6].c_str(), nullptr, 10)), ToWide(f[7]).c_str());
            Channel.WriteLine("share-result\t" + std::to_string(result));
        } else if (f[0] == "destroy" && f.size() == 2) {
            int index = ParseIndex(f[1]);
            int32_t result = DestroyVantrelPartner(Partners[index]);
            long long returned = Now();
            Partners[index] = 0;
            Channel.WriteLine("destroy-result\t" + std::to_string(result) + "\t" + std::to_string(returned));
        } else if (f[0] == "hold-lock-and-exit" && f.size() == 2) {
            HoldLockAndExit(f[1]);
        } else if (f[0] == "churn" && f.size() == 3 && ChurnThread == nullptr) {
            ChurnState.cycles = static_cast<uint32_t>(strtoul(f[1].c_str(), nullptr, 10));
            ChurnState.handleBase = strtoull(f[2].c_str(), nullptr, 10);
            ChurnThread = CreateThread(nullptr, 0, RunChurn, nullptr, 0, nullptr);
        } else if (f[0] == "stop-churn") {
            InterlockedExchange(&ChurnState.stop, 1);
        } else if (f[0] == "exit") {
            ExitProcess(0);
        } else {
            Channel.WriteLine("unknown-command");
        }
    }
    // Input closed: the test is done with this actor.
    InterlockedExchange(&ChurnState.stop, 1);
    if (ChurnThread != nullptr) WaitForSingleObject(ChurnThread, INFINITE);
    for (int i = 0; i < MaxActorPartners; ++i) {
        if (Partners[i] != 0) DestroyVantrelPartner(Partners[i]);
    }
    return 0;
}
