// Doubles of the partner and interop libraries, linked in place of the DLLs, that
// record every call the sender makes.
#pragma once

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
    std::vector<ShareCall> shares;
    std::wstring partnerName;
    bool partnerArgumentsZero = false;
    bool callbacksNull = false;
    PartnerHandle partnerToGive = 0x5150;
    // What CreateDX9ExTexture hands out; returns the shared handle, zero for none.
    std::function<SharedTextureHandle(uint32_t width, uint32_t height, uint32_t usage, uint32_t format)> makeTexture;
    // Runs inside DestroyVantrelPartner and ReleaseDX9Ex, to look at the sender then.
    std::function<void(const char* call)> onShutdownCall;
    int textureRequests = 0;
};

extern PartnerDoubles Doubles;
