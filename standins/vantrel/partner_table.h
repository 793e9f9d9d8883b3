// This process's partners by handle. A handle is an index and a generation, checked
// against the table, never dereferenced.
#pragma once

#include <stdint.h>

#include "partner.h"
#include "vantrel.h"

namespace vantrel {

bool ReserveTableEntry(uint32_t* index);
void CancelTableEntry(uint32_t index);
// The table takes the partner's first reference.
PartnerHandle PublishTableEntry(uint32_t index, Partner* partner);
// The partner of a live handle, with a reference taken for the caller; null for none.
// The table's lock is held only while the reference is taken, never across a wait.
Partner* AcquireTablePartner(PartnerHandle handle);
// Takes the partner out of the table; its reference passes to the caller.
Partner* DetachTablePartner(PartnerHandle handle);

// Every partner of this process, from before its first registration until it is
// freed, handle or not: so that any of them can tell this process's records from
// strays written in its name.
void JoinProcessPartners(Partner* partner);
void LeaveProcessPartners(Partner* partner);
// Whether a partner of this process in the registry of that name is registered in
// `slot` under `serial`. The caller holds that registry's mutex, under which every
// partner writes its slot and serial.
bool IsRegistrationOfThisProcess(const wchar_t* registryName, uint32_t slot, uint64_t serial);

}  // namespace vantrel
