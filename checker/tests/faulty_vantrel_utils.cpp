// A VantrelUtils.dll for the checker's own tests, breaking one promise chosen when
// it is built (VANTREL_UTILS_FAULT).
#include <windows.h>

#include "base_library.h"
#include "vantrel_utils.h"

enum UtilsFault {
    // Hands out a handle that no Direct3D device can open.
    FaultUnopenableHandle,
    // Hands every call on to the stand-in (vantrel_utils_base.dll beside it) but
    // counts the textures it hands out as kept: from the 65th call it gives
    // E_OUTOFMEMORY.
    FaultRunsOut,
    // As the stand-in, but InitDX9Ex answers E_FAIL.
    FaultInitFails,
};
constexpr UtilsFault ChosenFault = VANTREL_UTILS_FAULT;

namespace {

struct Base {
    decltype(&InitDX9Ex) init = nullptr;
    decltype(&CreateDX9ExTexture) create = nullptr;
    decltype(&ReleaseDX9Ex) release = nullptr;
};

[[maybe_unused]] const Base& TheBase()
{
    static const Base base = [] {
        Base b;
        HMODULE module = LoadBeside(reinterpret_cast<const void*>(&TheBase), L"vantrel_utils_base.dll");
        BindExport(module, "InitDX9Ex", &b.init);
        BindExport(module, "CreateDX9ExTexture", &b.create);
        BindExport(module, "ReleaseDX9Ex", &b.release);
        return b;
    }();
    return base;
}

[[maybe_unused]] LONG Handed = 0;

}

int32_t InitDX9Ex(void)
{
    if constexpr (ChosenFault == FaultRunsOut) return TheBase().init ? TheBase().init() : E_FAIL;
    if constexpr (ChosenFault == FaultInitFails) {
        if (TheBase().init) TheBase().init();
        return E_FAIL;
    }
    return S_OK;
}

int32_t CreateDX9ExTexture(uint32_t width, uint32_t height, uint32_t usage, uint32_t format,
                           struct IDirect3DTexture9** texture, SharedTextureHandle* sharedHandle)
{
    if constexpr (ChosenFault == FaultInitFails)
        return TheBase().create ? TheBase().create(width, height, usage, format, texture, sharedHandle) : E_FAIL;
    if constexpr (ChosenFault == FaultRunsOut) {
        if (InterlockedIncrement(&Handed) > 64) {
            if (texture) *texture = nullptr;
            if (sharedHandle) *sharedHandle = 0;
            return E_OUTOFMEMORY;
        }
        return TheBase().create ? TheBase().create(width, height, usage, format, texture, sharedHandle) : E_FAIL;
    }
    (void)width, (void)height, (void)usage, (void)format;
    if (texture) *texture = nullptr;
    if (sharedHandle) *sharedHandle = 0x4a4a4a40;
    return S_OK;
}

int32_t ReleaseDX9Ex(void)
{
    if constexpr (ChosenFault == FaultRunsOut || ChosenFault == FaultInitFails)
        return TheBase().release ? TheBase().release() : S_OK;
    return S_OK;
}
