// Owners of kernel handles, views and thread-pool waits: each releases what it holds
// when it goes or is given another, so a partner taken down half made releases just
// what it had.
#pragma once

#include <windows.h>

#include <utility>

namespace vantrel {

// Holds one value that `Release` gives back, null for none.
template <typename Release>
class UniqueOwner {
public:
    UniqueOwner() = default;
    explicit UniqueOwner(HANDLE value) : value_(value) {}
    ~UniqueOwner() { Reset(); }
    UniqueOwner(UniqueOwner&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    UniqueOwner& operator=(UniqueOwner&& other) noexcept
    {
        if (this != &other) {
            Reset();
            value_ = std::exchange(other.value_, nullptr);
        }
        return *this;
    }
    UniqueOwner(const UniqueOwner&) = delete;
    UniqueOwner& operator=(const UniqueOwner&) = delete;

    HANDLE Get() const { return value_; }
    bool Valid() const { return value_ != nullptr; }
    void Reset(HANDLE value = nullptr)
    {
        if (value_ != nullptr) Release()(value_);
        value_ = value;
    }
    // For a call that writes the value it makes.
    HANDLE* Receive()
    {
        Reset();
        return &value_;
    }

private:
    HANDLE value_ = nullptr;
};

struct CloseKernelHandle {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

// Waits for a callback under way, so none runs once the owner is gone.
struct UnregisterPoolWait {
    void operator()(HANDLE wait) const { UnregisterWaitEx(wait, INVALID_HANDLE_VALUE); }
};

using UniqueHandle = UniqueOwner<CloseKernelHandle>;
using UniqueWait = UniqueOwner<UnregisterPoolWait>;

// A view of a file mapping, typed as what it shows.
template <typename T>
class UniqueView {
public:
    UniqueView() = default;
    ~UniqueView() { Reset(nullptr); }
    UniqueView(const UniqueView&) = delete;
    UniqueView& operator=(const UniqueView&) = delete;

    T* Get() const { return view_; }
    void Reset(void* view)
    {
        if (view_ != nullptr) UnmapViewOfFile(view_);
        view_ = static_cast<T*>(view);
    }

private:
    T* view_ = nullptr;
};

}  // namespace vantrel
