/*
 * Holds the receiver's Direct3D objects and matrices as globals and supplies the maths that fills
 * them. SetUpReceiverScene needs ReceiverWindow to be set; it makes the device first, then
 * shaders, buffers, fall-back texture and sampler, and last uploads the view and projection
 * matrices, which the frame code leaves alone. RenderReceiverFrame reads these globals and
 * rebuilds WorldMatrix through ComputeSineCosine and TransposeMatrix. ReleaseReceiverScene takes
 * down a complete or a partial set-up.
 */
#include "receiver.h"

#include "dds_texture_loader.h"
#include "device_objects.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

HWND ReceiverWindow = nullptr;
GraphicsDevice ReceiverGraphics;

ID3D11VertexShader* CubeVertexShader = nullptr;
ID3D11PixelShader* CubePixelShader = nullptr;
ID3D11InputLayout* CubeInputLayout = nullptr;
ID3D11Buffer* CubeVertexBuffer = nullptr;
ID3D11Buffer* CubeIndexBuffer = nullptr;
ID3D11Buffer* ViewConstantBuffer = nullptr;
ID3D11Buffer* ProjectionConstantBuffer = nullptr;
ID3D11Buffer* FrameConstantBuffer = nullptr;
ID3D11ShaderResourceView* FallbackTextureView = nullptr;
ID3D11SamplerState* CubeSampler = nullptr;

namespace {
const Matrix4 IdentityMatrix = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
}

Matrix4 WorldMatrix = IdentityMatrix;
Matrix4 ViewMatrix = {};
Matrix4 ProjectionMatrix = {};

namespace {

// Four corners a face, each face with its own texture coordinates; face k is
// vertices 4k to 4k + 3 and indices 6k to 6k + 5.
// clang-format off
const CubeVertex CubeVertices[4 * CubeFaceCount] = {
    // y = +1
    {{-1, 1, -1}, {1, 0}}, {{1, 1, -1}, {0, 0}}, {{1, 1, 1}, {0, 1}}, {{-1, 1, 1}, {1, 1}},
    // y = -1
    {{-1, -1, -1}, {0, 0}}, {{1, -1, -1}, {1, 0}}, {{1, -1, 1}, {1, 1}}, {{-1, -1, 1}, {0, 1}},
    // x = -1
    {{-1, -1, 1}, {0, 1}}, {{-1, -1, -1}, {1, 1}}, {{-1, 1, -1}, {1, 0}}, {{-1, 1, 1}, {0, 0}},
    // x = +1
    {{1, -1, 1}, {1, 1}}, {{1, -1, -1}, {0, 1}}, {{1, 1, -1}, {0, 0}}, {{1, 1, 1}, {1, 0}},
    // z = -1, towards the camera at angle 0
    {{-1, -1, -1}, {0, 1}}, {{1, -1, -1}, {1, 1}}, {{1, 1, -1}, {1, 0}}, {{-1, 1, -1}, {0, 0}},
    // z = +1
    {{-1, -1, 1}, {1, 1}}, {{1, -1, 1}, {0, 1}}, {{1, 1, 1}, {0, 0}}, {{-1, 1, 1}, {1, 0}},
};

// Clockwise seen from outside, so the default rasterizer culls the inside.
const uint16_t CubeIndices[CubeFaceCount * CubeIndicesPerFace] = {
    3, 1, 0, 2, 1, 3,
    6, 4, 5, 7, 4, 6,
    11, 9, 8, 10, 9, 11,
    14, 12, 13, 15, 12, 14,
    19, 17, 16, 18, 17, 19,
    22, 20, 21, 23, 20, 22,
};
// clang-format on

const D3D11_INPUT_ELEMENT_DESC CubeVertexLayout[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, offsetof(CubeVertex, position), D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, offsetof(CubeVertex, texCoord), D3D11_INPUT_PER_VERTEX_DATA, 0},
};

const UINT CubeVertexStride = sizeof(CubeVertex);
const float Pi = 3.14159265f;

Float4 Cross(Float4 a, Float4 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

float Dot(Float4 a, Float4 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Divides by the length, so v must not be zero: 0 / 0 would fill the result with NaN.
Float4 Normalise(Float4 v)
{
    const float length = std::sqrt(Dot(v, v));
    return {v.x / length, v.y / length, v.z / length, 0.0f};
}

}  // namespace

// Returns at the first failure and leaves what was already made in the globals, so the caller must
// then run ReleaseReceiverScene, as wWinMain does.
HRESULT SetUpReceiverScene()
{
    HRESULT hr = CreateGraphicsDevice(ReceiverWindow, DepthBuffer::With, &ReceiverGraphics);
    if (FAILED(hr)) return hr;
    ID3D11Device* device = ReceiverGraphics.device;
    ID3D11DeviceContext* context = ReceiverGraphics.immediateContext;

    hr = CreateEffectShaders(device, context, L"Tutorial07.fx", CubeVertexLayout, ARRAYSIZE(CubeVertexLayout),
                             &CubeVertexShader, &CubeInputLayout, &CubePixelShader);
    if (FAILED(hr)) return hr;

    hr = CreateDefaultBuffer(device, sizeof(CubeVertices), D3D11_BIND_VERTEX_BUFFER, CubeVertices, &CubeVertexBuffer);
    if (FAILED(hr)) return hr;
    const UINT offset = 0;
    // Vertex buffer, index buffer and topology are bound once here; RenderReceiverFrame draws
    // without binding them again.
    context->IASetVertexBuffers(0, 1, &CubeVertexBuffer, &CubeVertexStride, &offset);

    hr = CreateDefaultBuffer(device, sizeof(CubeIndices), D3D11_BIND_INDEX_BUFFER, CubeIndices, &CubeIndexBuffer);
    if (FAILED(hr)) return hr;
    context->IASetIndexBuffer(CubeIndexBuffer, DXGI_FORMAT_R16_UINT, 0);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);

    // The three constant buffers start without data: view and projection are filled at the end of
    // this function, the frame constants by each RenderReceiverFrame.
    hr = CreateDefaultBuffer(device, sizeof(Matrix4), D3D11_BIND_CONSTANT_BUFFER, nullptr, &ViewConstantBuffer);
    if (FAILED(hr)) return hr;
    hr = CreateDefaultBuffer(device, sizeof(Matrix4), D3D11_BIND_CONSTANT_BUFFER, nullptr, &ProjectionConstantBuffer);
    if (FAILED(hr)) return hr;
    hr = CreateDefaultBuffer(device, sizeof(FrameConstants), D3D11_BIND_CONSTANT_BUFFER, nullptr, &FrameConstantBuffer);
    if (FAILED(hr)) return hr;

    // A bare file name, so the current directory decides whether it is found.
    hr = LoadDdsTextureFromFile(device, L"seafloor.dds", 0, &FallbackTextureView);
    if (FAILED(hr)) return hr;

    D3D11_SAMPLER_DESC samplerDesc = {};
    // With this filter MaxAnisotropy and ComparisonFunc have no effect. Wrapping still matters for
    // coordinates within 0 to 1, as linear filtering at a face's edge blends in the opposite
    // border.
    samplerDesc.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    samplerDesc.AddressU = D3D11_TEXTURE_ADDRESS_WRAP;
    samplerDesc.AddressV = D3D11_TEXTURE_ADDRESS_WRAP;
    samplerDesc.AddressW = D3D11_TEXTURE_ADDRESS_WRAP;
    samplerDesc.MipLODBias = 0.0f;
    samplerDesc.MaxAnisotropy = 0;
    samplerDesc.ComparisonFunc = D3D11_COMPARISON_NEVER;
    samplerDesc.MinLOD = 0.0f;
    samplerDesc.MaxLOD = FLT_MAX;
    hr = device->CreateSamplerState(&samplerDesc, &CubeSampler);
    if (FAILED(hr)) return hr;

    WorldMatrix = IdentityMatrix;

    // The eye at (0, 3, -6) plus the direction (0, -2, 6) gives (0, 1, 0), so the camera looks at
    // the middle of the cube's top face.
    ViewMatrix = BuildLookToMatrix({0.0f, 3.0f, -6.0f, 0.0f}, {0.0f, -2.0f, 6.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f});
    // Matrix4 is row-major in memory, while HLSL reads constant matrices by columns by default;
    // hence the transposed copy.
    const Matrix4 viewConstants = TransposeMatrix(ViewMatrix);
    context->UpdateSubresource(ViewConstantBuffer, 0, nullptr, &viewConstants, 0, 0);

    const float aspect =
        static_cast<float>(ReceiverGraphics.clientWidth) / static_cast<float>(ReceiverGraphics.clientHeight);
    const float nearPlane = 0.01f;
    const float farPlane = 100.0f;
    float sine = 0.0f;
    float cosine = 0.0f;
    // Half of a 45° vertical field of view. h is its cotangent, about 2.414; for a 640 x 480
    // client area w is 2.414 / 1.333, about 1.811, so the cube is not stretched sideways.
    ComputeSineCosine(Pi / 8.0f, &sine, &cosine);
    const float h = cosine / sine;
    const float w = h / aspect;
    // Maps depth to 0 at the near plane and 1 at the far plane after the division by w: at z =
    // 100, q * (100 - 0.01) is 100, and 100 / 100 is 1. The frame clears depth to that same 1.
    const float q = farPlane / (farPlane - nearPlane);
    ProjectionMatrix = {{{w, 0, 0, 0}, {0, h, 0, 0}, {0, 0, q, 1}, {0, 0, -q * nearPlane, 0}}};
    const Matrix4 projectionConstants = TransposeMatrix(ProjectionMatrix);
    context->UpdateSubresource(ProjectionConstantBuffer, 0, nullptr, &projectionConstants, 0, 0);
    return S_OK;
}

// Also runs after a failed set-up, when the pointers not reached are still null. The device record
// goes last because everything else was made from it.
void ReleaseReceiverScene()
{
    // The context holds references to whatever is bound; clearing its state first lets the
    // releases below be the last ones.
    if (ReceiverGraphics.immediateContext) ReceiverGraphics.immediateContext->ClearState();
    // Not the reverse of creation: the buffers go in the order they were made.
    ReleaseAndClear(&CubeSampler);
    ReleaseAndClear(&FallbackTextureView);
    ReleaseAndClear(&ViewConstantBuffer);
    ReleaseAndClear(&ProjectionConstantBuffer);
    ReleaseAndClear(&FrameConstantBuffer);
    ReleaseAndClear(&CubeVertexBuffer);
    ReleaseAndClear(&CubeIndexBuffer);
    ReleaseAndClear(&CubeInputLayout);
    ReleaseAndClear(&CubeVertexShader);
    ReleaseAndClear(&CubePixelShader);
    ReleaseGraphicsDevice(&ReceiverGraphics);
}

// Left-handed view matrix for row vectors: the columns are the camera's axes and the last row
// moves the eye to the origin. The direction must be neither zero nor parallel to up, or Normalise
// would divide by zero.
Matrix4 BuildLookToMatrix(Float4 eye, Float4 direction, Float4 up)
{
    const Float4 z = Normalise(direction);
    const Float4 x = Normalise(Cross(up, z));
    // Needs no Normalise, since z and x are already perpendicular unit vectors.
    const Float4 y = Cross(z, x);
    return {{{x.x, y.x, z.x, 0.0f},
             {x.y, y.y, z.y, 0.0f},
             {x.z, y.z, z.z, 0.0f},
             {-Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1.0f}}};
}

Matrix4 TransposeMatrix(const Matrix4& matrix)
{
    Matrix4 result;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) result.m[row][column] = matrix.m[column][row];
    }
    return result;
}

// Takes off whole turns, folds the rest into [-π/2, π/2] and evaluates one polynomial each for
// sine and cosine. For -4: one turn is added, giving 2.2832, which folds to 0.8584; the sine is
// 0.7568 and the cosine, negated, -0.6536.
void ComputeSineCosine(float angle, float* sine, float* cosine)
{
    const float HalfPi = 1.57079633f;
    const float TwoPi = 6.28318531f;
    const float InverseTwoPi = 0.159154943f;

    // Nearest whole turn, halves away from zero; 64-bit so no angle a float can
    // hold after rounding to turns overflows the conversion.
    const float turns = angle * InverseTwoPi + (angle >= 0.0f ? 0.5f : -0.5f);
    // The cast truncates towards zero, which together with the half added above rounds to the
    // nearest turn: 7 rad is 1.114 turns, 1.614 with the half, so 1.
    const float wholeTurns = static_cast<float>(static_cast<int64_t>(turns));
    float y = angle - TwoPi * wholeTurns;

    // Both polynomials are fitted on [-π/2, π/2] only.
    float sign = 1.0f;
    // Mirroring about π/2 keeps the sine and negates the cosine, so sign is applied to the cosine
    // alone.
    if (y > HalfPi) {
        y = Pi - y;
        sign = -1.0f;
    } else if (y < -HalfPi) {
        y = -Pi - y;
        sign = -1.0f;
    }

    // Least-squares fits on Chebyshev-spaced points (receiver/sine_cosine_fit.py);
    // below 3e-10 in double, so float rounding dominates the error.
    const float y2 = y * y;
    *sine = (((((-2.38101485e-08f * y2 + 2.75199477e-06f) * y2 - 1.98407317e-04f) * y2 + 8.33333004e-03f) * y2 -
              1.66666672e-01f) *
                 y2 +
             1.0f) *
            y;
    *cosine =
        sign *
        (((((-2.60770918e-07f * y2 + 2.47618282e-05f) * y2 - 1.38884003e-03f) * y2 + 4.16666418e-02f) * y2 - 0.5f) *
             y2 +
         1.0f);
}
