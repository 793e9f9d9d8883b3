// A partner process driven by the Vantrel tests: it carries out the commands of
// actor_commands.h, read on stdin, and writes one line for each result and for each
// callback its partners hear on stdout.
#include <windows.h>

#include <d3d9types.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "actor_commands.h"
#include "line_endpoint.h"
#include "registry_layout.h"
#include "text.h"
#include "vantrel.h"

namespace {

using partner_test::ActorCommand;
using partner_test::ActorCommands;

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
    Channel.WriteLine(std::string(partner_test::HeardSharedLine) + "\t" +
                      std::to_string(*static_cast<intptr_t*>(context)) + "\t" + ToUtf8(announcer) + numbers +
                      ToUtf8(description) + "\t" + std::to_string(began));
    TakeCallbackTime(context);
    return 0;
}

int32_t OnUnshared(void* context, const wchar_t* announcer, SharedTextureHandle handle)
{
    Channel.WriteLine(std::string(partner_test::HeardUnsharedLine) + "\t" +
                      std::to_string(*static_cast<intptr_t*>(context)) + "\t" + ToUtf8(announcer) + "\t" +
                      std::to_string(handle));
    TakeCallbackTime(context);
    return 0;
}

struct Churn {
    uint32_t cycles;
    SharedTextureHandle handleBase;
    volatile LONG stop;
};
Churn ChurnState;
HANDLE ChurnThread;

// The answer to `command`, with `rest` as its fields.
void Answer(ActorCommand command, const std::string& rest)
{
    Channel.WriteLine(std::string(ActorCommands.FormOf(command).reply) + "\t" + rest);
}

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
    Answer(ActorCommand::Churn, std::to_string(done) + "\t" + std::to_string(failed));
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
        Channel.WriteLine(partner_test::HoldFailedReply);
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
    Channel.WriteLine(ActorCommands.FormOf(ActorCommand::HoldLockAndExit).reply);
    ExitProcess(3);
}

uint32_t Number(const std::string& text)
{
    return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
}

void CreatePartner(const std::vector<std::string>& f)
{
    bool listen = f[1] == "1";
    int index = 0;
    while (index < MaxActorPartners && Partners[index] != 0) ++index;
    PartnerHandle partner = 0;
    if (index < MaxActorPartners) {
        CallbackMs[index] = f.size() == 3 ? Number(f[2]) : 0;
        partner = CreateVantrelPartner(ToWide(f[0]).c_str(), &PartnerIndices[index], 0, 0, listen ? OnShared : nullptr,
                                       listen ? OnUnshared : nullptr);
    }
    if (partner != 0) Partners[index] = partner;
    Answer(ActorCommand::Create, std::to_string(partner != 0 ? index : -1));
}

// Carries out one well-formed command: empty, or what keeps it from being carried out now.
std::string Carry(ActorCommand command, const std::vector<std::string>& f)
{
    switch (command) {
    case ActorCommand::Create:
        CreatePartner(f);
        return std::string();
    case ActorCommand::Share: {
        int32_t result = ShareD3DTexture(Partners[ParseIndex(f[0])], strtoull(f[1].c_str(), nullptr, 10), Number(f[2]),
                                         Number(f[3]), Number(f[4]), Number(f[5]), ToWide(f[6]).c_str());
        Answer(command, std::to_string(result));
        return std::string();
    }
    case ActorCommand::Destroy: {
        int index = ParseIndex(f[0]);
        int32_t result = DestroyVantrelPartner(Partners[index]);
        long long returned = Now();
        Partners[index] = 0;
        Answer(command, std::to_string(result) + "\t" + std::to_string(returned));
        return std::string();
    }
    case ActorCommand::HoldLockAndExit:
        HoldLockAndExit(f[0]);
        return std::string();
    case ActorCommand::Churn:
        if (ChurnThread != nullptr) return "a second \"churn\" while one runs";
        ChurnState.cycles = Number(f[0]);
        ChurnState.handleBase = strtoull(f[1].c_str(), nullptr, 10);
        ChurnThread = CreateThread(nullptr, 0, RunChurn, nullptr, 0, nullptr);
        return std::string();
    case ActorCommand::StopChurn:
        InterlockedExchange(&ChurnState.stop, 1);
        return std::string();
    case ActorCommand::Exit:
        ExitProcess(0);
    }
    return std::string();
}

}  // namespace

int main()
{
    Channel = LineEndpoint::StandardStreams();
    for (int i = 0; i < MaxActorPartners; ++i) PartnerIndices[i] = i;
    std::string line;
    while (Channel.ReadLine(&line)) {
        ActorCommand command = ActorCommand::Exit;
        std::vector<std::string> fields;
        std::string fault = ActorCommands.Parse(line, &command, &fields);
        if (fault.empty()) fault = Carry(command, fields);
        if (fault.empty()) continue;
        // The test reads the reply; the reason goes to its log.
        fprintf(stderr, "vantrel-partner-actor: %s\n", fault.c_str());
        Channel.WriteLine(partner_test::UnknownCommandReply);
    }
    // Input closed: the test is done with this actor.
    InterlockedExchange(&ChurnState.stop, 1);
    if (ChurnThread != nullptr) WaitForSingleObject(ChurnThread, INFINITE);
    for (int i = 0; i < MaxActorPartners; ++i) {
        if (Partners[i] != 0) DestroyVantrelPartner(Partners[i]);
    }
    return 0;
}
