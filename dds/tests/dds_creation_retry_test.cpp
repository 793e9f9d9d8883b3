#include "dds_texture_loader.h"

#include "dds_test_files.h"
#include "forwarding_device.h"
#include "read_back.h"
#include "temp_folder.h"
#include "test_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Passes everything to a real device, except that it fails a chosen number of
// texture or view creations, reports a chosen feature level, and records what
// it was asked to create.
class ScriptedDevice final : public ForwardingDevice {
public:
    struct TextureRequest {
        D3D11_RESOURCE_DIMENSION dimension;
        UINT width, height, depth, mipLevels, arraySize;
        D3D11_SUBRESOURCE_DATA firstEntry;
    };

    ScriptedDevice(ID3D11Device* real, D3D_FEATURE_LEVEL level) : ForwardingDevice(real), level_(level) {}

    std::vector<HRESULT> textureFailures;  // consumed one per texture creation
    std::vector<HRESULT> viewFailures;     // consumed one per view creation
    std::vector<TextureRequest> textureRequests;
    int viewRequests = 0;
    int featureLevelQueries = 0;

    HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                              ID3D11Texture1D** texture) override
    {
        const HRESULT failure = Record({D3D11_RESOURCE_DIMENSION_TEXTURE1D, desc->Width, 1, 1, desc->MipLevels,
                                        desc->ArraySize, FirstEntry(data)});
        return FAILED(failure) ? failure : Inner()->CreateTexture1D(desc, data, texture);
    }
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                              ID3D11Texture2D** texture) override
    {
        const HRESULT failure = Record({D3D11_RESOURCE_DIMENSION_TEXTURE2D, desc->Width, desc->Height, 1,
                                        desc->MipLevels, desc->ArraySize, FirstEntry(data)});
        return FAILED(failure) ? failure : Inner()->CreateTexture2D(desc, data, texture);
    }
    HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                              ID3D11Texture3D** texture) override
    {
        const HRESULT failure = Record({D3D11_RESOURCE_DIMENSION_TEXTURE3D, desc->Width, desc->Height, desc->Depth,
                                        desc->MipLevels, 1, FirstEntry(data)});
        return FAILED(failure) ? failure : Inner()->CreateTexture3D(desc, data, texture);
    }
    HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* resource,
                                                       const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                       ID3D11ShaderResourceView** view) override
    {
        ++viewRequests;
        const HRESULT failure = NextFailure(viewFailures);
        if (FAILED(failure)) {
            if (view != nullptr) *view = nullptr;
            return failure;
        }
        return Inner()->CreateShaderResourceView(resource, desc, view);
    }
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override
    {
        ++featureLevelQueries;
        return level_;
    }

private:
    ~ScriptedDevice() override = default;

    static D3D11_SUBRESOURCE_DATA FirstEntry(const D3D11_SUBRESOURCE_DATA* data)
    {
        return data != nullptr ? data[0] : D3D11_SUBRESOURCE_DATA{};
    }
    HRESULT Record(const TextureRequest& request)
    {
        textureRequests.push_back(request);
        return NextFailure(textureFailures);
    }
    static HRESULT NextFailure(std::vector<HRESULT>& failures)
    {
        if (failures.empty()) return S_OK;
        const HRESULT next = failures.front();
        failures.erase(failures.begin());
        return next;
    }

    D3D_FEATURE_LEVEL level_;
};

// Scripted devices over the test's device, each released before the device's final check.
class CreationRetry : public DeviceTest {
protected:
    void TearDown() override
    {
        for (ScriptedDevice* scripted : scripted_) scripted->Release();
        DeviceTest::TearDown();
    }
    ScriptedDevice& Scripted(D3D_FEATURE_LEVEL level)
    {
        scripted_.push_back(new ScriptedDevice(device, level));
        return *scripted_.back();
    }

private:
    std::vector<ScriptedDevice*> scripted_;
};

struct RetryCase {
    const char* name;
    D3D_FEATURE_LEVEL level;
    DdsFileDescription description;
    uint64_t pixelBytes;
    uint64_t droppedBytes;  // bytes of the levels the retry leaves out, per item
    ScriptedDevice::TextureRequest first;
    ScriptedDevice::TextureRequest retry;
};

uint64_t Bc1Bytes(uint64_t width, uint64_t height, uint32_t levels)
{
    uint64_t total = 0;
    for (uint32_t level = 0; level < levels; ++level) {
        total += ((width + 3) / 4) * ((height + 3) / 4) * 8;
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
    return total;
}

DdsFileDescription Dxt1(uint32_t width, uint32_t height, uint32_t levels)
{
    DdsFileDescription d = LegacyDescription(width, height, levels);
    d.pixelFormat = FourCCPixelFormat(MakeFourCC('D', 'X', 'T', '1'));
    return d;
}

DdsFileDescription Dxt1Cube(uint32_t size, uint32_t levels)
{
    DdsFileDescription d = Dxt1(size, size, levels);
    d.caps2 = DDSCAPS2_CUBEMAP_ALLFACES;
    return d;
}

DdsFileDescription R8Volume(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels)
{
    return ExtendedDescription(DXGI_FORMAT_R8_UNORM, D3D11_RESOURCE_DIMENSION_TEXTURE3D, width, height, depth, 1,
                               levels);
}

TEST_F(CreationRetry, AFailedFirstCreationIsRetriedUnderTheFeatureLevelLimit)
{
    const D3D11_RESOURCE_DIMENSION tex2D = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    const D3D11_RESOURCE_DIMENSION tex3D = D3D11_RESOURCE_DIMENSION_TEXTURE3D;
    const D3D11_SUBRESOURCE_DATA any = {};
    const RetryCase cases[] = {
        {"2D at 9_1",
         D3D_FEATURE_LEVEL_9_1,
         Dxt1(4096, 4096, 13),
         Bc1Bytes(4096, 4096, 13),
         4096 * 4096 / 2,
         {tex2D, 4096, 4096, 1, 13, 1, any},
         {tex2D, 2048, 2048, 1, 12, 1, {nullptr, 2048 / 4 * 8, 2048 * 2048 / 2}}},
        {"cube at 9_1",
         D3D_FEATURE_LEVEL_9_1,
         Dxt1Cube(1024, 11),
         6 * Bc1Bytes(1024, 1024, 11),
         1024 * 1024 / 2,
         {tex2D, 1024, 1024, 1, 11, 6, any},
         {tex2D, 512, 512, 1, 10, 6, {nullptr, 512 / 4 * 8, 512 * 512 / 2}}},
        {"3D at 9_3",
         D3D_FEATURE_LEVEL_9_3,
         R8Volume(512, 512, 4, 10),
         512 * 512 * 4 + 256 * 256 * 2 + 128 * 128 + 64 * 64 + 32 * 32 + 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2 + 1,
         512 * 512 * 4,
         {tex3D, 512, 512, 4, 10, 1, any},
         {tex3D, 256, 256, 2, 9, 1, {nullptr, 256, 256 * 256}}},
        {"2D at 10_0 drops nothing",
         D3D_FEATURE_LEVEL_10_0,
         Dxt1(64, 64, 7),
         Bc1Bytes(64, 64, 7),
         0,
         {tex2D, 64, 64, 1, 7, 1, any},
         {tex2D, 64, 64, 1, 7, 1, {nullptr, 128, 64 * 64 / 2}}},
    };
    TempFolder folder;
    int index = 0;
    for (const RetryCase& c : cases) {
        const std::vector<uint8_t> file = DdsFileBytes(c.description, c.pixelBytes);
        const std::wstring name = L"retry-" + std::to_wstring(index++) + L".dds";
        const std::wstring path = folder.Write(name.c_str(), file);

        ScriptedDevice& scripted = Scripted(c.level);
        scripted.textureFailures = {E_OUTOFMEMORY};
        ID3D11ShaderResourceView* view = nullptr;
        ASSERT_EQ(S_OK, LoadDdsTextureFromFile(&scripted, path.c_str(), 0, &view)) << c.name;
        EXPECT_EQ(1, scripted.featureLevelQueries) << c.name;
        ASSERT_EQ(2u, scripted.textureRequests.size()) << c.name;
        const ScriptedDevice::TextureRequest& first = scripted.textureRequests[0];
        const ScriptedDevice::TextureRequest& retry = scripted.textureRequests[1];
        EXPECT_EQ(c.first.width, first.width) << c.name;
        EXPECT_EQ(c.first.mipLevels, first.mipLevels) << c.name;
        EXPECT_EQ(c.first.arraySize, first.arraySize) << c.name;
        EXPECT_EQ(c.retry.dimension, retry.dimension) << c.name;
        EXPECT_EQ(c.retry.width, retry.width) << c.name;
        EXPECT_EQ(c.retry.height, retry.height) << c.name;
        EXPECT_EQ(c.retry.depth, retry.depth) << c.name;
        EXPECT_EQ(c.retry.mipLevels, retry.mipLevels) << c.name;
        EXPECT_EQ(c.retry.arraySize, retry.arraySize) << c.name;
        // The retry's first entry is the largest kept level, in place in the file.
        EXPECT_EQ(c.retry.firstEntry.SysMemPitch, retry.firstEntry.SysMemPitch) << c.name;
        EXPECT_EQ(c.retry.firstEntry.SysMemSlicePitch, retry.firstEntry.SysMemSlicePitch) << c.name;

        ASSERT_NE(nullptr, view) << c.name;
        D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
        view->GetDesc(&viewDesc);
        EXPECT_EQ(c.retry.mipLevels, viewDesc.Texture2D.MipLevels) << c.name;  // same place in every view kind

        ID3D11Resource* texture = nullptr;
        view->GetResource(&texture);
        const TexelImage image = ReadBack(device, context, texture, 0);
        ASSERT_FALSE(image.Empty()) << c.name;
        const bool bc1 = c.description.pixelFormat.dwFourCC == MakeFourCC('D', 'X', 'T', '1');
        const SubresourceLayout top = bc1 ? SubresourceLayout{(c.retry.width + 3) / 4 * 8, (c.retry.height + 3) / 4, 1}
                                          : SubresourceLayout{c.retry.width, c.retry.height, c.retry.depth};
        const uint8_t* expected = file.data() + (c.description.extended ? 148 : 128) + c.droppedBytes;
        EXPECT_SUBRESOURCE_BYTES(image, top, expected) << c.name;
        texture->Release();
        view->Release();
    }
}

TEST_F(CreationRetry, ASingleLevelFileIsNeverRetried)
{
    TempFolder folder;
    const std::wstring path = folder.Write(L"single.dds", DdsFileBytes(Dxt1(4096, 4096, 1), 4096 * 4096 / 2));
    ScriptedDevice& scripted = Scripted(D3D_FEATURE_LEVEL_9_1);
    scripted.textureFailures = {E_OUTOFMEMORY};
    ID3D11ShaderResourceView* view = nullptr;
    EXPECT_EQ(E_OUTOFMEMORY, LoadDdsTextureFromFile(&scripted, path.c_str(), 0, &view));
    EXPECT_EQ(nullptr, view);
    EXPECT_EQ(1u, scripted.textureRequests.size());
    EXPECT_EQ(0, scripted.featureLevelQueries);
}

TEST_F(CreationRetry, TheRetrysFailureIsTheResult)
{
    TempFolder folder;
    const std::wstring path = folder.Write(L"twice.dds", DdsFileBytes(Dxt1(64, 64, 7), Bc1Bytes(64, 64, 7)));
    ScriptedDevice& scripted = Scripted(D3D_FEATURE_LEVEL_11_0);
    scripted.textureFailures = {E_OUTOFMEMORY, E_INVALIDARG};
    ID3D11ShaderResourceView* view = nullptr;
    EXPECT_EQ(E_INVALIDARG, LoadDdsTextureFromFile(&scripted, path.c_str(), 0, &view));
    EXPECT_EQ(nullptr, view);
    EXPECT_EQ(2u, scripted.textureRequests.size());
}

TEST_F(CreationRetry, AFailedViewReleasesItsTextureAndIsRetriedToo)
{
    TempFolder folder;
    const std::wstring path = folder.Write(L"view.dds", DdsFileBytes(Dxt1(64, 64, 7), Bc1Bytes(64, 64, 7)));
    ScriptedDevice& scripted = Scripted(D3D_FEATURE_LEVEL_11_0);
    scripted.viewFailures = {E_OUTOFMEMORY, E_FAIL};
    ID3D11ShaderResourceView* view = nullptr;
    // Both textures were created for real; the device's final Release in TearDown shows they were freed.
    EXPECT_EQ(E_FAIL, LoadDdsTextureFromFile(&scripted, path.c_str(), 0, &view));
    EXPECT_EQ(nullptr, view);
    EXPECT_EQ(2u, scripted.textureRequests.size());
    EXPECT_EQ(2, scripted.viewRequests);
}

TEST_F(CreationRetry, ACallersLimitStillHoldsOnTheRetry)
{
    TempFolder folder;
    const std::wstring path = folder.Write(L"limit.dds", DdsFileBytes(Dxt1(4096, 4096, 13), Bc1Bytes(4096, 4096, 13)));
    ScriptedDevice& scripted = Scripted(D3D_FEATURE_LEVEL_9_1);
    scripted.textureFailures = {E_OUTOFMEMORY};
    ID3D11ShaderResourceView* view = nullptr;
    ASSERT_EQ(S_OK, LoadDdsTextureFromFile(&scripted, path.c_str(), 1024, &view));
    ASSERT_EQ(2u, scripted.textureRequests.size());
    EXPECT_EQ(1024u, scripted.textureRequests[0].width);
    EXPECT_EQ(1024u, scripted.textureRequests[1].width);
    EXPECT_EQ(11u, scripted.textureRequests[1].mipLevels);
    view->Release();
}

// Each file carries the bytes its header asks for, so only the layout can refuse it.
TEST_F(CreationRetry, FilesThatDescribeNoTextureFailBeforeAnyDeviceCall)
{
    const D3D11_RESOURCE_DIMENSION tex2D = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    DdsFileDescription wide = LegacyDescription(8193, 0, 2);
    DdsFileDescription tall = ExtendedDescription(DXGI_FORMAT_R8G8B8A8_UNORM, tex2D, 0, 4096, 1, 1, 13);
    DdsFileDescription flatVolume = R8Volume(4, 4, 0, 1);
    DdsFileDescription legacyCube = LegacyDescription(8, 4, 1);
    legacyCube.caps2 = DDSCAPS2_CUBEMAP_ALLFACES;
    DdsFileDescription extendedCube = ExtendedDescription(DXGI_FORMAT_R8G8B8A8_UNORM, tex2D, 8, 4, 1, 1, 1);
    extendedCube.extendedHeader.miscFlag = DDS_RESOURCE_MISC_TEXTURECUBE;
    struct Case {
        const char* name;
        DdsFileDescription description;
        uint64_t pixelBytes;
    };
    const Case cases[] = {
        {"8193 x 0, 2 levels", wide, 4096 * 4},
        {"0 x 4096, 13 levels", tall, 4095 * 4},
        {"4 x 4 x 0 volume", flatVolume, 64},
        {"1 x 1 with 15 levels", LegacyDescription(1, 1, 15), 15 * 4},
        {"legacy cube of 8 x 4 faces", legacyCube, 6 * 8 * 4 * 4},
        {"extended cube of 8 x 4 faces", extendedCube, 6 * 8 * 4 * 4},
    };
    const size_t limits[] = {0, 4, 8192};
    TempFolder folder;
    int index = 0;
    for (const Case& c : cases) {
        const std::wstring name = L"no-texture-" + std::to_wstring(index++) + L".dds";
        const std::wstring path = folder.Write(name.c_str(), DdsFileBytes(c.description, c.pixelBytes));
        for (size_t limit : limits) {
            ScriptedDevice& scripted = Scripted(D3D_FEATURE_LEVEL_11_0);
            ID3D11ShaderResourceView* view = nullptr;
            EXPECT_EQ(InvalidDataResult, LoadDdsTextureFromFile(&scripted, path.c_str(), limit, &view))
                << c.name << ", limit " << limit;
            EXPECT_EQ(nullptr, view) << c.name << ", limit " << limit;
            EXPECT_TRUE(scripted.textureRequests.empty()) << c.name << ", limit " << limit;
            EXPECT_EQ(0, scripted.viewRequests) << c.name << ", limit " << limit;
            EXPECT_EQ(0, scripted.featureLevelQueries) << c.name << ", limit " << limit;
            if (view != nullptr) view->Release();
        }
    }
}

TEST(BuildTextureFromDdsData, MissingDeviceViewOrDataArePointerErrors)
{
    const std::vector<uint8_t> file = DdsFileBytes(LegacyDescription(1, 1, 1), 4);
    const DDS_HEADER* header = reinterpret_cast<const DDS_HEADER*>(file.data() + 4);
    ID3D11ShaderResourceView* view = nullptr;
    EXPECT_EQ(PointerResult, BuildTextureFromDdsData(nullptr, header, file.data() + 128, 4, 0, &view));
    EXPECT_EQ(nullptr, view);
}

}  // namespace
