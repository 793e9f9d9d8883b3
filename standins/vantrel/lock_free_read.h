// Reading the registry without its mutex: a reader takes the header's sequence before
// and after its copy, and trusts the copy only when both are the same even value (how
// holders of the mutex move it: registry_records.h).
#pragma once

#include <windows.h>

#include <stdint.h>

#include "registry_layout.h"

namespace vantrel {

inline uint32_t ReadSequence(const VantrelRegistry* registry)
{
    uint32_t sequence = *reinterpret_cast<const volatile uint32_t*>(&registry->header.sequence);
    MemoryBarrier();
    return sequence;
}

}  // namespace vantrel
