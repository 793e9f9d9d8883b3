/*
 * Checks what a DDS load does when the device refuses a texture or a view. A scripted device laid
 * over the real one fails chosen calls, reports a chosen feature level and records what it was
 * asked for, while calls it lets through create real objects. Each test writes a DDS file to a
 * temporary folder, loads it through the scripted device and compares the result and the recorded
 * calls; the first test also reads texels back from the real device. Files whose header describes
 * no texture must fail before any device call.
 */
#include "dds_texture_loader.h"

#include "dds_test_files.h"
#include "read_back.h"
#include "shared_handle_device.h"
#include "table_rows.h"
#include "temp_folder.h"
#include "test_device.h"

#include <gtest/gtest.h>
#include <wrl/client.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

using CreationRetry = DeviceTest;

// One file with the two texture requests it should cause: the refused one and the one made under
// the feature-level limit.
struct RetryCase {
    const char* name;
    D3D_FEATURE_LEVEL level;
    DdsFileDescription description;
    // Covers all levels of all items, so a cube counts its chain six times.
    uint64_t pixelBytes;
    uint64_t droppedBytes;  // bytes of the levels the retry leaves out, per item
    TextureRequest first;
    TextureRequest retry;
};

// Bytes of one item's mip chain in BC1, at 8 bytes for each 4 x 4 block. Partial blocks round up,
// so the 2 x 2 and 1 x 1 levels still take 8 bytes each. For 64 x 64 with 7 levels: 2048 + 512 +
// 128 + 32 + 8 + 8 + 8 = 2744.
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

// The header gives the size of one face, so the file needs six times Bc1Bytes of that size.
DdsFileDescription Dxt1Cube(uint32_t size, uint32_t levels)
{
    DdsFileDescription d = Dxt1(size, size, levels);
    d.caps2 = DDSCAPS2_CUBEMAP_ALLFACES;
    return d;
}

// One byte per texel makes the row pitch equal to the width and the slice pitch equal to width
// times height. It takes the extended header, so its texels start at byte 148.
DdsFileDescription R8Volume(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels)
{
    return ExtendedDescription(DXGI_FORMAT_R8_UNORM, D3D11_RESOURCE_DIMENSION_TEXTURE3D, width, height, depth, 1,
                               levels);
}

TEST_F(CreationRetry, AFailedFirstCreationIsRetriedUnderTheFeatureLevelLimit)
{
    const D3D11_RESOURCE_DIMENSION tex2D = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    const D3D11_RESOURCE_DIMENSION tex3D = D3D11_RESOURCE_DIMENSION_TEXTURE3D;
    // Each request lists dimension, width, height, depth, levels, items, row pitch and slice
    // pitch. In the first three rows the top extent is twice what the retry may use, so one level
    // goes: 4096 becomes 2048 with 12 of 13 levels, and the volume goes from 512 x 512 x 4 to 256
    // x 256 x 2. In the last row 64 is already within the limit, so the same request comes twice.
    const RetryCase cases[] = {
        {"2D at 9_1",
         D3D_FEATURE_LEVEL_9_1,
         Dxt1(4096, 4096, 13),
         Bc1Bytes(4096, 4096, 13),
         4096 * 4096 / 2,
         {tex2D, 4096, 4096, 1, 13, 1, 4096 / 4 * 8, 4096 * 4096 / 2},
         {tex2D, 2048, 2048, 1, 12, 1, 2048 / 4 * 8, 2048 * 2048 / 2}},
        {"cube at 9_1",
         D3D_FEATURE_LEVEL_9_1,
         Dxt1Cube(1024, 11),
         6 * Bc1Bytes(1024, 1024, 11),
         1024 * 1024 / 2,
         {tex2D, 1024, 1024, 1, 11, 6, 1024 / 4 * 8, 1024 * 1024 / 2},
         {tex2D, 512, 512, 1, 10, 6, 512 / 4 * 8, 512 * 512 / 2}},
        {"3D at 9_3",
         D3D_FEATURE_LEVEL_9_3,
         R8Volume(512, 512, 4, 10),
         512 * 512 * 4 + 256 * 256 * 2 + 128 * 128 + 64 * 64 + 32 * 32 + 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2 + 1,
         512 * 512 * 4,
         {tex3D, 512, 512, 4, 10, 1, 512, 512 * 512},
         {tex3D, 256, 256, 2, 9, 1, 256, 256 * 256}},
        {"2D at 10_0 drops nothing",
         D3D_FEATURE_LEVEL_10_0,
         Dxt1(64, 64, 7),
         Bc1Bytes(64, 64, 7),
         0,
         {tex2D, 64, 64, 1, 7, 1, 128, 64 * 64 / 2},
         {tex2D, 64, 64, 1, 7, 1, 128, 64 * 64 / 2}},
    };
    TempFolder folder;
    int index = 0;
    for (const RetryCase& row : cases) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> file = DdsFileBytes(row.description, row.pixelBytes);
        // The index gives every row its own file in the shared folder.
        const std::wstring name = L"retry-" + std::to_wstring(index++) + L".dds";
        const std::wstring path = folder.Write(name.c_str(), file);

        const ComPtr<SharedHandleDevice> scripted = SharedHandleDevice::Over(device.Get());
        scripted->ReportFeatureLevel(row.level);
        // One scripted result covers the first creation; the retry's creation then reaches the
        // real device.
        scripted->FailTextureCreations({E_OUTOFMEMORY});
        ComPtr<ID3D11ShaderResourceView> view;
        ASSERT_EQ(S_OK, LoadDdsTextureFromFile(scripted.Get(), path.c_str(), 0, &view));
        // A single query shows that the level is read for the retry and not once per creation.
        EXPECT_EQ(1, scripted->FeatureLevelQueries());
        // The retry's first entry is the largest kept level, in place in the file.
        EXPECT_EQ(scripted->TextureRequests(), (std::vector<TextureRequest>{row.first, row.retry}));

        ASSERT_NE(nullptr, view.Get());
        D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
        view->GetDesc(&viewDesc);
        EXPECT_EQ(row.retry.mipLevels, viewDesc.Texture2D.MipLevels);  // same place in every view kind

        ComPtr<ID3D11Resource> texture;
        view->GetResource(&texture);
        // Reads through the real device and its context, since the scripted one served just for
        // the load. Subresource 0 is the largest kept level of the first item.
        const TexelImage image = ReadBack(device.Get(), context.Get(), texture.Get(), 0);
        ASSERT_FALSE(image.Empty());
        const bool bc1 = row.description.pixelFormat.dwFourCC == MakeFourCC('D', 'X', 'T', '1');
        // BC1 is compared in rows of blocks, not of texels: at 2048 x 2048 that is 512 rows of 512
        // * 8 = 4096 bytes.
        const SubresourceLayout top =
            bc1 ? SubresourceLayout{(row.retry.width + 3) / 4 * 8, (row.retry.height + 3) / 4, 1}
                : SubresourceLayout{row.retry.width, row.retry.height, row.retry.depth};
        // Texels start after 128 bytes, or 148 with the extended header, and the kept level
        // follows the dropped one. For the 4096 row that is 128 + 8388608. No other item comes
        // into it, because the first item's chain lies first in the file.
        const uint8_t* expected = file.data() + (row.description.extended ? 148 : 128) + row.droppedBytes;
        EXPECT_SUBRESOURCE_BYTES(image, top, expected);
    }
}

// What the device does: the feature level it reports, then the results its texture
// creations and views give in turn.
struct DeviceScript {
    D3D_FEATURE_LEVEL level;
    // Used up in order, one per creation. Once the list is empty the calls go through, so an empty
    // list means that no texture creation is made to fail.
    std::vector<HRESULT> textureResults;
    std::vector<HRESULT> viewResults;
};

// What the load comes to: its result, the width and levels of each texture asked
// for, the views asked for, and how often the feature level was read.
struct RetryResult {
    HRESULT result;
    std::vector<std::pair<UINT, UINT>> widthsAndLevels;
    // Counts failed calls as well as successful ones.
    int viewCalls;
    int featureLevelQueries;
};

// A first creation that fails, and what the retry (or none) comes to.
struct RetryOutcome : NamedRow<RetryOutcome> {
    DdsFileDescription file;  // of DXT1 blocks
    size_t maxSize;
    DeviceScript script;
    RetryResult expected;
};

// The first row is too wide for 9_1 but has no smaller level, so its first error is final and the
// feature level is never read. The second uses two different codes to tell the retry's error from
// the first one. In the last row the caller's 1024 takes 2 of 13 levels off both times; the 9_1
// limit alone would have given 2048 with 12 levels.
const RetryOutcome RetryOutcomes[] = {
    {"SingleLevelFileIsNeverRetried",
     Dxt1(4096, 4096, 1),
     0,
     {D3D_FEATURE_LEVEL_9_1, {E_OUTOFMEMORY}, {}},
     {E_OUTOFMEMORY, {{4096, 1}}, 0, 0}},
    {"RetrysFailureIsTheResult",
     Dxt1(64, 64, 7),
     0,
     {D3D_FEATURE_LEVEL_11_0, {E_OUTOFMEMORY, E_INVALIDARG}, {}},
     {E_INVALIDARG, {{64, 7}, {64, 7}}, 0, 1}},
    // Both textures are created for real; the device's final Release in TearDown shows they were freed.
    {"FailedViewReleasesItsTextureAndIsRetriedToo",
     Dxt1(64, 64, 7),
     0,
     {D3D_FEATURE_LEVEL_11_0, {}, {E_OUTOFMEMORY, E_FAIL}},
     {E_FAIL, {{64, 7}, {64, 7}}, 2, 1}},
    {"CallersLimitStillHoldsOnTheRetry",
     Dxt1(4096, 4096, 13),
     1024,
     {D3D_FEATURE_LEVEL_9_1, {E_OUTOFMEMORY}, {}},
     {S_OK, {{1024, 11}, {1024, 11}}, 1, 1}},
};

// Derives from DeviceTest because the calls that are let through need a real device underneath.
class CreationRetryOutcome : public DeviceTest, public ::testing::WithParamInterface<RetryOutcome> {};

TEST_P(CreationRetryOutcome, GivesTheResultAndAsksForTheTexturesAndViews)
{
    const RetryOutcome& row = GetParam();
    TempFolder folder;
    // Enough for every row because each file is a single DXT1 item; a cube or array row would need
    // this multiplied by its item count.
    const uint64_t pixelBytes = Bc1Bytes(row.file.width, row.file.height, row.file.mipCount);
    const std::wstring path = folder.Write(L"retry.dds", DdsFileBytes(row.file, pixelBytes));
    const ComPtr<SharedHandleDevice> scripted = SharedHandleDevice::Over(device.Get());
    scripted->ReportFeatureLevel(row.script.level);
    scripted->FailTextureCreations(row.script.textureResults);
    scripted->FailShaderResourceViews(row.script.viewResults);
    ComPtr<ID3D11ShaderResourceView> view;
    EXPECT_EQ(row.expected.result, LoadDdsTextureFromFile(scripted.Get(), path.c_str(), row.maxSize, &view));
    // The view must be set exactly when the load succeeds, so a failed retry may not leave one
    // behind.
    EXPECT_EQ(SUCCEEDED(row.expected.result), view.Get() != nullptr);
    std::vector<std::pair<UINT, UINT>> widthsAndLevels;
    // Requests are kept in the order they were made, so the comparison checks the first attempt
    // against the retry and not just the set of sizes.
    for (const TextureRequest& request : scripted->TextureRequests())
        widthsAndLevels.push_back({request.width, request.mipLevels});
    EXPECT_EQ(row.expected.widthsAndLevels, widthsAndLevels);
    EXPECT_EQ(row.expected.viewCalls, scripted->ShaderResourceViewCalls());
    EXPECT_EQ(row.expected.featureLevelQueries, scripted->FeatureLevelQueries());
}

INSTANTIATE_TEST_SUITE_P(Failures, CreationRetryOutcome, ::testing::ValuesIn(RetryOutcomes), RowName());

// Each file carries the bytes its header asks for, so only the layout can refuse it.
TEST_F(CreationRetry, FilesThatDescribeNoTextureFailBeforeAnyDeviceCall)
{
    const D3D11_RESOURCE_DIMENSION tex2D = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    // A zero extent gives the top level no bytes, while the levels below are clamped to at least
    // 1. So 8193 x 0 needs just its second level, 4096 x 1 texels of 4 bytes. Likewise 0 x 4096
    // needs 2048 + 1024 + ... + 1 = 4095 texels.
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
    // The 1 x 1 row stays within the general maximum of 15 levels, but a full chain for that size
    // has just 1. The cube rows carry all six faces, so their only defect is that 8 x 4 is not
    // square.
    const Case cases[] = {
        {"8193 x 0, 2 levels", wide, 4096 * 4},
        {"0 x 4096, 13 levels", tall, 4095 * 4},
        {"4 x 4 x 0 volume", flatVolume, 64},
        {"1 x 1 with 15 levels", LegacyDescription(1, 1, 15), 15 * 4},
        {"legacy cube of 8 x 4 faces", legacyCube, 6 * 8 * 4 * 4},
        {"extended cube of 8 x 4 faces", extendedCube, 6 * 8 * 4 * 4},
    };
    // A limit could drop the faulty top level and leave a plausible one: under 8192 the 8193 x 0
    // file would start at 4096 x 1. The layout must therefore be refused whatever the limit is.
    const size_t limits[] = {0, 4, 8192};
    TempFolder folder;
    int index = 0;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::wstring name = L"no-texture-" + std::to_wstring(index++) + L".dds";
        const std::wstring path = folder.Write(name.c_str(), DdsFileBytes(row.description, row.pixelBytes));
        for (size_t limit : limits) {
            SCOPED_TRACE("limit " + std::to_string(limit));
            const ComPtr<SharedHandleDevice> scripted = SharedHandleDevice::Over(device.Get());
            ComPtr<ID3D11ShaderResourceView> view;
            EXPECT_EQ(InvalidDataResult, LoadDdsTextureFromFile(scripted.Get(), path.c_str(), limit, &view));
            EXPECT_EQ(nullptr, view.Get());
            // No texture, view or feature-level request may be recorded, which also shows that a
            // refused layout does not lead to a retry.
            EXPECT_TRUE(scripted->TextureRequests().empty());
            EXPECT_EQ(0, scripted->ShaderResourceViewCalls());
            EXPECT_EQ(0, scripted->FeatureLevelQueries());
        }
    }
}

TEST(BuildTextureFromDdsData, MissingDeviceViewOrDataArePointerErrors)
{
    const std::vector<uint8_t> file = DdsFileBytes(LegacyDescription(1, 1, 1), 4);
    // The header follows the 4-byte signature, and the pixel data of this legacy file starts at
    // 128. Both are valid, so the null device is the one thing that can fail the call.
    const DDS_HEADER* header = reinterpret_cast<const DDS_HEADER*>(file.data() + 4);
    ComPtr<ID3D11ShaderResourceView> view;
    EXPECT_EQ(PointerResult, BuildTextureFromDdsData(nullptr, header, file.data() + 128, 4, 0, &view));
    EXPECT_EQ(nullptr, view.Get());
}

}  // namespace
