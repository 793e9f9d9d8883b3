// A partner's lifetime: made and registered, withdrawn, and freed with its last
// reference.
#pragma once

#include <windows.h>

#include "partner.h"
#include "vantrel.h"

namespace vantrel {

// Makes the partner and registers it, into `*made`; returns why it refused, or null.
// A full table refuses it before anything is made.
const char* MakePartner(const wchar_t* name, void* context, TextureSharedCallback onShared,
                        TextureUnsharedCallback onUnshared, Partner** made);
// Frees a partner that no one else holds; its owners release what it holds.
void FreePartner(Partner* partner);
// Withdraws the partner's records and wakes the listeners: false when the registry
// could not be had within `timeoutMs`.
bool WithdrawPartner(Partner* partner, DWORD timeoutMs);
void AddPartnerReference(Partner* partner);
// Frees the partner with its last reference.
void ReleasePartnerReference(Partner* partner);

}  // namespace vantrel
