#include "sender.h"

SenderState Sender;

namespace {

const D3D11_INPUT_ELEMENT_DESC VertexLayout[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
};

// Clip-space positions: top centre, bottom right, bottom left (clockwise, so front-facing).
const float TriangleVertices[9] = {
    0.0f, 0.5f, 0.5f, 0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f,
};

const UINT VertexStride = 12;

}  // namespace

HRESULT SetUpSenderScene()
{
    HRESULT hr = CreateGraphicsDevice(Sender.mainWindow, false, &Sender.graphics);
    if (FAILED(hr)) return hr;
    ID3D11Device* device = Sender.graphics.device;
    ID3D11DeviceContext* context = Sender.graphics.immediateContext;

    ID3DBlob* vertexCode = nullptr;
    hr = CompileEffectShader(L"Tutorial02.fx", "VS", "vs_4_0", &vertexCode);
    if (FAILED(hr)) return hr;
    hr = device->CreateVertexShader(vertexCode->GetBufferPointer(), vertexCode->GetBufferSize(), nullptr,
                                    &Sender.vertexShader);
    if (FAILED(hr)) {
        vertexCode->Release();
        return hr;
    }
    hr = device->CreateInputLayout(VertexLayout, 1, vertexCode->GetBufferPointer(), vertexCode->GetBufferSize(),
                                   &Sender.inputLayout);
    vertexCode->Release();
    if (FAILED(hr)) return hr;
    context->IASetInputLayout(Sender.inputLayout);

    ID3DBlob* pixelCode = nullptr;
    hr = CompileEffectShader(L"Tutorial02.fx", "PS", "ps_4_0", &pixelCode);
    if (FAILED(hr)) return hr;
    hr = device->CreatePixelShader(pixelCode->GetBufferPointer(), pixelCode->GetBufferSize(), nullptr,
                                   &Sender.pixelShader);
    pixelCode->Release();
    if (FAILED(hr)) return hr;

    D3D11_BUFFER_DESC bufferDesc = {};
    bufferDesc.ByteWidth = sizeof(TriangleVertices);
    bufferDesc.Usage = D3D11_USAGE_DEFAULT;
    bufferDesc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    bufferDesc.CPUAccessFlags = 0;
    bufferDesc.MiscFlags = 0;
    bufferDesc.StructureByteStride = 0;
    D3D11_SUBRESOURCE_DATA initialData = {};
    initialData.pSysMem = TriangleVertices;
    hr = device->CreateBuffer(&bufferDesc, &initialData, &Sender.vertexBuffer);
    if (FAILED(hr)) return hr;

    const UINT offset = 0;
    context->IASetVertexBuffers(0, 1, &Sender.vertexBuffer, &VertexStride, &offset);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    return S_OK;
}

void AdvanceClearColour(float colour[4])
{
    const float steps[3] = {0.001f, 0.0009f, 0.0008f};
    for (int channel = 0; channel < 3; ++channel) {
        colour[channel] += steps[channel];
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

    Sleep(10);
}

void ReleaseSenderObjects()
{
    if (Sender.graphics.immediateContext) Sender.graphics.immediateContext->ClearState();
    ReleaseAndClear(&Sender.sharedTexture);
    ReleaseAndClear(&Sender.vertexBuffer);
    ReleaseAndClear(&Sender.inputLayout);
    ReleaseAndClear(&Sender.vertexShader);
    ReleaseAndClear(&Sender.pixelShader);
    ReleaseGraphicsDevice(&Sender.graphics);
}
