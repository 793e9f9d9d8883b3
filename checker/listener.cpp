#include "listener.h"

#include "bounds.h"
#include "program_loop.h"
#include "program_names.h"
#include "reporting.h"
#include "text.h"
#include "wait.h"

namespace {

bool Readable(const void* address)
{
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(address, &info, sizeof(info)) || info.State != MEM_COMMIT) return false;
    const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    // A guard page raises an exception at the first touch although its other bits say readable, so
    // it has to be ruled out separately.
    return (info.Protect & readable) != 0 && (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

}

std::wstring ReadText(const wchar_t* text)
{
    if (!text) return L"(null)";
    std::wstring out;
    const uintptr_t pageMask = ~static_cast<uintptr_t>(4095);
    uintptr_t checkedPage = 1;
    for (size_t i = 0; i < CallbackTextCharacters; ++i) {
        const wchar_t* at = text + i;
        // Both bytes of a character may sit on two pages.
        for (const uintptr_t byte : {reinterpret_cast<uintptr_t>(at), reinterpret_cast<uintptr_t>(at) + 1}) {
            if ((byte & pageMask) == checkedPage) continue;
            if (!Readable(reinterpret_cast<const void*>(byte)))
                return out.empty() ? L"(unreadable pointer " + ToWide(Hex(reinterpret_cast<uintptr_t>(text))) + L")"
                                   : out;
            checkedPage = byte & pageMask;
        }
        if (*at == 0) return out;
        out.push_back(*at);
    }
    return out;
}

std::atomic<Listener*> Listener::Active{nullptr};

Listener::Listener(const VantrelLibrary& library, DWORD pauseMs, int pausedCallbacks)
    : library_(library), pauseMs_(pauseMs), pausedCallbacks_(pausedCallbacks)
{
}

Listener::~Listener()
{
    // Leaves before Active is cleared, so callbacks that arrive during the destroy are still
    // recorded.
    if (partner_) Leave();
    if (Active == this) Active = nullptr;
}

bool Listener::Join()
{
    const int join = joins_.load();
    joins_ = join + 1;
    returned_ = false;
    Active = this;
    // As the receiver makes its own, on the main thread: no context.
    OnMainThread(
        [&] { partner_ = library_.Create(OwnProgramNames.receiverPartnerName, nullptr, OnShared, OnUnshared); });
    return partner_ != 0;
}

void Listener::Leave()
{
    OnMainThread([&] { library_.Destroy(partner_); });
    returned_ = true;
    partner_ = 0;
}

int32_t Listener::Share(const Announcement& a)
{
    int32_t result = 0;
    OnMainThread([&] {
        result = library_.Share(partner_, a.handle, a.width, a.height, a.format, a.usage, a.description.c_str());
    });
    return result;
}

bool Listener::Find(Delivery kind, SharedTextureHandle handle, Heard* out)
{
    std::lock_guard<std::mutex> hold(lock_);
    for (const Heard& h : heard_) {
        if (h.kind != kind || h.handle != handle) continue;
        // Copied under the lock, because a callback on another thread may move the elements by
        // adding one.
        if (out) *out = h;
        return true;
    }
    return false;
}

bool Listener::First(Heard* out)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (heard_.empty()) return false;
    *out = heard_.front();
    return true;
}

size_t Listener::CountOf(Delivery kind, SharedTextureHandle handle)
{
    std::lock_guard<std::mutex> hold(lock_);
    size_t count = 0;
    for (const Heard& h : heard_) count += h.kind == kind && h.handle == handle ? 1 : 0;
    return count;
}

size_t Listener::Count()
{
    std::lock_guard<std::mutex> hold(lock_);
    return heard_.size();
}

size_t Listener::Threads()
{
    std::lock_guard<std::mutex> hold(lock_);
    return threads_.size();
}

int32_t Listener::OnShared(void* context, const wchar_t* announcer, SharedTextureHandle handle, uint32_t width,
                           uint32_t height, uint32_t format, uint32_t usage, const wchar_t* description)
{
    const InCallback in(SharedCallback);
    Listener* listener = Active;
    if (!listener) return 0;
    Heard h;
    h.kind = Delivery::Shared;
    h.context = context;
    h.announcer = ReadText(announcer);
    h.handle = handle;
    h.width = width;
    h.height = height;
    h.format = format;
    h.usage = usage;
    h.description = ReadText(description);
    listener->Record(h);
    return 0;
}

int32_t Listener::OnUnshared(void* context, const wchar_t* announcer, SharedTextureHandle handle)
{
    const InCallback in(UnsharedCallback);
    Listener* listener = Active;
    if (!listener) return 0;
    Heard h;
    h.kind = Delivery::Unshared;
    h.context = context;
    h.announcer = ReadText(announcer);
    h.handle = handle;
    listener->Record(h);
    return 0;
}

void Listener::Record(Heard& h)
{
    h.at = Now();
    // Only a callback while no partner is current is late for certain: one with an
    // earlier partner's context may be a current partner's with the wrong context.
    bool late = returned_;
    h.duringJoin = late ? -1 : joins_ - 1;
    if (inFlight_.fetch_add(1) > 0) ++overlaps;
    {
        std::lock_guard<std::mutex> hold(lock_);
        heard_.push_back(h);
        threads_.insert(GetCurrentThreadId());
    }
    // A pause widens the window in which a destroy or a second callback could
    // wrongly meet this one. Only early on: a backlog of paused callbacks on the
    // main thread would keep the check from ending.
    if (pauseMs_ && ++paused_ <= pausedCallbacks_) Sleep(pauseMs_);
    late = late || returned_;
    if (late) ++afterDestroy;
    inFlight_.fetch_sub(1);
    SetEvent(WakeEvent());
}

std::atomic<Bystander*> Bystander::Active{nullptr};

Bystander::~Bystander()
{
    if (partner_) OnMainThread([&] { library_.Destroy(partner_); });
    if (Active == this) Active = nullptr;
}

bool Bystander::Join()
{
    Active = this;
    OnMainThread(
        [&] { partner_ = library_.Create(OwnProgramNames.receiverPartnerName, nullptr, OnShared, OnUnshared); });
    return partner_ != 0;
}

bool Bystander::Heard(SharedTextureHandle handle, LONGLONG* at)
{
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& h : heard_) {
        if (h.first != handle) continue;
        // The time of the first delivery of this handle; later ones are not looked at.
        if (at) *at = h.second;
        return true;
    }
    return false;
}

int32_t Bystander::OnShared(void*, const wchar_t*, SharedTextureHandle handle, uint32_t, uint32_t, uint32_t, uint32_t,
                            const wchar_t*)
{
    const InCallback in(SharedCallback);
    Bystander* bystander = Active;
    if (!bystander) return 0;
    {
        std::lock_guard<std::mutex> hold(bystander->lock_);
        bystander->heard_.emplace_back(handle, Now());
    }
    SetEvent(WakeEvent());
    return 0;
}

int32_t Bystander::OnUnshared(void*, const wchar_t*, SharedTextureHandle)
{
    return 0;
}
