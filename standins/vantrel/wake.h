// Waking other partners: each change under the registry mutex ends by waking every
// partner that must look again, and a discard ends the registry's generation, which
// wakes them all.
#pragma once

#include "partner.h"
#include "registry_records.h"

namespace vantrel {

// Ends the generation: every partner waits on its event, wakes, and puts back what
// the discard took of its own. The caller holds the registry mutex.
void AdvanceGeneration(Partner* partner);

// Ends the caller's hold of the registry mutex; after a change, the listeners and
// `toWake` are woken first. Every hold ends here.
void ReleaseRegistry(Partner* partner, bool changed, WakeList* toWake);

}  // namespace vantrel
