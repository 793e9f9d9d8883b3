// A partner with both callbacks in the check's own process, recording what it hears.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "libraries.h"

struct Heard {
    bool shared = false;
    void* context = nullptr;
    std::wstring announcer;
    SharedTextureHandle handle = 0;
    uint32_t width = 0, height = 0, format = 0, usage = 0;
    std::wstring description;
    LONGLONG at = 0;
};

// The text a library hands over, read only as far as its memory is readable: a
// bad pointer gives a note instead of a crash blamed on the library.
std::wstring ReadText(const wchar_t* text);

// The callbacks find the listener through a global rather than their first
// argument, which only some checks may rely on.
class Listener {
public:
    // The first `pausedCallbacks` callbacks each last `pauseMs`.
    explicit Listener(const VantrelLibrary& library, DWORD pauseMs = 0, int pausedCallbacks = 400);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Each join gets a context of its own, so a callback of a partner destroyed
    // earlier is told from one of the current partner.
    bool Join(const wchar_t* name);
    void Leave();
    PartnerHandle Partner() const { return partner_; }
    void* Context() const { return context_; }

    bool Find(bool shared, SharedTextureHandle handle, Heard* out = nullptr);
    // How many callbacks of the kind came with `handle`.
    size_t CountOf(bool shared, SharedTextureHandle handle);
    size_t Count();
    size_t Threads();

    std::atomic<long> overlaps{0};
    std::atomic<long> onCreatorThread{0};
    std::atomic<long> afterDestroy{0};

    static int32_t OnShared(void* context, const wchar_t* announcer, SharedTextureHandle handle, uint32_t width,
                            uint32_t height, uint32_t format, uint32_t usage, const wchar_t* description);
    static int32_t OnUnshared(void* context, const wchar_t* announcer, SharedTextureHandle handle);

private:
    void Record(Heard& h);

    static std::atomic<Listener*> Active;
    const VantrelLibrary& library_;
    DWORD pauseMs_;
    int pausedCallbacks_;
    PartnerHandle partner_ = 0;
    std::deque<char> contexts_;
    std::atomic<void*> context_{nullptr};
    DWORD creatorThread_ = 0;
    std::atomic<bool> returned_{false};
    std::atomic<int> inFlight_{0};
    std::atomic<int> paused_{0};
    std::mutex lock_;
    std::vector<Heard> heard_;
    std::set<DWORD> threads_;
};
