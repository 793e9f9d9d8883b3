#include "partner_table.h"

#include "partner_lifetime.h"
#include "scope_locks.h"

namespace vantrel {

namespace {

using standin_locks::LockMode;
using standin_locks::SrwLock;

const uint32_t TableCapacity = 64;
const uintptr_t HandleIndexMask = 0xFF;
const uintptr_t GenerationMask = UINTPTR_MAX >> 8;

struct TableEntry {
    uint32_t generation;
    // Keeps an entry taken between ReserveTableEntry and PublishTableEntry, while `partner` is
    // still null.
    bool reserved;
    Partner* partner;
};

SRWLOCK TableLock = SRWLOCK_INIT;
TableEntry Entries[TableCapacity];

// The caller holds the table's lock.
TableEntry* FindEntry(PartnerHandle partner)
{
    uintptr_t indexPlusOne = partner & HandleIndexMask;
    if (indexPlusOne == 0) return nullptr;
    if (indexPlusOne > TableCapacity) return nullptr;
    TableEntry* entry = &Entries[indexPlusOne - 1];
    if (entry->partner == nullptr) return nullptr;
    if (entry->generation != (partner >> 8)) return nullptr;
    return entry;
}

}  // namespace

bool ReserveTableEntry(uint32_t* index)
{
    SrwLock guard(&TableLock, LockMode::Exclusive);
    for (uint32_t i = 0; i < TableCapacity; ++i) {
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
    SrwLock guard(&TableLock, LockMode::Exclusive);
    Entries[index].reserved = false;
}

PartnerHandle PublishTableEntry(uint32_t index, Partner* partner)
{
    SrwLock guard(&TableLock, LockMode::Exclusive);
    TableEntry* entry = &Entries[index];
    uintptr_t generation = (static_cast<uintptr_t>(entry->generation) + 1) & GenerationMask;
    if (generation == 0) generation = 1;
    entry->generation = static_cast<uint32_t>(generation);
    entry->reserved = false;
    entry->partner = partner;
    return (generation << 8) | (index + 1);
}

Partner* AcquireTablePartner(PartnerHandle partner)
{
    SrwLock guard(&TableLock, LockMode::Shared);
    TableEntry* entry = FindEntry(partner);
    if (entry == nullptr) return nullptr;
    AddPartnerReference(entry->partner);
    return entry->partner;
}

Partner* DetachTablePartner(PartnerHandle partner)
{
    SrwLock guard(&TableLock, LockMode::Exclusive);
    TableEntry* entry = FindEntry(partner);
    if (entry == nullptr) return nullptr;
    Partner* detached = entry->partner;
    entry->partner = nullptr;
    return detached;
}

}  // namespace vantrel
