// receiver_bench: the cost of RenderReceiverFrame with its 10 ms pause skipped, and
// the heap allocations made while it runs.
//   receiver_bench.exe [frames]   (default 1000; run from the folder with the media)
// Counts two ways: every C++ allocation in this process (the frame's own code and
// anything else linked into it), and the busy blocks of every Windows heap before
// and after the measured frames (which also sees the system libraries, net).

#include "program_names.h"
#include "receiver.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Atomic because the replaced operator new below can run on whichever thread allocates. It keeps
// rising from process start, so main takes the difference of two readings.
std::atomic<unsigned long long> Allocations{0};

// Has the signature of Sleep so that it can be stored in SleepEntry; the duration passed in is
// ignored.
void WINAPI SkipPause(DWORD) {}

struct HeapCensus {
    unsigned long long blocks = 0;
    unsigned long long bytes = 0;
};

HeapCensus CountBusyHeapBlocks()
{
    HeapCensus census;
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i) {
        // The lock keeps other threads from changing the heap during the walk. A heap that cannot
        // be locked is left out of both sums.
        if (!HeapLock(heaps[i])) continue;
        // HeapWalk starts at the beginning when the entry is zeroed and afterwards continues from
        // what it last wrote there, so one entry must serve the whole walk and be cleared for each
        // heap.
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry)) {
            // The walk also lists free and uncommitted ranges and region headers, which are not
            // live allocations.
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                ++census.blocks;
                census.bytes += entry.cbData;
            }
        }
        HeapUnlock(heaps[i]);
    }
    return census;
}

// Empties the queue and returns at once when nothing waits. It is called before the measured loop
// but not inside it, so dispatching messages here stays out of the frame times.
void PumpMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Kernel plus user time of the calling thread alone, so work on other threads is not in it.
// FILETIME counts 100 ns units: 20,000 ticks become 0.002 s. The clock moves in coarse steps, so
// it is read around the whole run rather than around each frame.
double ThreadCpuSeconds()
{
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    const auto ticks = [](FILETIME t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
}

}  // namespace

// Replaces the global operator new; the default array form forwards here, so arrays are counted
// too. A size of 0 is raised to 1. Blocks come from the process heap, so both deletes below must
// free to that same heap.
void* operator new(std::size_t size)
{
    ++Allocations;
    if (void* block = HeapAlloc(GetProcessHeap(), 0, size ? size : 1)) return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    if (block) HeapFree(GetProcessHeap(), 0, block);
}

void operator delete(void* block, std::size_t) noexcept
{
    if (block) HeapFree(GetProcessHeap(), 0, block);
}

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;

    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    *(wcsrchr(path, L'\\') + 1) = 0;
    SetCurrentDirectoryW(path);

    if (FAILED(CreateMainWindow(GetModuleHandleW(nullptr), SW_SHOWNORMAL, 640, 480, OwnProgramNames.receiverWindowTitle,
                                &ReceiverWindow))) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    const HRESULT hr = SetUpReceiverScene();
    if (FAILED(hr)) {
        std::fprintf(stderr, "scene set-up failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        ReleaseReceiverScene();
        return 1;
    }
    ResetReceivedTextureSlots(ReceiverGraphics.device);
    SleepEntry = SkipPause;

    // Let the driver settle its first-use costs before measuring.
    for (int i = 0; i < 100; ++i) {
        PumpMessages();
        RenderReceiverFrame();
    }

    std::vector<double> seconds(static_cast<size_t>(frames));
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    PumpMessages();
    const HeapCensus before = CountBusyHeapBlocks();
    const unsigned long long allocationsBefore = Allocations.load();
    const double cpuBefore = ThreadCpuSeconds();
    for (int i = 0; i < frames; ++i) {
        QueryPerformanceCounter(&start);
        RenderReceiverFrame();
        QueryPerformanceCounter(&end);
        seconds[static_cast<size_t>(i)] =
            static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    }
    const double cpuAfter = ThreadCpuSeconds();
    const unsigned long long allocations = Allocations.load() - allocationsBefore;
    const HeapCensus after = CountBusyHeapBlocks();

    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    double total = 0.0;
    for (double s : seconds) total += s;
    const auto at = [&](double fraction) {
        return sorted[std::min(sorted.size() - 1, static_cast<size_t>(fraction * static_cast<double>(sorted.size())))] *
               1e6;
    };
    const char* driver = ReceiverGraphics.driverType == D3D_DRIVER_TYPE_HARDWARE ? "hardware"
                         : ReceiverGraphics.driverType == D3D_DRIVER_TYPE_WARP   ? "WARP"
                                                                                 : "reference";
    std::printf("receiver frame, %d frames, %s driver, %ux%u, 10 ms pause skipped\n", frames, driver,
                ReceiverGraphics.clientWidth, ReceiverGraphics.clientHeight);
    std::printf("wall time per frame (us): median %.1f, mean %.1f, p95 %.1f, max %.1f\n", at(0.5), total / frames * 1e6,
                at(0.95), sorted.back() * 1e6);
    std::printf("main-thread CPU per frame (us): %.1f\n", (cpuAfter - cpuBefore) / frames * 1e6);
    std::printf("C++ allocations during the frames: %llu\n", allocations);
    std::printf("busy heap blocks before/after: %llu / %llu (%+lld blocks, %+lld bytes)\n", before.blocks, after.blocks,
                static_cast<long long>(after.blocks - before.blocks),
                static_cast<long long>(after.bytes - before.bytes));

    ReleaseReceivedTextures();
    ReleaseReceiverScene();
    DestroyWindow(ReceiverWindow);
    return 0;
}
