// Locks held for one scope, as both stand-ins take them: an SRW lock, exclusively
// or shared, and a mutex that may not be had in time. The registry's own mutex has
// RegistryLock (vantrel/registry_lock.h), which also makes the registry trustworthy.
#pragma once

#include <windows.h>

namespace standin_locks {

enum class LockMode { Exclusive, Shared };

class SrwLock {
public:
    SrwLock(SRWLOCK* lock, LockMode mode) : lock_(lock), mode_(mode)
    {
        if (mode_ == LockMode::Exclusive) {
            AcquireSRWLockExclusive(lock_);
        } else {
            AcquireSRWLockShared(lock_);
        }
    }
    ~SrwLock()
    {
        if (mode_ == LockMode::Exclusive) {
            ReleaseSRWLockExclusive(lock_);
        } else {
            ReleaseSRWLockShared(lock_);
        }
    }
    SrwLock(const SrwLock&) = delete;
    SrwLock& operator=(const SrwLock&) = delete;

private:
    SRWLOCK* lock_;
    LockMode mode_;
};

// Held when a mutex is given and can be had within the time; one that its owner
// abandoned counts as had.
class MutexLock {
public:
    MutexLock(HANDLE mutex, DWORD timeoutMs) : mutex_(mutex)
    {
        if (mutex_ == nullptr) return;
        DWORD result = WaitForSingleObject(mutex_, timeoutMs);
        held_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    }
    ~MutexLock()
    {
        if (held_) ReleaseMutex(mutex_);
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    bool Held() const { return held_; }

private:
    HANDLE mutex_;
    bool held_ = false;
};

}  // namespace standin_locks
