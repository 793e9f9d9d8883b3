// The watcher: one thread per partner. It sleeps on its wake event, on the event of
// the registry's generation and on the processes that own what it was told about; it
// turns changes of the registry into callbacks, and puts the partner's own records
// back when a repair took them.
#include "partner.h"

namespace vantrel {

namespace {

// Only when more processes own announcements than one wait can hold (a damaged
// registry) does a watcher also wake on this period to look for ended processes.
const DWORD kOverflowRecheckMs = 1000;

void AddOwner(Partner* partner, ProcessIdentity identity)
{
    for (uint32_t i = 0; i < partner->ownerCount; ++i) {
        if (SameIdentity(partner->owners[i], identity)) return;
    }
    if (partner->ownerCount == VANTREL_PARTNER_CAPACITY) return;
    partner->owners[partner->ownerCount++] = identity;
}

// Copies every announcement of other partners out of the registry, by record: an
// entry stays as it is while its record keeps its serial, so a pass copies only what
// is new. Returns false at a record that a repair would free, which only a registry
// read without the mutex can hold.
bool TakeSnapshot(Partner* partner)
{
    const VantrelRegistry* registry = partner->registry;
    if (!HeaderIsValid(registry->header)) return false;
    DWORD ownProcessId = GetCurrentProcessId();
    uint64_t ownSerial = partner->serial;
    partner->ownerCount = 0;
    for (uint32_t i = 0; i < VANTREL_ANNOUNCEMENT_CAPACITY; ++i) {
        const VantrelAnnouncementRecord* record = &registry->announcements[i];
        AnnouncementCopy* copy = &partner->live[i];
        uint64_t serial = record->serial;
        uint64_t partnerSerial = record->partnerSerial;
        uint32_t partnerSlot = record->partnerSlot;
        if (record->state != VANTREL_RECORD_LIVE || partnerSerial == ownSerial) {
            copy->serial = 0;
            continue;
        }
        if (serial == 0 || serial >= VANTREL_SERIAL_LIMIT) return false;
        if (partnerSlot >= VANTREL_PARTNER_CAPACITY) return false;
        const VantrelPartnerRecord* owner = &registry->partners[partnerSlot];
        if (owner->state != VANTREL_RECORD_LIVE || owner->serial != partnerSerial) return false;
        if (copy->serial != serial || copy->partnerSerial != partnerSerial) {
            copy->handle = record->handle;
            copy->width = record->width;
            copy->height = record->height;
            copy->d3d9Format = record->d3d9Format;
            copy->d3d9Usage = record->d3d9Usage;
            if (copy->handle == 0) return false;
            if (!CopyWhole(copy->announcer, owner->name, VANTREL_RECORD_TEXT_CHARS)) return false;
            if (!CopyWhole(copy->description, record->description, VANTREL_RECORD_TEXT_CHARS)) return false;
            copy->serial = serial;
            copy->partnerSerial = partnerSerial;
        }
        ProcessIdentity identity = {owner->processId, owner->processCreationTime};
        if (identity.processId != ownProcessId) AddOwner(partner, identity);
    }
    return true;
}

// Unshares before shares, so a client with a full table has room for what is new.
// An announcement is its record and that record's serial, so a record written
// anew, even with the same handle, is withdrawn and heard again.
void DeliverChanges(Partner* partner)
{
    for (uint32_t i = 0; i < VANTREL_ANNOUNCEMENT_CAPACITY; ++i) {
        ReportedAnnouncement* reported = &partner->reported[i];
        if (reported->serial == 0 || reported->serial == partner->live[i].serial) continue;
        if (StopRequested(partner)) return;
        ReportedAnnouncement gone = *reported;
        reported->serial = 0;
        if (partner->onUnshared != nullptr) partner->onUnshared(partner->context, gone.announcer, gone.handle);
    }
    for (uint32_t i = 0; i < VANTREL_ANNOUNCEMENT_CAPACITY; ++i) {
        const AnnouncementCopy& copy = partner->live[i];
        ReportedAnnouncement* reported = &partner->reported[i];
        if (copy.serial == 0 || reported->serial == copy.serial) continue;
        if (StopRequested(partner)) return;
        reported->serial = copy.serial;
        reported->handle = copy.handle;
        CopyTerminated(reported->announcer, copy.announcer, VANTREL_RECORD_TEXT_CHARS);
        if (partner->onShared != nullptr) {
            partner->onShared(partner->context, copy.announcer, copy.handle, copy.width, copy.height, copy.d3d9Format,
                              copy.d3d9Usage, copy.description);
        }
    }
}

bool IsOwner(const Partner* partner, ProcessIdentity identity)
{
    for (uint32_t i = 0; i < partner->ownerCount; ++i) {
        if (SameIdentity(partner->owners[i], identity)) return true;
    }
    return false;
}

bool IsWatched(const Partner* partner, ProcessIdentity identity)
{
    for (uint32_t i = 0; i < partner->watchedCount; ++i) {
        if (SameIdentity(partner->watched[i].identity, identity)) return true;
    }
    return false;
}

// Keeps one process handle open for each process that owns an announcement, so
// that the watcher's wait ends when any of them does. Uses the same rule as
// ProcessIsAlive, so an end found here is reaped on the next pass.
void UpdateWatchedProcesses(Partner* partner)
{
    uint32_t i = 0;
    while (i < partner->watchedCount) {
        if (IsOwner(partner, partner->watched[i].identity)) {
            ++i;
            continue;
        }
        CloseHandle(partner->watched[i].process);
        partner->watched[i] = partner->watched[--partner->watchedCount];
    }
    partner->overflow = false;
    for (uint32_t k = 0; k < partner->ownerCount; ++k) {
        ProcessIdentity identity = partner->owners[k];
        if (IsWatched(partner, identity)) continue;
        if (partner->watchedCount == kMaxWatchedProcesses) {
            partner->overflow = true;
            continue;
        }
        HANDLE process = OpenProcess(kProcessAccess, FALSE, identity.processId);
        if (process == nullptr) {
            if (GetLastError() == ERROR_INVALID_PARAMETER) partner->reapNeeded = true;
            continue;
        }
        uint64_t creationTime = 0;
        if (QueryCreationTime(process, &creationTime) && creationTime != identity.creationTime) {
            CloseHandle(process);
            partner->reapNeeded = true;
            continue;
        }
        partner->watched[partner->watchedCount].identity = identity;
        partner->watched[partner->watchedCount].process = process;
        ++partner->watchedCount;
    }
}

// The event of the current generation, made under the registry mutex, so that a
// repair after this pass sets it.
void WatchGeneration(Partner* partner)
{
    uint32_t generation = partner->generation->generation;
    if (partner->repaired != nullptr && generation == partner->repairedGeneration) return;
    wchar_t name[VANTREL_OBJECT_NAME_CHARS];
    FormatRepairEventName(name, VANTREL_OBJECT_NAME_CHARS, partner->registryName, generation);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name);
    if (event == nullptr) return;  // the old one stays set: the next pass tries again
    if (partner->repaired != nullptr) CloseHandle(partner->repaired);
    partner->repaired = event;
    partner->repairedGeneration = generation;
}

// Waits for the registry mutex or the wake event, so that a stop is seen even while
// another process holds the registry. Under the mutex it mends what it finds, puts
// back this partner's records where a repair took them, and copies the announcements.
bool LockedPass(Partner* partner, bool listening, bool* failed)
{
    HANDLE handles[2] = {partner->mutex, partner->wake};
    DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0 + 1) return false;
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED_0) {
        *failed = true;
        return false;
    }
    bool changed = false;
    TakeOverRegistry(partner, result == WAIT_ABANDONED_0, &changed);
    if (partner->reapNeeded && ReapEndedProcesses(partner->registry)) changed = true;
    partner->reapNeeded = false;
    if (RestoreOwnRecords(partner)) changed = true;
    WatchGeneration(partner);
    if (listening) TakeSnapshot(partner);
    ListenerList listeners = {};
    if (changed) CollectListeners(partner->registry, partner->serial, &listeners);
    UnlockRegistry(partner, listeners);
    return true;
}

// A copy taken while no holder of the mutex wrote, of records that need no repair.
bool TakeSnapshotWithoutLock(Partner* partner)
{
    uint32_t before = ReadSequence(partner->registry);
    if ((before & 1) != 0) return false;
    if (!TakeSnapshot(partner)) return false;
    return ReadSequence(partner->registry) == before;
}

}  // namespace

DWORD WINAPI RunWatcher(void* parameter)
{
    Partner* partner = static_cast<Partner*>(parameter);
    bool listening = partner->onShared != nullptr || partner->onUnshared != nullptr;
    bool lockedPassNeeded = true;
    while (!StopRequested(partner)) {
        // Most wakes are an announcement or a withdrawal: read them without the mutex.
        // A repair, an ended process or a torn read takes the locked pass.
        bool read = !lockedPassNeeded && !partner->reapNeeded && listening && TakeSnapshotWithoutLock(partner);
        if (!read) {
            bool failed = false;
            if (!LockedPass(partner, listening, &failed)) {
                if (failed) break;
                continue;
            }
        }
        lockedPassNeeded = false;

        if (listening) DeliverChanges(partner);
        if (partner->destroyedInOwnCallback) break;
        if (StopRequested(partner)) break;

        if (listening) UpdateWatchedProcesses(partner);
        if (partner->reapNeeded) continue;
        HANDLE handles[MAXIMUM_WAIT_OBJECTS];
        DWORD count = 0;
        handles[count++] = partner->wake;
        // Without the generation's event (its creation failed) the next locked pass
        // tries again after the recheck period.
        bool repairWatched = partner->repaired != nullptr;
        if (repairWatched) handles[count++] = partner->repaired;
        for (uint32_t i = 0; i < partner->watchedCount; ++i) handles[count++] = partner->watched[i].process;
        DWORD timeout = partner->overflow || !repairWatched ? kOverflowRecheckMs : INFINITE;
        DWORD result = WaitForMultipleObjects(count, handles, FALSE, timeout);
        if (result == WAIT_FAILED) break;
        if (result == WAIT_OBJECT_0) continue;
        if (repairWatched && result == WAIT_OBJECT_0 + 1) {
            lockedPassNeeded = true;
            continue;
        }
        // A process ended, or the recheck period passed; both take the locked pass.
        partner->reapNeeded = true;
    }
    // No callback of this partner runs from here on.
    SetEvent(partner->loopEnded);
    if (!partner->destroyedInOwnCallback) WaitForSingleObject(partner->handoff, INFINITE);
    if (partner->withdrawalPending) {
        // The destroy found the registry held by another process: withdraw as soon
        // as it is free, which takes no CPU while waiting.
        WithdrawPartner(partner, INFINITE);
    }
    if (partner->destroyedInOwnCallback || partner->withdrawalPending) FreePartner(partner);
    return 0;
}

}  // namespace vantrel
