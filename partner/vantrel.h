// The partner library: named processes ("partners") announce shared Direct3D
// textures to one another. Both test programs bind it at load time from Vantrel.dll.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Opaque, pointer-sized; zero means no partner.
typedef uintptr_t PartnerHandle;

// Operating-system handle value of a shared Direct3D texture; zero means none.
typedef uint64_t SharedTextureHandle;

// Called on the library's own watcher thread, one thread per partner, so the
// callbacks of one partner never overlap one another. The handle is always the
// third argument.
//   context      the value given as the second argument of CreateVantrelPartner
//   announcer    the announcing partner's name, zero-terminated, valid for the call only
//   handle       the shared texture
//   width, height, d3d9Format, d3d9Usage, description   as given to ShareD3DTexture
// The result is ignored; return 0.
typedef int32_t (*TextureSharedCallback)(void* context, const wchar_t* announcer, SharedTextureHandle handle,
                                         uint32_t width, uint32_t height, uint32_t d3d9Format, uint32_t d3d9Usage,
                                         const wchar_t* description);

// Called when the announcing partner is destroyed, or its process has ended; at
// most once for each announcement this partner was told about (a partner without
// a shared callback is told about those it saw while it was registered).
// The result is ignored; return 0.
typedef int32_t (*TextureUnsharedCallback)(void* context, const wchar_t* announcer, SharedTextureHandle handle);

// Registers a partner of this process under `name` (1 to VANTREL_MAX_NAME_LENGTH
// characters). `context` is handed back as the callbacks' first argument; `reserved1`
// and `reserved2` must be zero. Either callback may be null; a partner with a shared
// callback hears every texture that other partners announce, those announced before
// it joined included. Returns zero when the name is bad, the reserved values are not
// zero, or the registry is full.
PartnerHandle CreateVantrelPartner(const wchar_t* name, void* context, uint32_t reserved1, uintptr_t reserved2,
                                   TextureSharedCallback onShared, TextureUnsharedCallback onUnshared);

// Withdraws the partner's announcements (other partners get their unshare
// callbacks) and unregisters it. Once it has returned, none of this partner's
// callbacks runs again. Returns 0, or -1 for a handle that names no live partner,
// or when the registry could not be had in time to withdraw the announcements: the
// handle is gone all the same, and the library withdraws them as soon as it can.
// Called from one of the partner's own callbacks it returns without waiting, and
// no callback of that partner follows the one it was called from. Otherwise it
// waits for a callback of the partner that is running, so two partners must not
// destroy each other from their callbacks.
int32_t DestroyVantrelPartner(PartnerHandle partner);

// Announces a texture to every other partner; a partner never hears its own
// announcements. `description` is at most VANTREL_MAX_DESCRIPTION_LENGTH characters
// (a longer one is cut); null means an empty one. Announcing a handle that this
// partner announces already changes nothing and returns 0. Returns 0, or -1 for a
// bad partner, a zero handle, or a full announcement table.
int32_t ShareD3DTexture(PartnerHandle partner, SharedTextureHandle handle, uint32_t width, uint32_t height,
                        uint32_t d3d9Format, uint32_t d3d9Usage, const wchar_t* description);

#define VANTREL_MAX_NAME_LENGTH 63
#define VANTREL_MAX_DESCRIPTION_LENGTH 63

#ifdef __cplusplus
}
#endif
