// Stand-in for the partner library: a registry of partners and their announced
// textures in named shared memory of the session, guarded by a named mutex. Each
// partner with callbacks has one watcher thread that sleeps on its wake event and on
// the processes that own what it was told about, and turns changes of the registry
// into callbacks.
#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "registry_layout.h"
#include "vantrel.h"

namespace {

// A process that holds the registry longer than this is taken as hung; the call fails.
const DWORD kRegistryLockTimeoutMs = 5000;
// Only when more processes own announcements than one wait can hold (a damaged
// registry) does a watcher also wake on this period to look for ended processes.
const DWORD kOverflowRecheckMs = 1000;
const DWORD kProcessAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
const uint32_t kMaxWatchedProcesses = MAXIMUM_WAIT_OBJECTS - 1;
const uint32_t kLocalCapacity = 64;
const uintptr_t kHandleIndexMask = 0xFF;
const uintptr_t kGenerationMask = UINTPTR_MAX >> 8;

struct ProcessIdentity {
    uint32_t processId;
    uint64_t creationTime;
};

// What a watcher copied out of one announcement, with its texts terminated.
struct AnnouncementCopy {
    uint64_t serial;
    uint64_t handle;
    uint32_t width;
    uint32_t height;
    uint32_t d3d9Format;
    uint32_t d3d9Usage;
    wchar_t announcer[VANTREL_RECORD_TEXT_CHARS];
    wchar_t description[VANTREL_RECORD_TEXT_CHARS];
};

// An announcement a watcher has reported, kept so the unshare can be paired with it.
struct ReportedAnnouncement {
    uint64_t serial;
    uint64_t handle;
    wchar_t announcer[VANTREL_RECORD_TEXT_CHARS];
};

struct WatchedProcess {
    ProcessIdentity identity;
    HANDLE process;
};

struct Partner {
    wchar_t registryName[VANTREL_MAX_REGISTRY_NAME_LENGTH + 1];
    wchar_t name[VANTREL_RECORD_TEXT_CHARS];
    void* context;
    TextureSharedCallback onShared;
    TextureUnsharedCallback onUnshared;
    HANDLE mapping;
    VantrelRegistry* registry;
    HANDLE mutex;
    HANDLE wake;
    HANDLE thread;
    DWORD threadId;
    uint32_t slot;
    uint64_t serial;
    volatile LONG stopping;
    bool destroyedInOwnCallback;  // written and read on the watcher thread only

    // Watcher-only state.
    bool reapNeeded;
    bool overflow;
    uint32_t liveCount;
    AnnouncementCopy live[VANTREL_ANNOUNCEMENT_CAPACITY];
    uint32_t reportedCount;
    ReportedAnnouncement reported[VANTREL_ANNOUNCEMENT_CAPACITY];
    uint32_t ownerCount;
    ProcessIdentity owners[VANTREL_PARTNER_CAPACITY];
    uint32_t watchedCount;
    WatchedProcess watched[kMaxWatchedProcesses];
};

struct LocalEntry {
    uint32_t generation;
    bool reserved;
    Partner* partner;
};

// Handles are validated against this table, never dereferenced.
SRWLOCK PartnerTableLock = SRWLOCK_INIT;
LocalEntry LocalPartners[kLocalCapacity];

struct ListenerList {
    uint32_t count;
    uint64_t serials[VANTREL_PARTNER_CAPACITY];
};

uint64_t FileTimeValue(FILETIME time)
{
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool QueryCreationTime(HANDLE process, uint64_t* creationTime)
{
    FILETIME creation, ended, kernel, user;
    if (!GetProcessTimes(process, &creation, &ended, &kernel, &user)) return false;
    *creationTime = FileTimeValue(creation);
    return true;
}

ProcessIdentity OwnIdentity()
{
    ProcessIdentity identity = {GetCurrentProcessId(), 0};
    QueryCreationTime(GetCurrentProcess(), &identity.creationTime);
    return identity;
}

bool SameIdentity(ProcessIdentity a, ProcessIdentity b)
{
    return a.processId == b.processId && a.creationTime == b.creationTime;
}

// Copies at most capacity - 1 characters and always terminates, whatever the source holds.
void CopyTerminated(wchar_t* destination, const wchar_t* source, size_t capacity)
{
    size_t i = 0;
    for (; i + 1 < capacity && source[i] != 0; ++i) destination[i] = source[i];
    destination[i] = 0;
}

bool IsTerminated(const wchar_t* text, size_t capacity)
{
    for (size_t i = 0; i < capacity; ++i) {
        if (text[i] == 0) return true;
    }
    return false;
}

bool IsRegistryNameCharacter(wchar_t c)
{
    if (c >= L'a' && c <= L'z') return true;
    if (c >= L'A' && c <= L'Z') return true;
    if (c >= L'0' && c <= L'9') return true;
    return c == L'.' || c == L'-' || c == L'_';
}

// The test hook, when set, must be a plain name; a bad one fails rather than falling
// back to the session's registry.
bool ReadRegistryName(wchar_t* out)
{
    const DWORD capacity = VANTREL_MAX_REGISTRY_NAME_LENGTH + 1;
    DWORD length = GetEnvironmentVariableW(VANTREL_REGISTRY_NAME_VARIABLE, out, capacity);
    if (length == 0) {
        CopyTerminated(out, VANTREL_DEFAULT_REGISTRY_NAME, capacity);
        return true;
    }
    if (length >= capacity) return false;
    for (DWORD i = 0; i < length; ++i) {
        if (!IsRegistryNameCharacter(out[i])) return false;
    }
    return true;
}

// ---- Registry contents; callers hold the registry mutex ----

bool HeaderIsValid(const VantrelRegistryHeader& header)
{
    if (header.magic != VANTREL_REGISTRY_MAGIC) return false;
    if (header.version != VANTREL_REGISTRY_VERSION) return false;
    if (header.partnerCapacity != VANTREL_PARTNER_CAPACITY) return false;
    if (header.announcementCapacity != VANTREL_ANNOUNCEMENT_CAPACITY) return false;
    if (header.totalBytes != sizeof(VantrelRegistry)) return false;
    return true;
}

void InitializeRegistry(VantrelRegistry* registry)
{
    memset(registry, 0, sizeof(*registry));
    // Seeded from the clock so serials (and wake-event names) of a registry that was
    // reset do not repeat those of partners still alive from before.
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    registry->header.magic = VANTREL_REGISTRY_MAGIC;
    registry->header.version = VANTREL_REGISTRY_VERSION;
    registry->header.partnerCapacity = VANTREL_PARTNER_CAPACITY;
    registry->header.announcementCapacity = VANTREL_ANNOUNCEMENT_CAPACITY;
    registry->header.totalBytes = sizeof(VantrelRegistry);
    registry->header.nextSerial = static_cast<uint64_t>(now.QuadPart) | 1;
}

bool PartnerRecordIsValid(const VantrelPartnerRecord& record)
{
    if (record.state != VANTREL_RECORD_LIVE) return false;
    if (record.serial == 0) return false;
    if (record.processId == 0) return false;
    if (!IsTerminated(record.name, VANTREL_RECORD_TEXT_CHARS)) return false;
    if (record.name[0] == 0) return false;
    return true;
}

bool AnnouncementRecordIsValid(const VantrelRegistry* registry, const VantrelAnnouncementRecord& record)
{
    if (record.state != VANTREL_RECORD_LIVE) return false;
    if (record.partnerSlot >= VANTREL_PARTNER_CAPACITY) return false;
    if (record.serial == 0) return false;
    if (record.handle == 0) return false;
    if (!IsTerminated(record.description, VANTREL_RECORD_TEXT_CHARS)) return false;
    const VantrelPartnerRecord& owner = registry->partners[record.partnerSlot];
    if (owner.state != VANTREL_RECORD_LIVE) return false;
    if (owner.serial != record.partnerSerial) return false;
    return true;
}

// Frees every record that does not hold together, so later readers meet only live
// partners with terminated names and announcements whose owner is live.
bool SanitizeRegistry(VantrelRegistry* registry)
{
    VantrelRegistryHeader header = registry->header;
    if (!HeaderIsValid(header)) {
        InitializeRegistry(registry);
        return true;
    }
    bool changed = false;
    uint64_t maxSerial = 0;
    for (uint32_t i = 0; i < VANTREL_PARTNER_CAPACITY; ++i) {
        VantrelPartnerRecord* record = &registry->partners[i];
        if (record->state == VANTREL_RECORD_FREE) continue;
        if (!PartnerRecordIsValid(*record)) {
            record->state = VANTREL_RECORD_FREE;
            changed = true;
            continue;
        }
        if (record->serial > maxSerial) maxSerial = record->serial;
    }
    for (uint32_t i = 0; i < VANTREL_ANNOUNCEMENT_CAPACITY; ++i) {
        VantrelAnnouncementRecord* record = &registry->announcements[i];
        if (record->state == VANTREL_RECORD_FREE) continue;
        if (!AnnouncementRecordIsValid(registry, *record)) {
            record->state = VANTREL_RECORD_FREE;
            changed = true;
            continue;
        }
        if (record->serial > maxSerial) maxSerial = record->serial;
    }
    if (registry->header.nextSerial <= maxSerial) registry->header.nextSerial = maxSerial + 1;
    if (registry->header.nextSerial == 0) registry->header.nextSerial = 1;
    return changed;
}

void RemovePartnerRecord(VantrelRegistry* registry, uint32_t slot)
{
    VantrelPartnerRecord* record = &registry->partners[slot];
    uint64_t serial = record->serial;
    record->state = VANTREL_RECORD_FREE;
    for (uint32_t i = 0; i < VANTREL_ANNOUNCEMENT_CAPACITY; ++i) {
        VantrelAnnouncementRecord* announcement = &registry->announcements[i];
        if (announcement->state != VANTREL_RECORD_LIVE) continue;
        if (announcement->partnerSlot != slot) continue;
        if (announcement->partnerSerial != serial) continue;
        announcement->state = VANTREL_RECORD_FREE;
    }
}

// A process counts as ended when its id names no process, names a later process
// (another creation time), or names one that has exited. One that exists but cannot
// be opened is taken as alive.
bool ProcessIsAlive(ProcessIdentity identity, ProcessIdentity own)
{
    if (identity.processId == own.processId) return identity.creationTime == own.creationTime;
    HANDLE process = OpenProcess(kProcessAccess, FALSE, identity.processId);
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    uint64_t creationTime = 0;
    bool known = QueryCreationTime(process, &creationTime);
    bool exited = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    if (exited) return false;
    if (!known) return true;
    return creationTime == identity.creationTime;
}

// Frees the records of partners whose process has ended.
bool ReapEndedProcesses(VantrelRegistry* registry)
{
    ProcessIdentity own = OwnIdentity();
    ProcessIdentity checked[VANTREL_PARTNER_CAPACITY];
    bool alive[VANTREL_PARTNER_CAPACITY];
    uint32_t checkedCount = 0;
    bool changed = false;
    for (uint32_t i = 0; i < VANTREL_PARTNER_CAPACITY; ++i) {
        VantrelPartnerRecord* record = &registry->partners[i];
        if (record->state != VANTREL_RECORD_LIVE) continue;
        ProcessIdentity identity = {record->processId, record->processCreationTime};
        uint32_t k = 0;
        while (k < checkedCount && !SameIdentity(checked[k], identity)) ++k;
        if (k == checkedCount) {
            checked[k] = identity;
            alive[k] = ProcessIsAlive(identity, own);
            ++checkedCount;
        }
        if (alive[k]) continue;
        RemovePartnerRecord(registry, i);
        changed = true;
    }
    return changed;
}

void CollectListeners(const VantrelRegistry* registry, uint64_t exceptSerial, ListenerList* listeners)
{
    listeners->count = 0;
    for (uint32_t i = 0; i < VANTREL_PARTNER_CAPACITY; ++i) {
        const VantrelPartnerRecord& record = registry->partners[i];
        if (record.state != VANTREL_RECORD_LIVE) continue;
        if (record.listening == 0) continue;
        if (record.serial == exceptSerial) continue;
        listeners->serials[listeners->count++] = record.serial;
    }
}

// Called after the registry mutex is released, so woken watchers find it free.
void WakeListeners(const wchar_t* registryName, const ListenerList& listeners)
{
    for (uint32_t i = 0; i < listeners.count; ++i) {
        wchar_t name[VANTREL_OBJECT_NAME_CHARS];
        FormatWakeEventName(name, VANTREL_OBJECT_NAME_CHARS, registryName, listeners.serials[i]);
        HANDLE wake = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
        if (wake == nullptr) continue;
        SetEvent(wake);
        CloseHandle(wake);
    }
}

// Takes the registry mutex and makes its contents trustworthy. A mutex left behind
// by a process that died holding it may guard a half-written change: the sanitising
// pass covers that, and the dead owner's records are reaped.
bool LockRegistry(Partner* partner, bool* changed)
{
    DWORD result = WaitForSingleObject(partner->mutex, kRegistryLockTimeoutMs);
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) return false;
    *changed = SanitizeRegistry(partner->registry);
    if (result == WAIT_ABANDONED && ReapEndedProcesses(partner->registry)) *changed = true;
    return true;
}

void UnlockRegistry(Partner* partner)
{
    ReleaseMutex(partner->mutex);
}

uint32_t FindFreeAnnouncement(const VantrelRegistry* registry)
{
    uint32_t slot = 0;
    while (slot < VANTREL_ANNOUNCEMENT_CAPACITY && registry->announcements[slot].state != VANTREL_RECORD_FREE) ++slot;
    return slot;
}

bool IsAnnouncedBy(const VantrelRegistry* registry, uint64_t partnerSerial, uint64_t handle)
{
    for (uint32_t i = 0; i < VANTREL_ANNOUNCEMENT_CAPACITY; ++i) {
        const VantrelAnnouncementRecord& record = registry->announcements[i];
        if (record.state != VANTREL_RECORD_LIVE) continue;
        if (record.partnerSerial == partnerSerial && record.handle == handle) return true;
    }
    return false;
}

bool OwnRecordIsPresent(const Partner* partner)
{
    const VantrelPartnerRecord& record = partner->registry->partners[partner->slot];
    return record.state == VANTREL_RECORD_LIVE && record.serial == partner->serial;
}

// ---- Process-local partner table ----

bool ReserveLocalEntry(uint32_t* index)
{
    AcquireSRWLockExclusive(&PartnerTableLock);
    for (uint32_t i = 0; i < kLocalCapacity; ++i) {
        LocalEntry* entry = &LocalPartners[i];
        if (entry->reserved || entry->partner != nullptr) continue;
        entry->reserved = true;
        *index = i;
        ReleaseSRWLockExclusive(&PartnerTableLock);
        return true;
    }
    ReleaseSRWLockExclusive(&PartnerTableLock);
    return false;
}

void CancelLocalEntry(uint32_t index)
{
    AcquireSRWLockExclusive(&PartnerTableLock);
    LocalPartners[index].reserved = false;
    ReleaseSRWLockExclusive(&PartnerTableLock);
}

PartnerHandle PublishLocalEntry(uint32_t index, Partner* partner)
{
    AcquireSRWLockExclusive(&PartnerTableLock);
    LocalEntry* entry = &LocalPartners[index];
    uintptr_t generation = (static_cast<uintptr_t>(entry->generation) + 1) & kGenerationMask;
    if (generation == 0) generation = 1;
    entry->generation = static_cast<uint32_t>(generation);
    entry->reserved = false;
    entry->partner = partner;
    ReleaseSRWLockExclusive(&PartnerTableLock);
    return (generation << 8) | (index + 1);
}

// The caller holds PartnerTableLock.
Partner* FindLocalPartner(PartnerHandle handle)
{
    uintptr_t indexPlusOne = handle & kHandleIndexMask;
    if (indexPlusOne == 0) return nullptr;
    if (indexPlusOne > kLocalCapacity) return nullptr;
    const LocalEntry& entry = LocalPartners[indexPlusOne - 1];
    if (entry.partner == nullptr) return nullptr;
    if (entry.generation != (handle >> 8)) return nullptr;
    return entry.partner;
}

Partner* DetachLocalPartner(PartnerHandle handle)
{
    AcquireSRWLockExclusive(&PartnerTableLock);
    Partner* partner = FindLocalPartner(handle);
    if (partner != nullptr) LocalPartners[(handle & kHandleIndexMask) - 1].partner = nullptr;
    ReleaseSRWLockExclusive(&PartnerTableLock);
    return partner;
}

// ---- Partner objects ----

void FreePartner(Partner* partner)
{
    for (uint32_t i = 0; i < partner->watchedCount; ++i) CloseHandle(partner->watched[i].process);
    if (partner->thread != nullptr) CloseHandle(partner->thread);
    if (partner->wake != nullptr) CloseHandle(partner->wake);
    if (partner->mutex != nullptr) CloseHandle(partner->mutex);
    if (partner->registry != nullptr) UnmapViewOfFile(partner->registry);
    if (partner->mapping != nullptr) CloseHandle(partner->mapping);
    free(partner);
}

// A mapping of that name made smaller by someone else fails to map at our size.
bool OpenRegistry(Partner* partner)
{
    wchar_t name[VANTREL_OBJECT_NAME_CHARS];
    FormatRegistryObjectName(name, VANTREL_OBJECT_NAME_CHARS, partner->registryName, L"");
    partner->mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(VantrelRegistry), name);
    if (partner->mapping == nullptr) return false;
    void* view = MapViewOfFile(partner->mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(VantrelRegistry));
    if (view == nullptr) return false;
    partner->registry = static_cast<VantrelRegistry*>(view);
    FormatRegistryObjectName(name, VANTREL_OBJECT_NAME_CHARS, partner->registryName, L".lock");
    partner->mutex = CreateMutexW(nullptr, FALSE, name);
    if (partner->mutex == nullptr) return false;
    return true;
}

bool RegisterPartner(Partner* partner)
{
    bool changed = false;
    if (!LockRegistry(partner, &changed)) return false;
    VantrelRegistry* registry = partner->registry;
    if (ReapEndedProcesses(registry)) changed = true;
    uint32_t slot = 0;
    while (slot < VANTREL_PARTNER_CAPACITY && registry->partners[slot].state != VANTREL_RECORD_FREE) ++slot;
    bool registered = false;
    if (slot < VANTREL_PARTNER_CAPACITY) {
        uint64_t serial = registry->header.nextSerial++;
        bool listening = partner->onShared != nullptr || partner->onUnshared != nullptr;
        bool wakeReady = true;
        if (listening) {
            wchar_t name[VANTREL_OBJECT_NAME_CHARS];
            FormatWakeEventName(name, VANTREL_OBJECT_NAME_CHARS, partner->registryName, serial);
            SetLastError(ERROR_SUCCESS);
            partner->wake = CreateEventW(nullptr, FALSE, FALSE, name);
            wakeReady = partner->wake != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
        }
        if (wakeReady) {
            VantrelPartnerRecord* record = &registry->partners[slot];
            ProcessIdentity own = OwnIdentity();
            record->processId = own.processId;
            record->processCreationTime = own.creationTime;
            record->serial = serial;
            record->listening = listening ? 1u : 0u;
            record->reserved = 0;
            CopyTerminated(record->name, partner->name, VANTREL_RECORD_TEXT_CHARS);
            // Written last, so a holder that dies mid-way leaves no half record live.
            record->state = VANTREL_RECORD_LIVE;
            partner->slot = slot;
            partner->serial = serial;
            registered = true;
        }
    }
    ListenerList listeners = {};
    if (changed) CollectListeners(registry, partner->serial, &listeners);
    UnlockRegistry(partner);
    WakeListeners(partner->registryName, listeners);
    return registered;
}

void WithdrawPartner(Partner* partner)
{
    bool changed = false;
    if (!LockRegistry(partner, &changed)) return;
    if (OwnRecordIsPresent(partner)) {
        RemovePartnerRecord(partner->registry, partner->slot);
        changed = true;
    }
    ListenerList listeners = {};
    if (changed) CollectListeners(partner->registry, partner->serial, &listeners);
    UnlockRegistry(partner);
    WakeListeners(partner->registryName, listeners);
}

bool StopRequested(Partner* partner)
{
    return InterlockedCompareExchange(&partner->stopping, 0, 0) != 0;
}

// ---- Watcher ----

// Waits for the registry mutex or the wake event, so that a stop is seen even while
// another process holds the registry.
bool WatcherLockRegistry(Partner* partner, bool* changed, bool* failed)
{
    HANDLE handles[2] = {partner->mutex, partner->wake};
    DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0 + 1) return false;
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED_0) {
        *failed = true;
        return false;
    }
    *changed = SanitizeRegistry(partner->registry);
    if (result == WAIT_ABANDONED_0) partner->reapNeeded = true;
    return true;
}

void AddOwner(Partner* partner, ProcessIdentity identity)
{
    for (uint32_t i = 0; i < partner->ownerCount; ++i) {
        if (SameIdentity(partner->owners[i], identity)) return;
    }
    if (partner->ownerCount == VANTREL_PARTNER_CAPACITY) return;
    partner->owners[partner->ownerCount++] = identity;
}

// Copies every announcement of other partners out of the sanitised registry.
void TakeSnapshot(Partner* partner)
{
    const VantrelRegistry* registry = partner->registry;
    DWORD ownProcessId = GetCurrentProcessId();
    partner->liveCount = 0;
    partner->ownerCount = 0;
    for (uint32_t i = 0; i < VANTREL_ANNOUNCEMENT_CAPACITY; ++i) {
        VantrelAnnouncementRecord record = registry->announcements[i];
        if (record.state != VANTREL_RECORD_LIVE) continue;
        if (record.partnerSlot >= VANTREL_PARTNER_CAPACITY) continue;
        if (record.partnerSerial == partner->serial) continue;
        VantrelPartnerRecord owner = registry->partners[record.partnerSlot];
        if (owner.state != VANTREL_RECORD_LIVE) continue;
        if (owner.serial != record.partnerSerial) continue;
        AnnouncementCopy* copy = &partner->live[partner->liveCount++];
        copy->serial = record.serial;
        copy->handle = record.handle;
        copy->width = record.width;
        copy->height = record.height;
        copy->d3d9Format = record.d3d9Format;
        copy->d3d9Usage = record.d3d9Usage;
        CopyTerminated(copy->announcer, owner.name, VANTREL_RECORD_TEXT_CHARS);
        CopyTerminated(copy->description, record.description, VANTREL_RECORD_TEXT_CHARS);
        ProcessIdentity identity = {owner.processId, owner.processCreationTime};
        if (identity.processId != ownProcessId) AddOwner(partner, identity);
    }
}

bool IsLive(const Partner* partner, uint64_t serial)
{
    for (uint32_t i = 0; i < partner->liveCount; ++i) {
        if (partner->live[i].serial == serial) return true;
    }
    return false;
}

bool WasReported(const Partner* partner, uint64_t serial)
{
    for (uint32_t i = 0; i < partner->reportedCount; ++i) {
        if (partner->reported[i].serial == serial) return true;
    }
    return false;
}

// Unshares before shares, so a client with a full table has room for what is new.
void DeliverChanges(Partner* partner)
{
    uint32_t i = 0;
    while (i < partner->reportedCount) {
        if (IsLive(partner, partner->reported[i].serial)) {
            ++i;
            continue;
        }
        if (StopRequested(partner)) return;
        ReportedAnnouncement gone = partner->reported[i];
        partner->reported[i] = partner->reported[--partner->reportedCount];
        if (partner->onUnshared != nullptr) partner->onUnshared(partner->context, gone.announcer, gone.handle);
    }
    for (uint32_t k = 0; k < partner->liveCount; ++k) {
        const AnnouncementCopy& copy = partner->live[k];
        if (WasReported(partner, copy.serial)) continue;
        if (partner->reportedCount == VANTREL_ANNOUNCEMENT_CAPACITY) return;
        if (StopRequested(partner)) return;
        ReportedAnnouncement* entry = &partner->reported[partner->reportedCount++];
        entry->serial = copy.serial;
        entry->handle = copy.handle;
        CopyTerminated(entry->announcer, copy.announcer, VANTREL_RECORD_TEXT_CHARS);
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

DWORD WINAPI RunWatcher(void* parameter)
{
    Partner* partner = static_cast<Partner*>(parameter);
    while (!StopRequested(partner)) {
        bool changed = false;
        bool failed = false;
        if (!WatcherLockRegistry(partner, &changed, &failed)) {
            if (failed) break;
            continue;
        }
        if (partner->reapNeeded && ReapEndedProcesses(partner->registry)) changed = true;
        partner->reapNeeded = false;
        TakeSnapshot(partner);
        ListenerList listeners = {};
        if (changed) CollectListeners(partner->registry, partner->serial, &listeners);
        UnlockRegistry(partner);
        WakeListeners(partner->registryName, listeners);

        DeliverChanges(partner);
        if (partner->destroyedInOwnCallback) break;
        if (StopRequested(partner)) break;

        UpdateWatchedProcesses(partner);
        if (partner->reapNeeded) continue;
        HANDLE handles[MAXIMUM_WAIT_OBJECTS];
        handles[0] = partner->wake;
        for (uint32_t i = 0; i < partner->watchedCount; ++i) handles[i + 1] = partner->watched[i].process;
        DWORD timeout = partner->overflow ? kOverflowRecheckMs : INFINITE;
        DWORD result = WaitForMultipleObjects(partner->watchedCount + 1, handles, FALSE, timeout);
        if (result == WAIT_FAILED) break;
        if (result != WAIT_OBJECT_0) partner->reapNeeded = true;
    }
    if (partner->destroyedInOwnCallback) FreePartner(partner);
    return 0;
}

}  // namespace

extern "C" {

PartnerHandle CreateVantrelPartner(const wchar_t* name, void* context, uint32_t reserved1, uintptr_t reserved2,
                                   TextureSharedCallback onShared, TextureUnsharedCallback onUnshared)
{
    if (name == nullptr) return 0;
    size_t nameLength = wcsnlen(name, VANTREL_MAX_NAME_LENGTH + 1);
    if (nameLength == 0) return 0;
    if (nameLength > VANTREL_MAX_NAME_LENGTH) return 0;
    if (reserved1 != 0) return 0;
    if (reserved2 != 0) return 0;

    uint32_t index = 0;
    if (!ReserveLocalEntry(&index)) return 0;
    Partner* partner = static_cast<Partner*>(calloc(1, sizeof(Partner)));
    if (partner == nullptr) {
        CancelLocalEntry(index);
        return 0;
    }
    CopyTerminated(partner->name, name, VANTREL_RECORD_TEXT_CHARS);
    partner->context = context;
    partner->onShared = onShared;
    partner->onUnshared = onUnshared;
    if (!ReadRegistryName(partner->registryName) || !OpenRegistry(partner) || !RegisterPartner(partner)) {
        FreePartner(partner);
        CancelLocalEntry(index);
        return 0;
    }
    if (partner->wake != nullptr) {
        partner->thread = CreateThread(nullptr, 0, RunWatcher, partner, 0, &partner->threadId);
        if (partner->thread == nullptr) {
            WithdrawPartner(partner);
            FreePartner(partner);
            CancelLocalEntry(index);
            return 0;
        }
    }
    return PublishLocalEntry(index, partner);
}

int32_t DestroyVantrelPartner(PartnerHandle handle)
{
    Partner* partner = DetachLocalPartner(handle);
    if (partner == nullptr) return -1;
    // Stop first, so the watcher starts no callback for what the withdrawal changes.
    InterlockedExchange(&partner->stopping, 1);
    if (partner->wake != nullptr) SetEvent(partner->wake);
    WithdrawPartner(partner);
    if (partner->thread != nullptr) {
        if (GetCurrentThreadId() == partner->threadId) {
            // Inside one of its own callbacks: the watcher ends, and frees the partner,
            // once that callback returns.
            partner->destroyedInOwnCallback = true;
            return 0;
        }
        WaitForSingleObject(partner->thread, INFINITE);
    }
    FreePartner(partner);
    return 0;
}

int32_t ShareD3DTexture(PartnerHandle handle, SharedTextureHandle texture, uint32_t width, uint32_t height,
                        uint32_t d3d9Format, uint32_t d3d9Usage, const wchar_t* description)
{
    if (texture == 0) return -1;
    // Held shared for the whole call, so the partner cannot be destroyed under it.
    AcquireSRWLockShared(&PartnerTableLock);
    Partner* partner = FindLocalPartner(handle);
    if (partner == nullptr) {
        ReleaseSRWLockShared(&PartnerTableLock);
        return -1;
    }
    bool changed = false;
    if (!LockRegistry(partner, &changed)) {
        ReleaseSRWLockShared(&PartnerTableLock);
        return -1;
    }
    VantrelRegistry* registry = partner->registry;
    int32_t result = -1;
    bool announced = false;
    if (OwnRecordIsPresent(partner)) {
        bool duplicate = IsAnnouncedBy(registry, partner->serial, texture);
        uint32_t freeSlot = FindFreeAnnouncement(registry);
        // A full table may hold what ended processes left behind.
        if (freeSlot == VANTREL_ANNOUNCEMENT_CAPACITY && !duplicate && ReapEndedProcesses(registry)) {
            changed = true;
            freeSlot = FindFreeAnnouncement(registry);
        }
        if (duplicate) {
            result = 0;
        } else if (freeSlot < VANTREL_ANNOUNCEMENT_CAPACITY) {
            VantrelAnnouncementRecord* record = &registry->announcements[freeSlot];
            record->partnerSlot = partner->slot;
            record->partnerSerial = partner->serial;
            record->serial = registry->header.nextSerial++;
            record->handle = texture;
            record->width = width;
            record->height = height;
            record->d3d9Format = d3d9Format;
            record->d3d9Usage = d3d9Usage;
            CopyTerminated(record->description, description != nullptr ? description : L"", VANTREL_RECORD_TEXT_CHARS);
            record->state = VANTREL_RECORD_LIVE;
            announced = true;
            result = 0;
        }
    }
    ListenerList listeners = {};
    if (changed || announced) CollectListeners(registry, partner->serial, &listeners);
    wchar_t registryName[VANTREL_MAX_REGISTRY_NAME_LENGTH + 1];
    CopyTerminated(registryName, partner->registryName, VANTREL_MAX_REGISTRY_NAME_LENGTH + 1);
    UnlockRegistry(partner);
    ReleaseSRWLockShared(&PartnerTableLock);
    WakeListeners(registryName, listeners);
    return result;
}

}  // extern "C"
