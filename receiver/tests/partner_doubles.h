// A double of the partner library, linked in place of the DLL, that records what
// the receiver passes and lets a test run code inside each call.
#pragma once

#include "vantrel.h"

#include <functional>
#include <string>
#include <vector>

struct ReceiverPartnerDouble {
    std::vector<std::string> calls;
    std::wstring partnerName;
    bool partnerArgumentsZero = false;
    TextureSharedCallback onShared = nullptr;
    TextureUnsharedCallback onUnshared = nullptr;
    PartnerHandle partnerToGive = 0x5150;
    PartnerHandle destroyed = 0;
    // Runs at the end of CreateVantrelPartner and inside DestroyVantrelPartner.
    std::function<void()> onCreate;
    std::function<void()> onDestroy;
};

extern ReceiverPartnerDouble PartnerDouble;
