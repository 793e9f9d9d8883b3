// A VantrelUtils.dll for the checker's own tests: it hands out a handle that no
// Direct3D device can open.
#include <windows.h>

#include "vantrel_utils.h"

int32_t InitDX9Ex(void)
{
    return S_OK;
}

int32_t CreateDX9ExTexture(uint32_t, uint32_t, uint32_t, uint32_t, struct IDirect3DTexture9** texture,
                           SharedTextureHandle* sharedHandle)
{
    if (texture) *texture = nullptr;
    if (sharedHandle) *sharedHandle = 0x4a4a4a40;
    return S_OK;
}

int32_t ReleaseDX9Ex(void)
{
    return S_OK;
}
