#include "receiver.h"

float RotationAngle = 0.0f;
DWORD StartTick = 0;

DWORD(WINAPI* GetTickCountEntry)() = GetTickCount;
void(WINAPI* SleepEntry)(DWORD milliseconds) = Sleep;

namespace {

const float ClearColour[4] = {0.0f, 0.125f, 0.3f, 1.0f};
const float RadiansPerMillisecond = 0.001f;

}  // namespace

void RenderReceiverFrame()
{
    // The reference driver is too slow for real time, so it turns a fixed step a frame.
    if (ReceiverGraphics.driverType == D3D_DRIVER_TYPE_REFERENCE) {
        RotationAngle += ReferenceDriverStep;
    } else {
        const DWORD tick = GetTickCountEntry();
        // A tick of 0 cannot mark the start, since 0 means "not yet taken".
        if (StartTick == 0) StartTick = tick;
        // Unsigned subtraction keeps the angle continuous when the tick count wraps.
        const DWORD elapsed = tick - StartTick;
        RotationAngle = static_cast<float>(elapsed) * RadiansPerMillisecond;
    }

    float s = 0.0f;
    float c = 1.0f;
    ComputeSineCosine(RotationAngle, &s, &c);
    WorldMatrix = {{{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1}}};

    ID3D11DeviceContext* context = ReceiverGraphics.immediateContext;
    context->ClearRenderTargetView(ReceiverGraphics.renderTargetView, ClearColour);
    context->ClearDepthStencilView(ReceiverGraphics.depthStencilView, D3D11_CLEAR_DEPTH, 1.0f, 0);

    FrameConstants constants;
    constants.world = TransposeMatrix(WorldMatrix);
    constants.colour[0] = 1.0f;
    constants.colour[1] = 1.0f;
    constants.colour[2] = 1.0f;
    constants.colour[3] = 1.0f;
    context->UpdateSubresource(FrameConstantBuffer, 0, nullptr, &constants, 0, 0);

    context->VSSetShader(CubeVertexShader, nullptr, 0);
    context->VSSetConstantBuffers(0, 1, &ViewConstantBuffer);
    context->VSSetConstantBuffers(1, 1, &ProjectionConstantBuffer);
    context->VSSetConstantBuffers(2, 1, &FrameConstantBuffer);
    context->PSSetShader(CubePixelShader, nullptr, 0);
    context->PSSetConstantBuffers(2, 1, &FrameConstantBuffer);
    context->PSSetSamplers(0, 1, &CubeSampler);

    for (int face = 0; face < CubeFaceCount; ++face) {
        // Bound under the lock: once bound, the context's own reference keeps the
        // view alive through the draw even if an unshare releases the slot's.
        LockReceivedTextureSlots();
        ID3D11ShaderResourceView* view = GetFaceTextureView(face, FallbackTextureView);
        context->PSSetShaderResources(0, 1, &view);
        UnlockReceivedTextureSlots();
        context->DrawIndexed(CubeIndicesPerFace, CubeIndicesPerFace * static_cast<UINT>(face), 0);
    }

    ReceiverGraphics.swapChain->Present(0, 0);
    SleepEntry(10);
}
