// Stand-in for the interop library: one Direct3D 9Ex device per process, on a
// hidden window of its own, and the shared textures it made, all released
// together. A texture the platform gave no handle for is released at once: no
// partner can open it, and the sender asks again every second.
#include <windows.h>

#include <d3d9.h>

#include "shared_handle.h"
#include "vantrel_utils.h"
#include "vantrel_utils_test_seam.h"

namespace {

// Fixed, so the list needs no allocation; a caller needing more is told so.
const uint32_t kTextureCapacity = 64;
const wchar_t kWindowClassName[] = L"VantrelUtilsDeviceWindow";

// Calls before InitDX9Ex or after ReleaseDX9Ex.
const HRESULT kNotInitialized = D3DERR_INVALIDCALL;

SRWLOCK StateLock = SRWLOCK_INIT;
HWND DeviceWindow = nullptr;
IDirect3D9Ex* Direct3D = nullptr;
IDirect3DDevice9Ex* Device = nullptr;
IDirect3DTexture9* Textures[kTextureCapacity];
uint32_t TextureCount = 0;
DX9ExTextureMaker TextureMakerForTests = nullptr;

HINSTANCE OwnModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&DeviceWindow), &module);
    return module;
}

// The caller holds StateLock; works on a partly made set-up.
void ReleaseEverything()
{
    for (uint32_t i = 0; i < TextureCount; ++i) {
        Textures[i]->Release();
        Textures[i] = nullptr;
    }
    TextureCount = 0;
    if (Device != nullptr) {
        Device->Release();
        Device = nullptr;
    }
    if (Direct3D != nullptr) {
        Direct3D->Release();
        Direct3D = nullptr;
    }
    if (DeviceWindow != nullptr) {
        DestroyWindow(DeviceWindow);
        DeviceWindow = nullptr;
        UnregisterClassW(kWindowClassName, OwnModule());
    }
}

HRESULT CreateDeviceWindow()
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = OwnModule();
    windowClass.lpszClassName = kWindowClassName;
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return HRESULT_FROM_WIN32(GetLastError());
    // Never shown: the device needs a focus window, not a visible one.
    DeviceWindow = CreateWindowExW(0, kWindowClassName, L"VantrelUtils", WS_OVERLAPPEDWINDOW, 0, 0, 1, 1, nullptr,
                                   nullptr, OwnModule(), nullptr);
    if (DeviceWindow == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
}

}  // namespace

extern "C" {

int32_t InitDX9Ex(void)
{
    AcquireSRWLockExclusive(&StateLock);
    if (Device != nullptr) {
        ReleaseSRWLockExclusive(&StateLock);
        return S_OK;
    }
    HRESULT hr = CreateDeviceWindow();
    if (SUCCEEDED(hr)) hr = Direct3DCreate9Ex(D3D_SDK_VERSION, &Direct3D);
    if (SUCCEEDED(hr)) {
        D3DPRESENT_PARAMETERS presentation = {};
        presentation.Windowed = TRUE;
        presentation.SwapEffect = D3DSWAPEFFECT_DISCARD;
        presentation.BackBufferFormat = D3DFMT_UNKNOWN;
        presentation.BackBufferWidth = 1;
        presentation.BackBufferHeight = 1;
        presentation.hDeviceWindow = DeviceWindow;
        presentation.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        // Multithreaded: textures may be made from any thread. FPU-preserving: the
        // client's floating-point mode stays as it set it.
        const DWORD threading = D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE;
        hr = Direct3D->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, DeviceWindow,
                                      threading | D3DCREATE_HARDWARE_VERTEXPROCESSING, &presentation, nullptr, &Device);
        if (FAILED(hr)) {
            hr = Direct3D->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, DeviceWindow,
                                          threading | D3DCREATE_SOFTWARE_VERTEXPROCESSING, &presentation, nullptr,
                                          &Device);
        }
    }
    if (FAILED(hr)) ReleaseEverything();
    ReleaseSRWLockExclusive(&StateLock);
    return hr;
}

int32_t CreateDX9ExTexture(uint32_t width, uint32_t height, uint32_t usage, uint32_t format,
                           struct IDirect3DTexture9** texture, SharedTextureHandle* sharedHandle)
{
    // Whatever outputs are given are cleared on every path.
    if (texture != nullptr) *texture = nullptr;
    if (sharedHandle != nullptr) *sharedHandle = 0;
    if (texture == nullptr) return E_POINTER;
    if (sharedHandle == nullptr) return E_POINTER;
    if (width == 0 || height == 0) return E_INVALIDARG;
    AcquireSRWLockExclusive(&StateLock);
    if (Device == nullptr) {
        ReleaseSRWLockExclusive(&StateLock);
        return kNotInitialized;
    }
    if (TextureCount == kTextureCapacity) {
        ReleaseSRWLockExclusive(&StateLock);
        return E_OUTOFMEMORY;
    }
    IDirect3DTexture9* created = nullptr;
    HANDLE handle = nullptr;
    HRESULT hr = S_OK;
    if (TextureMakerForTests != nullptr) {
        hr = TextureMakerForTests(Device, width, height, 1, usage, static_cast<D3DFORMAT>(format), D3DPOOL_DEFAULT,
                                  &created, &handle);
    } else {
        hr = Device->CreateTexture(width, height, 1, usage, static_cast<D3DFORMAT>(format), D3DPOOL_DEFAULT, &created,
                                   &handle);
    }
    if (SUCCEEDED(hr) && handle == nullptr) {
        // No partner can open it; held, it would only use up the capacity.
        created->Release();
    } else if (SUCCEEDED(hr)) {
        Textures[TextureCount++] = created;
        *texture = created;
        *sharedHandle = WidenSharedHandle(handle);
    }
    ReleaseSRWLockExclusive(&StateLock);
    return hr;
}

int32_t ReleaseDX9Ex(void)
{
    AcquireSRWLockExclusive(&StateLock);
    bool initialized = Device != nullptr;
    ReleaseEverything();
    ReleaseSRWLockExclusive(&StateLock);
    return initialized ? S_OK : kNotInitialized;
}

}  // extern "C"

void SetDX9ExTextureMakerForTests(DX9ExTextureMaker maker)
{
    AcquireSRWLockExclusive(&StateLock);
    TextureMakerForTests = maker;
    ReleaseSRWLockExclusive(&StateLock);
}

uint32_t HeldDX9ExTextureCount()
{
    AcquireSRWLockExclusive(&StateLock);
    const uint32_t count = TextureCount;
    ReleaseSRWLockExclusive(&StateLock);
    return count;
}
