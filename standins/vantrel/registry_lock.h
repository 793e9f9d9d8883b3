// The registry mutex held for one scope: taken and the registry made trustworthy; on
// the way out it is released as wake.h says.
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
    // Partners that must look again once the lock is released (those whose records
    // were freed under it, say); the listeners are added on release.
    WakeList* ToWake() { return &toWake_; }

private:
    Partner* partner_;
    bool held_ = false;
    bool stopped_ = false;
    bool changed_ = false;
    WakeList toWake_ = {};
};

}  // namespace vantrel
