/*
 * Makes the files and textures the receiver tests feed in, and brings the receiver up and down
 * around each fixture test. SetUp fixes the clock and pause, makes a filled temp folder current,
 * runs the receiver's own set-up, and only then puts wrappers in place of its device and swap
 * chain. TearDown releases everything and expects the test's reference to the inner device to be
 * the last. Clock, pause and device factory are replaced through global entry pointers, which have
 * to be put back afterwards.
 */
#include "receiver_test_scene.h"

#include "program_names.h"

#include <cstring>

const Rgba QuadrantTopLeft = {1.0f, 0.0f, 0.0f, 1.0f};
const Rgba QuadrantTopRight = {0.0f, 1.0f, 0.0f, 1.0f};
const Rgba QuadrantBottomLeft = {0.0f, 0.0f, 1.0f, 1.0f};
const Rgba QuadrantBottomRight = {1.0f, 1.0f, 0.0f, 1.0f};

namespace {

void PutU32(std::string& bytes, size_t offset, uint32_t value)
{
    std::memcpy(&bytes[offset], &value, 4);
}

// Red goes in the lowest byte, as in R8G8B8A8 memory order. Channels must lie in 0 to 1, since
// nothing clamps them: 0.5 gives 127.5 + 0.5 = 128, and opaque red packs to 0xFF0000FF.
uint32_t PackRgba(Rgba colour)
{
    const auto channel = [](float value) { return static_cast<uint32_t>(value * 255.0f + 0.5f); };
    return channel(colour.r) | channel(colour.g) << 8 | channel(colour.b) << 16 | channel(colour.a) << 24;
}

Microsoft::WRL::ComPtr<ID3D11Device> KeptDevice;

HRESULT WINAPI CreateAndKeepDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                   const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                   const DXGI_SWAP_CHAIN_DESC* swapChainDesc, IDXGISwapChain** swapChain,
                                   ID3D11Device** device, D3D_FEATURE_LEVEL* level, ID3D11DeviceContext** context)
{
    const HRESULT hr = D3D11CreateDeviceAndSwapChain(adapter, driverType, software, flags, levels, levelCount,
                                                     sdkVersion, swapChainDesc, swapChain, device, level, context);
    // Only the first device after a reset is kept, and the assignment adds a reference of its own
    // beside the caller's.
    if (SUCCEEDED(hr) && !KeptDevice) KeptDevice = *device;
    return hr;
}

}  // namespace

std::string QuadrantDdsFile(uint32_t size)
{
    // The 4-byte magic and 124-byte header make 128 bytes, so size 64 gives 128 + 16384 = 16512.
    // The zero fill covers the header fields not written below.
    std::string bytes(128 + static_cast<size_t>(size) * size * 4, '\0');
    std::memcpy(&bytes[0], "DDS ", 4);
    PutU32(bytes, 4, 124);
    PutU32(bytes, 8, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000);  // caps, height, width, pitch, pixel format
    PutU32(bytes, 12, size);
    PutU32(bytes, 16, size);
    PutU32(bytes, 20, size * 4);
    PutU32(bytes, 28, 1);
    PutU32(bytes, 76, 32);
    PutU32(bytes, 80, 0x40 | 0x1);  // RGB with alpha
    PutU32(bytes, 88, 32);
    // The four masks must agree with the byte order of PackRgba.
    PutU32(bytes, 92, 0x000000ff);
    PutU32(bytes, 96, 0x0000ff00);
    PutU32(bytes, 100, 0x00ff0000);
    PutU32(bytes, 104, 0xff000000);
    PutU32(bytes, 108, 0x1000);  // texture
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            // For size 64, columns 0 to 31 are left and 32 to 63 right; an odd size gives the
            // extra column to the right.
            const bool right = x >= size / 2;
            const bool bottom = y >= size / 2;
            const Rgba colour = bottom ? (right ? QuadrantBottomRight : QuadrantBottomLeft)
                                       : (right ? QuadrantTopRight : QuadrantTopLeft);
            PutU32(bytes, 128 + (static_cast<size_t>(y) * size + x) * 4, PackRgba(colour));
        }
    }
    return bytes;
}

std::wstring ShippedEffectFile()
{
    return ProgramFolder() + L"Tutorial07.fx";
}

DWORD FixedTickCount = 1000;

DWORD WINAPI ReadFixedTickCount()
{
    return FixedTickCount;
}

void WINAPI SkipPause(DWORD) {}

void KeepCreatedDevices()
{
    KeptDevice.Reset();
    CreateDeviceAndSwapChainEntry = CreateAndKeepDevice;
}

ULONG ReleaseKeptDevice()
{
    // Restored before the early return, so the hook goes even when no device was kept.
    CreateDeviceAndSwapChainEntry = D3D11CreateDeviceAndSwapChain;
    if (!KeptDevice) return 0xFFFFFFFF;
    return KeptDevice.Reset();
}

SharedTextureHandle ShareSolidTexture(SharedHandleDevice* device, Rgba colour,
                                      Microsoft::WRL::ComPtr<ID3D11Texture2D>* kept)
{
    const uint32_t texel = PackRgba(colour);
    uint32_t texels[16];
    for (uint32_t& t : texels) t = texel;
    const D3D11_TEXTURE2D_DESC desc =
        Texture2DDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
    D3D11_SUBRESOURCE_DATA data = {texels, 16, 0};
    Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
    // A non-fatal check, because a function that returns a value cannot use ASSERT; the null test
    // below handles the failure.
    EXPECT_EQ(device->Inner()->CreateTexture2D(&desc, &data, &texture), S_OK);
    if (!texture) return 0;
    const SharedTextureHandle handle = device->Share(texture.Get());
    if (kept) *kept = texture;
    return handle;
}

void ReceiverSceneTest::SetUp()
{
    // These globals outlive a test, so each one starts from the same values.
    RotationAngle = 0.0f;
    StartTick = 0;
    FixedTickCount = 1000;
    GetTickCountEntry = ReadFixedTickCount;
    SleepEntry = SkipPause;

    folder_.CopyFrom(ShippedEffectFile(), L"Tutorial07.fx");
    folder_.Write(L"seafloor.dds", QuadrantDdsFile(64));
    ASSERT_TRUE(SetCurrentDirectoryW(folder_.Path().c_str()));

    ASSERT_EQ(CreateMainWindow(GetModuleHandleW(nullptr), SW_SHOWNORMAL, 640, 480, OwnProgramNames.receiverWindowTitle,
                               &ReceiverWindow),
              S_OK);
    ASSERT_EQ(SetUpReceiverScene(), S_OK);
    ASSERT_EQ(ReceiverGraphics.clientWidth, 640u);
    ASSERT_EQ(ReceiverGraphics.clientHeight, 480u);

    // Takes its own reference before the record's pointer is replaced. Detach then hands the
    // wrapper's reference to the record, and Release gives up the record's reference to the inner
    // device.
    innerDevice_ = ReceiverGraphics.device;
    device_ = SharedHandleDevice::Over(ReceiverGraphics.device).Detach();
    ReceiverGraphics.device->Release();
    ReceiverGraphics.device = device_;
    presented_ = PresentedFrameSwapChain::Install(&ReceiverGraphics.swapChain, innerDevice_.Get(),
                                                  ReceiverGraphics.immediateContext);
    ResetReceivedTextureSlots(device_);
}

void ReceiverSceneTest::TearDown()
{
    ReleaseReceivedTextures();
    ReleaseReceiverScene();
    if (ReceiverWindow) {
        DestroyWindow(ReceiverWindow);
        ReceiverWindow = nullptr;
    }
    // Null when SetUp failed before this point, as TearDown runs even then.
    if (innerDevice_) {
        EXPECT_EQ(innerDevice_.Reset(), 0u) << "the receiver and the test released everything they made";
    }
    GetTickCountEntry = GetTickCount;
    SleepEntry = Sleep;
    // Windows cannot remove a directory that is still current, and folder_ is destroyed after
    // this.
    SetCurrentDirectoryW(ProgramFolder().c_str());
}

TexelImage ReceiverSceneTest::RenderAndReadBack()
{
    RenderReceiverFrame();
    if (!presented_->LastPresented()) return TexelImage();
    return ReadBack(innerDevice_.Get(), ReceiverGraphics.immediateContext, presented_->LastPresented());
}
