// Owners of kernel handles, views and thread-pool waits: each releases what it holds
// when it goes or is given another, so a partner taken down half made releases just
// what it had.
#pragma once

#include <windows.h>

#include <utility>

namespace vantrel {

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != nullptr; }
    void Reset(HANDLE handle = nullptr)
    {
        if (handle_ != nullptr) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

// A view of a file mapping, typed as what it shows.
template <typename T>
class UniqueView {
public:
    UniqueView() = default;
    ~UniqueView()
    {
        if (view_ != nullptr) UnmapViewOfFile(view_);
    }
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

// A wait registered with the thread pool; its release waits for a callback under way,
// so none runs once the owner is gone.
class UniqueWait {
public:
    UniqueWait() = default;
    ~UniqueWait() { Reset(); }
    UniqueWait(UniqueWait&& other) noexcept : wait_(std::exchange(other.wait_, nullptr)) {}
    UniqueWait& operator=(UniqueWait&& other) noexcept
    {
        if (this != &other) {
            Reset();
            wait_ = std::exchange(other.wait_, nullptr);
        }
        return *this;
    }
    UniqueWait(const UniqueWait&) = delete;
    UniqueWait& operator=(const UniqueWait&) = delete;

    HANDLE* Receive()
    {
        Reset();
        return &wait_;
    }
    void Reset()
    {
        if (wait_ != nullptr) UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
        wait_ = nullptr;
    }

private:
    HANDLE wait_ = nullptr;
};

}  // namespace vantrel
