// Stand-in for the partner library: a registry of partners and their announced
// textures in named shared memory of the session, guarded by a named mutex. This
// file holds the exported calls, the table of this process's partner handles and
// the partners' registration; the records live in registry_records.cpp and the
// watcher in watcher.cpp.
#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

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

}  // namespace

namespace vantrel {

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

bool StopRequested(Partner* partner)
{
    return InterlockedCompareExchange(&partner->stopping, 0, 0) != 0;
}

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
