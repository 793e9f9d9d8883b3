// The real Direct3D 11 device the Windows tests draw with.
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

// A hardware device (WARP where there is none) at one of `levels`, or at the
// default levels when none are given. `context` may be null.
HRESULT CreateTestDevice(ID3D11Device** device, ID3D11DeviceContext** context,
                         const D3D_FEATURE_LEVEL* levels = nullptr, UINT levelCount = 0);

// A 2D texture of one sample, default usage, no CPU access or other flags; what
// differs from test to test comes first, the rarer differences last.
D3D11_TEXTURE2D_DESC Texture2DDesc(UINT width, UINT height, DXGI_FORMAT format,
                                   UINT bindFlags = D3D11_BIND_SHADER_RESOURCE, UINT mipLevels = 1, UINT arraySize = 1);

// The shared texture the sender draws into, as the interop library's handle opens
// it: one level of 32-bit float RGBA, a render target that can also be sampled.
D3D11_TEXTURE2D_DESC SharedOutputDescription(UINT width, UINT height);

// A test with a device of its own; skipped where there is none. The final
// Release must return 0, which catches anything the test or the code under test leaked.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    Microsoft::WRL::ComPtr<ID3D11Device> device;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> context;
};
