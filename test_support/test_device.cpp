/*
 * Makes the device for each DeviceTest, checks at the end that nothing still refers to it, and
 * fills in texture descriptions.
 */
#include "test_device.h"

HRESULT CreateTestDevice(ID3D11Device** device, ID3D11DeviceContext** context, const D3D_FEATURE_LEVEL* levels,
                         UINT levelCount)
{
    const D3D_DRIVER_TYPE drivers[] = {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP};
    HRESULT created = E_FAIL;
    for (D3D_DRIVER_TYPE driver : drivers) {
        created = D3D11CreateDevice(nullptr, driver, nullptr, 0, levels, levelCount, D3D11_SDK_VERSION, device, nullptr,
                                    context);
        if (SUCCEEDED(created)) break;
    }
    // When both drivers fail, this is WARP's error, the last one tried.
    return created;
}

void DeviceTest::SetUp()
{
    const HRESULT created = CreateTestDevice(&device, &context);
    // A skip here leaves out the test body, but gtest still runs TearDown, hence its null checks.
    if (FAILED(created)) GTEST_SKIP() << "no Direct3D 11 device here: 0x" << std::hex << created;
}

void DeviceTest::TearDown()
{
    if (context) {
        // Bound resources stay referenced by the context, and Direct3D may put off destroying
        // released ones until a flush. Both steps therefore come before the context goes and the
        // device's count is read.
        context->ClearState();
        context->Flush();
        context.Reset();
    }
    if (device) {
        EXPECT_EQ(0u, device.Reset()) << "a texture or view outlived its test";
    }
}

D3D11_TEXTURE2D_DESC Texture2DDesc(UINT width, UINT height, DXGI_FORMAT format, UINT bindFlags, UINT mipLevels,
                                   UINT arraySize)
{
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = mipLevels;
    desc.ArraySize = arraySize;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bindFlags;
    return desc;
}

D3D11_TEXTURE2D_DESC SharedOutputDescription(UINT width, UINT height)
{
    return Texture2DDesc(width, height, DXGI_FORMAT_R32G32B32A32_FLOAT,
                         D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
}
