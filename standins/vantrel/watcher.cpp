// The watcher: one thread per partner. It sleeps on its wake event and on the event
// of the registry's generation (the thread pool sets the wake event when a process
// it was told about ends); it turns changes of the registry into callbacks, and puts
// the partner's own records back when they are missing or were altered.
#include "watcher.h"

#include "debug_line.h"
#include "lock_free_read.h"
#include "own_records.h"
#include "partner.h"
#include "partner_lifetime.h"
#include "process_watch.h"
#include "registry_lock.h"

namespace vantrel {

namespace {

using standin_lines::DebugText;
using standin_lines::DebugTextOf;
using standin_lines::WriteDebugLine;

// Written once the callback has returned: under Wine each line is a round trip to
// the server, which would otherwise stand between an announcement and its callback.
void WriteSharedLine(const Partner* partner, const AnnouncementCopy& copy)
{
    const DebugText listener = DebugTextOf(partner->name);
    const DebugText announcer = DebugTextOf(copy.announcer);
    const DebugText description = DebugTextOf(copy.description);
    WriteDebugLine("Vantrel: told \"%s\" of texture 0x%" PRIx64 " from \"%s\", %u x %u, format %u, usage %u, \"%s\"",
                   listener.text, copy.handle, announcer.text, copy.width, copy.height, copy.d3d9Format, copy.d3d9Usage,
                   description.text);
}

void WriteUnsharedLine(const Partner* partner, const ReportedAnnouncement& gone)
{
    const DebugText listener = DebugTextOf(partner->name);
    const DebugText announcer = DebugTextOf(gone.announcer);
    WriteDebugLine("Vantrel: told \"%s\" that texture 0x%" PRIx64 " from \"%s\" is no longer shared", listener.text,
                   gone.handle, announcer.text);
}

// Copies every announcement of other partners out of the registry, by record: an
// entry stays as it is while its record keeps its serial, so a pass copies only what
// is new. Returns false at a record that a discard would free, which only a registry
// read without the mutex can hold.
bool TakeSnapshot(Partner* partner)
{
    const VantrelRegistry* registry = partner->registry;
    if (!HeaderIsValid(registry->header)) return false;
    DWORD ownProcessId = GetCurrentProcessId();
    uint64_t ownSerial = partner->serial;
    partner->announcingProcesses.count = 0;
    for (uint32_t i = 0; i < AnnouncementCapacity; ++i) {
        const VantrelAnnouncementRecord* record = &registry->announcements[i];
        AnnouncementCopy* copy = &partner->live[i];
        uint64_t serial = record->serial;
        uint64_t partnerSerial = record->partnerSerial;
        uint32_t partnerSlot = record->partnerSlot;
        if (record->state != RecordLive || partnerSerial == ownSerial) {
            copy->serial = 0;
            continue;
        }
        if (serial == 0 || serial >= SerialLimit) return false;
        if (partnerSlot >= PartnerCapacity) return false;
        const VantrelPartnerRecord* owner = &registry->partners[partnerSlot];
        if (owner->state != RecordLive || owner->serial != partnerSerial) return false;
        if (copy->serial != serial || copy->partnerSerial != partnerSerial) {
            copy->handle = record->handle;
            copy->width = record->width;
            copy->height = record->height;
            copy->d3d9Format = record->d3d9Format;
            copy->d3d9Usage = record->d3d9Usage;
            if (copy->handle == 0) return false;
            if (!CopyWhole(copy->announcer, owner->name, RecordTextChars)) return false;
            if (!CopyWhole(copy->description, record->description, RecordTextChars)) return false;
            copy->serial = serial;
            copy->partnerSerial = partnerSerial;
        }
        ProcessIdentity identity = {owner->processId, owner->processCreationTime};
        if (identity.processId != ownProcessId) partner->announcingProcesses.Add(identity);
    }
    return true;
}

// Whether the record a share is about to be told of still holds it, read again just
// before the callback: a callback before it may have taken long enough for the
// announcer to withdraw it, and a listener must not be told of a texture that is gone.
// Writers free a record by its state alone and make one live only once it is whole,
// so a live record of the copy's serial still holds what was copied. A share skipped
// here is not lost: the partner that changed the record wakes this watcher again (and
// the recheck finds what damage did).
bool StillAnnounced(const Partner* partner, uint32_t index, const AnnouncementCopy& copy)
{
    const VantrelRegistry* registry = partner->registry;
    MemoryBarrier();
    if (!HeaderIsValid(registry->header)) return false;
    const volatile VantrelAnnouncementRecord& record = registry->announcements[index];
    if (record.state != RecordLive || record.serial != copy.serial) return false;
    if (record.partnerSerial != copy.partnerSerial || record.handle != copy.handle) return false;
    uint32_t partnerSlot = record.partnerSlot;
    if (partnerSlot >= PartnerCapacity) return false;
    const volatile VantrelPartnerRecord& owner = registry->partners[partnerSlot];
    return owner.state == RecordLive && owner.serial == copy.partnerSerial;
}

bool SameAnnouncement(const AnnouncementCopy& copy, const ReportedAnnouncement& reported)
{
    return copy.serial != 0 && copy.partnerSerial == reported.partnerSerial && copy.handle == reported.handle;
}

// Whether a reported announcement is still live, and in which record: most stay where
// they were, so the record last seen is looked at first.
bool FindLive(Partner* partner, ReportedAnnouncement* reported)
{
    if (SameAnnouncement(partner->live[reported->record], *reported)) return true;
    for (uint32_t i = 0; i < AnnouncementCapacity; ++i) {
        if (!SameAnnouncement(partner->live[i], *reported)) continue;
        reported->record = i;
        return true;
    }
    return false;
}

bool IsReported(const Partner* partner, const AnnouncementCopy& copy)
{
    for (uint32_t i = 0; i < partner->reportedCount; ++i) {
        if (SameAnnouncement(copy, partner->reported[i])) return true;
    }
    return false;
}

// Unshares before shares, so a client with a full table has room for what is new.
// An announcement is a handle of one registration of a partner: a record written
// anew for it under the same registration is not heard again, while a registration
// written anew (after a reset) is withdrawn and heard again.
void DeliverChanges(Partner* partner)
{
    bool reportedHere[AnnouncementCapacity] = {};
    uint32_t i = 0;
    while (i < partner->reportedCount) {
        ReportedAnnouncement* reported = &partner->reported[i];
        if (FindLive(partner, reported)) {
            reportedHere[reported->record] = true;
            ++i;
            continue;
        }
        if (StopRequested(partner)) return;
        ReportedAnnouncement gone = *reported;
        *reported = partner->reported[--partner->reportedCount];
        if (partner->onUnshared != nullptr) {
            ++partner->toldUnshared;
            partner->onUnshared(partner->context, gone.announcer, gone.handle);
            WriteUnsharedLine(partner, gone);
        }
    }
    for (uint32_t k = 0; k < AnnouncementCapacity; ++k) {
        const AnnouncementCopy& copy = partner->live[k];
        if (copy.serial == 0 || reportedHere[k] || IsReported(partner, copy)) continue;
        if (partner->reportedCount == AnnouncementCapacity) return;
        if (StopRequested(partner)) return;
        if (!StillAnnounced(partner, k, copy)) continue;
        ReportedAnnouncement* reported = &partner->reported[partner->reportedCount++];
        reported->partnerSerial = copy.partnerSerial;
        reported->handle = copy.handle;
        reported->record = k;
        CopyTerminated(reported->announcer, copy.announcer, RecordTextChars);
        if (partner->onShared != nullptr) {
            ++partner->toldShared;
            partner->onShared(partner->context, copy.announcer, copy.handle, copy.width, copy.height, copy.d3d9Format,
                              copy.d3d9Usage, copy.description);
            WriteSharedLine(partner, copy);
        }
    }
}

bool IsWatched(const Partner* partner, ProcessIdentity identity)
{
    for (uint32_t i = 0; i < partner->watchedCount; ++i) {
        if (SameIdentity(partner->watched[i].identity, identity)) return true;
    }
    return false;
}

void CALLBACK OnWatchedProcessEnded(void* parameter, BOOLEAN)
{
    Partner* partner = static_cast<Partner*>(parameter);
    InterlockedExchange(&partner->processEnded, 1);
    SetEvent(partner->wake.Get());
}

// Has the thread pool watch each process that owns an announcement, so that the
// watcher wakes when any of them ends, however many there are. Uses the rule of
// process_watch.h, so an end found here is reaped on the next pass.
void UpdateWatchedProcesses(Partner* partner)
{
    uint32_t i = 0;
    while (i < partner->watchedCount) {
        if (partner->announcingProcesses.Contains(partner->watched[i].identity)) {
            ++i;
            continue;
        }
        // The wait goes before the handle it waits on.
        partner->watched[i].wait.Reset();
        partner->watched[i] = std::move(partner->watched[--partner->watchedCount]);
    }
    for (uint32_t k = 0; k < partner->announcingProcesses.count; ++k) {
        ProcessIdentity identity = partner->announcingProcesses.identities[k];
        if (IsWatched(partner, identity)) continue;
        if (partner->watchedCount == PartnerCapacity) break;
        UniqueHandle process(OpenProcess(ProcessAccess, FALSE, identity.processId));
        if (!process.Valid()) {
            if (GetLastError() == ERROR_INVALID_PARAMETER) partner->reapNeeded = true;
            continue;
        }
        uint64_t creationTime = 0;
        if (QueryCreationTime(process.Get(), &creationTime) && IsEndedBy(identity, creationTime)) {
            partner->reapNeeded = true;
            continue;
        }
        WatchedProcess* watched = &partner->watched[partner->watchedCount];
        // Looked at again on the next recheck when the pool takes no wait.
        if (!RegisterWaitForSingleObject(watched->wait.Receive(), process.Get(), OnWatchedProcessEnded, partner,
                                         INFINITE, WT_EXECUTEONLYONCE))
            continue;
        watched->identity = identity;
        watched->process = std::move(process);
        ++partner->watchedCount;
    }
}

// The event of the current generation, made under the registry mutex, so that a
// discard after this pass sets it. A discard moves the counter on before it sets the
// event, both under the mutex; an event set while the counter stands was set by
// someone else, and is reset, so that it wakes nobody again.
void WatchGeneration(Partner* partner)
{
    AssertHoldsRegistry(partner);
    uint32_t generation = partner->generation->generation;
    if (partner->generationEnded.Valid() && generation == partner->watchedGeneration) {
        ResetEvent(partner->generationEnded.Get());
        return;
    }
    wchar_t name[ObjectNameChars];
    FormatGenerationEventName(name, ObjectNameChars, partner->registryName, generation);
    // The old one is set, and would end every wait at once: without it, the recheck
    // period brings the next try.
    partner->generationEnded.Reset(CreateEventW(nullptr, TRUE, FALSE, name));
    partner->watchedGeneration = generation;
}

enum class PassResult { Done, Stopped, Failed };

// Under the mutex: mends what it finds, frees the records of processes found ended
// before it was taken, puts back this partner's records, and copies the announcements.
PassResult LockedPass(Partner* partner, bool listening)
{
    ProcessVerdicts verdicts = {};
    if (partner->reapNeeded) FindEndedPartnerProcesses(partner->registry, &verdicts);
    RegistryLock lock(partner, INFINITE, partner->stop.Get());
    if (lock.Stopped()) return PassResult::Stopped;
    if (!lock.Held()) return PassResult::Failed;
    if (ApplyVerdicts(partner->registry, verdicts, lock.ToWake())) lock.MarkChanged();
    partner->reapNeeded = false;
    if (RestoreOwnRecords(partner)) lock.MarkChanged();
    WatchGeneration(partner);
    if (listening) TakeSnapshot(partner);
    return PassResult::Done;
}

// A read taken while no holder of the mutex wrote: this partner's own records as it
// wrote them, and a copy of the others' that needs nothing discarded.
bool PassWithoutLock(Partner* partner, bool listening)
{
    uint32_t before = ReadSequence(partner->registry);
    if ((before & 1) != 0) return false;
    if (!OwnRecordsIntact(partner)) return false;
    if (listening && !TakeSnapshot(partner)) return false;
    return ReadSequence(partner->registry) == before;
}

}  // namespace

DWORD WINAPI RunWatcher(void* parameter)
{
    Partner* partner = static_cast<Partner*>(parameter);
    bool listening = partner->onShared != nullptr || partner->onUnshared != nullptr;
    bool lockedPassNeeded = true;
    while (!StopRequested(partner)) {
        if (InterlockedExchange(&partner->processEnded, 0) != 0) partner->reapNeeded = true;
        // Most wakes are an announcement or a withdrawal: read them without the mutex.
        // A discard, an ended process, a torn read or records of our own that are not
        // as we wrote them take the locked pass.
        bool read = !lockedPassNeeded && !partner->reapNeeded && PassWithoutLock(partner, listening);
        if (!read) {
            PassResult result = LockedPass(partner, listening);
            if (result == PassResult::Failed) break;
            if (result == PassResult::Stopped) continue;
        }
        lockedPassNeeded = false;

        if (listening) DeliverChanges(partner);
        if (partner->destroyedInOwnCallback) break;
        if (StopRequested(partner)) break;

        if (listening) UpdateWatchedProcesses(partner);
        if (partner->reapNeeded) continue;
        HANDLE handles[2] = {partner->wake.Get(), partner->generationEnded.Get()};
        // Without the generation's event (its creation failed) the recheck looks again.
        DWORD count = partner->generationEnded.Valid() ? 2 : 1;
        DWORD result = WaitForMultipleObjects(count, handles, FALSE, partner->recheckMs);
        if (result == WAIT_FAILED) break;
        if (result == WAIT_OBJECT_0 + 1 || (result == WAIT_TIMEOUT && !partner->generationEnded.Valid())) {
            lockedPassNeeded = true;
        }
        // A wake or the recheck period: the next pass compares our own records too.
    }
    // No callback of this partner runs from here on.
    SetEvent(partner->loopEnded.Get());
    if (!partner->destroyedInOwnCallback) WaitForSingleObject(partner->handoff.Get(), INFINITE);
    if (partner->withdrawalPending) {
        // The destroy found the registry held by another process: withdraw as soon
        // as it is free, which takes no CPU while waiting.
        WithdrawPartner(partner, INFINITE);
    }
    ReleasePartnerReference(partner);
    return 0;
}

}  // namespace vantrel
