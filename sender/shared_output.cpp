#include "sender.h"

#include "device_objects.h"
#include "program_names.h"
#include "screen_output.h"
#include "vantrel_utils.h"

void StartSenderPartner()
{
    // The null callbacks mean the sender hears nothing of textures shared by others; it only
    // announces its own.
    Sender.partner = CreateVantrelPartner(OwnProgramNames.senderPartnerName, nullptr, 0, 0, nullptr, nullptr);
    InitDX9Ex();
}

void StopSenderPartner()
{
    // A zero partner was never created, so it is not destroyed, but the interop library is
    // released either way.
    if (Sender.partner) DestroyVantrelPartner(Sender.partner);
    ReleaseDX9Ex();
}

void EnsureSharedOutputTexture()
{
    if (Sender.sharedTexture) return;

    ID3D11Texture2D* backBuffer = nullptr;
    HRESULT hr =
        Sender.graphics.swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&backBuffer));
    if (FAILED(hr) || !backBuffer) {
        // Paced like a frame without a handle, so a lasting failure does not spin.
        SenderSleepEntry(SharedTextureRetryPauseMs);
        return;
    }
    D3D11_TEXTURE2D_DESC backBufferDesc;
    backBuffer->GetDesc(&backBufferDesc);

    IDirect3DTexture9* interopTexture = nullptr;
    SharedTextureHandle handle = 0;
    CreateDX9ExTexture(backBufferDesc.Width, backBufferDesc.Height, ScreenOutputUsage, ScreenOutputFormat,
                       &interopTexture, &handle);
    if (!handle) {
        SenderSleepEntry(SharedTextureRetryPauseMs);
        backBuffer->Release();
        return;
    }

    hr = OpenSharedTexture2D(Sender.graphics.device, handle, &Sender.sharedTexture);
    if (FAILED(hr)) {
        // Not held, so neither copied into nor announced: partners would see a texture
        // nobody draws. The next frame asks the interop library again.
        ReleaseAndClear(&Sender.sharedTexture);
        SenderSleepEntry(SharedTextureRetryPauseMs);
        backBuffer->Release();
        return;
    }

    Sender.graphics.immediateContext->CopyResource(Sender.sharedTexture, backBuffer);
    ShareD3DTexture(Sender.partner, handle, backBufferDesc.Width, backBufferDesc.Height, ScreenOutputFormat,
                    ScreenOutputUsage, ScreenOutputDescription);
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
    // A failed view costs only this frame's redraw: the texture keeps its previous picture and the
    // next frame tries again.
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
