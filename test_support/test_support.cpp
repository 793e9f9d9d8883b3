/*
 * Closes message boxes, finds windows by polling, and looks up the program folder and COM
 * reference counts. A message box holds up the thread that shows it, so MessageBoxCloser polls on
 * a thread of its own, which runs from construction until the destructor stops and joins it. That
 * thread stores a box's text under the mutex before it raises the atomic count, so a test that has
 * seen the count rise can read LastText. WaitForWindow polls too, but on the caller's thread.
 */
#include "test_support.h"

#include <cwchar>

// watcher_ is declared last in the class, so the thread starts once the other members it uses are
// constructed.
MessageBoxCloser::MessageBoxCloser(const wchar_t* caption, DWORD processId)
    : caption_(caption), processId_(processId), watcher_([this] { Watch(); })
{
}

MessageBoxCloser::~MessageBoxCloser()
{
    stop_ = true;
    watcher_.join();
}

std::wstring MessageBoxCloser::LastText() const
{
    std::lock_guard<std::mutex> hold(textLock_);
    return lastText_;
}

void MessageBoxCloser::Watch()
{
    while (!stop_) {
        HWND box = nullptr;
        while ((box = FindWindowExW(nullptr, box, L"#32770", caption_.c_str())) != nullptr) {
            DWORD owner = 0;
            GetWindowThreadProcessId(box, &owner);
            if (owner == processId_ && IsWindowVisible(box)) break;
        }
        if (box) {
            wchar_t text[512] = {};
            HWND label = FindWindowExW(box, nullptr, L"Static", nullptr);
            // The first static control may be the icon; the text is the one with words.
            while (label) {
                GetWindowTextW(label, text, 512);
                if (text[0]) break;
                label = FindWindowExW(box, label, L"Static", nullptr);
            }
            {
                std::lock_guard<std::mutex> hold(textLock_);
                lastText_ = text;
            }
            ++boxesSeen_;
            // Posted, not sent, so the watcher does not wait for the box's thread to handle it.
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            // Wait for this box to go before looking for the next.
            for (int i = 0; i < 500 && IsWindow(box) && !stop_; ++i) Sleep(10);
        }
        Sleep(20);
    }
}

std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    // With no separator in the path, npos + 1 wraps to 0 and the folder is empty.
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

namespace {

struct WindowSearch {
    DWORD processId;
    const wchar_t* className;
    const wchar_t* title;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter)
{
    WindowSearch* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t className[256] = {};
    wchar_t title[256] = {};
    GetClassNameW(window, className, 256);
    GetWindowTextW(window, title, 256);
    if (owner == search->processId && wcscmp(className, search->className) == 0 && wcscmp(title, search->title) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND WaitForWindow(DWORD processId, const wchar_t* className, const wchar_t* title, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    // The search comes before the clock check, so a timeout of 0 still looks once.
    do {
        WindowSearch search = {processId, className, title, nullptr};
        EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        Sleep(20);
    } while (GetTickCount64() < deadline);
    return nullptr;
}

ULONG ReferenceCount(IUnknown* object)
{
    // AddRef's own result would be one too high; Release reports the count without the extra
    // reference.
    object->AddRef();
    return object->Release();
}
