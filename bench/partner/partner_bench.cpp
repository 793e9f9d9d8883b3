// Measures the partner library across two processes: the time from ShareD3DTexture
// in an announcing child process to TextureSharedCallback here, one announcement
// at a time, and the CPU this process spends while its watcher waits with nothing
// happening. Beside each announcement it measures the platform's floor: the child
// sets a named event and a thread here that waits on it wakes.
//
//   partner-bench.exe             runs the benchmark and prints the figures
//   partner-bench.exe --announcer the child it starts (not for direct use)
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <vector>

#include "registry_layout.h"
#include "vantrel.h"

namespace {

// The announcement table holds 256, so the child withdraws its textures by
// destroying its partner after each round.
const uint32_t kRounds = 6;
const uint32_t kPerRound = 200;
const uint32_t kTotal = kRounds * kPerRound;
const DWORD kIdleMs = 5000;
const DWORD kStepTimeoutMs = 10000;

// The child's counter reading before it sets the floor event, and what it measured
// of its own steps: an acquire of an uncontended named mutex (the registry takes
// one), and the whole ShareD3DTexture call.
struct FloorStamp {
    volatile int64_t sent;
    double mutexMs[kTotal];
    double shareCallMs[kTotal];
};

struct Listener {
    HANDLE ack;
    HANDLE floor;
    HANDLE floorStop;
    FloorStamp* stamp;
    std::vector<double> floorMs;
    LARGE_INTEGER frequency;
    std::vector<double> latencyMs;
    HANDLE ready;  // the idle texture arrived: every round is done
    volatile LONG unshared;
};

int32_t OnShared(void* context, const wchar_t*, SharedTextureHandle handle, uint32_t width, uint32_t height, uint32_t,
                 uint32_t, const wchar_t*)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    Listener* listener = static_cast<Listener*>(context);
    // The child's counter reading before the call travels in width (low) and height (high).
    int64_t sent = static_cast<int64_t>((static_cast<uint64_t>(height) << 32) | width);
    if (handle == kTotal + 1) {
        SetEvent(listener->ready);
        return 0;
    }
    if (handle >= 1 && handle <= kTotal) {
        listener->latencyMs[handle - 1] =
            1000.0 * static_cast<double>(now.QuadPart - sent) / static_cast<double>(listener->frequency.QuadPart);
    }
    SetEvent(listener->ack);
    return 0;
}

int32_t OnUnshared(void* context, const wchar_t*, SharedTextureHandle)
{
    Listener* listener = static_cast<Listener*>(context);
    if (static_cast<uint32_t>(InterlockedIncrement(&listener->unshared)) % kPerRound == 0) SetEvent(listener->ack);
    return 0;
}

void EventNames(DWORD parentId, wchar_t* ack, wchar_t* quit, wchar_t* floor, wchar_t* stamp)
{
    swprintf(ack, 64, L"Local\\vantrel-bench.%lu.ack", parentId);
    swprintf(quit, 64, L"Local\\vantrel-bench.%lu.quit", parentId);
    swprintf(floor, 64, L"Local\\vantrel-bench.%lu.floor", parentId);
    swprintf(stamp, 64, L"Local\\vantrel-bench.%lu.stamp", parentId);
}

// Wakes on the floor event as a watcher wakes on its wake event.
DWORD WINAPI RunFloorWaiter(void* parameter)
{
    Listener* listener = static_cast<Listener*>(parameter);
    HANDLE handles[2] = {listener->floor, listener->floorStop};
    for (uint32_t i = 0; i < kTotal; ++i) {
        if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) return 0;
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        listener->floorMs[i] = 1000.0 * static_cast<double>(now.QuadPart - listener->stamp->sent) /
                               static_cast<double>(listener->frequency.QuadPart);
        SetEvent(listener->ack);
    }
    return 0;
}

double Percentile(std::vector<double> values, uint32_t percent)
{
    std::sort(values.begin(), values.end());
    return values[values.size() * percent / 100];
}

uint64_t FileTimeValue(FILETIME time)
{
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

double ProcessCpuMs()
{
    FILETIME creation, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &creation, &ended, &kernel, &user);
    return static_cast<double>(FileTimeValue(kernel) + FileTimeValue(user)) / 10000.0;
}

int RunAnnouncer(DWORD parentId)
{
    wchar_t ackName[64], quitName[64], floorName[64], stampName[64];
    EventNames(parentId, ackName, quitName, floorName, stampName);
    HANDLE ack = OpenEventW(SYNCHRONIZE, FALSE, ackName);
    HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, quitName);
    HANDLE floor = OpenEventW(EVENT_MODIFY_STATE, FALSE, floorName);
    HANDLE stampMapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, stampName);
    if (ack == nullptr || quit == nullptr || floor == nullptr || stampMapping == nullptr) return 2;
    FloorStamp* floorStamp = static_cast<FloorStamp*>(MapViewOfFile(stampMapping, FILE_MAP_WRITE, 0, 0, 0));
    if (floorStamp == nullptr) return 2;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    if (mutex == nullptr) return 2;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const double msPerTick = 1000.0 / static_cast<double>(frequency.QuadPart);
    for (uint32_t round = 0; round < kRounds; ++round) {
        PartnerHandle partner = CreateVantrelPartner(L"bench announcer", nullptr, 0, 0, nullptr, nullptr);
        if (partner == 0) return 3;
        for (uint32_t i = 0; i < kPerRound; ++i) {
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            floorStamp->sent = now.QuadPart;
            SetEvent(floor);
            if (WaitForSingleObject(ack, kStepTimeoutMs) != WAIT_OBJECT_0) return 7;
            uint32_t step = round * kPerRound + i;
            LARGE_INTEGER locked;
            QueryPerformanceCounter(&now);
            WaitForSingleObject(mutex, INFINITE);
            QueryPerformanceCounter(&locked);
            ReleaseMutex(mutex);
            floorStamp->mutexMs[step] = static_cast<double>(locked.QuadPart - now.QuadPart) * msPerTick;
            QueryPerformanceCounter(&now);
            uint64_t stamp = static_cast<uint64_t>(now.QuadPart);
            if (ShareD3DTexture(partner, step + 1, static_cast<uint32_t>(stamp), static_cast<uint32_t>(stamp >> 32),
                                116, 1, L"bench") != 0)
                return 4;
            LARGE_INTEGER returned;
            QueryPerformanceCounter(&returned);
            floorStamp->shareCallMs[step] = static_cast<double>(returned.QuadPart - now.QuadPart) * msPerTick;
            if (WaitForSingleObject(ack, kStepTimeoutMs) != WAIT_OBJECT_0) return 5;
        }
        DestroyVantrelPartner(partner);
        if (WaitForSingleObject(ack, kStepTimeoutMs) != WAIT_OBJECT_0) return 6;
    }
    // One texture stays announced through the idle phase, so the listener's watcher
    // waits on this process as well as on its wake event.
    PartnerHandle idle = CreateVantrelPartner(L"bench announcer", nullptr, 0, 0, nullptr, nullptr);
    if (idle == 0) return 3;
    ShareD3DTexture(idle, kTotal + 1, 0, 0, 116, 1, L"idle");
    WaitForSingleObject(quit, kIdleMs * 4);
    DestroyVantrelPartner(idle);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "--announcer") == 0) return RunAnnouncer(strtoul(argv[2], nullptr, 10));

    // A registry of the benchmark's own, through the library's test hook.
    wchar_t registry[64];
    swprintf(registry, 64, L"vantrel-bench.%lu", GetCurrentProcessId());
    SetEnvironmentVariableW(VANTREL_REGISTRY_NAME_VARIABLE, registry);

    wchar_t ackName[64], quitName[64], floorName[64], stampName[64];
    EventNames(GetCurrentProcessId(), ackName, quitName, floorName, stampName);
    Listener listener = {};
    listener.ack = CreateEventW(nullptr, FALSE, FALSE, ackName);
    listener.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    listener.floor = CreateEventW(nullptr, FALSE, FALSE, floorName);
    listener.floorStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, quitName);
    HANDLE stampMapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(FloorStamp), stampName);
    if (listener.ack == nullptr || listener.ready == nullptr || listener.floor == nullptr ||
        listener.floorStop == nullptr || quit == nullptr || stampMapping == nullptr)
        return 1;
    listener.stamp = static_cast<FloorStamp*>(MapViewOfFile(stampMapping, FILE_MAP_WRITE, 0, 0, 0));
    if (listener.stamp == nullptr) return 1;
    QueryPerformanceFrequency(&listener.frequency);
    listener.latencyMs.assign(kTotal, -1.0);
    listener.floorMs.assign(kTotal, -1.0);
    HANDLE floorWaiter = CreateThread(nullptr, 0, RunFloorWaiter, &listener, 0, nullptr);
    if (floorWaiter == nullptr) return 1;

    PartnerHandle partner = CreateVantrelPartner(L"bench listener", &listener, 0, 0, OnShared, OnUnshared);
    if (partner == 0) {
        fprintf(stderr, "no partner\n");
        return 1;
    }

    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    wchar_t commandLine[MAX_PATH + 64];
    swprintf(commandLine, MAX_PATH + 64, L"\"%ls\" --announcer %lu", path, GetCurrentProcessId());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child = {};
    if (!CreateProcessW(path, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
        fprintf(stderr, "the announcer did not start\n");
        return 1;
    }
    CloseHandle(child.hThread);

    // The announcer waits for an acknowledgement of each callback and of each round's
    // unshares; its idle texture follows the last round.
    HANDLE ends[2] = {listener.ready, child.hProcess};
    WaitForMultipleObjects(2, ends, FALSE, kStepTimeoutMs * 6);
    Sleep(200);

    double before = ProcessCpuMs();
    Sleep(kIdleMs);
    double idleCpuMs = ProcessCpuMs() - before;

    SetEvent(quit);
    WaitForSingleObject(child.hProcess, kStepTimeoutMs);
    DWORD childExit = 1;
    GetExitCodeProcess(child.hProcess, &childExit);
    CloseHandle(child.hProcess);
    DestroyVantrelPartner(partner);
    SetEvent(listener.floorStop);
    WaitForSingleObject(floorWaiter, kStepTimeoutMs);
    CloseHandle(floorWaiter);

    std::vector<double> floor;
    for (double latency : listener.floorMs) {
        if (latency >= 0) floor.push_back(latency);
    }
    std::vector<double> measured;
    for (double latency : listener.latencyMs) {
        if (latency >= 0) measured.push_back(latency);
    }
    if (childExit != 0 || measured.size() != kTotal || floor.size() != kTotal) {
        fprintf(stderr, "announcer ended with %lu after %zu of %u announcements\n", childExit, measured.size(), kTotal);
        return 1;
    }
    double floor50 = Percentile(floor, 50), floor99 = Percentile(floor, 99);
    double latency50 = Percentile(measured, 50), latency99 = Percentile(measured, 99);
    printf("Floor: SetEvent in one process to a waiting thread in another, %u wakes, each beside an announcement:\n",
           kTotal);
    printf("  p50 %.3f ms   p99 %.3f ms   max %.3f ms\n", floor50, floor99,
           *std::max_element(floor.begin(), floor.end()));
    printf("ShareD3DTexture in one process to TextureSharedCallback in another, %u announcements:\n", kTotal);
    printf("  p50 %.3f ms   p99 %.3f ms   max %.3f ms\n", latency50, latency99,
           *std::max_element(measured.begin(), measured.end()));
    printf("Announcement over floor: p50 %.2fx   p99 %.2fx\n", latency50 / floor50, latency99 / floor99);
    std::vector<double> mutexMs(listener.stamp->mutexMs, listener.stamp->mutexMs + kTotal);
    std::vector<double> shareCallMs(listener.stamp->shareCallMs, listener.stamp->shareCallMs + kTotal);
    printf("In the announcing process: acquiring an uncontended mutex p50 %.3f ms; the ShareD3DTexture call p50 %.3f "
           "ms\n",
           Percentile(mutexMs, 50), Percentile(shareCallMs, 50));
    printf("CPU of the listening process over %.1f s idle (watcher waiting, main thread asleep): %.1f ms\n",
           kIdleMs / 1000.0, idleCpuMs);
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr)
        printf("  (Wine counts process times in 10 ms ticks)\n");
    return 0;
}
