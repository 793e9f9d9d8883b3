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
Partner* AcquireTablePartner(PartnerHandle partner);
// Takes the partner out of the table; its reference passes to the caller.
Partner* DetachTablePartner(PartnerHandle partner);

}  // namespace vantrel
