// Stand-in for the partner library: a registry of partners and their announced
// textures in named shared memory of the session, guarded by a named mutex. This
// file holds the exported calls, the table of this process's partner handles and
// the partners' registration; the records live in registry_records.cpp and the
// watcher in watcher.cpp.
#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <atomic>

#include "partner.h"
#include "registry_layout.h"
#include "registry_records.h"
#include "vantrel.h"

using namespace vantrel;

namespace {

const uint32_t kLocalCapacity = 64;
const uintptr_t kHandleIndexMask = 0xFF;
const uintptr_t kGenerationMask = UINTPTR_MAX >> 8;

struct LocalEntry {
    uint32_t generation;
    bool reserved;
    Partner* partner;
};

// Handles are validated against this table, never dereferenced.
SRWLOCK PartnerTableLock = SRWLOCK_INIT;
LocalEntry LocalPartners[kLocalCapacity];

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

std::atomic<uint32_t>* NextWakeId()
{
    static std::atomic<uint32_t> next{0};
    return &next;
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
    FormatRegistryObjectName(name, VANTREL_OBJECT_NAME_CHARS, partner->registryName, L".generation");
    partner->generationMapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(VantrelRegistryGeneration), name);
    if (partner->generationMapping == nullptr) return false;
    view = MapViewOfFile(partner->generationMapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                         sizeof(VantrelRegistryGeneration));
    if (view == nullptr) return false;
    partner->generation = static_cast<VantrelRegistryGeneration*>(view);
    FormatRegistryObjectName(name, VANTREL_OBJECT_NAME_CHARS, partner->registryName, L".lock");
    partner->mutex = CreateMutexW(nullptr, FALSE, name);
    if (partner->mutex == nullptr) return false;
    return true;
}

// The wake event is named after this process and a number of its own, so no other
// live partner has it; an event of that name already there was made by someone else.
bool CreatePartnerEvents(Partner* partner)
{
    partner->wakeId = NextWakeId()->fetch_add(1) + 1;
    wchar_t name[VANTREL_OBJECT_NAME_CHARS];
    FormatWakeEventName(name, VANTREL_OBJECT_NAME_CHARS, partner->registryName, GetCurrentProcessId(), partner->wakeId);
    SetLastError(ERROR_SUCCESS);
    partner->wake = CreateEventW(nullptr, FALSE, FALSE, name);
    if (partner->wake == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) return false;
    partner->loopEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (partner->loopEnded == nullptr) return false;
    partner->handoff = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (partner->handoff == nullptr) return false;
    return true;
}

bool OwnRecordIsPresent(const Partner* partner)
{
    const VantrelPartnerRecord& record = partner->registry->partners[partner->slot];
    if (record.state != VANTREL_RECORD_LIVE || record.serial != partner->serial) return false;
    return record.processId == GetCurrentProcessId() && record.wakeId == partner->wakeId;
}

// Writes a partner record of a new serial in a free slot; false when the table is full.
bool WritePartnerRecord(Partner* partner)
{
    VantrelRegistry* registry = partner->registry;
    uint32_t slot = 0;
    while (slot < VANTREL_PARTNER_CAPACITY && registry->partners[slot].state != VANTREL_RECORD_FREE) ++slot;
    if (slot == VANTREL_PARTNER_CAPACITY) return false;
    uint64_t serial = TakeSerial(registry);
    if (serial == 0) return false;
    VantrelPartnerRecord* record = &registry->partners[slot];
    ProcessIdentity own = OwnIdentity();
    record->processId = own.processId;
    record->processCreationTime = own.creationTime;
    record->serial = serial;
    record->listening = partner->onShared != nullptr || partner->onUnshared != nullptr ? 1u : 0u;
    record->wakeId = partner->wakeId;
    CopyTerminated(record->name, partner->name, VANTREL_RECORD_TEXT_CHARS);
    // Written last, so a holder that dies mid-way leaves no half record live.
    record->state = VANTREL_RECORD_LIVE;
    partner->slot = slot;
    partner->serial = serial;
    return true;
}

bool OwnAnnouncementIsPresent(const Partner* partner, const OwnAnnouncement& own)
{
    const VantrelAnnouncementRecord& record = partner->registry->announcements[own.index];
    if (record.state != VANTREL_RECORD_LIVE || record.serial != own.record.serial) return false;
    return record.partnerSlot == partner->slot && record.partnerSerial == partner->serial &&
           record.handle == own.record.handle;
}

// A full table may hold what ended processes left behind.
uint32_t FindRoomForAnnouncement(VantrelRegistry* registry, bool* changed)
{
    uint32_t index = FindFreeAnnouncement(registry);
    if (index == VANTREL_ANNOUNCEMENT_CAPACITY && ReapEndedProcesses(registry)) {
        *changed = true;
        index = FindFreeAnnouncement(registry);
    }
    return index;
}

bool WriteAnnouncementRecord(Partner* partner, OwnAnnouncement* own, uint32_t index)
{
    VantrelRegistry* registry = partner->registry;
    uint64_t serial = TakeSerial(registry);
    if (serial == 0) return false;
    own->record.state = VANTREL_RECORD_FREE;
    own->record.partnerSlot = partner->slot;
    own->record.partnerSerial = partner->serial;
    own->record.serial = serial;
    VantrelAnnouncementRecord* record = &registry->announcements[index];
    *record = own->record;
    // Written last, so a holder that dies mid-way leaves no half record live.
    record->state = VANTREL_RECORD_LIVE;
    own->index = index;
    return true;
}

void WakeListeners(Partner* partner, const ListenerList& listeners)
{
    // Events of partners that are gone are closed; the others stay open, so an
    // announcement costs one SetEvent per listener.
    uint32_t i = 0;
    while (i < partner->openWakeCount) {
        const WakeName& name = partner->openWakes[i].name;
        bool listed = false;
        for (uint32_t k = 0; k < listeners.count && !listed; ++k) {
            listed = listeners.wakes[k].processId == name.processId && listeners.wakes[k].wakeId == name.wakeId;
        }
        if (listed || listeners.count == 0) {
            ++i;
            continue;
        }
        CloseHandle(partner->openWakes[i].event);
        partner->openWakes[i] = partner->openWakes[--partner->openWakeCount];
    }
    for (uint32_t k = 0; k < listeners.count; ++k) {
        const WakeName& wanted = listeners.wakes[k];
        HANDLE event = nullptr;
        for (uint32_t j = 0; j < partner->openWakeCount && event == nullptr; ++j) {
            const WakeName& name = partner->openWakes[j].name;
            if (name.processId == wanted.processId && name.wakeId == wanted.wakeId) event = partner->openWakes[j].event;
        }
        if (event == nullptr) {
            wchar_t text[VANTREL_OBJECT_NAME_CHARS];
            FormatWakeEventName(text, VANTREL_OBJECT_NAME_CHARS, partner->registryName, wanted.processId,
                                wanted.wakeId);
            event = OpenEventW(EVENT_MODIFY_STATE, FALSE, text);
            if (event == nullptr) continue;
            if (partner->openWakeCount < VANTREL_PARTNER_CAPACITY) {
                partner->openWakes[partner->openWakeCount].name = wanted;
                partner->openWakes[partner->openWakeCount].event = event;
                ++partner->openWakeCount;
            } else {
                SetEvent(event);
                CloseHandle(event);
                continue;
            }
        }
        SetEvent(event);
    }
}

// Ends the generation: every partner waits on its event, wakes, and puts back what
// the repair took of its own.
void AdvanceGeneration(Partner* partner)
{
    uint32_t ended = partner->generation->generation;
    partner->generation->generation = ended + 1;
    wchar_t name[VANTREL_OBJECT_NAME_CHARS];
    FormatRepairEventName(name, VANTREL_OBJECT_NAME_CHARS, partner->registryName, ended);
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    if (event == nullptr) return;
    SetEvent(event);
    CloseHandle(event);
}

bool RegisterPartner(Partner* partner)
{
    bool changed = false;
    if (!LockRegistry(partner, kRegistryLockTimeoutMs, &changed)) return false;
    if (ReapEndedProcesses(partner->registry)) changed = true;
    bool registered = WritePartnerRecord(partner);
    ListenerList listeners = {};
    if (changed) CollectListeners(partner->registry, partner->serial, &listeners);
    UnlockRegistry(partner, listeners);
    return registered;
}

bool FindOwnAnnouncement(const Partner* partner, uint64_t handle)
{
    for (uint32_t i = 0; i < partner->ownCount; ++i) {
        if (partner->own[i].record.handle == handle) return true;
    }
    return false;
}

}  // namespace

namespace vantrel {

void TakeOverRegistry(Partner* partner, bool abandoned, bool* changed)
{
    BeginWriting(partner->registry);
    *changed = SanitizeRegistry(partner->registry);
    // What a repair took may have been anyone's.
    if (*changed) AdvanceGeneration(partner);
    // A mutex left behind by a process that died holding it may guard a half-written
    // change: the repair covers that, and the dead owner's records are reaped.
    if (abandoned && ReapEndedProcesses(partner->registry)) *changed = true;
}

bool LockRegistry(Partner* partner, DWORD timeoutMs, bool* changed)
{
    DWORD result = WaitForSingleObject(partner->mutex, timeoutMs);
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) return false;
    TakeOverRegistry(partner, result == WAIT_ABANDONED, changed);
    return true;
}

void UnlockRegistry(Partner* partner, const ListenerList& listeners)
{
    EndWriting(partner->registry);
    // Woken before the mutex is released, so that release is not on their way: they
    // read what changed without the mutex.
    WakeListeners(partner, listeners);
    ReleaseMutex(partner->mutex);
}

bool RestoreOwnRecords(Partner* partner)
{
    if (partner->withdrawn) return false;
    bool changed = false;
    if (!OwnRecordIsPresent(partner)) {
        // A record of our serial that no longer says who we are would stay as a ghost.
        VantrelPartnerRecord* stale = &partner->registry->partners[partner->slot];
        if (stale->state == VANTREL_RECORD_LIVE && stale->serial == partner->serial) {
            RemovePartnerRecord(partner->registry, partner->slot);
        }
        if (!WritePartnerRecord(partner)) return false;
        changed = true;
    }
    for (uint32_t i = 0; i < partner->ownCount; ++i) {
        OwnAnnouncement* own = &partner->own[i];
        if (OwnAnnouncementIsPresent(partner, *own)) continue;
        uint32_t index = FindRoomForAnnouncement(partner->registry, &changed);
        if (index == VANTREL_ANNOUNCEMENT_CAPACITY) break;
        if (!WriteAnnouncementRecord(partner, own, index)) break;
        changed = true;
    }
    return changed;
}

bool WithdrawPartner(Partner* partner, DWORD timeoutMs)
{
    bool changed = false;
    if (!LockRegistry(partner, timeoutMs, &changed)) return false;
    partner->withdrawn = true;
    if (OwnRecordIsPresent(partner)) {
        RemovePartnerRecord(partner->registry, partner->slot);
        changed = true;
    }
    ListenerList listeners = {};
    if (changed) CollectListeners(partner->registry, partner->serial, &listeners);
    UnlockRegistry(partner, listeners);
    return true;
}

bool StopRequested(Partner* partner)
{
    return InterlockedCompareExchange(&partner->stopping, 0, 0) != 0;
}

void FreePartner(Partner* partner)
{
    for (uint32_t i = 0; i < partner->watchedCount; ++i) CloseHandle(partner->watched[i].process);
    for (uint32_t i = 0; i < partner->openWakeCount; ++i) CloseHandle(partner->openWakes[i].event);
    if (partner->thread != nullptr) CloseHandle(partner->thread);
    if (partner->repaired != nullptr) CloseHandle(partner->repaired);
    if (partner->handoff != nullptr) CloseHandle(partner->handoff);
    if (partner->loopEnded != nullptr) CloseHandle(partner->loopEnded);
    if (partner->wake != nullptr) CloseHandle(partner->wake);
    if (partner->mutex != nullptr) CloseHandle(partner->mutex);
    if (partner->generation != nullptr) UnmapViewOfFile(partner->generation);
    if (partner->generationMapping != nullptr) CloseHandle(partner->generationMapping);
    if (partner->registry != nullptr) UnmapViewOfFile(partner->registry);
    if (partner->mapping != nullptr) CloseHandle(partner->mapping);
    free(partner);
}

}  // namespace vantrel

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
    if (!ReadRegistryName(partner->registryName) || !OpenRegistry(partner) || !CreatePartnerEvents(partner) ||
        !RegisterPartner(partner)) {
        FreePartner(partner);
        CancelLocalEntry(index);
        return 0;
    }
    // Every partner has a thread: it keeps the partner's records in place when a
    // repair takes them, and runs the callbacks of a partner that has them.
    partner->thread = CreateThread(nullptr, 0, RunWatcher, partner, 0, &partner->threadId);
    if (partner->thread == nullptr) {
        WithdrawPartner(partner, kRegistryLockTimeoutMs);
        FreePartner(partner);
        CancelLocalEntry(index);
        return 0;
    }
    return PublishLocalEntry(index, partner);
}

int32_t DestroyVantrelPartner(PartnerHandle handle)
{
    Partner* partner = DetachLocalPartner(handle);
    if (partner == nullptr) return -1;
    // Stop first, so the watcher starts no callback for what the withdrawal changes.
    InterlockedExchange(&partner->stopping, 1);
    SetEvent(partner->wake);
    bool withdrawn = WithdrawPartner(partner, kRegistryLockTimeoutMs);
    if (GetCurrentThreadId() == partner->threadId) {
        // Inside one of its own callbacks: the watcher ends, finishes a withdrawal
        // that could not be done now, and frees the partner once that callback returns.
        partner->destroyedInOwnCallback = true;
        partner->withdrawalPending = !withdrawn;
        return withdrawn ? 0 : -1;
    }
    if (!withdrawn) {
        // Another process holds the registry. The watcher withdraws the records as
        // soon as it can have it, and frees the partner; no callback runs after this.
        WaitForSingleObject(partner->loopEnded, INFINITE);
        partner->withdrawalPending = true;
        SetEvent(partner->handoff);
        return -1;
    }
    SetEvent(partner->handoff);
    WaitForSingleObject(partner->thread, INFINITE);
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
    if (!LockRegistry(partner, kRegistryLockTimeoutMs, &changed)) {
        ReleaseSRWLockShared(&PartnerTableLock);
        return -1;
    }
    if (RestoreOwnRecords(partner)) changed = true;
    int32_t result = -1;
    if (!OwnRecordIsPresent(partner)) {
        result = -1;
    } else if (FindOwnAnnouncement(partner, texture)) {
        result = 0;
    } else if (partner->ownCount < VANTREL_ANNOUNCEMENT_CAPACITY) {
        uint32_t index = FindRoomForAnnouncement(partner->registry, &changed);
        OwnAnnouncement* own = &partner->own[partner->ownCount];
        memset(own, 0, sizeof(*own));
        own->record.handle = texture;
        own->record.width = width;
        own->record.height = height;
        own->record.d3d9Format = d3d9Format;
        own->record.d3d9Usage = d3d9Usage;
        CopyTerminated(own->record.description, description != nullptr ? description : L"", VANTREL_RECORD_TEXT_CHARS);
        if (index < VANTREL_ANNOUNCEMENT_CAPACITY && WriteAnnouncementRecord(partner, own, index)) {
            ++partner->ownCount;
            changed = true;
            result = 0;
        }
    }
    ListenerList listeners = {};
    if (changed) CollectListeners(partner->registry, partner->serial, &listeners);
    UnlockRegistry(partner, listeners);
    ReleaseSRWLockShared(&PartnerTableLock);
    return result;
}

}  // extern "C"
