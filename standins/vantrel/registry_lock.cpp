#include "registry_lock.h"

#include "process_watch.h"
#include "wake.h"

namespace vantrel {

RegistryLock::RegistryLock(Partner* partner, DWORD timeoutMs, HANDLE stop) : partner_(partner)
{
    // Only the mutex and the stop event: a wait that also woke on other partners'
    // announcements would leave the mutex's queue at each one and rejoin at its end.
    HANDLE handles[2] = {partner->mutex, stop};
    DWORD result = WaitForMultipleObjects(stop != nullptr ? 2 : 1, handles, FALSE, timeoutMs);
    if (result == WAIT_OBJECT_0 + 1) {
        stopped_ = true;
        return;
    }
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED_0) return;
    held_ = true;
    partner->registryHolder = GetCurrentThreadId();
    VantrelRegistry* registry = partner->registry;
    BeginWriting(registry);
    if (DiscardBrokenRecords(registry, &toWake_)) {
        changed_ = true;
        // What the discard took may have been anyone's.
        AdvanceGeneration(partner);
    }
    // A mutex left behind by a process that died holding it may guard a half-written
    // change: the discard covers that, and the dead owner's records are reaped.
    if (result == WAIT_ABANDONED_0 && ReapEndedProcesses(registry, &toWake_)) changed_ = true;
}

RegistryLock::~RegistryLock()
{
    if (held_) ReleaseRegistry(partner_, changed_, &toWake_);
}

}  // namespace vantrel
