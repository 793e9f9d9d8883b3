// Asks the interop library for the sender's texture (as screen_output.h gives it)
// over and over, as the sender does once a second while no partner can share, and
// prints what the calls gave and how the process's memory moved.
#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <cstdlib>

#include "screen_output.h"
#include "vantrel_utils.h"

namespace {

// The working set counts what the driver allocates outside the Windows heaps too
// (under Wine, the host's memory of the process).
double WorkingSetMiB()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return static_cast<double>(counters.WorkingSetSize) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (calls <= 0) {
        std::fprintf(stderr, "usage: interop-bench [calls]\n");
        return 2;
    }
    const HRESULT initialized = InitDX9Ex();
    if (FAILED(initialized)) {
        std::printf("InitDX9Ex failed: 0x%08lX\n", static_cast<unsigned long>(initialized));
        return 1;
    }
    // The first texture brings up the driver's own state; measure from after it.
    IDirect3DTexture9* texture = nullptr;
    SharedTextureHandle handle = 0;
    CreateDX9ExTexture(ScreenOutputWidth, ScreenOutputHeight, ScreenOutputUsage, ScreenOutputFormat, &texture, &handle);
    const double before = WorkingSetMiB();
    double peak = before;

    int succeeded = 0, outOfMemory = 0, otherFailures = 0, withTexture = 0, withHandle = 0;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const int step = calls >= 10 ? calls / 10 : 1;
    std::printf("%8s %14s\n", "calls", "working MiB");
    for (int call = 1; call <= calls; ++call) {
        texture = nullptr;
        handle = 0;
        const HRESULT hr = CreateDX9ExTexture(ScreenOutputWidth, ScreenOutputHeight, ScreenOutputUsage,
                                              ScreenOutputFormat, &texture, &handle);
        if (SUCCEEDED(hr)) ++succeeded;
        if (hr == E_OUTOFMEMORY) ++outOfMemory;
        if (FAILED(hr) && hr != E_OUTOFMEMORY) ++otherFailures;
        if (texture != nullptr) ++withTexture;
        if (handle != 0) ++withHandle;
        const double now = WorkingSetMiB();
        if (now > peak) peak = now;
        if (call % step == 0) std::printf("%8d %14.1f\n", call, now);
    }
    QueryPerformanceCounter(&end);
    const double after = WorkingSetMiB();
    const double milliseconds =
        1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);

    std::printf("calls %d: S_OK %d, E_OUTOFMEMORY %d, other failures %d; textures handed out %d, handles %d\n", calls,
                succeeded, outOfMemory, otherFailures, withTexture, withHandle);
    std::printf("working set: %.1f MiB before, %.1f MiB after, %.1f MiB peak (%+.1f MiB)\n", before, after, peak,
                after - before);
    std::printf("time per call: %.3f ms\n", milliseconds / calls);
    ReleaseDX9Ex();
    return 0;
}
