#include "own_records.h"

#include <string.h>

#include "process_partners.h"
#include "process_watch.h"
#include "registry_records.h"

namespace vantrel {

namespace {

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

// Records with this process's id that no partner of this process holds: a registration
// of ours whose serial was written over, or a copy of one. While this process runs
// its id is nobody else's, so they are nobody's at all.
bool FreeStrayRecordsOfThisProcess(Partner* partner)
{
    VantrelRegistry* registry = partner->registry;
    const DWORD ownProcessId = OwnIdentity().processId;
    bool freed = false;
    for (uint32_t i = 0; i < PartnerCapacity; ++i) {
        const VantrelPartnerRecord& record = registry->partners[i];
        if (record.state != RecordLive || record.processId != ownProcessId) continue;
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
    for (uint32_t i = 0; i < PartnerCapacity; ++i) {
        const VantrelPartnerRecord& record = registry->partners[i];
        if (record.state != RecordLive || record.processId != ownProcessId) continue;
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
    if (there.state == RecordLive && there.serial == partner->serial &&
        !PartnerSerialInUse(registry, partner->serial, partner->slot)) {
        WriteRegistration(partner, partner->slot, partner->serial);
        return true;
    }
    // Whatever still carries our serial no longer says who we are.
    RemoveRecordsOfSerial(registry, partner->serial);
    uint32_t slot = FindFreePartnerSlot(registry);
    if (slot == PartnerCapacity) return false;
    uint64_t serial = TakeSerial(registry);
    if (serial == 0) return false;
    WriteRegistration(partner, slot, serial);
    return true;
}

}  // namespace

bool OwnPartnerRecordIntact(const Partner* partner)
{
    return memcmp(&partner->registry->partners[partner->slot], &partner->ownRecord, sizeof(VantrelPartnerRecord)) == 0;
}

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
    CopyTerminated(record.name, partner->name, RecordTextChars);
    // The state is written last, so a holder that dies mid-way leaves no half record live.
    registry->partners[slot] = record;
    record.state = RecordLive;
    registry->partners[slot].state = RecordLive;
    partner->ownRecord = record;
    partner->slot = slot;
    partner->serial = serial;
}

bool WriteAnnouncementRecord(Partner* partner, OwnAnnouncement* own, uint32_t index)
{
    AssertHoldsRegistry(partner);
    VantrelRegistry* registry = partner->registry;
    uint64_t serial = TakeSerial(registry);
    if (serial == 0) return false;
    own->record.state = RecordFree;
    own->record.partnerSlot = partner->slot;
    own->record.partnerSerial = partner->serial;
    own->record.serial = serial;
    // The state is written last, so a holder that dies mid-way leaves no half record live.
    registry->announcements[index] = own->record;
    own->record.state = RecordLive;
    registry->announcements[index].state = RecordLive;
    own->index = index;
    return true;
}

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
    for (uint32_t i = 0; i < AnnouncementCapacity; ++i) {
        const VantrelAnnouncementRecord& record = registry->announcements[i];
        if (record.state != RecordFree && record.partnerSerial == partner->serial) ++inOurName;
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
    for (uint32_t i = 0; i < AnnouncementCapacity; ++i) {
        VantrelAnnouncementRecord* record = &registry->announcements[i];
        if (record->state == RecordFree || record->partnerSerial != partner->serial) continue;
        if (IsOwnAnnouncementAt(partner, i)) continue;
        record->state = RecordFree;
        changed = true;
    }
    for (uint32_t i = 0; i < partner->ownCount; ++i) {
        OwnAnnouncement* own = &partner->own[i];
        bool intact = OwnAnnouncementIntact(partner, *own);
        if (intact && own->record.partnerSerial == partner->serial && own->record.partnerSlot == partner->slot)
            continue;
        // One that names an earlier registration of ours is written over where it lies.
        uint32_t index = intact ? own->index : FindFreeAnnouncement(registry);
        if (index == AnnouncementCapacity) break;
        if (!WriteAnnouncementRecord(partner, own, index)) break;
        changed = true;
    }
    return changed;
}

}  // namespace vantrel
