// Stand-in for the partner library: a registry of partners and their announced
// textures in named shared memory of the session, guarded by a named mutex. This
// file holds the exported calls and the partners' own records; the handle table is
// in partner_table.cpp, the records' rules in registry_records.cpp and the watcher
// in watcher.cpp.
#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "debug_line.h"
#include "partner.h"
#include "partner_table.h"
#include "registry_layout.h"
#include "registry_lock.h"
#include "registry_records.h"
#include "vantrel.h"

using namespace vantrel;
using standin_lines::DebugText;
using standin_lines::DebugTextOf;
using standin_lines::WriteDebugLine;

namespace {

// A name that an event of an ended partner still holds is met only after a registry
// reset began the serials anew; the next serial is then tried.
const int kWakeNameAttempts = 8;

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

bool CreateLocalEvents(Partner* partner)
{
    partner->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (partner->stop == nullptr) return false;
    partner->loopEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (partner->loopEnded == nullptr) return false;
    partner->handoff = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (partner->handoff == nullptr) return false;
    return true;
}

// Named after a serial, taken under the mutex: no live partner has it, and an event
// of that name already there was made by someone else.
bool CreateWakeEvent(Partner* partner)
{
    AssertHoldsRegistry(partner);
    for (int attempt = 0; attempt < kWakeNameAttempts; ++attempt) {
        uint64_t serial = TakeSerial(partner->registry);
        if (serial == 0) return false;
        wchar_t name[VANTREL_OBJECT_NAME_CHARS];
        FormatWakeEventName(name, VANTREL_OBJECT_NAME_CHARS, partner->registryName, serial);
        SetLastError(ERROR_SUCCESS);
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name);
        if (event == nullptr) return false;
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            partner->wake = event;
            partner->wakeSerial = serial;
            return true;
        }
        CloseHandle(event);
    }
    return false;
}

bool OwnPartnerRecordIntact(const Partner* partner)
{
    return memcmp(&partner->registry->partners[partner->slot], &partner->ownRecord, sizeof(VantrelPartnerRecord)) == 0;
}

bool OwnAnnouncementIntact(const Partner* partner, const OwnAnnouncement& own)
{
    return memcmp(&partner->registry->announcements[own.index], &own.record, sizeof(VantrelAnnouncementRecord)) == 0;
}

// Whether the announcement record at `index` is one of this partner's, as written.
bool IsOwnAnnouncementAt(const Partner* partner, uint32_t index)
{
    for (uint32_t i = 0; i < partner->ownCount; ++i) {
        if (partner->own[i].index == index) return OwnAnnouncementIntact(partner, partner->own[i]);
    }
    return false;
}

// Writes a partner record of a new serial in a free slot; false when the table is full.
bool WritePartnerRecord(Partner* partner)
{
    AssertHoldsRegistry(partner);
    VantrelRegistry* registry = partner->registry;
    uint32_t slot = 0;
    while (slot < VANTREL_PARTNER_CAPACITY && registry->partners[slot].state != VANTREL_RECORD_FREE) ++slot;
    if (slot == VANTREL_PARTNER_CAPACITY) return false;
    uint64_t serial = TakeSerial(registry);
    if (serial == 0) return false;
    VantrelPartnerRecord record = {};
    ProcessIdentity own = OwnIdentity();
    record.processId = own.processId;
    record.processCreationTime = own.creationTime;
    record.serial = serial;
    record.wakeSerial = partner->wakeSerial;
    record.listening = partner->onShared != nullptr || partner->onUnshared != nullptr ? 1u : 0u;
    CopyTerminated(record.name, partner->name, VANTREL_RECORD_TEXT_CHARS);
    // The state is written last, so a holder that dies mid-way leaves no half record live.
    registry->partners[slot] = record;
    record.state = VANTREL_RECORD_LIVE;
    registry->partners[slot].state = VANTREL_RECORD_LIVE;
    partner->ownRecord = record;
    partner->slot = slot;
    partner->serial = serial;
    return true;
}

// A full table may hold what ended processes left behind.
uint32_t FindRoomForAnnouncement(Partner* partner, RegistryLock* lock)
{
    uint32_t index = FindFreeAnnouncement(partner->registry);
    if (index == VANTREL_ANNOUNCEMENT_CAPACITY && ReapEndedProcesses(partner->registry, lock->Owners())) {
        lock->MarkChanged();
        index = FindFreeAnnouncement(partner->registry);
    }
    return index;
}

bool WriteAnnouncementRecord(Partner* partner, OwnAnnouncement* own, uint32_t index)
{
    AssertHoldsRegistry(partner);
    VantrelRegistry* registry = partner->registry;
    uint64_t serial = TakeSerial(registry);
    if (serial == 0) return false;
    own->record.state = VANTREL_RECORD_FREE;
    own->record.partnerSlot = partner->slot;
    own->record.partnerSerial = partner->serial;
    own->record.serial = serial;
    // The state is written last, so a holder that dies mid-way leaves no half record live.
    registry->announcements[index] = own->record;
    own->record.state = VANTREL_RECORD_LIVE;
    registry->announcements[index].state = VANTREL_RECORD_LIVE;
    own->index = index;
    return true;
}

bool FindOwnAnnouncement(const Partner* partner, uint64_t handle)
{
    for (uint32_t i = 0; i < partner->ownCount; ++i) {
        if (partner->own[i].record.handle == handle) return true;
    }
    return false;
}

const char kRegistryBusy[] = "another process held the registry for 5 s";

// Null when registered, else why not, for the debug line.
const char* RegisterPartner(Partner* partner)
{
    RegistryLock lock(partner, kRegistryLockTimeoutMs);
    if (!lock.Held()) return kRegistryBusy;
    if (ReapEndedProcesses(partner->registry, lock.Owners())) lock.MarkChanged();
    if (!CreateWakeEvent(partner)) return "no wake event could be made";
    if (!WritePartnerRecord(partner)) return "the registry's partner table is full (64 partners)";
    return nullptr;
}

// `why` says what came of it, for the debug line.
int32_t Announce(Partner* partner, SharedTextureHandle texture, uint32_t width, uint32_t height, uint32_t d3d9Format,
                 uint32_t d3d9Usage, const wchar_t* description, const char** why)
{
    RegistryLock lock(partner, kRegistryLockTimeoutMs);
    *why = kRegistryBusy;
    if (!lock.Held()) return -1;
    // A destroy is under way: nothing is written after its withdrawal.
    *why = "the partner is being destroyed";
    if (StopRequested(partner) || partner->withdrawn) return -1;
    if (RestoreOwnRecords(partner)) lock.MarkChanged();
    *why = "the partner's registration could not be put back";
    if (!OwnPartnerRecordIntact(partner)) return -1;
    *why = "announced already; nothing changed";
    if (FindOwnAnnouncement(partner, texture)) return 0;
    *why = "the partner announces 256 textures already";
    if (partner->ownCount == VANTREL_ANNOUNCEMENT_CAPACITY) return -1;
    uint32_t index = FindRoomForAnnouncement(partner, &lock);
    *why = "the registry's announcement table is full (256)";
    if (index == VANTREL_ANNOUNCEMENT_CAPACITY) return -1;
    OwnAnnouncement* own = &partner->own[partner->ownCount];
    memset(own, 0, sizeof(*own));
    own->record.handle = texture;
    own->record.width = width;
    own->record.height = height;
    own->record.d3d9Format = d3d9Format;
    own->record.d3d9Usage = d3d9Usage;
    CopyTerminated(own->record.description, description != nullptr ? description : L"", VANTREL_RECORD_TEXT_CHARS);
    *why = "the registry has no serial left";
    if (!WriteAnnouncementRecord(partner, own, index)) return -1;
    ++partner->ownCount;
    lock.MarkChanged();
    *why = "announced";
    return 0;
}

void FreePartner(Partner* partner)
{
    for (uint32_t i = 0; i < partner->watchedCount; ++i) {
        // Waits for a callback of the pool that is running, so none touches the partner after this.
        UnregisterWaitEx(partner->watched[i].wait, INVALID_HANDLE_VALUE);
        CloseHandle(partner->watched[i].process);
    }
    for (uint32_t i = 0; i < partner->openWakeCount; ++i) CloseHandle(partner->openWakes[i].event);
    if (partner->thread != nullptr) CloseHandle(partner->thread);
    if (partner->generationEnded != nullptr) CloseHandle(partner->generationEnded);
    if (partner->handoff != nullptr) CloseHandle(partner->handoff);
    if (partner->loopEnded != nullptr) CloseHandle(partner->loopEnded);
    if (partner->stop != nullptr) CloseHandle(partner->stop);
    if (partner->wake != nullptr) CloseHandle(partner->wake);
    if (partner->mutex != nullptr) CloseHandle(partner->mutex);
    if (partner->generation != nullptr) UnmapViewOfFile(partner->generation);
    if (partner->generationMapping != nullptr) CloseHandle(partner->generationMapping);
    if (partner->registry != nullptr) UnmapViewOfFile(partner->registry);
    if (partner->mapping != nullptr) CloseHandle(partner->mapping);
    free(partner);
}

PartnerHandle Refuse(const char** why, const char* text)
{
    *why = text;
    return 0;
}

// CreateVantrelPartner but for its line; `why` says why no partner was made.
PartnerHandle CreatePartner(const wchar_t* name, void* context, uint32_t reserved1, uintptr_t reserved2,
                            TextureSharedCallback onShared, TextureUnsharedCallback onUnshared, const char** why)
{
    if (name == nullptr) return Refuse(why, "no name");
    size_t nameLength = wcsnlen(name, VANTREL_MAX_NAME_LENGTH + 1);
    if (nameLength == 0) return Refuse(why, "the name is empty");
    if (nameLength > VANTREL_MAX_NAME_LENGTH) return Refuse(why, "the name is longer than 63 characters");
    if (reserved1 != 0) return Refuse(why, "reserved1 is not 0");
    if (reserved2 != 0) return Refuse(why, "reserved2 is not 0");

    uint32_t index = 0;
    if (!ReserveTableEntry(&index)) return Refuse(why, "this process has 64 partners already");
    Partner* partner = static_cast<Partner*>(calloc(1, sizeof(Partner)));
    if (partner == nullptr) {
        CancelTableEntry(index);
        return Refuse(why, "out of memory");
    }
    CopyTerminated(partner->name, name, VANTREL_RECORD_TEXT_CHARS);
    partner->context = context;
    partner->onShared = onShared;
    partner->onUnshared = onUnshared;
    *why = "VANTREL_REGISTRY_NAME is not a plain name";
    bool made = ReadRegistryName(partner->registryName);
    if (made) {
        *why = "the registry's shared memory or mutex could not be opened";
        made = OpenRegistry(partner);
    }
    if (made) {
        *why = "no event could be made";
        made = CreateLocalEvents(partner);
    }
    if (made) {
        *why = RegisterPartner(partner);
        made = *why == nullptr;
    }
    if (!made) {
        FreePartner(partner);
        CancelTableEntry(index);
        return 0;
    }
    // The table's reference and the watcher's.
    partner->references = 2;
    // Every partner has a thread: it keeps the partner's records in place when
    // something took them, and runs the callbacks of a partner that has them.
    partner->thread = CreateThread(nullptr, 0, RunWatcher, partner, 0, &partner->threadId);
    if (partner->thread == nullptr) {
        WithdrawPartner(partner, kRegistryLockTimeoutMs);
        FreePartner(partner);
        CancelTableEntry(index);
        return Refuse(why, "no watcher thread could be started");
    }
    return PublishTableEntry(index, partner);
}

const char* CallbacksText(TextureSharedCallback onShared, TextureUnsharedCallback onUnshared)
{
    if (onShared != nullptr && onUnshared != nullptr) return "both callbacks";
    if (onShared != nullptr) return "shared callback only";
    if (onUnshared != nullptr) return "unshared callback only";
    return "no callbacks";
}

// Read before the destroyer lets the partner go: by then the watcher runs no more
// callbacks, or the destroyer is the watcher itself.
void WriteDestroyLine(const Partner* partner, PartnerHandle handle, int32_t result, const char* why)
{
    const DebugText name = DebugTextOf(partner->name);
    WriteDebugLine("Vantrel: DestroyVantrelPartner(0x%" PRIxPTR " \"%s\") -> %d%s; it was told of %u texture(s) and "
                   "%u unshare(s)",
                   handle, name.text, static_cast<int>(result), why, partner->toldShared, partner->toldUnshared);
}

}  // namespace

namespace vantrel {

void WakePartners(Partner* partner, const WakeList& wakes, bool complete)
{
    AssertHoldsRegistry(partner);
    // Events of partners that are gone are closed; the others stay open, so an
    // announcement costs one SetEvent per listener.
    uint32_t i = 0;
    while (i < partner->openWakeCount) {
        if (!complete || wakes.Contains(partner->openWakes[i].wakeSerial)) {
            ++i;
            continue;
        }
        CloseHandle(partner->openWakes[i].event);
        partner->openWakes[i] = partner->openWakes[--partner->openWakeCount];
    }
    for (uint32_t k = 0; k < wakes.count; ++k) {
        uint64_t wanted = wakes.serials[k];
        if (wanted == partner->wakeSerial) {
            SetEvent(partner->wake);
            continue;
        }
        HANDLE event = nullptr;
        for (uint32_t j = 0; j < partner->openWakeCount && event == nullptr; ++j) {
            if (partner->openWakes[j].wakeSerial == wanted) event = partner->openWakes[j].event;
        }
        if (event == nullptr) {
            wchar_t text[VANTREL_OBJECT_NAME_CHARS];
            FormatWakeEventName(text, VANTREL_OBJECT_NAME_CHARS, partner->registryName, wanted);
            event = OpenEventW(EVENT_MODIFY_STATE, FALSE, text);
            if (event == nullptr) continue;
            if (partner->openWakeCount == VANTREL_PARTNER_CAPACITY) {
                SetEvent(event);
                CloseHandle(event);
                continue;
            }
            partner->openWakes[partner->openWakeCount].wakeSerial = wanted;
            partner->openWakes[partner->openWakeCount].event = event;
            ++partner->openWakeCount;
        }
        SetEvent(event);
    }
}

void AdvanceGeneration(Partner* partner)
{
    AssertHoldsRegistry(partner);
    uint32_t ended = partner->generation->generation;
    partner->generation->generation = ended + 1;
    wchar_t name[VANTREL_OBJECT_NAME_CHARS];
    FormatGenerationEventName(name, VANTREL_OBJECT_NAME_CHARS, partner->registryName, ended);
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    if (event == nullptr) return;
    SetEvent(event);
    CloseHandle(event);
}

bool OwnRecordsIntact(const Partner* partner)
{
    if (partner->withdrawn) return true;
    if (!HeaderIsValid(partner->registry->header)) return false;
    if (!OwnPartnerRecordIntact(partner)) return false;
    for (uint32_t i = 0; i < partner->ownCount; ++i) {
        if (!OwnAnnouncementIntact(partner, partner->own[i])) return false;
    }
    uint32_t inOurName = 0;
    for (uint32_t i = 0; i < VANTREL_ANNOUNCEMENT_CAPACITY; ++i) {
        const VantrelAnnouncementRecord& record = partner->registry->announcements[i];
        if (record.state != VANTREL_RECORD_FREE && record.partnerSerial == partner->serial) ++inOurName;
    }
    return inOurName == partner->ownCount;
}

bool RestoreOwnRecords(Partner* partner)
{
    AssertHoldsRegistry(partner);
    if (partner->withdrawn || StopRequested(partner)) return false;
    VantrelRegistry* registry = partner->registry;
    bool changed = false;
    if (!OwnPartnerRecordIntact(partner)) {
        // Whatever still carries our serial no longer says who we are; a registration
        // of a new serial takes its place, and our announcements follow it.
        if (RemoveRecordsOfSerial(registry, partner->serial)) changed = true;
        if (!WritePartnerRecord(partner)) return changed;
        changed = true;
    }
    // Records in our name that are none of ours as written: altered copies, or planted.
    for (uint32_t i = 0; i < VANTREL_ANNOUNCEMENT_CAPACITY; ++i) {
        VantrelAnnouncementRecord* record = &registry->announcements[i];
        if (record->state == VANTREL_RECORD_FREE || record->partnerSerial != partner->serial) continue;
        if (IsOwnAnnouncementAt(partner, i)) continue;
        record->state = VANTREL_RECORD_FREE;
        changed = true;
    }
    for (uint32_t i = 0; i < partner->ownCount; ++i) {
        OwnAnnouncement* own = &partner->own[i];
        if (OwnAnnouncementIntact(partner, *own) && own->record.partnerSerial == partner->serial) continue;
        uint32_t index = FindFreeAnnouncement(registry);
        if (index == VANTREL_ANNOUNCEMENT_CAPACITY) break;
        if (!WriteAnnouncementRecord(partner, own, index)) break;
        changed = true;
    }
    return changed;
}

bool WithdrawPartner(Partner* partner, DWORD timeoutMs)
{
    RegistryLock lock(partner, timeoutMs);
    if (!lock.Held()) return false;
    partner->withdrawn = true;
    // Everything in our name goes, whatever was written over it.
    if (RemoveRecordsOfSerial(partner->registry, partner->serial)) lock.MarkChanged();
    return true;
}

bool StopRequested(Partner* partner)
{
    return InterlockedCompareExchange(&partner->stopping, 0, 0) != 0;
}

void AddPartnerReference(Partner* partner)
{
    InterlockedIncrement(&partner->references);
}

void ReleasePartnerReference(Partner* partner)
{
    if (InterlockedDecrement(&partner->references) == 0) FreePartner(partner);
}

}  // namespace vantrel

extern "C" {

PartnerHandle CreateVantrelPartner(const wchar_t* name, void* context, uint32_t reserved1, uintptr_t reserved2,
                                   TextureSharedCallback onShared, TextureUnsharedCallback onUnshared)
{
    const char* why = nullptr;
    PartnerHandle handle = CreatePartner(name, context, reserved1, reserved2, onShared, onUnshared, &why);
    const DebugText text = DebugTextOf(name);
    if (handle != 0) {
        WriteDebugLine("Vantrel: CreateVantrelPartner(\"%s\", %s) -> partner 0x%" PRIxPTR, text.text,
                       CallbacksText(onShared, onUnshared), handle);
    } else {
        WriteDebugLine("Vantrel: CreateVantrelPartner(\"%s\", %s) -> 0: %s", text.text,
                       CallbacksText(onShared, onUnshared), why);
    }
    return handle;
}

int32_t DestroyVantrelPartner(PartnerHandle handle)
{
    Partner* partner = DetachTablePartner(handle);
    if (partner == nullptr) {
        WriteDebugLine("Vantrel: DestroyVantrelPartner(0x%" PRIxPTR ") -> -1: no live partner has that handle", handle);
        return -1;
    }
    // Stop first, so the watcher starts no callback for what the withdrawal changes.
    InterlockedExchange(&partner->stopping, 1);
    SetEvent(partner->stop);
    SetEvent(partner->wake);
    bool withdrawn = WithdrawPartner(partner, kRegistryLockTimeoutMs);
    if (GetCurrentThreadId() == partner->threadId) {
        // Inside one of its own callbacks: the watcher ends, finishes a withdrawal
        // that could not be done now, and lets the partner go once that callback returns.
        partner->destroyedInOwnCallback = true;
        partner->withdrawalPending = !withdrawn;
        WriteDestroyLine(partner, handle, withdrawn ? 0 : -1,
                         withdrawn ? " (from its own callback)" : ": the registry was busy; withdrawn once it is free");
        ReleasePartnerReference(partner);
        return withdrawn ? 0 : -1;
    }
    if (!withdrawn) {
        // Another process holds the registry. The watcher withdraws the records as
        // soon as it can have it; no callback runs after this.
        WaitForSingleObject(partner->loopEnded, INFINITE);
        partner->withdrawalPending = true;
        WriteDestroyLine(partner, handle, -1, ": the registry was busy; withdrawn once it is free");
        SetEvent(partner->handoff);
        ReleasePartnerReference(partner);
        return -1;
    }
    SetEvent(partner->handoff);
    WaitForSingleObject(partner->thread, INFINITE);
    WriteDestroyLine(partner, handle, 0, "");
    ReleasePartnerReference(partner);
    return 0;
}

int32_t ShareD3DTexture(PartnerHandle handle, SharedTextureHandle texture, uint32_t width, uint32_t height,
                        uint32_t d3d9Format, uint32_t d3d9Usage, const wchar_t* description)
{
    const DebugText text = DebugTextOf(description);
    if (texture == 0) {
        WriteDebugLine("Vantrel: ShareD3DTexture(0x%" PRIxPTR ", handle 0x0, %u x %u, format %u, usage %u, \"%s\") -> "
                       "-1: the handle is 0",
                       handle, width, height, d3d9Format, d3d9Usage, text.text);
        return -1;
    }
    // A reference, not the table's lock, keeps the partner while the call waits for
    // the registry, so other threads' calls do not wait behind it.
    Partner* partner = AcquireTablePartner(handle);
    if (partner == nullptr) {
        WriteDebugLine("Vantrel: ShareD3DTexture(0x%" PRIxPTR ", handle 0x%" PRIx64 ", %u x %u, format %u, usage %u, "
                       "\"%s\") -> -1: no live partner has that handle",
                       handle, texture, width, height, d3d9Format, d3d9Usage, text.text);
        return -1;
    }
    const char* why = nullptr;
    int32_t result = Announce(partner, texture, width, height, d3d9Format, d3d9Usage, description, &why);
    const DebugText announcer = DebugTextOf(partner->name);
    WriteDebugLine("Vantrel: ShareD3DTexture(\"%s\", handle 0x%" PRIx64 ", %u x %u, format %u, usage %u, \"%s\") -> "
                   "%d: %s",
                   announcer.text, texture, width, height, d3d9Format, d3d9Usage, text.text, static_cast<int>(result),
                   why);
    ReleasePartnerReference(partner);
    return result;
}

}  // extern "C"
