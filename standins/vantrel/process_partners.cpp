#include "process_partners.h"

#include <wchar.h>

#include "scope_locks.h"

namespace vantrel {

namespace {

using standin_locks::LockMode;
using standin_locks::SrwLock;

// Never held across a wait; taken inside the registry mutex, never the other way.
SRWLOCK ProcessPartnersLock = SRWLOCK_INIT;
Partner* FirstProcessPartner = nullptr;

}  // namespace

void JoinProcessPartners(Partner* partner)
{
    SrwLock hold(&ProcessPartnersLock, LockMode::Exclusive);
    partner->nextInProcess = FirstProcessPartner;
    FirstProcessPartner = partner;
}

void LeaveProcessPartners(Partner* partner)
{
    SrwLock hold(&ProcessPartnersLock, LockMode::Exclusive);
    Partner** link = &FirstProcessPartner;
    while (*link != nullptr && *link != partner) link = &(*link)->nextInProcess;
    if (*link == partner) *link = partner->nextInProcess;
}

bool IsRegistrationOfThisProcess(const wchar_t* registryName, uint32_t slot, uint64_t serial)
{
    SrwLock hold(&ProcessPartnersLock, LockMode::Shared);
    bool found = false;
    for (Partner* p = FirstProcessPartner; p != nullptr && !found; p = p->nextInProcess) {
        if (p->serial == 0 || p->withdrawn) continue;
        if (wcscmp(p->registryName, registryName) != 0) continue;
        found = p->slot == slot && p->serial == serial;
    }
    return found;
}

}  // namespace vantrel
