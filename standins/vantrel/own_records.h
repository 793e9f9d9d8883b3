// A partner's own records: it keeps a copy of each as it wrote it, and puts back
// whatever damage, a reap or a reset took or altered. The callers of the writing
// routines hold the registry mutex.
#pragma once

#include <stdint.h>

#include "partner.h"

namespace vantrel {

// The partner's registration, in that slot under that serial.
void WriteRegistration(Partner* partner, uint32_t slot, uint64_t serial);
// Writes `own` into the announcement record at `index` under a new serial; false when
// the serials are spent.
bool WriteAnnouncementRecord(Partner* partner, OwnAnnouncement* own, uint32_t index);
bool OwnPartnerRecordIntact(const Partner* partner);

// Puts back this partner's registration and announcements where they are missing or
// were altered, under the serial its listeners know them by wherever it can, and frees
// records that claim to be its own or this process's but are no partner's as written;
// returns whether it wrote any. The caller holds the registry mutex.
bool RestoreOwnRecords(Partner* partner);
// Whether the registry holds this partner's records exactly as it wrote them, no
// others in its name, and no partner record of its process that none of the process's
// partners holds; read-only, so a caller without the mutex may ask inside a
// sequence check.
bool OwnRecordsIntact(const Partner* partner);

}  // namespace vantrel
