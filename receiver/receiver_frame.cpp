#include "receiver.h"

#include <cmath>

float RotationAngle = 0.0f;
DWORD StartTick = 0;

DWORD(WINAPI* GetTickCountEntry)() = GetTickCount;
void(WINAPI* SleepEntry)(DWORD milliseconds) = Sleep;

namespace {

const float ClearColour[4] = {0.0f, 0.125f, 0.3f, 1.0f};
const double RadiansPerMillisecond = 0.001;
const double MillisecondsPerTurn = 6283.185307179586;  // 2π s at one radian a second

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
        // Reduced to (-π, π] while the milliseconds are still exact: a float32 of the
        // whole elapsed time would move in steps of 0.06 rad after a week.
        double withinTurn = std::fmod(static_cast<double>(elapsed), MillisecondsPerTurn);
        if (withinTurn > MillisecondsPerTurn / 2) withinTurn -= MillisecondsPerTurn;
        RotationAngle = static_cast<float>(withinTurn * RadiansPerMillisecond);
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
