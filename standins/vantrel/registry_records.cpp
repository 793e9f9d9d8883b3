#include "registry_records.h"

#include <string.h>

namespace vantrel {

namespace {

bool HeaderIsValid(const VantrelRegistryHeader& header)
{
    if (header.magic != VANTREL_REGISTRY_MAGIC) return false;
    if (header.version != VANTREL_REGISTRY_VERSION) return false;
    if (header.partnerCapacity != VANTREL_PARTNER_CAPACITY) return false;
    if (header.announcementCapacity != VANTREL_ANNOUNCEMENT_CAPACITY) return false;
    if (header.totalBytes != sizeof(VantrelRegistry)) return false;
    return true;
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

}  // namespace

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

}  // namespace vantrel
