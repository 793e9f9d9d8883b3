#include "registry_lock.h"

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
    if (DiscardBrokenRecords(registry, &owners_)) {
        changed_ = true;
        // What the discard took may have been anyone's.
        AdvanceGeneration(partner);
    }
    // A mutex left behind by a process that died holding it may guard a half-written
    // change: the discard covers that, and the dead owner's records are reaped.
    if (result == WAIT_ABANDONED_0 && ReapEndedProcesses(registry, &owners_)) changed_ = true;
}

RegistryLock::~RegistryLock()
{
    if (!held_) return;
    EndWriting(partner_->registry);
    // Woken before the mutex is released, so that release is not on their way: they
    // read what changed without the mutex.
    if (changed_) {
        CollectListeners(partner_->registry, partner_->serial, &owners_);
        WakePartners(partner_, owners_, true);
    }
    partner_->registryHolder = 0;
    ReleaseMutex(partner_->mutex);
}

}  // namespace vantrel
