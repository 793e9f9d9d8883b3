#include "registry_records.h"

#include <string.h>

namespace vantrel {

namespace {

bool PartnerRecordIsValid(const VantrelPartnerRecord& record)
{
    if (record.state != RecordLive) return false;
    if (record.serial == 0 || record.serial >= SerialLimit) return false;
    if (record.processId == 0) return false;
    if (!IsTerminated(record.name, RecordTextChars)) return false;
    if (record.name[0] == 0) return false;
    return true;
}

bool AnnouncementRecordIsValid(const VantrelRegistry* registry, const VantrelAnnouncementRecord& record)
{
    if (record.state != RecordLive) return false;
    if (record.partnerSlot >= PartnerCapacity) return false;
    if (record.serial == 0 || record.serial >= SerialLimit) return false;
    if (record.handle == 0) return false;
    if (!IsTerminated(record.description, RecordTextChars)) return false;
    const VantrelPartnerRecord& owner = registry->partners[record.partnerSlot];
    if (owner.state != RecordLive) return false;
    if (owner.serial != record.partnerSerial) return false;
    return true;
}

}  // namespace

void WakeList::Add(uint64_t wakeSerial)
{
    if (wakeSerial == 0 || count == PartnerCapacity || Contains(wakeSerial)) return;
    serials[count++] = wakeSerial;
}

bool WakeList::Contains(uint64_t wakeSerial) const
{
    for (uint32_t i = 0; i < count; ++i) {
        if (serials[i] == wakeSerial) return true;
    }
    return false;
}

void ProcessList::Add(ProcessIdentity identity)
{
    if (count == PartnerCapacity || Contains(identity)) return;
    identities[count++] = identity;
}

bool ProcessList::Contains(ProcessIdentity identity) const
{
    for (uint32_t i = 0; i < count; ++i) {
        if (SameIdentity(identities[i], identity)) return true;
    }
    return false;
}

bool HeaderIsValid(const VantrelRegistryHeader& header)
{
    if (header.magic != RegistryMagic) return false;
    if (header.version != RegistryVersion) return false;
    if (header.partnerCapacity != PartnerCapacity) return false;
    if (header.announcementCapacity != AnnouncementCapacity) return false;
    if (header.totalBytes != sizeof(VantrelRegistry)) return false;
    return true;
}

bool SameIdentity(ProcessIdentity a, ProcessIdentity b)
{
    return a.processId == b.processId && a.creationTime == b.creationTime;
}

// With a capacity of 4, "abc" is copied and gives true; "abcd" leaves "abc" and gives false, as no
// terminator was met within 4 characters. The capacity counts the terminator and must be at least
// 1.
bool CopyWhole(wchar_t* destination, const wchar_t* source, size_t capacity)
{
    size_t i = 0;
    for (; i < capacity && source[i] != 0; ++i) {
        if (i + 1 < capacity) destination[i] = source[i];
    }
    destination[i < capacity ? i : capacity - 1] = 0;
    return i < capacity;
}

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

void InitializeRegistry(VantrelRegistry* registry)
{
    // Readers without the mutex compare the sequence across their read, so it
    // survives a reset.
    uint32_t sequence = registry->header.sequence;
    memset(registry, 0, sizeof(*registry));
    // Seeded from the clock, so a registry that was reset does not hand out the
    // serials it had before.
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    registry->header.magic = RegistryMagic;
    registry->header.version = RegistryVersion;
    registry->header.partnerCapacity = PartnerCapacity;
    registry->header.announcementCapacity = AnnouncementCapacity;
    registry->header.totalBytes = sizeof(VantrelRegistry);
    registry->header.sequence = sequence;
    registry->header.nextSerial = (static_cast<uint64_t>(now.QuadPart) % (SerialLimit / 2)) | 1;
}

namespace {

// Before a reset, every record that still looks like a partner's names someone to
// wake; a name that is garbage opens no event.
void AddEveryLivePartner(const VantrelRegistry* registry, WakeList* toWake)
{
    for (uint32_t i = 0; i < PartnerCapacity; ++i) {
        const VantrelPartnerRecord& record = registry->partners[i];
        if (record.state == RecordLive) toWake->Add(record.wakeSerial);
    }
}

const uint32_t NoSlot = PartnerCapacity;

// A live partner record before `slot` with the same serial.
uint32_t FindEarlierTwin(const VantrelRegistry* registry, uint32_t slot)
{
    for (uint32_t i = 0; i < slot; ++i) {
        const VantrelPartnerRecord& record = registry->partners[i];
        if (record.state == RecordLive && record.serial == registry->partners[slot].serial) return i;
    }
    return NoSlot;
}

// Whether an announcement names this slot and its serial: what its owner wrote.
bool IsNamedByAnAnnouncement(const VantrelRegistry* registry, uint32_t slot)
{
    for (uint32_t i = 0; i < AnnouncementCapacity; ++i) {
        const VantrelAnnouncementRecord& record = registry->announcements[i];
        if (record.state != RecordLive || record.partnerSlot != slot) continue;
        if (record.partnerSerial == registry->partners[slot].serial) return true;
    }
    return false;
}

void FreePartnerRecordAt(VantrelRegistry* registry, uint32_t slot, WakeList* toWake)
{
    toWake->Add(registry->partners[slot].wakeSerial);
    registry->partners[slot].state = RecordFree;
}

}  // namespace

// The rules of a sound registry: a header of ours, whole records, serials below the
// limit and none twice, announcements of a live owner. Of two partner records with one
// serial, the one that announcements name stays: a copy planted elsewhere (given
// another process's id, say) must not take the place of its original. When neither
// or both are named, the later goes; of two other records with one serial, the later.
bool DiscardBrokenRecords(VantrelRegistry* registry, WakeList* toWake)
{
    if (!HeaderIsValid(registry->header)) {
        AddEveryLivePartner(registry, toWake);
        InitializeRegistry(registry);
        return true;
    }
    SerialSet seen;
    seen.Clear();
    bool damaged = false;
    uint64_t maxSerial = 0;
    for (uint32_t i = 0; i < PartnerCapacity; ++i) {
        VantrelPartnerRecord* record = &registry->partners[i];
        if (record->state == RecordFree) continue;
        if (!PartnerRecordIsValid(*record)) {
            FreePartnerRecordAt(registry, i, toWake);
            damaged = true;
            continue;
        }
        uint32_t twin = FindEarlierTwin(registry, i);
        if (twin != NoSlot) {
            // The serial stays in `seen`: whichever is kept holds it.
            bool keepLater = IsNamedByAnAnnouncement(registry, i) && !IsNamedByAnAnnouncement(registry, twin);
            FreePartnerRecordAt(registry, keepLater ? twin : i, toWake);
            damaged = true;
            continue;
        }
        seen.Insert(record->serial);
        if (record->serial > maxSerial) maxSerial = record->serial;
    }
    for (uint32_t i = 0; i < AnnouncementCapacity; ++i) {
        VantrelAnnouncementRecord* record = &registry->announcements[i];
        if (record->state == RecordFree) continue;
        if (!AnnouncementRecordIsValid(registry, *record) || !seen.Insert(record->serial)) {
            if (record->partnerSlot < PartnerCapacity) {
                const VantrelPartnerRecord& owner = registry->partners[record->partnerSlot];
                if (owner.state == RecordLive) toWake->Add(owner.wakeSerial);
            }
            record->state = RecordFree;
            damaged = true;
            continue;
        }
        if (record->serial > maxSerial) maxSerial = record->serial;
    }
    // Live serials at the limit leave none to hand out: start again.
    if (maxSerial + 1 >= SerialLimit) {
        AddEveryLivePartner(registry, toWake);
        InitializeRegistry(registry);
        return true;
    }
    // A next serial behind or past the live ones is mended in place: nobody holds it yet.
    uint64_t next = registry->header.nextSerial;
    if (next <= maxSerial || next >= SerialLimit) registry->header.nextSerial = maxSerial + 1;
    return damaged;
}

// Setting the low bit, rather than adding 1, keeps the sequence odd if an earlier holder died
// while writing: 6 becomes 7, and 7 stays 7. The interlocked exchange is a full barrier, so the
// odd value comes before the writes that follow.
void BeginWriting(VantrelRegistry* registry)
{
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&registry->header.sequence),
                        static_cast<LONG>(registry->header.sequence | 1));
}

// Moves to the next even number, 7 to 8, so a reader that compares sequences sees that a write
// took place. The barrier keeps the record writes ahead of it.
void EndWriting(VantrelRegistry* registry)
{
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&registry->header.sequence),
                        static_cast<LONG>((registry->header.sequence | 1) + 1));
}

void SerialSet::Clear()
{
    memset(values, 0, sizeof(values));
}

uint32_t SerialSet::Find(uint64_t serial) const
{
    uint32_t i = static_cast<uint32_t>((serial * 0x9E3779B97F4A7C15ull) >> 54);
    while (values[i] != 0 && values[i] != serial) i = (i + 1) % Slots;
    return i;
}

bool SerialSet::Insert(uint64_t serial)
{
    uint32_t i = Find(serial);
    if (values[i] == serial) return false;
    values[i] = serial;
    return true;
}

bool SerialSet::Contains(uint64_t serial) const
{
    return values[Find(serial)] == serial;
}

uint64_t TakeSerial(VantrelRegistry* registry)
{
    uint64_t serial = registry->header.nextSerial;
    if (serial == 0 || serial >= SerialLimit) return 0;
    registry->header.nextSerial = serial + 1;
    return serial;
}

void RemovePartnerRecord(VantrelRegistry* registry, uint32_t slot)
{
    VantrelPartnerRecord* record = &registry->partners[slot];
    uint64_t serial = record->serial;
    record->state = RecordFree;
    for (uint32_t i = 0; i < AnnouncementCapacity; ++i) {
        VantrelAnnouncementRecord* announcement = &registry->announcements[i];
        if (announcement->state != RecordLive) continue;
        if (announcement->partnerSlot != slot) continue;
        if (announcement->partnerSerial != serial) continue;
        announcement->state = RecordFree;
    }
}

bool RemoveRecordsOfSerial(VantrelRegistry* registry, uint64_t partnerSerial)
{
    bool removed = false;
    for (uint32_t i = 0; i < PartnerCapacity; ++i) {
        VantrelPartnerRecord* record = &registry->partners[i];
        if (record->state == RecordFree || record->serial != partnerSerial) continue;
        record->state = RecordFree;
        removed = true;
    }
    for (uint32_t i = 0; i < AnnouncementCapacity; ++i) {
        VantrelAnnouncementRecord* record = &registry->announcements[i];
        if (record->state == RecordFree || record->partnerSerial != partnerSerial) continue;
        record->state = RecordFree;
        removed = true;
    }
    return removed;
}

void CollectPartnerProcesses(const VantrelRegistry* registry, ProcessList* processes)
{
    for (uint32_t i = 0; i < PartnerCapacity; ++i) {
        const VantrelPartnerRecord& record = registry->partners[i];
        if (record.state != RecordLive) continue;
        processes->Add({record.processId, record.processCreationTime});
    }
}

bool FreeRecordsOfProcesses(VantrelRegistry* registry, const ProcessList& ended, WakeList* toWake)
{
    bool changed = false;
    for (uint32_t i = 0; i < PartnerCapacity; ++i) {
        VantrelPartnerRecord* record = &registry->partners[i];
        if (record->state != RecordLive) continue;
        if (!ended.Contains({record->processId, record->processCreationTime})) continue;
        toWake->Add(record->wakeSerial);
        RemovePartnerRecord(registry, i);
        changed = true;
    }
    return changed;
}

bool AddPartnersOfProcesses(const VantrelRegistry* registry, const ProcessList& processes, WakeList* toWake)
{
    bool added = false;
    for (uint32_t i = 0; i < PartnerCapacity; ++i) {
        const VantrelPartnerRecord& record = registry->partners[i];
        if (record.state != RecordLive) continue;
        if (!processes.Contains({record.processId, record.processCreationTime})) continue;
        toWake->Add(record.wakeSerial);
        added = true;
    }
    return added;
}

void CollectListeners(const VantrelRegistry* registry, uint64_t exceptSerial, WakeList* toWake)
{
    for (uint32_t i = 0; i < PartnerCapacity; ++i) {
        const VantrelPartnerRecord& record = registry->partners[i];
        if (record.state != RecordLive) continue;
        if (record.listening == 0) continue;
        if (record.serial == exceptSerial) continue;
        toWake->Add(record.wakeSerial);
    }
}

uint32_t FindFreeAnnouncement(const VantrelRegistry* registry)
{
    uint32_t slot = 0;
    while (slot < AnnouncementCapacity && registry->announcements[slot].state != RecordFree) ++slot;
    return slot;
}

uint32_t FindFreePartnerSlot(const VantrelRegistry* registry)
{
    uint32_t slot = 0;
    while (slot < PartnerCapacity && registry->partners[slot].state != RecordFree) ++slot;
    return slot;
}

bool PartnerSerialInUse(const VantrelRegistry* registry, uint64_t serial, uint32_t exceptSlot)
{
    for (uint32_t i = 0; i < PartnerCapacity; ++i) {
        const VantrelPartnerRecord& record = registry->partners[i];
        if (i != exceptSlot && record.state == RecordLive && record.serial == serial) return true;
    }
    return false;
}

}  // namespace vantrel
