#include "sender.h"

#include <d3d9.h>

#include "debug_line.h"
#include "device_objects.h"
#include "vantrel_utils.h"

namespace {

const uint32_t SharedTextureUsage = D3DUSAGE_RENDERTARGET;
const uint32_t SharedTextureFormat = D3DFMT_A32B32G32R32F;

// A try repeats every second while it fails, so only a try whose outcome differs
// from the one before gets a line; the count says how long the wait was.
int SharedTextureTries = 0;
int32_t LoggedCreateResult = 0;
HRESULT LoggedOpenResult = S_OK;
bool LoggedAFailedTry = false;

bool IsNewFailure(int32_t createResult, HRESULT openResult)
{
    if (LoggedAFailedTry && createResult == LoggedCreateResult && openResult == LoggedOpenResult) return false;
    LoggedAFailedTry = true;
    LoggedCreateResult = createResult;
    LoggedOpenResult = openResult;
    return true;
}

}  // namespace

void StartSenderPartner()
{
    SharedTextureTries = 0;
    LoggedAFailedTry = false;
    Sender.partner = CreateVantrelPartner(L"Vantrel sender test 64 BIT", nullptr, 0, 0, nullptr, nullptr);
    if (Sender.partner)
        WriteDebugLine("sender-test: CreateVantrelPartner(no callbacks) -> partner 0x%" PRIx64,
                       static_cast<uint64_t>(Sender.partner));
    else
        WriteDebugLine("sender-test: CreateVantrelPartner(no callbacks) -> 0: no partner, "
                       "so no other program hears of the texture");
    const int32_t initResult = InitDX9Ex();
    WriteDebugLine("sender-test: InitDX9Ex -> 0x%08" PRIx32, static_cast<uint32_t>(initResult));
}

void StopSenderPartner()
{
    if (!Sender.sharedTexture)
        WriteDebugLine("sender-test: never shared a texture: CreateDX9ExTexture gave no usable handle in %d tries",
                       SharedTextureTries);
    if (Sender.partner) {
        const int32_t destroyResult = DestroyVantrelPartner(Sender.partner);
        WriteDebugLine("sender-test: DestroyVantrelPartner(0x%" PRIx64 ") -> %" PRId32,
                       static_cast<uint64_t>(Sender.partner), destroyResult);
    }
    const int32_t releaseResult = ReleaseDX9Ex();
    WriteDebugLine("sender-test: ReleaseDX9Ex -> 0x%08" PRIx32, static_cast<uint32_t>(releaseResult));
}

void EnsureSharedOutputTexture()
{
    if (Sender.sharedTexture) return;

    ID3D11Texture2D* backBuffer = nullptr;
    HRESULT hr =
        Sender.graphics.swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&backBuffer));
    if (FAILED(hr) || !backBuffer) {
        // Paced like a frame without a handle, so a lasting failure does not spin.
        Sleep(SharedTextureRetryPauseMs);
        return;
    }
    D3D11_TEXTURE2D_DESC backBufferDesc;
    backBuffer->GetDesc(&backBufferDesc);

    IDirect3DTexture9* interopTexture = nullptr;
    SharedTextureHandle handle = 0;
    const int32_t createResult = CreateDX9ExTexture(backBufferDesc.Width, backBufferDesc.Height, SharedTextureUsage,
                                                    SharedTextureFormat, &interopTexture, &handle);
    ++SharedTextureTries;
    if (!handle) {
        if (IsNewFailure(createResult, S_OK))
            WriteDebugLine("sender-test: CreateDX9ExTexture(%u x %u, usage %" PRIu32 ", format %" PRIu32
                           ") -> 0x%08" PRIx32 ", handle 0x0: no shared texture (try %d; tries again every %lu ms, "
                           "this line again only when the result changes)",
                           backBufferDesc.Width, backBufferDesc.Height, SharedTextureUsage, SharedTextureFormat,
                           static_cast<uint32_t>(createResult), SharedTextureTries, SharedTextureRetryPauseMs);
        Sleep(SharedTextureRetryPauseMs);
        backBuffer->Release();
        return;
    }

    hr = OpenSharedTexture2D(Sender.graphics.device, handle, &Sender.sharedTexture);
    if (FAILED(hr)) {
        if (IsNewFailure(createResult, hr))
            WriteDebugLine("sender-test: CreateDX9ExTexture(%u x %u, usage %" PRIu32 ", format %" PRIu32
                           ") -> 0x%08" PRIx32 ", handle 0x%" PRIx64 "; opening it -> 0x%08lx: not announced (try %d; "
                           "tries again every %lu ms, this line again only when the result changes)",
                           backBufferDesc.Width, backBufferDesc.Height, SharedTextureUsage, SharedTextureFormat,
                           static_cast<uint32_t>(createResult), handle, static_cast<unsigned long>(hr),
                           SharedTextureTries, SharedTextureRetryPauseMs);
        // Not held, so neither copied into nor announced: partners would see a texture
        // nobody draws. The next frame asks the interop library again.
        ReleaseAndClear(&Sender.sharedTexture);
        Sleep(SharedTextureRetryPauseMs);
        backBuffer->Release();
        return;
    }

    WriteDebugLine("sender-test: CreateDX9ExTexture(%u x %u, usage %" PRIu32 ", format %" PRIu32 ") -> 0x%08" PRIx32
                   ", handle 0x%" PRIx64 ", opened (try %d)",
                   backBufferDesc.Width, backBufferDesc.Height, SharedTextureUsage, SharedTextureFormat,
                   static_cast<uint32_t>(createResult), handle, SharedTextureTries);

    Sender.graphics.immediateContext->CopyResource(Sender.sharedTexture, backBuffer);
    const int32_t shareResult = ShareD3DTexture(Sender.partner, handle, backBufferDesc.Width, backBufferDesc.Height,
                                                SharedTextureFormat, SharedTextureUsage, L"screen output");
    WriteDebugLine("sender-test: ShareD3DTexture(partner 0x%" PRIx64 ", handle 0x%" PRIx64 ", %u x %u, format %" PRIu32
                   ", usage %" PRIu32 ", \"screen output\") -> %" PRId32,
                   static_cast<uint64_t>(Sender.partner), handle, backBufferDesc.Width, backBufferDesc.Height,
                   SharedTextureFormat, SharedTextureUsage, shareResult);
    backBuffer->Release();
}

void DrawSharedOutputTexture()
{
    if (!Sender.sharedTexture) return;

    D3D11_TEXTURE2D_DESC textureDesc;
    Sender.sharedTexture->GetDesc(&textureDesc);
    D3D11_RENDER_TARGET_VIEW_DESC viewDesc = {};
    viewDesc.Format = textureDesc.Format;
    viewDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    viewDesc.Texture2D.MipSlice = 0;
    ID3D11RenderTargetView* view = nullptr;
    if (FAILED(Sender.graphics.device->CreateRenderTargetView(Sender.sharedTexture, &viewDesc, &view))) return;

    ID3D11DeviceContext* context = Sender.graphics.immediateContext;
    context->OMSetRenderTargets(1, &view, nullptr);
    context->ClearRenderTargetView(view, Sender.clearColour);
    context->VSSetShader(Sender.vertexShader, nullptr, 0);
    context->PSSetShader(Sender.pixelShader, nullptr, 0);
    context->Draw(3, 0);
    // Stays bound until the next frame binds the window's target again.
    view->Release();
}
