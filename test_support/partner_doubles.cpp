#include "partner_doubles.h"

PartnerDoubles Doubles;

extern "C" {

PartnerHandle CreateVantrelPartner(const wchar_t* name, void* context, uint32_t reserved1, uintptr_t reserved2,
                                   TextureSharedCallback onShared, TextureUnsharedCallback onUnshared)
{
    Doubles.calls.push_back("CreateVantrelPartner");
    Doubles.partnerName = name ? name : L"";
    Doubles.partnerArgumentsZero = !context && reserved1 == 0 && reserved2 == 0;
    Doubles.onShared = onShared;
    Doubles.onUnshared = onUnshared;
    if (Doubles.onCreate) Doubles.onCreate();
    return Doubles.partnerToGive;
}

int32_t DestroyVantrelPartner(PartnerHandle partner)
{
    Doubles.calls.push_back(partner == Doubles.partnerToGive ? "DestroyVantrelPartner"
                                                             : "DestroyVantrelPartner(other)");
    Doubles.destroyed = partner;
    if (Doubles.onShutdownCall) Doubles.onShutdownCall("DestroyVantrelPartner");
    return 0;
}

int32_t ShareD3DTexture(PartnerHandle partner, SharedTextureHandle handle, uint32_t width, uint32_t height,
                        uint32_t d3d9Format, uint32_t d3d9Usage, const wchar_t* description)
{
    Doubles.calls.push_back("ShareD3DTexture");
    Doubles.shares.push_back({partner, handle, width, height, d3d9Format, d3d9Usage, description ? description : L""});
    return 0;
}

int32_t InitDX9Ex(void)
{
    Doubles.calls.push_back("InitDX9Ex");
    return 0;
}

int32_t CreateDX9ExTexture(uint32_t width, uint32_t height, uint32_t usage, uint32_t format,
                           struct IDirect3DTexture9** texture, SharedTextureHandle* sharedHandle)
{
    Doubles.calls.push_back("CreateDX9ExTexture");
    ++Doubles.textureRequests;
    // The caller must have cleared both outputs.
    if (*texture || *sharedHandle) Doubles.calls.push_back("outputs not cleared");
    *sharedHandle = Doubles.makeTexture ? Doubles.makeTexture(width, height, usage, format) : 0;
    return 0;
}

int32_t ReleaseDX9Ex(void)
{
    Doubles.calls.push_back("ReleaseDX9Ex");
    if (Doubles.onShutdownCall) Doubles.onShutdownCall("ReleaseDX9Ex");
    return 0;
}

}  // extern "C"
