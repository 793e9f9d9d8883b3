/*
 * Polls a condition without freezing the thread: each pass tests it, checks the deadline, then
 * sleeps until the shared event, input or an APC, and drains waiting messages.
 */
#include "wait.h"

#include <algorithm>

HANDLE WakeEvent()
{
    static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

bool WaitUntil(DWORD timeoutMs, const std::function<bool()>& done)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    HANDLE wake = WakeEvent();
    for (;;) {
        // Tested before the clock, so a timeout of 0 still gives the condition one try.
        if (done()) return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        // Capped, so a wake that comes between the test and the wait costs at most this.
        const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 20));
        MsgWaitForMultipleObjectsEx(1, &wake, slice, QS_ALLINPUT, MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}
