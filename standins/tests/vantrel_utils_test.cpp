// The stand-in interop library on the real Direct3D 9Ex of the platform.
#include <gtest/gtest.h>

#include <windows.h>

#include <d3d11.h>
#include <d3d9.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vantrel_utils.h"

namespace {

const uint32_t kRenderTarget = D3DUSAGE_RENDERTARGET;
const uint32_t kFloat4 = D3DFMT_A32B32G32R32F;
const HRESULT kNotInitialized = D3DERR_INVALIDCALL;

bool RunningUnderWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

class InteropLibrary : public ::testing::Test {
protected:
    void TearDown() override { ReleaseDX9Ex(); }
};

TEST_F(InteropLibrary, CallsBeforeInitOrAfterReleaseAreRefused)
{
    IDirect3DTexture9* texture = reinterpret_cast<IDirect3DTexture9*>(1);
    SharedTextureHandle handle = 1;
    EXPECT_EQ(CreateDX9ExTexture(8, 8, kRenderTarget, kFloat4, &texture, &handle), kNotInitialized);
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(ReleaseDX9Ex(), kNotInitialized);

    ASSERT_EQ(InitDX9Ex(), S_OK);
    EXPECT_EQ(InitDX9Ex(), S_OK) << "a second init keeps the device";
    ASSERT_EQ(ReleaseDX9Ex(), S_OK);

    EXPECT_EQ(CreateDX9ExTexture(8, 8, kRenderTarget, kFloat4, &texture, &handle), kNotInitialized);
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(ReleaseDX9Ex(), kNotInitialized);

    ASSERT_EQ(InitDX9Ex(), S_OK) << "init again after a release";
    EXPECT_EQ(CreateDX9ExTexture(8, 8, kRenderTarget, kFloat4, &texture, &handle), S_OK);
    EXPECT_NE(texture, nullptr);
}

TEST_F(InteropLibrary, BadArgumentsGetTheirOwnResult)
{
    ASSERT_EQ(InitDX9Ex(), S_OK);
    IDirect3DTexture9* texture = nullptr;
    SharedTextureHandle handle = 0;
    struct Row {
        const char* what;
        uint32_t width, height, format;
        bool nullTexture, nullHandle;
        HRESULT expected;
    } rows[] = {
        {"null texture output", 8, 8, kFloat4, true, false, E_POINTER},
        {"null handle output", 8, 8, kFloat4, false, true, E_POINTER},
        {"zero width", 0, 8, kFloat4, false, false, E_INVALIDARG},
        {"zero height", 8, 0, kFloat4, false, false, E_INVALIDARG},
    };
    for (const Row& row : rows) {
        texture = reinterpret_cast<IDirect3DTexture9*>(1);
        handle = 1;
        HRESULT hr = CreateDX9ExTexture(row.width, row.height, kRenderTarget, row.format,
                                        row.nullTexture ? nullptr : &texture, row.nullHandle ? nullptr : &handle);
        EXPECT_EQ(hr, row.expected) << row.what;
        if (!row.nullTexture) {
            EXPECT_EQ(texture, nullptr) << row.what;
        }
        if (!row.nullHandle) {
            EXPECT_EQ(handle, 0u) << row.what;
        }
    }
    // The device's own refusal is passed on.
    EXPECT_LT(CreateDX9ExTexture(8, 8, kRenderTarget, 0x7FFFFFF0u, &texture, &handle), 0) << "unknown format";
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(handle, 0u);
}

TEST_F(InteropLibrary, TexturesHaveTheRequestedDescription)
{
    ASSERT_EQ(InitDX9Ex(), S_OK);
    struct Row {
        uint32_t width, height, usage, format;
    } rows[] = {
        {320, 240, kRenderTarget, kFloat4},
        {64, 32, 0, D3DFMT_A8R8G8B8},
        {1, 1, kRenderTarget, D3DFMT_X8R8G8B8},
    };
    for (const Row& row : rows) {
        IDirect3DTexture9* texture = nullptr;
        SharedTextureHandle handle = 0;
        ASSERT_EQ(CreateDX9ExTexture(row.width, row.height, row.usage, row.format, &texture, &handle), S_OK)
            << row.width << "x" << row.height << " format " << row.format;
        ASSERT_NE(texture, nullptr);
        D3DSURFACE_DESC description = {};
        ASSERT_EQ(texture->GetLevelDesc(0, &description), S_OK);
        EXPECT_EQ(texture->GetLevelCount(), 1u);
        EXPECT_EQ(description.Width, row.width);
        EXPECT_EQ(description.Height, row.height);
        EXPECT_EQ(static_cast<uint32_t>(description.Format), row.format);
        EXPECT_EQ(description.Usage, row.usage);
        EXPECT_EQ(description.Pool, D3DPOOL_DEFAULT);
    }
}

TEST_F(InteropLibrary, OnWineTheHandleIsTheZeroThePlatformGives)
{
    if (!RunningUnderWine()) GTEST_SKIP() << "not running under Wine";
    ASSERT_EQ(InitDX9Ex(), S_OK);
    IDirect3DTexture9* texture = nullptr;
    SharedTextureHandle handle = 1;
    ASSERT_EQ(CreateDX9ExTexture(320, 240, kRenderTarget, kFloat4, &texture, &handle), S_OK);
    EXPECT_NE(texture, nullptr);
    EXPECT_EQ(handle, 0u) << "Wine 8 has no shared resources; a non-zero handle would be made up";
}

TEST_F(InteropLibrary, TheSharedHandleOpensInDirect3D11)
{
    ASSERT_EQ(InitDX9Ex(), S_OK);
    IDirect3DTexture9* texture = nullptr;
    SharedTextureHandle handle = 0;
    ASSERT_EQ(CreateDX9ExTexture(320, 240, kRenderTarget, kFloat4, &texture, &handle), S_OK);
    if (handle == 0) GTEST_SKIP() << "platform gives no shared handle";

    ID3D11Device* device = nullptr;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                nullptr, nullptr),
              S_OK);
    ID3D11Resource* resource = nullptr;
    HRESULT opened = device->OpenSharedResource(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)),
                                                __uuidof(ID3D11Resource), reinterpret_cast<void**>(&resource));
    EXPECT_EQ(opened, S_OK);
    if (resource != nullptr) {
        ID3D11Texture2D* shared = nullptr;
        EXPECT_EQ(resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&shared)), S_OK);
        if (shared != nullptr) {
            D3D11_TEXTURE2D_DESC description = {};
            shared->GetDesc(&description);
            EXPECT_EQ(description.Width, 320u);
            EXPECT_EQ(description.Height, 240u);
            EXPECT_EQ(description.Format, DXGI_FORMAT_R32G32B32A32_FLOAT);
            shared->Release();
        }
        resource->Release();
    }
    EXPECT_EQ(device->Release(), 0u);
}

TEST_F(InteropLibrary, ReleaseLetsGoOfEveryTextureAndTheDevice)
{
    ASSERT_EQ(InitDX9Ex(), S_OK);
    std::vector<IDirect3DTexture9*> held;
    for (uint32_t i = 1; i <= 3; ++i) {
        IDirect3DTexture9* texture = nullptr;
        SharedTextureHandle handle = 0;
        ASSERT_EQ(CreateDX9ExTexture(16 * i, 16, kRenderTarget, kFloat4, &texture, &handle), S_OK);
        texture->AddRef();
        held.push_back(texture);
    }
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(held[0]->GetDevice(&device), S_OK);

    ASSERT_EQ(ReleaseDX9Ex(), S_OK);
    for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i]->Release(), 0u) << "texture " << i;
    EXPECT_EQ(device->Release(), 0u) << "the library kept a device reference";
}

TEST_F(InteropLibrary, ThreadsMayCreateAtOnceUpToTheCapacity)
{
    ASSERT_EQ(InitDX9Ex(), S_OK);
    const int kThreads = 4;
    const int kEach = 16;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kEach; ++i) {
                IDirect3DTexture9* texture = nullptr;
                SharedTextureHandle handle = 0;
                if (CreateDX9ExTexture(static_cast<uint32_t>(8 + t), static_cast<uint32_t>(8 + i), 0, D3DFMT_A8R8G8B8,
                                       &texture, &handle) != S_OK)
                    failures++;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // 64 textures are held now: the fixed list is full.
    IDirect3DTexture9* texture = nullptr;
    SharedTextureHandle handle = 0;
    EXPECT_EQ(CreateDX9ExTexture(8, 8, 0, D3DFMT_A8R8G8B8, &texture, &handle), E_OUTOFMEMORY);
    EXPECT_EQ(texture, nullptr);
    ASSERT_EQ(ReleaseDX9Ex(), S_OK);
    ASSERT_EQ(InitDX9Ex(), S_OK);
    EXPECT_EQ(CreateDX9ExTexture(8, 8, 0, D3DFMT_A8R8G8B8, &texture, &handle), S_OK) << "the list empties on release";
}

}  // namespace
