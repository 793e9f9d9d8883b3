// Doubles of the partner and interop libraries, linked in place of the DLLs into a
// program's tests (the partner_doubles target): they record every call and what it
// was passed, answer as the test sets them, and run the test's code inside the
// calls whose timing the program's order depends on.
#pragma once

#include "vantrel.h"
#include "vantrel_utils.h"

#include <functional>
#include <string>
#include <vector>

struct ShareCall {
    PartnerHandle partner;
    SharedTextureHandle handle;
    uint32_t width, height, format, usage;
    std::wstring description;
};

struct PartnerDoubles {
    std::vector<std::string> calls;
    std::wstring partnerName;
    bool partnerArgumentsZero = false;
    TextureSharedCallback onShared = nullptr;
    TextureUnsharedCallback onUnshared = nullptr;
    PartnerHandle partnerToGive = 0x5150;
    PartnerHandle destroyed = 0;
    std::vector<ShareCall> shares;
    // What CreateDX9ExTexture hands out; returns the shared handle, zero for none.
    std::function<SharedTextureHandle(uint32_t width, uint32_t height, uint32_t usage, uint32_t format)> makeTexture;
    int textureRequests = 0;
    // Runs at the end of CreateVantrelPartner.
    std::function<void()> onCreate;
    // Runs inside DestroyVantrelPartner and ReleaseDX9Ex, to look at the program then.
    std::function<void(const char* call)> onShutdownCall;
};

extern PartnerDoubles Doubles;
