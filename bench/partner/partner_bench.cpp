// Measures the partner library across two processes: the time from ShareD3DTexture
// in an announcing child process to TextureSharedCallback here, one announcement
// at a time, and the CPU this process spends while its watcher waits with nothing
// happening. Beside each announcement it measures the platform's floor: the child
// sets a named event and a thread here that waits on it wakes.
//
// Then the same under load: 10 to 70 child processes churn (create a partner, announce,
// destroy, over and over), and it measures how long a partner that joins takes to
// hear a texture announced before it, and how long after a kill of an announcing
// child the unshare arrives. Last, 200 child processes contend for the registry's 64
// partner slots (each retries when refused, and leaves a while after it got in), and
// it measures the time from ShareD3DTexture to the callback meanwhile, each texture
// to be heard exactly once. Then a listener whose callbacks take 20 ms joins 20
// churning sharers: how many of its share callbacks came after the announcer's
// destroy had returned (ghosts), and how long a share took to reach it.
//
//   partner-bench.exe             runs the benchmark and prints the figures
//   partner-bench.exe --announcer the child it starts (not for direct use)
//   partner-bench.exe --churn <quit event> / --hold <ready event> / --contend <quit event>   load children
//   partner-bench.exe --stamped <parent id> <index>   a sharer beside the slow listener
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <d3d9types.h>

#include "child_process.h"
#include "registry_layout.h"
#include "vantrel.h"

namespace {

// A process may hold 128 announcements, so the child withdraws its textures by
// destroying its partner after each round.
const uint32_t Rounds = 10;
const uint32_t PerRound = 120;
const uint32_t Total = Rounds * PerRound;
const DWORD IdleMs = 5000;
const DWORD StepTimeoutMs = 10000;

// The child's counter reading before it sets the floor event, and what it measured
// of its own steps: an acquire of an uncontended named mutex (the registry takes
// one), and the whole ShareD3DTexture call.
struct FloorStamp {
    volatile int64_t sent;
    double mutexMs[Total];
    double shareCallMs[Total];
};

struct TimedListener {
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
    TimedListener* listener = static_cast<TimedListener*>(context);
    // The child's counter reading before the call travels in width (low) and height (high).
    int64_t sent = static_cast<int64_t>((static_cast<uint64_t>(height) << 32) | width);
    if (handle == Total + 1) {
        SetEvent(listener->ready);
        return 0;
    }
    if (handle >= 1 && handle <= Total) {
        listener->latencyMs[handle - 1] =
            1000.0 * static_cast<double>(now.QuadPart - sent) / static_cast<double>(listener->frequency.QuadPart);
    }
    SetEvent(listener->ack);
    return 0;
}

int32_t OnUnshared(void* context, const wchar_t*, SharedTextureHandle)
{
    TimedListener* listener = static_cast<TimedListener*>(context);
    if (static_cast<uint32_t>(InterlockedIncrement(&listener->unshared)) % PerRound == 0) SetEvent(listener->ack);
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
    TimedListener* listener = static_cast<TimedListener*>(parameter);
    HANDLE handles[2] = {listener->floor, listener->floorStop};
    for (uint32_t i = 0; i < Total; ++i) {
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

// The benchmark's one way of giving a spread of times: "p50 … ms   p99 … ms   max … ms"
// to `decimals` places, or "median … ms   max … ms" for the few-sample levels.
std::string Spread(std::vector<double> values, int decimals)
{
    std::sort(values.begin(), values.end());
    char text[128];
    snprintf(text, sizeof(text), "p50 %.*f ms   p99 %.*f ms   max %.*f ms", decimals, Percentile(values, 50), decimals,
             Percentile(values, 99), decimals, values.back());
    return text;
}

std::string MedianAndMax(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    char text[96];
    snprintf(text, sizeof(text), "median %.1f ms   max %.1f ms", values[values.size() / 2], values.back());
    return text;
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
    for (uint32_t round = 0; round < Rounds; ++round) {
        PartnerHandle partner = CreateVantrelPartner(L"bench announcer", nullptr, 0, 0, nullptr, nullptr);
        if (partner == 0) return 3;
        for (uint32_t i = 0; i < PerRound; ++i) {
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            floorStamp->sent = now.QuadPart;
            SetEvent(floor);
            if (WaitForSingleObject(ack, StepTimeoutMs) != WAIT_OBJECT_0) return 7;
            uint32_t step = round * PerRound + i;
            LARGE_INTEGER locked;
            QueryPerformanceCounter(&now);
            WaitForSingleObject(mutex, INFINITE);
            QueryPerformanceCounter(&locked);
            ReleaseMutex(mutex);
            floorStamp->mutexMs[step] = static_cast<double>(locked.QuadPart - now.QuadPart) * msPerTick;
            QueryPerformanceCounter(&now);
            uint64_t stamp = static_cast<uint64_t>(now.QuadPart);
            if (ShareD3DTexture(partner, step + 1, static_cast<uint32_t>(stamp), static_cast<uint32_t>(stamp >> 32),
                                D3DFMT_A32B32G32R32F, 1, L"bench") != 0)
                return 4;
            LARGE_INTEGER returned;
            QueryPerformanceCounter(&returned);
            floorStamp->shareCallMs[step] = static_cast<double>(returned.QuadPart - now.QuadPart) * msPerTick;
            if (WaitForSingleObject(ack, StepTimeoutMs) != WAIT_OBJECT_0) return 5;
        }
        DestroyVantrelPartner(partner);
        if (WaitForSingleObject(ack, StepTimeoutMs) != WAIT_OBJECT_0) return 6;
    }
    // One texture stays announced through the idle phase, so the listener's watcher
    // waits on this process as well as on its wake event.
    PartnerHandle idle = CreateVantrelPartner(L"bench announcer", nullptr, 0, 0, nullptr, nullptr);
    if (idle == 0) return 3;
    ShareD3DTexture(idle, Total + 1, 0, 0, D3DFMT_A32B32G32R32F, 1, L"idle");
    WaitForSingleObject(quit, IdleMs * 4);
    DestroyVantrelPartner(idle);
    return 0;
}

// ---- Under load ----

const uint32_t LoadLevels[] = {10, 20, 40, 70};
const uint32_t JoinsPerLevel = 10;
const uint32_t KillsPerLevel = 5;
const uint32_t MaxChurnCycles = 200000;
const uint64_t StableHandle = 0x5AB1E;
const uint64_t HeldHandle = 0x4E1D;

double MsSince(const LARGE_INTEGER& start, const LARGE_INTEGER& frequency)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Create, announce, destroy until the quit event is set: three registry writes a cycle.
int RunChurner(const wchar_t* quitName)
{
    HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, quitName);
    if (quit == nullptr) return 2;
    uint64_t handle = (static_cast<uint64_t>(GetCurrentProcessId()) << 32) + 1;
    for (uint32_t i = 0; i < MaxChurnCycles && WaitForSingleObject(quit, 0) == WAIT_TIMEOUT; ++i) {
        PartnerHandle partner = CreateVantrelPartner(L"bench churn", nullptr, 0, 0, nullptr, nullptr);
        if (partner == 0) continue;
        ShareD3DTexture(partner, handle++, 8, 8, D3DFMT_A32B32G32R32F, 1, L"churn");
        DestroyVantrelPartner(partner);
    }
    return 0;
}

// Announces one texture, says so, and waits to be killed.
int RunHolder(const wchar_t* readyName)
{
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, readyName);
    if (ready == nullptr) return 2;
    PartnerHandle partner = CreateVantrelPartner(L"bench held", nullptr, 0, 0, nullptr, nullptr);
    if (partner == 0) return 3;
    if (ShareD3DTexture(partner, HeldHandle, 8, 8, D3DFMT_A32B32G32R32F, 1, L"held") != 0) return 4;
    SetEvent(ready);
    Sleep(INFINITE);
    return 0;
}

// This program again in one of its child modes; null when it did not start.
std::unique_ptr<ChildProcess> StartChild(const std::wstring& arguments)
{
    std::unique_ptr<ChildProcess> child(new ChildProcess);
    if (!child->Start(ProgramStart(ThisExecutable(), arguments, L""))) return nullptr;
    return child;
}

struct LoadListener {
    HANDLE heard;  // auto-reset: the handle waited for arrived
    volatile uint64_t awaited;
};

int32_t OnLoadShared(void* context, const wchar_t*, SharedTextureHandle handle, uint32_t, uint32_t, uint32_t, uint32_t,
                     const wchar_t*)
{
    LoadListener* listener = static_cast<LoadListener*>(context);
    if (handle == listener->awaited) SetEvent(listener->heard);
    return 0;
}

int32_t OnLoadUnshared(void* context, const wchar_t*, SharedTextureHandle handle)
{
    LoadListener* listener = static_cast<LoadListener*>(context);
    if (handle == listener->awaited) SetEvent(listener->heard);
    return 0;
}

void PrintFigures(const char* what, std::vector<double> values, uint32_t attempts)
{
    if (values.empty()) {
        printf("  %-44s none of %u arrived within %lu ms\n", what, attempts, StepTimeoutMs);
        return;
    }
    printf("  %-44s %s   (%zu of %u)\n", what, MedianAndMax(values).c_str(), values.size(), attempts);
}

// The figures of one load level; false when the children could not be started.
bool MeasureUnderLoad(uint32_t churners, const LARGE_INTEGER& frequency)
{
    wchar_t quitName[64], readyName[64];
    swprintf(quitName, 64, L"Local\\vantrel-bench.%lu.churn-quit", GetCurrentProcessId());
    swprintf(readyName, 64, L"Local\\vantrel-bench.%lu.held", GetCurrentProcessId());
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, quitName);
    HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, readyName);
    if (quit == nullptr || ready == nullptr) return false;
    PartnerHandle stable = CreateVantrelPartner(L"bench stable", nullptr, 0, 0, nullptr, nullptr);
    if (stable == 0 || ShareD3DTexture(stable, StableHandle, 8, 8, D3DFMT_A32B32G32R32F, 1, L"stable") != 0)
        return false;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (uint32_t i = 0; i < churners; ++i) {
        std::unique_ptr<ChildProcess> child = StartChild(std::wstring(L"--churn ") + quitName);
        if (child) children.push_back(std::move(child));
    }
    Sleep(1000);  // the traffic gets going

    LoadListener joining = {CreateEventW(nullptr, FALSE, FALSE, nullptr), StableHandle};
    std::vector<double> joinMs;
    for (uint32_t i = 0; i < JoinsPerLevel; ++i) {
        LARGE_INTEGER start;
        QueryPerformanceCounter(&start);
        PartnerHandle joiner = CreateVantrelPartner(L"bench joiner", &joining, 0, 0, OnLoadShared, nullptr);
        if (joiner == 0) continue;
        if (WaitForSingleObject(joining.heard, StepTimeoutMs) == WAIT_OBJECT_0)
            joinMs.push_back(MsSince(start, frequency));
        DestroyVantrelPartner(joiner);
    }

    LoadListener watching = {CreateEventW(nullptr, FALSE, FALSE, nullptr), HeldHandle};
    PartnerHandle watcher = CreateVantrelPartner(L"bench watcher", &watching, 0, 0, OnLoadShared, OnLoadUnshared);
    std::vector<double> unshareMs;
    for (uint32_t i = 0; i < KillsPerLevel && watcher != 0; ++i) {
        std::unique_ptr<ChildProcess> holder = StartChild(std::wstring(L"--hold ") + readyName);
        if (!holder) continue;
        if (WaitForSingleObject(ready, StepTimeoutMs) != WAIT_OBJECT_0) continue;
        // The watcher must have been told of the texture before the kill means anything;
        // under load that can take longer than any fixed pause.
        if (WaitForSingleObject(watching.heard, StepTimeoutMs) != WAIT_OBJECT_0) continue;
        LARGE_INTEGER start;
        QueryPerformanceCounter(&start);
        // Kill returns once the holder has ended, which the unshare cannot come before.
        holder->Kill();
        if (WaitForSingleObject(watching.heard, StepTimeoutMs) == WAIT_OBJECT_0)
            unshareMs.push_back(MsSince(start, frequency));
    }
    if (watcher != 0) DestroyVantrelPartner(watcher);

    SetEvent(quit);
    DWORD exitCode = 0;
    for (const std::unique_ptr<ChildProcess>& child : children) child->WaitForExit(StepTimeoutMs, &exitCode);
    DestroyVantrelPartner(stable);
    CloseHandle(joining.heard);
    CloseHandle(watching.heard);
    CloseHandle(quit);
    CloseHandle(ready);

    printf("Under load: %u processes churning (%zu started):\n", churners, children.size());
    PrintFigures("a joiner's first callback after Create:", joinMs, JoinsPerLevel);
    PrintFigures("unshare after a kill of an announcer:", unshareMs, KillsPerLevel);
    return true;
}

// ---- More processes than slots ----

const uint32_t Contenders = 200;
const uint32_t ContentionShares = 100;
const uint64_t ContentionHandleBase = 0xC0000;
// A refused client tries again soon; one that got in holds its slot a while.
const DWORD ContenderRetryMs = 10;
const DWORD ContenderHoldMs = 1000;

// Tries for a partner until it gets one, announces a texture, leaves after a while,
// and starts again, until the quit event is set.
int RunContender(const wchar_t* quitName)
{
    HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, quitName);
    if (quit == nullptr) return 2;
    uint64_t handle = (static_cast<uint64_t>(GetCurrentProcessId()) << 32) + 1;
    while (WaitForSingleObject(quit, 0) == WAIT_TIMEOUT) {
        PartnerHandle partner = CreateVantrelPartner(L"bench contender", nullptr, 0, 0, nullptr, nullptr);
        if (partner == 0) {
            WaitForSingleObject(quit, ContenderRetryMs);
            continue;
        }
        ShareD3DTexture(partner, handle++, 8, 8, D3DFMT_A32B32G32R32F, 1, L"contender");
        WaitForSingleObject(quit, ContenderHoldMs);
        DestroyVantrelPartner(partner);
    }
    return 0;
}

struct ContentionListener {
    HANDLE heard;  // auto-reset: a measured texture arrived
    LARGE_INTEGER frequency;
    double latencyMs[ContentionShares];
    volatile LONG heardCount[ContentionShares];
};

int32_t OnContentionShared(void* context, const wchar_t*, SharedTextureHandle handle, uint32_t width, uint32_t height,
                           uint32_t, uint32_t, const wchar_t*)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    ContentionListener* listener = static_cast<ContentionListener*>(context);
    if (handle < ContentionHandleBase || handle >= ContentionHandleBase + ContentionShares) return 0;
    uint64_t index = handle - ContentionHandleBase;
    if (InterlockedIncrement(&listener->heardCount[index]) != 1) return 0;
    int64_t sent = static_cast<int64_t>((static_cast<uint64_t>(height) << 32) | width);
    listener->latencyMs[index] =
        1000.0 * static_cast<double>(now.QuadPart - sent) / static_cast<double>(listener->frequency.QuadPart);
    SetEvent(listener->heard);
    return 0;
}

// Shares one texture at a time from a partner of this process to another, each
// waited for, while the contenders run.
std::vector<double> ShareDuringContention(PartnerHandle announcer, ContentionListener* listener)
{
    std::vector<double> latencies;
    for (uint32_t i = 0; i < ContentionShares; ++i) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        uint64_t stamp = static_cast<uint64_t>(now.QuadPart);
        if (ShareD3DTexture(announcer, ContentionHandleBase + i, static_cast<uint32_t>(stamp),
                            static_cast<uint32_t>(stamp >> 32), D3DFMT_A32B32G32R32F, 1, L"contended") != 0)
            continue;
        if (WaitForSingleObject(listener->heard, StepTimeoutMs) == WAIT_OBJECT_0)
            latencies.push_back(listener->latencyMs[i]);
    }
    return latencies;
}

// The figures of the contention level; false when its partners could not be made.
bool MeasureContention(const LARGE_INTEGER& frequency)
{
    wchar_t quitName[64];
    swprintf(quitName, 64, L"Local\\vantrel-bench.%lu.contend-quit", GetCurrentProcessId());
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, quitName);
    std::unique_ptr<ContentionListener> listener(new ContentionListener());
    listener->heard = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    listener->frequency = frequency;
    if (quit == nullptr || listener->heard == nullptr) return false;
    // Both hold their slots before the contenders come.
    PartnerHandle watcher =
        CreateVantrelPartner(L"bench contention listener", listener.get(), 0, 0, OnContentionShared, nullptr);
    PartnerHandle announcer = CreateVantrelPartner(L"bench contention announcer", nullptr, 0, 0, nullptr, nullptr);
    if (watcher == 0 || announcer == 0) return false;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (uint32_t i = 0; i < Contenders; ++i) {
        std::unique_ptr<ChildProcess> child = StartChild(std::wstring(L"--contend ") + quitName);
        if (child) children.push_back(std::move(child));
    }
    Sleep(1000);  // every slot is taken and the rest are retrying

    std::vector<double> latencies = ShareDuringContention(announcer, listener.get());
    Sleep(500);  // a second callback of any texture would have come by now
    uint32_t once = 0;
    for (uint32_t i = 0; i < ContentionShares; ++i) once += listener->heardCount[i] == 1 ? 1 : 0;

    SetEvent(quit);
    DWORD exitCode = 0;
    for (const std::unique_ptr<ChildProcess>& child : children) child->WaitForExit(StepTimeoutMs, &exitCode);
    DestroyVantrelPartner(announcer);
    DestroyVantrelPartner(watcher);
    CloseHandle(listener->heard);
    CloseHandle(quit);

    printf("Under contention: %u processes, %u slots (%zu started), each retrying every %lu ms when refused:\n",
           Contenders, PartnerCapacity, children.size(), ContenderRetryMs);
    if (latencies.empty()) {
        printf("  share to callback: none of %u arrived within %lu ms\n", ContentionShares, StepTimeoutMs);
        return true;
    }
    printf("  share to callback: %s   (%u of %u heard exactly once)\n", Spread(latencies, 1).c_str(), once,
           ContentionShares);
    return true;
}

// ---- A slow listener beside churning sharers ----

const uint32_t SlowSharers = 20;
const DWORD SlowCallbackMs = 20;
const DWORD SlowLevelMs = 5000;
// Each sharer's cycles are numbered; it stops at this many, so every one has its entry.
const uint32_t SlowCycles = 4096;

// When each sharer's destroy of each cycle returned, by the performance counter; 0
// while it has not. The listener's callbacks are compared with it afterwards.
struct DestroyTimes {
    volatile int64_t returned[SlowSharers][SlowCycles];
};

void SlowLevelNames(DWORD parentId, wchar_t* quit, wchar_t* times)
{
    swprintf(quit, 64, L"Local\\vantrel-bench.%lu.slow-quit", parentId);
    swprintf(times, 64, L"Local\\vantrel-bench.%lu.slow-times", parentId);
}

// Churns as RunChurner does, stamping each share with the counter (in width and
// height) and writing down when each destroy returned.
int RunStampedSharer(DWORD parentId, uint32_t index)
{
    wchar_t quitName[64], timesName[64];
    SlowLevelNames(parentId, quitName, timesName);
    HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, quitName);
    HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, timesName);
    if (quit == nullptr || mapping == nullptr || index >= SlowSharers) return 2;
    DestroyTimes* times = static_cast<DestroyTimes*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (times == nullptr) return 2;
    for (uint32_t cycle = 0; cycle < SlowCycles && WaitForSingleObject(quit, 0) == WAIT_TIMEOUT; ++cycle) {
        PartnerHandle partner = CreateVantrelPartner(L"bench sharer", nullptr, 0, 0, nullptr, nullptr);
        if (partner == 0) continue;
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        uint64_t stamp = static_cast<uint64_t>(now.QuadPart);
        uint64_t handle = (static_cast<uint64_t>(index + 1) << 32) | cycle;
        ShareD3DTexture(partner, handle, static_cast<uint32_t>(stamp), static_cast<uint32_t>(stamp >> 32),
                        D3DFMT_A32B32G32R32F, 1, L"stamped");
        DestroyVantrelPartner(partner);
        QueryPerformanceCounter(&now);
        times->returned[index][cycle] = now.QuadPart;
    }
    return 0;
}

struct SlowCallback {
    SharedTextureHandle handle;
    int64_t shared;  // the sharer's counter before its call
    int64_t began;   // this callback's
};

struct SlowListener {
    std::vector<SlowCallback> heard;  // the watcher thread's alone until the partner is destroyed
};

int32_t OnSlowShared(void* context, const wchar_t*, SharedTextureHandle handle, uint32_t width, uint32_t height,
                     uint32_t, uint32_t, const wchar_t*)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    SlowListener* listener = static_cast<SlowListener*>(context);
    int64_t shared = static_cast<int64_t>((static_cast<uint64_t>(height) << 32) | width);
    listener->heard.push_back({handle, shared, now.QuadPart});
    Sleep(SlowCallbackMs);  // a receiver opening the texture, say
    return 0;
}

int32_t OnSlowUnshared(void*, const wchar_t*, SharedTextureHandle)
{
    Sleep(SlowCallbackMs);
    return 0;
}

// The figures of the slow listener's level; false when its objects could not be made.
bool MeasureSlowListener(const LARGE_INTEGER& frequency)
{
    wchar_t quitName[64], timesName[64];
    SlowLevelNames(GetCurrentProcessId(), quitName, timesName);
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, quitName);
    HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DestroyTimes), timesName);
    if (quit == nullptr || mapping == nullptr) return false;
    const DestroyTimes* times = static_cast<const DestroyTimes*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    if (times == nullptr) return false;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (uint32_t i = 0; i < SlowSharers; ++i) {
        std::unique_ptr<ChildProcess> child =
            StartChild(L"--stamped " + std::to_wstring(GetCurrentProcessId()) + L" " + std::to_wstring(i));
        if (child) children.push_back(std::move(child));
    }
    Sleep(1000);  // the traffic gets going

    std::unique_ptr<SlowListener> listener(new SlowListener());
    listener->heard.reserve(4 * SlowLevelMs / SlowCallbackMs);
    PartnerHandle partner =
        CreateVantrelPartner(L"bench slow listener", listener.get(), 0, 0, OnSlowShared, OnSlowUnshared);
    Sleep(SlowLevelMs);
    SetEvent(quit);
    DWORD exitCode = 0;
    for (const std::unique_ptr<ChildProcess>& child : children) child->WaitForExit(StepTimeoutMs, &exitCode);
    if (partner != 0) DestroyVantrelPartner(partner);

    uint32_t ghosts = 0;
    std::vector<double> latencies, lateMs;
    const double msPerTick = 1000.0 / static_cast<double>(frequency.QuadPart);
    for (const SlowCallback& callback : listener->heard) {
        uint64_t sharer = (callback.handle >> 32) - 1;
        uint32_t cycle = static_cast<uint32_t>(callback.handle);
        latencies.push_back(static_cast<double>(callback.began - callback.shared) * msPerTick);
        if (sharer >= SlowSharers || cycle >= SlowCycles) continue;
        int64_t returned = times->returned[sharer][cycle];
        if (returned != 0 && callback.began > returned) {
            ++ghosts;
            lateMs.push_back(static_cast<double>(callback.began - returned) * msPerTick);
        }
    }
    uint64_t cycles = 0;
    for (uint32_t i = 0; i < SlowSharers; ++i) {
        for (uint32_t c = 0; c < SlowCycles && times->returned[i][c] != 0; ++c) ++cycles;
    }
    UnmapViewOfFile(times);
    CloseHandle(mapping);
    CloseHandle(quit);

    printf("Under churn beside a slow listener: a listener whose callbacks take %lu ms, %u churning sharers (%zu "
           "started), %.1f s:\n",
           SlowCallbackMs, SlowSharers, children.size(), SlowLevelMs / 1000.0);
    printf("  shares made %llu, heard %zu; ghost callbacks (after the announcer's destroy returned): %u\n",
           static_cast<unsigned long long>(cycles), listener->heard.size(), ghosts);
    if (!lateMs.empty()) {
        printf("  ghosts came after the destroy by: %s\n", MedianAndMax(lateMs).c_str());
    }
    if (latencies.empty()) {
        printf("  share to callback: none heard\n");
        return true;
    }
    printf("  share to callback: %s\n", Spread(latencies, 1).c_str());
    return true;
}

// ---- The run ----

// What the announcement measurement needs on the listener's side: the events the
// announcing child opens by name, the counter readings it writes, and the thread that
// measures the floor.
struct AnnouncementRun {
    TimedListener listener;
    HANDLE quit;
    HANDLE stampMapping;
    HANDLE floorWaiter;
    double idleCpuMs;
    DWORD childExit;
};

bool PrepareListener(AnnouncementRun* run)
{
    wchar_t ackName[64], quitName[64], floorName[64], stampName[64];
    EventNames(GetCurrentProcessId(), ackName, quitName, floorName, stampName);
    TimedListener* listener = &run->listener;
    listener->ack = CreateEventW(nullptr, FALSE, FALSE, ackName);
    listener->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    listener->floor = CreateEventW(nullptr, FALSE, FALSE, floorName);
    listener->floorStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    run->quit = CreateEventW(nullptr, TRUE, FALSE, quitName);
    run->stampMapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(FloorStamp), stampName);
    if (listener->ack == nullptr || listener->ready == nullptr || listener->floor == nullptr ||
        listener->floorStop == nullptr || run->quit == nullptr || run->stampMapping == nullptr)
        return false;
    listener->stamp = static_cast<FloorStamp*>(MapViewOfFile(run->stampMapping, FILE_MAP_WRITE, 0, 0, 0));
    if (listener->stamp == nullptr) return false;
    QueryPerformanceFrequency(&listener->frequency);
    listener->latencyMs.assign(Total, -1.0);
    listener->floorMs.assign(Total, -1.0);
    run->floorWaiter = CreateThread(nullptr, 0, RunFloorWaiter, listener, 0, nullptr);
    return run->floorWaiter != nullptr;
}

// The announcing child's rounds, then the listener idle for a while.
bool RunAnnouncements(AnnouncementRun* run)
{
    TimedListener* listener = &run->listener;
    PartnerHandle partner = CreateVantrelPartner(L"bench listener", listener, 0, 0, OnShared, OnUnshared);
    if (partner == 0) {
        fprintf(stderr, "no partner\n");
        return false;
    }
    std::unique_ptr<ChildProcess> child = StartChild(L"--announcer " + std::to_wstring(GetCurrentProcessId()));
    if (!child) {
        fprintf(stderr, "the announcer did not start\n");
        return false;
    }
    // The announcer waits for an acknowledgement of each callback and of each round's
    // unshares; its idle texture follows the last round.
    HANDLE ends[2] = {listener->ready, child->Process()};
    WaitForMultipleObjects(2, ends, FALSE, StepTimeoutMs * 6);
    Sleep(200);

    double before = ProcessCpuMs();
    Sleep(IdleMs);
    run->idleCpuMs = ProcessCpuMs() - before;

    SetEvent(run->quit);
    run->childExit = 1;
    child->WaitForExit(StepTimeoutMs, &run->childExit);
    DestroyVantrelPartner(partner);
    SetEvent(listener->floorStop);
    WaitForSingleObject(run->floorWaiter, StepTimeoutMs);
    CloseHandle(run->floorWaiter);
    return true;
}

std::vector<double> Measured(const std::vector<double>& values)
{
    std::vector<double> measured;
    for (double value : values) {
        if (value >= 0) measured.push_back(value);
    }
    return measured;
}

// False when the child did not finish every announcement.
bool PrintAnnouncementFigures(const AnnouncementRun& run)
{
    const TimedListener& listener = run.listener;
    std::vector<double> floor = Measured(listener.floorMs);
    std::vector<double> measured = Measured(listener.latencyMs);
    if (run.childExit != 0 || measured.size() != Total || floor.size() != Total) {
        fprintf(stderr, "announcer ended with %lu after %zu of %u announcements\n", run.childExit, measured.size(),
                Total);
        return false;
    }
    double floor50 = Percentile(floor, 50), floor99 = Percentile(floor, 99);
    double latency50 = Percentile(measured, 50), latency99 = Percentile(measured, 99);
    printf("Floor: SetEvent in one process to a waiting thread in another, %u wakes, each beside an announcement:\n",
           Total);
    printf("  %s\n", Spread(floor, 3).c_str());
    printf("ShareD3DTexture in one process to TextureSharedCallback in another, %u announcements:\n", Total);
    printf("  %s\n", Spread(measured, 3).c_str());
    printf("Announcement over floor: p50 %.2fx   p99 %.2fx\n", latency50 / floor50, latency99 / floor99);
    std::vector<double> mutexMs(listener.stamp->mutexMs, listener.stamp->mutexMs + Total);
    std::vector<double> shareCallMs(listener.stamp->shareCallMs, listener.stamp->shareCallMs + Total);
    printf("In the announcing process: acquiring an uncontended mutex p50 %.3f ms; the ShareD3DTexture call p50 %.3f "
           "ms\n",
           Percentile(mutexMs, 50), Percentile(shareCallMs, 50));
    printf("CPU of the listening process over %.1f s idle (watcher waiting, main thread asleep): %.1f ms\n",
           IdleMs / 1000.0, run.idleCpuMs);
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr)
        printf("  (Wine counts process times in 10 ms ticks)\n");
    fflush(stdout);
    return true;
}

// A child of this program runs one of its modes; false for the benchmark itself.
bool RunChildMode(int argc, wchar_t** argv, int* exitCode)
{
    if (argc == 4 && wcscmp(argv[1], L"--stamped") == 0) {
        *exitCode = RunStampedSharer(wcstoul(argv[2], nullptr, 10), wcstoul(argv[3], nullptr, 10));
        return true;
    }
    if (argc != 3) return false;
    if (wcscmp(argv[1], L"--announcer") == 0) {
        *exitCode = RunAnnouncer(wcstoul(argv[2], nullptr, 10));
    } else if (wcscmp(argv[1], L"--churn") == 0) {
        *exitCode = RunChurner(argv[2]);
    } else if (wcscmp(argv[1], L"--hold") == 0) {
        *exitCode = RunHolder(argv[2]);
    } else if (wcscmp(argv[1], L"--contend") == 0) {
        *exitCode = RunContender(argv[2]);
    } else {
        return false;
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    int exitCode = 0;
    if (RunChildMode(argc, argv, &exitCode)) return exitCode;

    // A registry of the benchmark's own, through the library's test hook.
    wchar_t registry[64];
    swprintf(registry, 64, L"vantrel-bench.%lu", GetCurrentProcessId());
    SetEnvironmentVariableW(RegistryNameVariable, registry);

    AnnouncementRun run = {};
    if (!PrepareListener(&run)) return 1;
    if (!RunAnnouncements(&run)) return 1;
    if (!PrintAnnouncementFigures(run)) return 1;

    for (uint32_t churners : LoadLevels) {
        if (!MeasureUnderLoad(churners, run.listener.frequency)) {
            fprintf(stderr, "the load children could not be started\n");
            return 1;
        }
        fflush(stdout);
    }
    if (!MeasureContention(run.listener.frequency)) {
        fprintf(stderr, "the contention level's partners could not be made\n");
        return 1;
    }
    fflush(stdout);
    if (!MeasureSlowListener(run.listener.frequency)) {
        fprintf(stderr, "the slow listener's level could not be set up\n");
        return 1;
    }
    return 0;
}
