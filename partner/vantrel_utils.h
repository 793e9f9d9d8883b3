// The interop library: a Direct3D 9Ex device of its own that makes textures
// other Direct3D devices can open through a shared handle. The sender binds it at
// load time from VantrelUtils.dll.
#pragma once

#include <stdint.h>
#include "vantrel.h"

#ifdef __cplusplus
extern "C" {
#endif

struct IDirect3DTexture9;

// Creates the library's Direct3D 9Ex device. Returns an HRESULT.
int32_t InitDX9Ex(void);

// Makes a default-pool texture of the given size, Direct3D 9 usage and format, and
// returns it with its shared handle. The library keeps the texture: the caller
// neither uses nor releases *texture. A zero *sharedHandle means no texture could
// be shared (for instance where the platform has no shared resources); then
// *texture is null too, and the library keeps nothing. Returns an HRESULT.
int32_t CreateDX9ExTexture(uint32_t width, uint32_t height, uint32_t usage, uint32_t format,
                           struct IDirect3DTexture9** texture, SharedTextureHandle* sharedHandle);

// Releases every texture the library made, and its device. Returns an HRESULT.
int32_t ReleaseDX9Ex(void);

#ifdef __cplusplus
}
#endif
