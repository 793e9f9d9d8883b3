#include "sender.h"

#include "device_objects.h"

#include <cstddef>

SenderState Sender;

void(WINAPI* SenderSleepEntry)(DWORD milliseconds) = Sleep;

namespace {

struct TriangleVertex {
    float position[3];
};

const D3D11_INPUT_ELEMENT_DESC VertexLayout[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, offsetof(TriangleVertex, position), D3D11_INPUT_PER_VERTEX_DATA, 0},
};

// Clip-space positions: top centre, bottom right, bottom left (clockwise, so front-facing).
const TriangleVertex TriangleVertices[] = {
    {{0.0f, 0.5f, 0.5f}},
    {{0.5f, -0.5f, 0.5f}},
    {{-0.5f, -0.5f, 0.5f}},
};

const UINT VertexStride = sizeof(TriangleVertex);

}  // namespace

HRESULT SetUpSenderScene()
{
    HRESULT hr = CreateGraphicsDevice(Sender.mainWindow, DepthBuffer::None, &Sender.graphics);
    if (FAILED(hr)) return hr;
    ID3D11Device* device = Sender.graphics.device;
    ID3D11DeviceContext* context = Sender.graphics.immediateContext;

    hr = CreateEffectShaders(device, context, L"Tutorial02.fx", VertexLayout, ARRAYSIZE(VertexLayout),
                             &Sender.vertexShader, &Sender.inputLayout, &Sender.pixelShader);
    if (FAILED(hr)) return hr;

    hr = CreateDefaultBuffer(device, sizeof(TriangleVertices), D3D11_BIND_VERTEX_BUFFER, TriangleVertices,
                             &Sender.vertexBuffer);
    if (FAILED(hr)) return hr;

    const UINT offset = 0;
    context->IASetVertexBuffers(0, 1, &Sender.vertexBuffer, &VertexStride, &offset);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    return S_OK;
}

void AdvanceClearColour(float colour[4])
{
    const float steps[] = {0.001f, 0.0009f, 0.0008f};
    for (size_t channel = 0; channel < ARRAYSIZE(steps); ++channel) {
        colour[channel] += steps[channel];
        // One subtraction is enough because a step is far below 1.0: 0.9995 + 0.001 gives 1.0005,
        // which becomes 0.0005.
        if (colour[channel] >= 1.0f) colour[channel] += -1.0f;
    }
}

void RenderSenderFrame()
{
    AdvanceClearColour(Sender.clearColour);

    EnsureSharedOutputTexture();

    ID3D11DeviceContext* context = Sender.graphics.immediateContext;
    context->OMSetRenderTargets(1, &Sender.graphics.renderTargetView, nullptr);
    context->ClearRenderTargetView(Sender.graphics.renderTargetView, Sender.clearColour);
    context->VSSetShader(Sender.vertexShader, nullptr, 0);
    context->PSSetShader(Sender.pixelShader, nullptr, 0);
    context->Draw(3, 0);
    Sender.graphics.swapChain->Present(0, 0);

    DrawSharedOutputTexture();

    SenderSleepEntry(10);
}

void ReleaseSenderObjects()
{
    // The context holds references to what is bound, so it lets go of them before the releases
    // below. It can still be null after a failed set-up.
    if (Sender.graphics.immediateContext) Sender.graphics.immediateContext->ClearState();
    ReleaseAndClear(&Sender.sharedTexture);
    ReleaseAndClear(&Sender.vertexBuffer);
    ReleaseAndClear(&Sender.inputLayout);
    ReleaseAndClear(&Sender.vertexShader);
    ReleaseAndClear(&Sender.pixelShader);
    ReleaseGraphicsDevice(&Sender.graphics);
}
