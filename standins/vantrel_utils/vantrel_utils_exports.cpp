// Stand-in for the interop library: one Direct3D 9Ex device per process, on a
// hidden window of its own, and the shared textures it made, all released
// together. A texture the platform gave no handle for is released at once: no
// partner can open it, and the sender asks again every second. Each call writes a
// line of debugger output; a texture request only when its outcome changed.
#include <windows.h>

#include <d3d9.h>

#include "debug_line.h"
#include "scope_locks.h"
#include "shared_handle.h"
#include "vantrel_utils.h"
#include "vantrel_utils_test_seam.h"

using standin_lines::NoSharedHandleText;
using standin_lines::ResultBits;
using standin_lines::TextureSharedText;
using standin_lines::WriteDebugLine;
using standin_locks::LockMode;
using standin_locks::SrwLock;

namespace {

// Fixed, so the list needs no allocation; a caller needing more is told so.
const uint32_t TextureCapacity = 64;
const wchar_t WindowClassName[] = L"VantrelUtilsDeviceWindow";

// Calls before InitDX9Ex or after ReleaseDX9Ex.
const HRESULT NotInitialized = D3DERR_INVALIDCALL;

// Each step says why it ended where it did, for the call's debug line, as it returns.
HRESULT Because(const char** why, const char* text, HRESULT result)
{
    *why = text;
    return result;
}

SRWLOCK StateLock = SRWLOCK_INIT;
HWND DeviceWindow = nullptr;
IDirect3D9Ex* Direct3D = nullptr;
IDirect3DDevice9Ex* Device = nullptr;
IDirect3DTexture9* Textures[TextureCapacity];
uint32_t TextureCount = 0;
DX9ExTextureMaker TextureMakerForTests = nullptr;
DX9ExDeviceMaker DeviceMakerForTests = nullptr;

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
        UnregisterClassW(WindowClassName, OwnModule());
    }
}

// What one CreateDX9ExTexture call came to; `why` is one of MakeSharedTexture's
// fixed texts, told apart by address.
struct TextureOutcome {
    uint32_t width, height, usage, format;
    HRESULT result;
    SharedTextureHandle handle;
    const char* why;
};

// Guards the request lines' state apart from StateLock, so no line is written while
// the device is held.
SRWLOCK LineLock = SRWLOCK_INIT;
uint32_t TextureTries = 0;  // since InitDX9Ex made the device
bool HaveLastOutcome = false;
TextureOutcome LastOutcome;

bool SameOutcome(const TextureOutcome& a, const TextureOutcome& b)
{
    return a.width == b.width && a.height == b.height && a.usage == b.usage && a.format == b.format &&
           a.result == b.result && a.handle == b.handle && a.why == b.why;
}

// The sender asks once a second while it gets no handle: a line a second would
// bury the rest, so only a change of outcome is written, with the number of its try.
void WriteTextureLine(const TextureOutcome& outcome, uint32_t held)
{
    SrwLock lock(&LineLock, LockMode::Exclusive);
    const uint32_t attempt = ++TextureTries;
    const bool changed = !HaveLastOutcome || !SameOutcome(outcome, LastOutcome);
    LastOutcome = outcome;
    HaveLastOutcome = true;
    if (!changed) return;
    char heldText[32] = "";
    if (outcome.why == TextureSharedText) snprintf(heldText, sizeof heldText, " (%u of %u)", held, TextureCapacity);
    WriteDebugLine("VantrelUtils: CreateDX9ExTexture(%u x %u, usage %u, format %u) -> 0x%08lx, handle 0x%" PRIx64
                   ": %s%s (try %u; not written again until it changes)",
                   outcome.width, outcome.height, outcome.usage, outcome.format, ResultBits(outcome.result),
                   outcome.handle, outcome.why, heldText, attempt);
}

// Returns the tries made since the device was made, and starts counting anew.
uint32_t TakeTextureTries()
{
    SrwLock lock(&LineLock, LockMode::Exclusive);
    const uint32_t tries = TextureTries;
    TextureTries = 0;
    HaveLastOutcome = false;
    return tries;
}

HRESULT CreateDeviceWindow()
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = OwnModule();
    windowClass.lpszClassName = WindowClassName;
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return HRESULT_FROM_WIN32(GetLastError());
    // Never shown: the device needs a focus window, not a visible one.
    DeviceWindow = CreateWindowExW(0, WindowClassName, L"VantrelUtils", WS_OVERLAPPEDWINDOW, 0, 0, 1, 1, nullptr,
                                   nullptr, OwnModule(), nullptr);
    if (DeviceWindow == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
}

// CreateDX9ExTexture but for its line: `why` says what came of it, `held` how many
// textures the library holds after it.
HRESULT MakeSharedTexture(uint32_t width, uint32_t height, uint32_t usage, uint32_t format, IDirect3DTexture9** texture,
                          SharedTextureHandle* sharedHandle, const char** why, uint32_t* held)
{
    // Whatever outputs are given are cleared on every path.
    if (texture != nullptr) *texture = nullptr;
    if (sharedHandle != nullptr) *sharedHandle = 0;
    if (texture == nullptr || sharedHandle == nullptr) return Because(why, "an output pointer is null", E_POINTER);
    if (width == 0 || height == 0) return Because(why, "width and height must not be 0", E_INVALIDARG);
    SrwLock lock(&StateLock, LockMode::Exclusive);
    *held = TextureCount;
    if (Device == nullptr)
        return Because(why, "InitDX9Ex has not made the device (or ReleaseDX9Ex came after it)", NotInitialized);
    if (TextureCount == TextureCapacity)
        return Because(why, "the library holds 64 textures, its limit, until ReleaseDX9Ex", E_OUTOFMEMORY);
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
    if (FAILED(hr)) return Because(why, "the Direct3D 9Ex device refused the texture", hr);
    if (handle == nullptr) {
        // No partner can open it; held, it would only use up the capacity.
        created->Release();
        return Because(why, NoSharedHandleText, hr);
    }
    Textures[TextureCount++] = created;
    *texture = created;
    *sharedHandle = WidenSharedHandle(handle);
    *held = TextureCount;
    return Because(why, TextureSharedText, hr);
}

// The device on a window of its own; the caller holds StateLock.
HRESULT MakeDevice(const char** why)
{
    HRESULT hr = CreateDeviceWindow();
    if (FAILED(hr)) return Because(why, "the device window could not be made", hr);
    hr = Direct3DCreate9Ex(D3D_SDK_VERSION, &Direct3D);
    if (FAILED(hr)) return Because(why, "Direct3DCreate9Ex failed", hr);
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
    auto createDevice = [&](DWORD vertexProcessing) {
        if (DeviceMakerForTests != nullptr)
            return DeviceMakerForTests(Direct3D, D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, DeviceWindow,
                                       threading | vertexProcessing, &presentation, nullptr, &Device);
        return Direct3D->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, DeviceWindow, threading | vertexProcessing,
                                        &presentation, nullptr, &Device);
    };
    hr = createDevice(D3DCREATE_HARDWARE_VERTEXPROCESSING);
    if (FAILED(hr)) hr = createDevice(D3DCREATE_SOFTWARE_VERTEXPROCESSING);
    if (FAILED(hr)) return Because(why, "no Direct3D 9Ex device, with hardware or software vertex processing", hr);
    return Because(why, "Direct3D 9Ex device made", hr);
}

}  // namespace

extern "C" {

int32_t InitDX9Ex(void)
{
    const char* why = nullptr;
    HRESULT hr = S_OK;
    bool madeBefore = false;
    {
        SrwLock lock(&StateLock, LockMode::Exclusive);
        madeBefore = Device != nullptr;
        if (!madeBefore) {
            hr = MakeDevice(&why);
            if (FAILED(hr)) ReleaseEverything();
        }
    }
    if (madeBefore) {
        WriteDebugLine("VantrelUtils: InitDX9Ex -> 0x00000000: the device was made before");
        return S_OK;
    }
    if (SUCCEEDED(hr)) TakeTextureTries();
    WriteDebugLine("VantrelUtils: InitDX9Ex -> 0x%08lx: %s", ResultBits(hr), why);
    return hr;
}

int32_t CreateDX9ExTexture(uint32_t width, uint32_t height, uint32_t usage, uint32_t format,
                           struct IDirect3DTexture9** texture, SharedTextureHandle* sharedHandle)
{
    TextureOutcome outcome = {width, height, usage, format, S_OK, 0, nullptr};
    uint32_t held = 0;
    outcome.result = MakeSharedTexture(width, height, usage, format, texture, sharedHandle, &outcome.why, &held);
    if (sharedHandle != nullptr) outcome.handle = *sharedHandle;
    WriteTextureLine(outcome, held);
    return outcome.result;
}

int32_t ReleaseDX9Ex(void)
{
    bool initialized = false;
    uint32_t released = 0;
    {
        SrwLock lock(&StateLock, LockMode::Exclusive);
        initialized = Device != nullptr;
        released = TextureCount;
        ReleaseEverything();
    }
    const uint32_t tries = TakeTextureTries();
    if (!initialized) {
        WriteDebugLine("VantrelUtils: ReleaseDX9Ex -> 0x%08lx: there was no device to release",
                       ResultBits(NotInitialized));
        return NotInitialized;
    }
    WriteDebugLine("VantrelUtils: ReleaseDX9Ex -> 0x00000000: released %u texture(s) and the device, after %u "
                   "CreateDX9ExTexture call(s)",
                   released, tries);
    return S_OK;
}

}  // extern "C"

void SetDX9ExTextureMakerForTests(DX9ExTextureMaker maker)
{
    SrwLock lock(&StateLock, LockMode::Exclusive);
    TextureMakerForTests = maker;
}

void SetDX9ExDeviceMakerForTests(DX9ExDeviceMaker maker)
{
    SrwLock lock(&StateLock, LockMode::Exclusive);
    DeviceMakerForTests = maker;
}

uint32_t HeldDX9ExTextureCount()
{
    SrwLock lock(&StateLock, LockMode::Exclusive);
    return TextureCount;
}
