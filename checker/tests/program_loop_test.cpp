// The loop a checker process's main thread runs, as the programs' main threads do:
// it carries out the calls handed to it, dispatches window messages, and never
// waits alertably, so an APC queued to it never runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

#include "program_loop.h"

namespace {

std::atomic<bool> MessageDispatched{false};

LRESULT CALLBACK Window(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP) MessageDispatched = true;
    return DefWindowProcW(window, message, wParam, lParam);
}

void CALLBACK SetFlag(ULONG_PTR flag)
{
    *reinterpret_cast<std::atomic<bool>*>(flag) = true;
}

}

TEST(ProgramLoop, CarriesOutCallsOnTheMainThreadDispatchesMessagesAndNeverRunsAnApc)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = Window;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"ProgramLoopTest";
    ASSERT_NE(0, RegisterClassW(&windowClass));
    HANDLE mainThread = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    const DWORD mainId = GetCurrentThreadId();
    DWORD calledOn = 0;
    DWORD frameOn = 0;
    std::atomic<bool> apcRan{false};
    bool apcRanWhileLooping = true;
    RunBesideProgramLoop(
        [&] {
            HWND window = nullptr;
            OnMainThread([&] {
                calledOn = GetCurrentThreadId();
                window = CreateWindowExW(0, L"ProgramLoopTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                         GetModuleHandleW(nullptr), nullptr);
            });
            QueueUserAPC(SetFlag, mainThread, reinterpret_cast<ULONG_PTR>(&apcRan));
            PostMessageW(window, WM_APP, 0, 0);
            for (int i = 0; i < 100 && !MessageDispatched; ++i) Sleep(10);
            // Many frames later the APC still waits.
            Sleep(200);
            apcRanWhileLooping = apcRan;
            OnMainThread([&] { DestroyWindow(window); });
        },
        [&] { frameOn = GetCurrentThreadId(); });
    EXPECT_EQ(mainId, calledOn);
    EXPECT_EQ(mainId, frameOn);
    EXPECT_TRUE(MessageDispatched);
    EXPECT_FALSE(apcRanWhileLooping);
    // Only an alertable wait of the test's own runs it.
    SleepEx(0, TRUE);
    EXPECT_TRUE(apcRan);
    CloseHandle(mainThread);
}
