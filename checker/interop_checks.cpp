// Checks of the interop library: its texture must open in Direct3D 11, as the
// receiver opens it, and carry what Direct3D 9Ex wrote.
#include "check_table.h"

#include <d3d11.h>
#include <d3d9.h>

#include <stdio.h>

#include "bounds.h"
#include "reporting.h"
#include "screen_output.h"

namespace {

// HRESULT is signed and a failure is negative, so the cast keeps the value at 32 unsigned bits:
// E_FAIL stays 0x80004005 and gains no sign bits if it is widened later. The library's int32_t
// results go through here too.
std::string Code(HRESULT hr)
{
    return Hex(static_cast<uint32_t>(hr));
}

// The size as messages write it, "320 x 240".
std::string ScreenOutputSize()
{
    return std::to_string(ScreenOutputWidth) + " x " + std::to_string(ScreenOutputHeight);
}

// What the programs would meet, then what to try: the fault is in the library.
const char* const NoPicture = "sender-test could not share its picture, and receiver-test would show nothing from it";
const char* const CannotOpen = "receiver-test could not open the sender's picture and would show nothing from it";
const char* const WrongPicture = "receiver-test would show the sender's picture in the wrong colours";
const char* const TryAnotherUtils = "try another version of VantrelUtils.dll, or tell its maker";

// Joins three parts into one failure message: what went wrong, what the user would see, and what
// to try. `means` is one of the texts above, chosen by how far the check had come.
Outcome Broken(const std::string& what, const char* means)
{
    return Fail(what + ": " + means + "; " + TryAnotherUtils);
}

// How far the platform itself goes towards a shared Direct3D 9Ex texture.
enum class SharingGap { None, NoDirect3D9Ex, NoDevice, NoTexture, NoHandle };

// As it starts out, with no gap and no reason, it says that the platform shares textures.
// AskPlatform overwrites both members together at the step that fails.
struct PlatformSharing {
    SharingGap gap = SharingGap::None;
    // Why it stops there.
    std::string reason;
};

// Whether the platform itself gives Direct3D 9Ex shared handles, asked without the
// library, and if not, where it stops. Only this may excuse a library that gives no
// handle, and only for what the platform could not do itself.
PlatformSharing AskPlatform()
{
    PlatformSharing platform;
    IDirect3D9Ex* d3d = nullptr;
    HRESULT hr = Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d);
    // Nothing has been created yet, so this failure can return at once; the later ones fall
    // through to the releases at the end.
    if (FAILED(hr))
        return {SharingGap::NoDirect3D9Ex, "the platform has no Direct3D 9Ex (Direct3DCreate9Ex: " + Code(hr) + ")"};
    // STATIC is a window class the system registers itself, and the window is never shown. It only
    // gives the windowed device something to belong to.
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr, nullptr, nullptr);
    D3DPRESENT_PARAMETERS present = {};
    present.Windowed = TRUE;
    present.SwapEffect = D3DSWAPEFFECT_DISCARD;
    present.hDeviceWindow = window;
    present.BackBufferWidth = 16;
    present.BackBufferHeight = 16;
    IDirect3DDevice9Ex* device = nullptr;
    // Without D3DCREATE_FPU_PRESERVE, Direct3D 9 may switch the calling thread's x87 unit to
    // single precision and leave it so for the code that runs afterwards.
    const DWORD flags = D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE;
    hr = d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, flags | D3DCREATE_HARDWARE_VERTEXPROCESSING,
                             &present, nullptr, &device);
    // An adapter without hardware vertex processing can still give a device, so only the failure
    // of both attempts counts as NoDevice. The code in the message is then the second attempt's.
    if (FAILED(hr))
        hr = d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                 flags | D3DCREATE_SOFTWARE_VERTEXPROCESSING, &present, nullptr, &device);
    if (FAILED(hr)) {
        platform = {SharingGap::NoDevice,
                    "the platform gives no Direct3D 9Ex device (CreateDeviceEx: " + Code(hr) + ")"};
    } else {
        IDirect3DTexture9* texture = nullptr;
        // Must be null going in: Direct3D 9Ex then makes a new shared texture and writes its
        // handle here, whereas a handle already set would ask it to open an existing one.
        HANDLE shared = nullptr;
        // Size, usage and format are those MakeTexture asks of the library, so the platform's
        // answer can be held against the library's. With other values a refusal here would excuse
        // nothing.
        hr = device->CreateTexture(ScreenOutputWidth, ScreenOutputHeight, 1, ScreenOutputUsage,
                                   static_cast<D3DFORMAT>(ScreenOutputFormat), D3DPOOL_DEFAULT, &texture, &shared);
        if (FAILED(hr))
            platform = {SharingGap::NoTexture,
                        "the platform makes no shareable Direct3D 9Ex texture (CreateTexture: " + Code(hr) + ")"};
        else if (!shared)
            platform = {SharingGap::NoHandle,
                        "the platform gives no shared handle (Direct3D 9Ex made the texture and left its handle null)"};
        if (texture) texture->Release();
        device->Release();
    }
    d3d->Release();
    // The window goes last because the device was created on it.
    if (window) DestroyWindow(window);
    return platform;
}

// Owns the references OpenInDirect3D11 fills in, and releases them however far it came: a pointer
// not reached is still null and is skipped. Pass it by pointer or reference, since a copy would
// release the same objects twice.
struct Opened {
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    ID3D11Texture2D* texture = nullptr;
    ~Opened()
    {
        if (texture) texture->Release();
        if (context) context->Release();
        if (device) device->Release();
    }
};

// Opens the handle as the receiver does. Empty on success, else why it failed.
std::string OpenInDirect3D11(SharedTextureHandle handle, Opened* opened)
{
    const D3D_DRIVER_TYPE drivers[] = {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP};
    HRESULT hr = E_FAIL;
    // WARP, the software driver, is tried only if the hardware one fails. If both fail, the
    // message carries WARP's code, as `hr` holds the last result.
    for (D3D_DRIVER_TYPE driver : drivers) {
        hr = D3D11CreateDevice(nullptr, driver, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &opened->device, nullptr,
                               &opened->context);
        if (SUCCEEDED(hr)) break;
    }
    if (FAILED(hr)) return "no Direct3D 11 device to open the handle with (" + Code(hr) + ")";
    ID3D11Resource* resource = nullptr;
    hr = opened->device->OpenSharedResource(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)),
                                            __uuidof(ID3D11Resource), reinterpret_cast<void**>(&resource));
    if (FAILED(hr)) return "OpenSharedResource fails on handle " + Hex(handle) + " with " + Code(hr);
    hr = resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&opened->texture));
    // QueryInterface took a reference of its own if it succeeded, so this one is dropped before
    // the result is looked at and neither path leaks it.
    resource->Release();
    if (FAILED(hr)) return "the opened resource is no ID3D11Texture2D (" + Code(hr) + ")";
    D3D11_TEXTURE2D_DESC desc;
    opened->texture->GetDesc(&desc);
    // Only the size is judged here. The format is left to ReadBackAndCompare, so a wrong one shows
    // in the texel check and not in CheckInterop.
    if (desc.Width != ScreenOutputWidth || desc.Height != ScreenOutputHeight)
        return "the texture opens as " + std::to_string(desc.Width) + " x " + std::to_string(desc.Height) + ", not " +
               ScreenOutputSize();
    return std::string();
}

// Keeps the result codes as well as the texture, because WrongBesideHandle judges them later if no
// handle came. `releaseResult` starts as success, so a caller must store the real one before it
// calls NoHandle.
struct Made {
    VantrelUtilsLibrary utils;
    IDirect3DTexture9* texture = nullptr;
    SharedTextureHandle handle = 0;
    int32_t initResult = 0;
    int32_t createResult = 0;
    int32_t releaseResult = 0;
};

// The sender's calls, in its order; `calls` of CreateDX9ExTexture while it gives
// no handle. Empty on success.
std::string MakeTexture(const std::wstring& folder, int calls, Made* made)
{
    const std::string error = LoadVantrelUtils(folder, &made->utils);
    if (!error.empty()) return error;
    // A failing result does not stop the sequence: CreateTexture is called regardless, and the
    // code is weighed only once it is known what the platform itself can do.
    made->initResult = made->utils.Init();
    made->createResult = made->utils.CreateTexture(ScreenOutputWidth, ScreenOutputHeight, ScreenOutputUsage,
                                                   ScreenOutputFormat, &made->texture, &made->handle);
    if (made->handle) return std::string();
    // Without a handle the sender asks again every second, so a library must give
    // the same answer call after call for minutes, not run out.
    for (int call = 2; call <= calls; ++call) {
        IDirect3DTexture9* texture = nullptr;
        SharedTextureHandle handle = 0;
        const int32_t result = made->utils.CreateTexture(ScreenOutputWidth, ScreenOutputHeight, ScreenOutputUsage,
                                                         ScreenOutputFormat, &texture, &handle);
        // The codes must be equal, not merely both failures: a library that answers E_FAIL at
        // first and E_OUTOFMEMORY later is reported here, with the number of the call that
        // changed.
        if (result != made->createResult)
            return "call " + std::to_string(call) + " of " + std::to_string(calls) + " to CreateDX9ExTexture gave " +
                   Code(result) + " where the first gave " + Code(made->createResult);
        if (handle) break;
    }
    return std::string();
}

// What the library did wrong, short of the handle, where the platform went as far
// as `gap`; empty if nothing.
std::string WrongBesideHandle(const Made& made, SharingGap gap)
{
    // These two gaps come after the platform made a device of its own, so the library has no
    // excuse for failing at InitDX9Ex or ReleaseDX9Ex. For an earlier gap nothing is held against
    // it.
    const bool device = gap == SharingGap::NoTexture || gap == SharingGap::NoHandle;
    const char* const works = ", though this platform's own Direct3D 9Ex device works";
    if (device && FAILED(made.initResult)) return "InitDX9Ex gave " + Code(made.initResult) + works;
    // Held against the library only where the platform made the same texture. With NoTexture, a
    // failing CreateDX9ExTexture is what the platform does too, and it passes without blame.
    if (gap == SharingGap::NoHandle && FAILED(made.createResult))
        return "CreateDX9ExTexture gave " + Code(made.createResult) + ", though this platform's own Direct3D 9Ex " +
               "makes the texture";
    if (device && FAILED(made.releaseResult)) return "ReleaseDX9Ex gave " + Code(made.releaseResult) + works;
    return std::string();
}

// No handle came: the platform's fault only where it gives none itself and the
// library did everything else right.
Outcome NoHandle(const Made& made, Result withoutPlatform)
{
    // Both callers have called the library's Release by now, so the platform is asked after the
    // library was told to finish.
    const PlatformSharing platform = AskPlatform();
    if (platform.gap != SharingGap::None) {
        const std::string wrong = WrongBesideHandle(made, platform.gap);
        if (wrong.empty()) return {Result::Skipped, platform.reason, true};
        // CheckInteropTexels passes Skipped and CheckInterop passes Fail, so one missing handle is
        // reported as a failure once and the other check only points to it.
        if (withoutPlatform == Result::Skipped) return Skip("not judged: " + wrong + " (see the interop check)");
        return Broken(wrong + " (it gives no shared handle, so nothing more can be judged here)", NoPicture);
    }
    if (withoutPlatform == Result::Skipped)
        return {Result::Skipped, "not judged: the library gave no handle (see the interop check)"};
    return Broken("CreateDX9ExTexture gave no handle (InitDX9Ex " + Code(made.initResult) + ", CreateDX9ExTexture " +
                      Code(made.createResult) + ") though this platform shares Direct3D 9Ex textures",
                  NoPicture);
}

// Finishes the Direct3D 9Ex side's work before Direct3D 11 reads the texture.
void FinishDirect3D9(IDirect3DDevice9* device)
{
    IDirect3DQuery9* query = nullptr;
    if (FAILED(device->CreateQuery(D3DQUERYTYPE_EVENT, &query))) return;
    query->Issue(D3DISSUE_END);
    // An event query is signalled once the device has worked through everything issued before it.
    // The flush flag makes sure the commands are really sent, and S_FALSE means not yet. Success
    // or an error ends the loop, as does the limit on tries, so a stuck device cannot hang the
    // check.
    for (int tries = 0; tries < Direct3D9FlushTries && query->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE; ++tries)
        Sleep(1);
    query->Release();
}

// Fills the top level with one colour, using the device the texture belongs to, which GetDevice
// hands out with a reference to be released. Empty on success, else which step failed.
std::string WriteThroughDirect3D9(IDirect3DTexture9* texture, D3DCOLOR colour)
{
    IDirect3DSurface9* surface = nullptr;
    HRESULT hr = texture->GetSurfaceLevel(0, &surface);
    if (FAILED(hr)) return "GetSurfaceLevel of the library's texture fails with " + Code(hr);
    IDirect3DDevice9* device = nullptr;
    hr = texture->GetDevice(&device);
    if (SUCCEEDED(hr)) {
        hr = device->ColorFill(surface, nullptr, colour);
        if (SUCCEEDED(hr)) FinishDirect3D9(device);
        device->Release();
    }
    surface->Release();
    if (FAILED(hr)) return "filling the library's texture through Direct3D 9Ex fails with " + Code(hr);
    return std::string();
}

// Copies the opened texture into one the CPU can read and compares a few texels with `expected`,
// in the order red, green, blue, alpha. Empty if they match, else the first difference or the step
// that failed.
std::string ReadBackAndCompare(const Opened& opened, const float expected[4])
{
    D3D11_TEXTURE2D_DESC desc;
    opened.texture->GetDesc(&desc);
    // Must come before the read: the loop below takes each texel as four floats, and any other
    // layout would be misread or run past a row.
    if (desc.Format != ScreenOutputOpenedFormat)
        return "the texture opens as DXGI format " + std::to_string(desc.Format) + ", not " +
               ScreenOutputOpenedFormatName;
    // The description is reused so that size and format suit the copy. The rest has to change: a
    // staging texture may have no bind flags, and the sharing flag of the opened texture must not
    // carry over.
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    HRESULT hr = opened.device->CreateTexture2D(&desc, nullptr, &staging);
    if (FAILED(hr)) return "no staging texture to read back into (" + Code(hr) + ")";
    opened.context->CopySubresourceRegion(staging, 0, 0, 0, 0, opened.texture, 0, nullptr);
    D3D11_MAPPED_SUBRESOURCE mapped;
    // The copy is only queued until now. Map without the do-not-wait flag blocks until it is done,
    // so the texels are complete when read.
    hr = opened.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped);
    std::string wrong;
    if (FAILED(hr)) {
        wrong = "mapping the read-back fails with " + Code(hr);
    } else {
        // The corners and the centre show a picture that is shifted, cropped or only partly
        // filled, which a single texel could miss.
        const UINT points[][2] = {{0, 0},
                                  {ScreenOutputWidth - 1, 0},
                                  {0, ScreenOutputHeight - 1},
                                  {ScreenOutputWidth - 1, ScreenOutputHeight - 1},
                                  {ScreenOutputWidth / 2, ScreenOutputHeight / 2}};
        for (const auto& p : points) {
            // RowPitch counts bytes and may be larger than the row's texels need, so the row is
            // stepped on a byte pointer and the column on a float pointer. Texel (2, 1) lies at
            // RowPitch + 2 * 4 floats, which is RowPitch + 32 bytes.
            const float* texel = reinterpret_cast<const float*>(static_cast<const unsigned char*>(mapped.pData) +
                                                                static_cast<size_t>(p[1]) * mapped.RowPitch) +
                                 static_cast<size_t>(p[0]) * 4;
            bool matches = true;
            // The margin covers rounding between formats, as one 8-bit step is about 0.004. For
            // 0.251 it accepts 0.241 to 0.261, far from the 0.749 that swapped red and blue would
            // give. A NaN fails both comparisons and so counts as wrong.
            for (int c = 0; c < 4; ++c)
                matches = matches && texel[c] > expected[c] - 0.01f && texel[c] < expected[c] + 0.01f;
            if (matches) continue;
            char text[160];
            // A wild float can print with some forty characters, so the text may not fit; snprintf
            // then cuts it short instead of overrunning the buffer.
            snprintf(text, sizeof(text),
                     "texel (%u, %u) reads (%.3f, %.3f, %.3f, %.3f), written (%.3f, %.3f, %.3f, %.3f)", p[0], p[1],
                     texel[0], texel[1], texel[2], texel[3], expected[0], expected[1], expected[2], expected[3]);
            wrong = text;
            break;
        }
        opened.context->Unmap(staging, 0);
    }
    staging->Release();
    return wrong;
}

}

// Judges the handle alone: the library must load, answer steadily and give a handle that opens at
// the right size. It fails the library for a missing handle unless the platform is to blame.
Outcome CheckInterop(CheckContext& context)
{
    Made made;
    std::string error = MakeTexture(context.folder, InteropSenderCalls, &made);
    if (!error.empty()) return Broken(error, NoPicture);
    if (!made.handle) {
        made.releaseResult = made.utils.Release();
        return NoHandle(made, Result::Fail);
    }
    Outcome outcome;
    Opened opened;
    error = OpenInDirect3D11(made.handle, &opened);
    if (error.empty())
        outcome = {Result::Pass, "the handle opens as a " + ScreenOutputSize() + " ID3D11Texture2D"};
    else
        outcome = Broken(error, CannotOpen);
    made.utils.Release();
    return outcome;
}

// Judges the contents: fills the library's texture through Direct3D 9Ex and reads it through
// Direct3D 11. A missing handle or one that will not open is skipped here, because CheckInterop
// reports it.
Outcome CheckInteropTexels(CheckContext& context)
{
    Made made;
    std::string error = MakeTexture(context.folder, 1, &made);
    if (!error.empty()) return Broken(error, NoPicture);
    if (!made.handle) {
        made.releaseResult = made.utils.Release();
        return NoHandle(made, Result::Skipped);
    }
    Outcome outcome;
    if (!made.texture) {
        outcome = {Result::Skipped, "not judged: CreateDX9ExTexture gave no texture object to write through"};
    } else {
        // Its scope ends before the library's Release below, so the Direct3D 11 references are
        // gone by then.
        Opened opened;
        error = OpenInDirect3D11(made.handle, &opened);
        if (!error.empty()) {
            outcome = {Result::Skipped, "not judged: " + error + " (see the interop check)"};
        } else {
            // The same colour as the fill on the next line, as fractions: about 0.251, 0.502,
            // 0.749 and 1. The two must change together. Red, green and blue differ so that
            // swapped channels cannot pass unnoticed.
            const float expected[4] = {64.0f / 255.0f, 128.0f / 255.0f, 191.0f / 255.0f, 1.0f};
            error = WriteThroughDirect3D9(made.texture, D3DCOLOR_ARGB(255, 64, 128, 191));
            if (error.empty()) error = ReadBackAndCompare(opened, expected);
            if (error.empty())
                outcome = {Result::Pass, "5 texels filled through Direct3D 9Ex read back alike in Direct3D 11"};
            else
                outcome = Broken(error, WrongPicture);
        }
    }
    made.utils.Release();
    return outcome;
}
