#include "partner_lifetime.h"

#include <new>

#include "lock_free_read.h"
#include "own_records.h"
#include "process_partners.h"
#include "process_watch.h"
#include "registry_connection.h"
#include "registry_lock.h"
#include "registry_records.h"
#include "scope_locks.h"

namespace vantrel {

namespace {

// A name that an event of an ended partner still holds is met only after a registry
// reset began the serials anew; the next serial is then tried.
const int WakeNameAttempts = 8;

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
    const DWORD capacity = MaxRegistryNameLength + 1;
    DWORD length = GetEnvironmentVariableW(RegistryNameVariable, out, capacity);
    if (length == 0) {
        CopyTerminated(out, DefaultRegistryName, capacity);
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
    for (int attempt = 0; attempt < WakeNameAttempts; ++attempt) {
        uint64_t serial = TakeSerial(partner->registry);
        if (serial == 0) return false;
        wchar_t name[ObjectNameChars];
        FormatWakeEventName(name, ObjectNameChars, partner->registryName, serial);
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

const char TableFullText[] = "the registry's partner table is full (64 partners)";

// At most this many free slots, and creators take turns for them.
const uint32_t ScarceSlots = 4;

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
        if (record.state != RecordLive) {
            ++free;
        } else {
            named.Add({record.processId, record.processCreationTime});
        }
    }
    if (ReadSequence(registry) != before || free > ScarceSlots) return Room::Plenty;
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
    RegistryLock lock(partner, RegistryLockTimeoutMs);
    if (!lock.Held()) return RegistryBusyText;
    VantrelRegistry* registry = partner->registry;
    if (ApplyVerdicts(registry, verdicts, lock.ToWake())) lock.MarkChanged();
    uint32_t slot = FindFreePartnerSlot(registry);
    if (slot == PartnerCapacity) return TableFullText;
    if (!CreateWakeEvent(partner)) return "no wake event could be made";
    uint64_t serial = TakeSerial(registry);
    if (serial == 0) return "the registry has no serial left";
    WriteRegistration(partner, slot, serial);
    return nullptr;
}

}  // namespace

void FreePartner(Partner* partner)
{
    LeaveProcessPartners(partner);
    delete partner;
}

const char* MakePartner(const wchar_t* name, void* context, TextureSharedCallback onShared,
                        TextureUnsharedCallback onUnshared, Partner** made)
{
    wchar_t registryName[MaxRegistryNameLength + 1];
    if (!ReadRegistryName(registryName)) return "VANTREL_REGISTRY_NAME is not a plain name";
    const RegistryConnection* connection = ConnectRegistry(registryName);
    if (connection == nullptr) return "the registry's shared memory or mutex could not be opened";
    Room room = RoomInTable(connection->registry.Get());
    if (room == Room::None) return TableFullText;
    // A crowd that waits for the last few slots queues on a mutex of its own, and only
    // the one whose turn it is stands in the registry's queue.
    standin_locks::MutexLock turn(room == Room::Scarce ? connection->admission.Get() : nullptr, RegistryLockTimeoutMs);
    if (room == Room::Scarce && !turn.Held()) return RegistryBusyText;
    if (room == Room::Scarce && RoomInTable(connection->registry.Get()) == Room::None) return TableFullText;
    Partner* partner = new (std::nothrow) Partner();
    if (partner == nullptr) return "out of memory";
    JoinProcessPartners(partner);
    CopyTerminated(partner->registryName, registryName, MaxRegistryNameLength + 1);
    CopyTerminated(partner->name, name, RecordTextChars);
    partner->context = context;
    partner->recheckMs = GetEnvironmentVariableW(NoRecheckVariable, nullptr, 0) == 0 ? OwnRecordRecheckMs : INFINITE;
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

bool WithdrawPartner(Partner* partner, DWORD timeoutMs)
{
    RegistryLock lock(partner, timeoutMs);
    if (!lock.Held()) return false;
    partner->withdrawn = true;
    // Everything in our name goes, whatever was written over it.
    if (RemoveRecordsOfSerial(partner->registry, partner->serial)) lock.MarkChanged();
    return true;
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
