/*
 * Gives partners handles through a fixed table and separately links the partners of this process
 * in a list. An entry is reserved, then cancelled or published with a partner; after that its
 * handle can be traded for a counted reference until it is detached. Table and list each have a
 * reader-writer lock, and no function here takes both.
 */
#include "partner_table.h"

#include <wchar.h>

namespace vantrel {

namespace {

const uint32_t kTableCapacity = 64;
const uintptr_t kHandleIndexMask = 0xFF;
const uintptr_t kGenerationMask = UINTPTR_MAX >> 8;

struct TableEntry {
    uint32_t generation;
    // Keeps an entry taken between ReserveTableEntry and PublishTableEntry, while `partner` is
    // still null.
    bool reserved;
    Partner* partner;
};

SRWLOCK TableLock = SRWLOCK_INIT;
TableEntry Entries[kTableCapacity];

// Never held across a wait; taken inside the registry mutex, never the other way.
SRWLOCK ProcessPartnersLock = SRWLOCK_INIT;
Partner* FirstProcessPartner = nullptr;

// The table's lock for one scope.
class TableGuard {
public:
    explicit TableGuard(bool exclusive) : exclusive_(exclusive)
    {
        if (exclusive_) {
            AcquireSRWLockExclusive(&TableLock);
        } else {
            AcquireSRWLockShared(&TableLock);
        }
    }
    ~TableGuard()
    {
        if (exclusive_) {
            ReleaseSRWLockExclusive(&TableLock);
        } else {
            ReleaseSRWLockShared(&TableLock);
        }
    }
    TableGuard(const TableGuard&) = delete;
    TableGuard& operator=(const TableGuard&) = delete;

private:
    bool exclusive_;
};

// The caller holds the table's lock.
TableEntry* FindEntry(PartnerHandle handle)
{
    uintptr_t indexPlusOne = handle & kHandleIndexMask;
    if (indexPlusOne == 0) return nullptr;
    if (indexPlusOne > kTableCapacity) return nullptr;
    TableEntry* entry = &Entries[indexPlusOne - 1];
    if (entry->partner == nullptr) return nullptr;
    // The generation stays in the entry when its partner leaves, so an old handle to a refilled
    // entry fails here.
    if (entry->generation != (handle >> 8)) return nullptr;
    return entry;
}

}  // namespace

bool ReserveTableEntry(uint32_t* index)
{
    TableGuard guard(true);
    for (uint32_t i = 0; i < kTableCapacity; ++i) {
        TableEntry* entry = &Entries[i];
        if (entry->reserved || entry->partner != nullptr) continue;
        entry->reserved = true;
        *index = i;
        return true;
    }
    return false;
}

void CancelTableEntry(uint32_t index)
{
    TableGuard guard(true);
    Entries[index].reserved = false;
}

PartnerHandle PublishTableEntry(uint32_t index, Partner* partner)
{
    TableGuard guard(true);
    TableEntry* entry = &Entries[index];
    uintptr_t generation = (static_cast<uintptr_t>(entry->generation) + 1) & kGenerationMask;
    if (generation == 0) generation = 1;
    entry->generation = static_cast<uint32_t>(generation);
    entry->reserved = false;
    entry->partner = partner;
    // Index 2 with generation 5 gives 0x503; FindEntry gets the index back as 3 - 1 and the
    // generation as 0x503 >> 8.
    return (generation << 8) | (index + 1);
}

Partner* AcquireTablePartner(PartnerHandle handle)
{
    TableGuard guard(false);
    TableEntry* entry = FindEntry(handle);
    if (entry == nullptr) return nullptr;
    // The shared lock keeps DetachTablePartner out, so the table's own reference holds the partner
    // until this one is counted.
    AddPartnerReference(entry->partner);
    return entry->partner;
}

Partner* DetachTablePartner(PartnerHandle handle)
{
    TableGuard guard(true);
    TableEntry* entry = FindEntry(handle);
    if (entry == nullptr) return nullptr;
    Partner* partner = entry->partner;
    // A second detach of the same handle now finds null, so just one caller receives the table's
    // reference.
    entry->partner = nullptr;
    return partner;
}

void JoinProcessPartners(Partner* partner)
{
    AcquireSRWLockExclusive(&ProcessPartnersLock);
    partner->nextInProcess = FirstProcessPartner;
    FirstProcessPartner = partner;
    ReleaseSRWLockExclusive(&ProcessPartnersLock);
}

void LeaveProcessPartners(Partner* partner)
{
    AcquireSRWLockExclusive(&ProcessPartnersLock);
    // `link` is the pointer to change, so the first partner needs no special case, and a partner
    // not in the list changes nothing.
    Partner** link = &FirstProcessPartner;
    while (*link != nullptr && *link != partner) link = &(*link)->nextInProcess;
    if (*link == partner) *link = partner->nextInProcess;
    ReleaseSRWLockExclusive(&ProcessPartnersLock);
}

bool IsRegistrationOfThisProcess(const wchar_t* registryName, uint32_t slot, uint64_t serial)
{
    AcquireSRWLockShared(&ProcessPartnersLock);
    bool found = false;
    for (Partner* p = FirstProcessPartner; p != nullptr && !found; p = p->nextInProcess) {
        if (p->serial == 0 || p->withdrawn) continue;
        if (wcscmp(p->registryName, registryName) != 0) continue;
        // A mismatch does not end the search: several partners of this process may be in one
        // registry, each in a slot of its own.
        found = p->slot == slot && p->serial == serial;
    }
    ReleaseSRWLockShared(&ProcessPartnersLock);
    return found;
}

}  // namespace vantrel
