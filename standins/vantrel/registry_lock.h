// The registry mutex held for one scope: taken, the registry made trustworthy, and
// on the way out the write ended, the partners that must look again woken and the
// mutex released, in that order.
#pragma once

#include <windows.h>

#include "partner.h"
#include "registry_records.h"

namespace vantrel {

class RegistryLock {
public:
    // Waits at most `timeoutMs` for the mutex, or until `stop` (if given) is set.
    RegistryLock(Partner* partner, DWORD timeoutMs, HANDLE stop = nullptr);
    ~RegistryLock();
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

    bool Held() const { return held_; }
    bool Stopped() const { return stopped_; }
    // Listeners look again once the lock is released.
    void MarkChanged() { changed_ = true; }
    // Partners whose records were freed under this lock, to be told on release.
    WakeList* Owners() { return &owners_; }

private:
    Partner* partner_;
    bool held_ = false;
    bool stopped_ = false;
    bool changed_ = false;
    WakeList owners_ = {};
};

}  // namespace vantrel
