// Helpers shared by the Windows test programs: a real device, read-back with
// checks that name the texel, temp folders, closing message boxes, and finding programs' windows.
#pragma once

#include <windows.h>
#include <d3d11.h>

#include "child_process.h"
#include "read_back.h"
#include "temp_folder.h"
#include "test_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

// Watches for top-level dialogs with the given caption that belong to one process
// (this one by default; tests run side by side), records the text of their static
// control and presses OK on each.
class MessageBoxCloser {
public:
    explicit MessageBoxCloser(const wchar_t* caption, DWORD processId = GetCurrentProcessId());
    ~MessageBoxCloser();
    int BoxesSeen() const { return boxesSeen_.load(); }
    std::wstring LastText() const;

private:
    void Watch();
    std::wstring caption_;
    DWORD processId_;
    std::atomic<bool> stop_{false};
    std::atomic<int> boxesSeen_{0};
    mutable std::mutex textLock_;
    std::wstring lastText_;
    std::thread watcher_;
};

// The folder of the running test program, with a trailing backslash.
std::wstring ProgramFolder();

// Finds a top-level window of the given class and title that belongs to the
// given process, waiting up to `timeoutMs`.
HWND WaitForWindow(DWORD processId, const wchar_t* className, const wchar_t* title, DWORD timeoutMs);

// The number of outstanding references of a COM object, read by AddRef/Release.
ULONG ReferenceCount(IUnknown* object);
