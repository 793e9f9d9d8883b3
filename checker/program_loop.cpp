/*
 * Lets other threads have calls carried out on the main thread, between the frames of its message
 * loop. OnMainThread queues a Task and waits on its event; RunPending takes the task, runs it and
 * sets the event. Lock covers the queue and the look at LoopThread together, so that no task is
 * queued after the loop's last RunPending.
 */
#include "program_loop.h"

#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// The programs' frame ends with this pause.
const DWORD FramePauseMs = 10;

struct Task {
    std::function<void()> call;
    HANDLE done;
};

std::mutex Lock;
std::deque<Task*> Pending;
std::atomic<DWORD> LoopThread{0};
std::atomic<bool> Quitting{false};

void RunPending()
{
    for (;;) {
        Task* task = nullptr;
        {
            std::lock_guard<std::mutex> hold(Lock);
            if (Pending.empty()) return;
            task = Pending.front();
            Pending.pop_front();
        }
        // Run outside the lock, so other threads can queue meanwhile. The task lives on the
        // waiting thread's stack and must not be touched after SetEvent.
        task->call();
        SetEvent(task->done);
    }
}

}

void RunProgramLoop(const std::function<void()>& frame)
{
    LoopThread = GetCurrentThreadId();
    while (!Quitting) {
        MSG message;
        if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
            continue;
        }
        RunPending();
        if (frame) frame();
        Sleep(FramePauseMs);
    }
    {
        // From here on calls run on their own thread; those queued before are carried out by the
        // RunPending below.
        std::lock_guard<std::mutex> hold(Lock);
        LoopThread = 0;
    }
    RunPending();
}

void QuitProgramLoop()
{
    Quitting = true;
}

void RunBesideProgramLoop(const std::function<void()>& work, const std::function<void()>& frame)
{
    // Set before the worker starts, else its first OnMainThread could run on the worker itself.
    LoopThread = GetCurrentThreadId();
    Quitting = false;
    std::thread worker([&] {
        work();
        QuitProgramLoop();
    });
    RunProgramLoop(frame);
    worker.join();
}

void OnMainThread(const std::function<void()>& call)
{
    // The waiting thread holds no partner, so how it waits cannot matter to a library.
    Task task{call, nullptr};
    {
        std::lock_guard<std::mutex> hold(Lock);
        const DWORD loop = LoopThread;
        if (loop != 0 && loop != GetCurrentThreadId()) {
            task.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            Pending.push_back(&task);
        }
    }
    if (!task.done) return call();
    WaitForSingleObject(task.done, INFINITE);
    CloseHandle(task.done);
}
