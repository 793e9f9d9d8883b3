// Every partner of this process, from before its first registration until it is
// freed, handle or not: so that any of them can tell this process's records from
// strays written in its name.
#pragma once

#include <stdint.h>

#include "partner.h"

namespace vantrel {

void JoinProcessPartners(Partner* partner);
void LeaveProcessPartners(Partner* partner);
// Whether a partner of this process in the registry of that name is registered in
// `slot` under `serial`. The caller holds that registry's mutex, under which every
// partner writes its slot and serial.
bool IsRegistrationOfThisProcess(const wchar_t* registryName, uint32_t slot, uint64_t serial);

}  // namespace vantrel
