// Stand-in for the partner library: a registry of partners and their announced
// textures in named shared memory of the session, guarded by a named mutex. This
// file holds the exported calls and the partners' own records; the handle table is
// in partner_table.cpp, the connection to the registry's objects in
// registry_connection.cpp, the records' rules in registry_records.cpp, how processes are
// judged alive in process_watch.cpp, the waking of partners in wake.cpp and the
// watcher in watcher.cpp.
#include <windows.h>

#include <string.h>
#include <wchar.h>

#include <new>

#include "debug_line.h"
#include "lock_free_read.h"
#include "partner.h"
#include "partner_table.h"
#include "process_watch.h"
#include "registry_connection.h"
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

bool CreateLocalEvents(Partner* partner)
{
    partner->stop.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    partner->loopEnded.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    partner->handoff.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return partner->stop.Valid() && partner->loopEnded.Valid() && partner->handoff.Valid();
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
        UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, name));
        if (!event.Valid()) return false;
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            partner->wake = std::move(event);
            partner->wakeSerial = serial;
            return true;
        }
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

// The partner's registration, in that slot under that serial.
void WriteRegistration(Partner* partner, uint32_t slot, uint64_t serial)
{
    AssertHoldsRegistry(partner);
    VantrelRegistry* registry = partner->registry;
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
}

// Records with this process's id that no partner of this process holds: a registration
// of ours whose serial was written over, or a copy of one. While this process runs
// its id is nobody else's, so they are nobody's at all.
bool FreeStrayRecordsOfThisProcess(Partner* partner)
{
    VantrelRegistry* registry = partner->registry;
    const DWORD ownProcessId = OwnIdentity().processId;
    bool freed = false;
    for (uint32_t i = 0; i < VANTREL_PARTNER_CAPACITY; ++i) {
        const VantrelPartnerRecord& record = registry->partners[i];
        if (record.state != VANTREL_RECORD_LIVE || record.processId != ownProcessId) continue;
        if (IsRegistrationOfThisProcess(partner->registryName, i, record.serial)) continue;
        RemovePartnerRecord(registry, i);
        freed = true;
    }
    return freed;
}

// Read-only, so that a watcher's pass without the mutex finds them too: a record
// planted with this process's identity under a serial of its own looks sound to every
// other rule, and only this process can tell that none of its partners holds it.
bool HasStrayRecordsOfThisProcess(const Partner* partner)
{
    const VantrelRegistry* registry = partner->registry;
    const DWORD ownProcessId = OwnIdentity().processId;
    for (uint32_t i = 0; i < VANTREL_PARTNER_CAPACITY; ++i) {
        const VantrelPartnerRecord& record = registry->partners[i];
        if (record.state != VANTREL_RECORD_LIVE || record.processId != ownProcessId) continue;
        if (!IsRegistrationOfThisProcess(partner->registryName, i, record.serial)) return true;
    }
    return false;
}

// A registration still in its slot under its serial, but altered otherwise (a name,
// a creation time, a reserved field), is written over as it was: its announcements
// still name it, so listeners keep them as they heard them. One that is gone (freed,
// reset, or its serial written over) is written anew under a new serial, and its
// announcements follow it. False when the table is full or the serials are spent.
bool PutBackRegistration(Partner* partner)
{
    AssertHoldsRegistry(partner);
    VantrelRegistry* registry = partner->registry;
    const VantrelPartnerRecord& there = registry->partners[partner->slot];
    if (there.state == VANTREL_RECORD_LIVE && there.serial == partner->serial &&
        !PartnerSerialInUse(registry, partner->serial, partner->slot)) {
        WriteRegistration(partner, partner->slot, partner->serial);
        return true;
    }
    // Whatever still carries our serial no longer says who we are.
    RemoveRecordsOfSerial(registry, partner->serial);
    uint32_t slot = FindFreePartnerSlot(registry);
    if (slot == VANTREL_PARTNER_CAPACITY) return false;
    uint64_t serial = TakeSerial(registry);
    if (serial == 0) return false;
    WriteRegistration(partner, slot, serial);
    return true;
}

// No process holds more than half the announcement table, so one that announces
// without end leaves room for the others; a program announces a texture or a few.
const uint32_t kProcessAnnouncementLimit = VANTREL_ANNOUNCEMENT_CAPACITY / 2;

// This process's live announcements, whichever of its partners made them.
uint32_t CountAnnouncementsOfThisProcess(const VantrelRegistry* registry)
{
    const ProcessIdentity own = OwnIdentity();
    uint32_t count = 0;
    for (const VantrelAnnouncementRecord& record : registry->announcements) {
        if (record.state != VANTREL_RECORD_LIVE || record.partnerSlot >= VANTREL_PARTNER_CAPACITY) continue;
        const VantrelPartnerRecord& owner = registry->partners[record.partnerSlot];
        if (owner.state != VANTREL_RECORD_LIVE || owner.serial != record.partnerSerial) continue;
        if (SameIdentity({owner.processId, owner.processCreationTime}, own)) ++count;
    }
    return count;
}

// A full table may hold what ended processes left behind.
uint32_t FindRoomForAnnouncement(Partner* partner, RegistryLock* lock)
{
    uint32_t index = FindFreeAnnouncement(partner->registry);
    if (index == VANTREL_ANNOUNCEMENT_CAPACITY && ReapEndedProcesses(partner->registry, lock->ToWake())) {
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

// Each step of an exported call returns why it refused, or null when it did its part;
// the call's debug line says it.
const char kRegistryBusy[] = "another process held the registry for 5 s";
const char kTableFull[] = "the registry's partner table is full (64 partners)";

// At most this many free slots, and creators take turns for them.
const uint32_t kScarceSlots = 4;

enum class Room { Plenty, Scarce, None };

// How much room the table has, read without the mutex: a create that finds the table
// full of partners whose processes all run is refused without ever queueing for the
// mutex, so clients that retry against a full table do not stand in front of the
// partners inside it. A read that a writer tore counts as plenty: the mutex decides.
Room RoomInTable(const VantrelRegistry* registry)
{
    uint32_t before = ReadSequence(registry);
    if ((before & 1) != 0 || !HeaderIsValid(registry->header)) return Room::Plenty;
    ProcessList named = {};
    uint32_t free = 0;
    for (const VantrelPartnerRecord& record : registry->partners) {
        if (record.state != VANTREL_RECORD_LIVE) {
            ++free;
        } else {
            named.Add({record.processId, record.processCreationTime});
        }
    }
    if (ReadSequence(registry) != before || free > kScarceSlots) return Room::Plenty;
    if (free > 0) return Room::Scarce;
    ProcessVerdicts verdicts = {};
    FindEndedProcesses(named, &verdicts);
    return verdicts.ended.count == 0 && verdicts.writtenOver.count == 0 ? Room::None : Room::Scarce;
}

// Which processes have ended is found before the mutex is taken, so a create that
// finds the table full holds it only to look.
const char* RegisterPartner(Partner* partner)
{
    ProcessVerdicts verdicts = {};
    FindEndedPartnerProcesses(partner->registry, &verdicts);
    RegistryLock lock(partner, kRegistryLockTimeoutMs);
    if (!lock.Held()) return kRegistryBusy;
    VantrelRegistry* registry = partner->registry;
    if (ApplyVerdicts(registry, verdicts, lock.ToWake())) lock.MarkChanged();
    uint32_t slot = FindFreePartnerSlot(registry);
    if (slot == VANTREL_PARTNER_CAPACITY) return kTableFull;
    if (!CreateWakeEvent(partner)) return "no wake event could be made";
    uint64_t serial = TakeSerial(registry);
    if (serial == 0) return "the registry has no serial left";
    WriteRegistration(partner, slot, serial);
    return nullptr;
}

// `announcedBefore` is set when the texture was announced already and nothing changed.
const char* Announce(Partner* partner, SharedTextureHandle texture, uint32_t width, uint32_t height,
                     uint32_t d3d9Format, uint32_t d3d9Usage, const wchar_t* description, bool* announcedBefore)
{
    RegistryLock lock(partner, kRegistryLockTimeoutMs);
    if (!lock.Held()) return kRegistryBusy;
    // A destroy is under way: nothing is written after its withdrawal.
    if (StopRequested(partner) || partner->withdrawn) return "the partner is being destroyed";
    if (RestoreOwnRecords(partner)) lock.MarkChanged();
    if (!OwnPartnerRecordIntact(partner)) return "the partner's registration could not be put back";
    *announcedBefore = FindOwnAnnouncement(partner, texture);
    if (*announcedBefore) return nullptr;
    if (partner->ownCount == VANTREL_ANNOUNCEMENT_CAPACITY) return "the partner announces 256 textures already";
    if (CountAnnouncementsOfThisProcess(partner->registry) >= kProcessAnnouncementLimit)
        return "this process announces 128 textures already, half the table";
    uint32_t index = FindRoomForAnnouncement(partner, &lock);
    if (index == VANTREL_ANNOUNCEMENT_CAPACITY) return "the registry's announcement table is full (256)";
    OwnAnnouncement* own = &partner->own[partner->ownCount];
    memset(own, 0, sizeof(*own));
    own->record.handle = texture;
    own->record.width = width;
    own->record.height = height;
    own->record.d3d9Format = d3d9Format;
    own->record.d3d9Usage = d3d9Usage;
    CopyTerminated(own->record.description, description != nullptr ? description : L"", VANTREL_RECORD_TEXT_CHARS);
    if (!WriteAnnouncementRecord(partner, own, index)) return "the registry has no serial left";
    ++partner->ownCount;
    lock.MarkChanged();
    return nullptr;
}

// Its owners release what it holds.
void FreePartner(Partner* partner)
{
    LeaveProcessPartners(partner);
    delete partner;
}

// Makes the partner and registers it, into `*made`. A full table refuses it before
// anything is made.
const char* MakePartner(const wchar_t* name, void* context, TextureSharedCallback onShared,
                        TextureUnsharedCallback onUnshared, Partner** made)
{
    wchar_t registryName[VANTREL_MAX_REGISTRY_NAME_LENGTH + 1];
    if (!ReadRegistryName(registryName)) return "VANTREL_REGISTRY_NAME is not a plain name";
    const RegistryConnection* connection = ConnectRegistry(registryName);
    if (connection == nullptr) return "the registry's shared memory or mutex could not be opened";
    Room room = RoomInTable(connection->registry.Get());
    if (room == Room::None) return kTableFull;
    // A crowd that waits for the last few slots queues on a mutex of its own, and only
    // the one whose turn it is stands in the registry's queue.
    MutexTurn turn(room == Room::Scarce ? connection->admission.Get() : nullptr, kRegistryLockTimeoutMs);
    if (room == Room::Scarce && !turn.Held()) return kRegistryBusy;
    if (room == Room::Scarce && RoomInTable(connection->registry.Get()) == Room::None) return kTableFull;
    Partner* partner = new (std::nothrow) Partner();
    if (partner == nullptr) return "out of memory";
    JoinProcessPartners(partner);
    CopyTerminated(partner->registryName, registryName, VANTREL_MAX_REGISTRY_NAME_LENGTH + 1);
    CopyTerminated(partner->name, name, VANTREL_RECORD_TEXT_CHARS);
    partner->context = context;
    partner->recheckMs =
        GetEnvironmentVariableW(VANTREL_NO_RECHECK_VARIABLE, nullptr, 0) == 0 ? kOwnRecordRecheckMs : INFINITE;
    partner->onShared = onShared;
    partner->onUnshared = onUnshared;
    partner->registry = connection->registry.Get();
    partner->generation = connection->generation.Get();
    partner->mutex = connection->mutex.Get();
    const char* refused = CreateLocalEvents(partner) ? RegisterPartner(partner) : "no event could be made";
    if (refused != nullptr) {
        FreePartner(partner);
        return refused;
    }
    *made = partner;
    return nullptr;
}

// CreateVantrelPartner but for its line.
const char* CreatePartner(const wchar_t* name, void* context, uint32_t reserved1, uintptr_t reserved2,
                          TextureSharedCallback onShared, TextureUnsharedCallback onUnshared, PartnerHandle* handle)
{
    if (name == nullptr) return "no name";
    size_t nameLength = wcsnlen(name, VANTREL_MAX_NAME_LENGTH + 1);
    if (nameLength == 0) return "the name is empty";
    if (nameLength > VANTREL_MAX_NAME_LENGTH) return "the name is longer than 63 characters";
    if (reserved1 != 0) return "reserved1 is not 0";
    if (reserved2 != 0) return "reserved2 is not 0";

    uint32_t index = 0;
    if (!ReserveTableEntry(&index)) return "this process has 64 partners already";
    Partner* partner = nullptr;
    const char* refused = MakePartner(name, context, onShared, onUnshared, &partner);
    if (refused != nullptr) {
        CancelTableEntry(index);
        return refused;
    }
    // The table's reference and the watcher's.
    partner->references = 2;
    // Every partner has a thread: it keeps the partner's records in place when
    // something took them, and runs the callbacks of a partner that has them.
    partner->thread.Reset(CreateThread(nullptr, 0, RunWatcher, partner, 0, &partner->threadId));
    if (!partner->thread.Valid()) {
        WithdrawPartner(partner, kRegistryLockTimeoutMs);
        FreePartner(partner);
        CancelTableEntry(index);
        return "no watcher thread could be started";
    }
    *handle = PublishTableEntry(index, partner);
    return nullptr;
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

bool OwnRecordsIntact(const Partner* partner)
{
    if (partner->withdrawn) return true;
    const VantrelRegistry* registry = partner->registry;
    if (!HeaderIsValid(registry->header)) return false;
    if (!OwnPartnerRecordIntact(partner)) return false;
    for (uint32_t i = 0; i < partner->ownCount; ++i) {
        if (!OwnAnnouncementIntact(partner, partner->own[i])) return false;
    }
    uint32_t inOurName = 0;
    for (uint32_t i = 0; i < VANTREL_ANNOUNCEMENT_CAPACITY; ++i) {
        const VantrelAnnouncementRecord& record = registry->announcements[i];
        if (record.state != VANTREL_RECORD_FREE && record.partnerSerial == partner->serial) ++inOurName;
    }
    return inOurName == partner->ownCount && !HasStrayRecordsOfThisProcess(partner);
}

bool RestoreOwnRecords(Partner* partner)
{
    AssertHoldsRegistry(partner);
    if (partner->withdrawn || StopRequested(partner)) return false;
    VantrelRegistry* registry = partner->registry;
    bool changed = FreeStrayRecordsOfThisProcess(partner);
    if (!OwnPartnerRecordIntact(partner)) {
        if (!PutBackRegistration(partner)) return changed;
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
        bool intact = OwnAnnouncementIntact(partner, *own);
        if (intact && own->record.partnerSerial == partner->serial && own->record.partnerSlot == partner->slot)
            continue;
        // One that names an earlier registration of ours is written over where it lies.
        uint32_t index = intact ? own->index : FindFreeAnnouncement(registry);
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
    PartnerHandle handle = 0;
    const char* why = CreatePartner(name, context, reserved1, reserved2, onShared, onUnshared, &handle);
    const DebugText text = DebugTextOf(name);
    if (why == nullptr) {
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
    SetEvent(partner->stop.Get());
    SetEvent(partner->wake.Get());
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
        WaitForSingleObject(partner->loopEnded.Get(), INFINITE);
        partner->withdrawalPending = true;
        WriteDestroyLine(partner, handle, -1, ": the registry was busy; withdrawn once it is free");
        SetEvent(partner->handoff.Get());
        ReleasePartnerReference(partner);
        return -1;
    }
    SetEvent(partner->handoff.Get());
    WaitForSingleObject(partner->thread.Get(), INFINITE);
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
    bool announcedBefore = false;
    const char* why = Announce(partner, texture, width, height, d3d9Format, d3d9Usage, description, &announcedBefore);
    int32_t result = why != nullptr ? -1 : 0;
    if (why == nullptr) why = announcedBefore ? "announced already; nothing changed" : "announced";
    const DebugText announcer = DebugTextOf(partner->name);
    WriteDebugLine("Vantrel: ShareD3DTexture(\"%s\", handle 0x%" PRIx64 ", %u x %u, format %u, usage %u, \"%s\") -> "
                   "%d: %s",
                   announcer.text, texture, width, height, d3d9Format, d3d9Usage, text.text, static_cast<int>(result),
                   why);
    ReleasePartnerReference(partner);
    return result;
}

}  // extern "C"
