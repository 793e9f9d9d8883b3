// Partners with callbacks in the check's own process, recording what they hear.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "libraries.h"

// Which of the two callbacks brought something.
enum class Delivery { Shared, Unshared };

struct Heard {
    Delivery kind = Delivery::Shared;
    void* context = nullptr;
    std::wstring announcer;
    SharedTextureHandle handle = 0;
    uint32_t width = 0, height = 0, format = 0, usage = 0;
    std::wstring description;
    LONGLONG at = 0;
    // The listener's join that was current when it came; -1: none was.
    int duringJoin = -1;
};

// The text a library hands over, read only as far as its memory is readable: a
// bad pointer gives a note instead of a crash blamed on the library.
std::wstring ReadText(const wchar_t* text);

struct Announcement {
    SharedTextureHandle handle;
    uint32_t width, height, format, usage;
    std::wstring description;
};

// A partner made as the receiver makes its own (no context, both callbacks), by the
// main thread of the check's process. The callbacks find the listener through a
// global, as nothing of the checker's may travel in the library's arguments.
class Listener {
public:
    // The first `pausedCallbacks` callbacks each last `pauseMs`.
    explicit Listener(const VantrelLibrary& library, DWORD pauseMs = 0, int pausedCallbacks = 0);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool Join();
    void Leave();
    // Announces `a` from the listener's own partner.
    int32_t Share(const Announcement& a);

    bool Find(Delivery kind, SharedTextureHandle handle, Heard* out = nullptr);
    // The first callback that came, of either kind; false if none did.
    bool First(Heard* out);
    // How many callbacks of the kind came with `handle`.
    size_t CountOf(Delivery kind, SharedTextureHandle handle);
    size_t Count();
    size_t Threads();
    std::atomic<long> overlaps{0};
    // Callbacks that came, or were still running, while no partner of the listener was.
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
    std::atomic<int> joins_{0};
    std::atomic<bool> returned_{false};
    std::atomic<int> inFlight_{0};
    std::atomic<int> paused_{0};
    std::mutex lock_;
    std::vector<Heard> heard_;
    std::set<DWORD> threads_;
};

// Another partner with callbacks in the check's process, made like the listener: a
// witness that announcements arrive at all.
class Bystander {
public:
    explicit Bystander(const VantrelLibrary& library) : library_(library) {}
    ~Bystander();
    Bystander(const Bystander&) = delete;
    Bystander& operator=(const Bystander&) = delete;

    bool Join();
    // Whether a TextureSharedCallback came with `handle`; `at`, when it came.
    bool Heard(SharedTextureHandle handle, LONGLONG* at = nullptr);

private:
    static int32_t OnShared(void* context, const wchar_t* announcer, SharedTextureHandle handle, uint32_t width,
                            uint32_t height, uint32_t format, uint32_t usage, const wchar_t* description);
    static int32_t OnUnshared(void* context, const wchar_t* announcer, SharedTextureHandle handle);

    static std::atomic<Bystander*> Active;
    const VantrelLibrary& library_;
    PartnerHandle partner_ = 0;
    std::mutex lock_;
    std::vector<std::pair<SharedTextureHandle, LONGLONG>> heard_;
};
