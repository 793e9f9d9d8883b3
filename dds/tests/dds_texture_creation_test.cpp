/*
 * Writes DDS files to a temporary folder, loads them on a test device and compares the texture,
 * the view and the bytes read back with values kept in the test's own table. Each row of that
 * table describes a file twice, as header values for the writer and as the result to expect from
 * the loader. The size of one level is worked out here, summed to fill the file, and used again to
 * find where each subresource begins in it, so header and row must agree. Further tests cover the
 * size limit, the result codes of refused files, one real picture and missing arguments.
 */
#include "dds_texture_loader.h"

#include "dds_test_files.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <wrl/client.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// What one file holds and what the texture and view made from it must look like.
struct CreationCase {
    const char* name;
    DdsFileDescription description;
    D3D11_RESOURCE_DIMENSION dimension;
    // The depth is 1 except for volumes, because LevelLayout multiplies by it. The level count is
    // the one expected of the texture, so a header that stores 0 levels has 1 here.
    uint32_t width, height, depth, mipLevels;
    // A cube array of 2 cubes has 12 here although its header says 2.
    uint32_t items;          // as stored: faces for cube maps
    uint32_t bytesPerTexel;  // 0 for BC1
    D3D11_SRV_DIMENSION viewDimension;
};

// Halves each extent once per level and holds it at 1, so the levels of a 16 × 8 texture are 16 ×
// 8, 8 × 4, 4 × 2, 2 × 1 and 1 × 1.
SubresourceLayout LevelLayout(const CreationCase& c, uint32_t level)
{
    const uint64_t w = (c.width >> level) > 0 ? (c.width >> level) : 1;
    const uint64_t h = (c.height >> level) > 0 ? (c.height >> level) : 1;
    const uint64_t d = (c.depth >> level) > 0 ? (c.depth >> level) : 1;
    // BC1 stores blocks of 4 × 4 texels in 8 bytes, so both extents round up to whole blocks. The
    // 2 × 1 level of a 16 × 8 texture still takes one row of (2 + 3) / 4 * 8 = 8 bytes.
    if (c.bytesPerTexel == 0) return {(w + 3) / 4 * 8, (h + 3) / 4, d};
    return {w * c.bytesPerTexel, h, d};
}

// Gives the pixel data a complete file needs. For "1D array" one item is 8 + 4 + 2 + 1 = 15 texels
// or 60 bytes, and three items make 180.
uint64_t FileBytesFor(const CreationCase& c)
{
    uint64_t total = 0;
    for (uint32_t item = 0; item < c.items; ++item) {
        for (uint32_t level = 0; level < c.mipLevels; ++level) {
            const SubresourceLayout l = LevelLayout(c, level);
            total += l.rowBytes * l.rowCount * l.depth;
        }
    }
    return total;
}

DdsFileDescription Cube(DdsFileDescription d)
{
    // The constant holds the cube flag and the six face bits together. A row built with this needs
    // 6 items.
    d.caps2 = DDSCAPS2_CUBEMAP_ALLFACES;
    return d;
}

DdsFileDescription ExtendedCube(DdsFileDescription d)
{
    // With this flag the array size in the extended header counts cubes, so the loader has to
    // multiply it by 6 to get the faces.
    d.extendedHeader.miscFlag = DDS_RESOURCE_MISC_TEXTURECUBE;
    return d;
}

DdsFileDescription Volume(DdsFileDescription d, uint32_t depth)
{
    // The flag is what makes a legacy header a volume; a depth value without it is ignored and the
    // file resolves to 2D.
    d.flags |= DDSD_DEPTH;
    d.depth = depth;
    return d;
}

DdsFileDescription Dxt1(DdsFileDescription d)
{
    // Replaces the RGBA8 masks, so the row must give 0 bytes per texel to make LevelLayout count
    // blocks.
    d.pixelFormat = FourCCPixelFormat(MakeFourCC('D', 'X', 'T', '1'));
    return d;
}

const DXGI_FORMAT Rgba8 = DXGI_FORMAT_R8G8B8A8_UNORM;
const D3D11_RESOURCE_DIMENSION Tex1D = D3D11_RESOURCE_DIMENSION_TEXTURE1D;
const D3D11_RESOURCE_DIMENSION Tex2D = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
const D3D11_RESOURCE_DIMENSION Tex3D = D3D11_RESOURCE_DIMENSION_TEXTURE3D;

// After the dimension a row lists width, height, depth, levels, items and bytes per texel.
// ExtendedDescription ends in depth, array size and levels instead, so "2D array" passes 1, 2, 4
// to it and then 1, 4, 2, 4 in the row. A slip between the two gives the file a wrong amount of
// pixel data.
std::vector<CreationCase> CreationCases()
{
    return {
        {"1D", ExtendedDescription(Rgba8, Tex1D, 16, 1, 1, 1, 5), Tex1D, 16, 1, 1, 5, 1, 4,
         D3D11_SRV_DIMENSION_TEXTURE1D},
        {"1D array", ExtendedDescription(Rgba8, Tex1D, 8, 1, 1, 3, 4), Tex1D, 8, 1, 1, 4, 3, 4,
         D3D11_SRV_DIMENSION_TEXTURE1DARRAY},
        {"2D legacy", LegacyDescription(16, 8, 5), Tex2D, 16, 8, 1, 5, 1, 4, D3D11_SRV_DIMENSION_TEXTURE2D},
        {"2D without mip count", LegacyDescription(5, 3, 0), Tex2D, 5, 3, 1, 1, 1, 4, D3D11_SRV_DIMENSION_TEXTURE2D},
        {"2D BC1", Dxt1(LegacyDescription(16, 8, 4)), Tex2D, 16, 8, 1, 4, 1, 0, D3D11_SRV_DIMENSION_TEXTURE2D},
        {"2D array", ExtendedDescription(Rgba8, Tex2D, 8, 4, 1, 2, 4), Tex2D, 8, 4, 1, 4, 2, 4,
         D3D11_SRV_DIMENSION_TEXTURE2DARRAY},
        {"cube", Cube(LegacyDescription(8, 8, 4)), Tex2D, 8, 8, 1, 4, 6, 4, D3D11_SRV_DIMENSION_TEXTURECUBE},
        {"cube array", ExtendedCube(ExtendedDescription(Rgba8, Tex2D, 4, 4, 1, 2, 3)), Tex2D, 4, 4, 1, 3, 12, 4,
         D3D11_SRV_DIMENSION_TEXTURECUBEARRAY},
        {"3D legacy", Volume(LegacyDescription(8, 4, 4), 4), Tex3D, 8, 4, 4, 4, 1, 4, D3D11_SRV_DIMENSION_TEXTURE3D},
        {"3D extended", ExtendedDescription(Rgba8, Tex3D, 4, 4, 2, 1, 3), Tex3D, 4, 4, 2, 3, 1, 4,
         D3D11_SRV_DIMENSION_TEXTURE3D},
    };
}

void ExpectViewDescribes(const CreationCase& c, const D3D11_SHADER_RESOURCE_VIEW_DESC& view)
{
    EXPECT_EQ(c.viewDimension, view.ViewDimension);
    // The description is a union, and the member that may be read follows from the dimension the
    // view reports, not from the one expected.
    switch (view.ViewDimension) {
    case D3D11_SRV_DIMENSION_TEXTURE1D:
        EXPECT_EQ(c.mipLevels, view.Texture1D.MipLevels);
        EXPECT_EQ(0u, view.Texture1D.MostDetailedMip);
        break;
    case D3D11_SRV_DIMENSION_TEXTURE1DARRAY:
        EXPECT_EQ(c.mipLevels, view.Texture1DArray.MipLevels);
        EXPECT_EQ(c.items, view.Texture1DArray.ArraySize);
        EXPECT_EQ(0u, view.Texture1DArray.FirstArraySlice);
        break;
    case D3D11_SRV_DIMENSION_TEXTURE2D:
        EXPECT_EQ(c.mipLevels, view.Texture2D.MipLevels);
        break;
    case D3D11_SRV_DIMENSION_TEXTURE2DARRAY:
        EXPECT_EQ(c.mipLevels, view.Texture2DArray.MipLevels);
        EXPECT_EQ(c.items, view.Texture2DArray.ArraySize);
        break;
    case D3D11_SRV_DIMENSION_TEXTURECUBE:
        EXPECT_EQ(c.mipLevels, view.TextureCube.MipLevels);
        break;
    case D3D11_SRV_DIMENSION_TEXTURECUBEARRAY:
        EXPECT_EQ(c.mipLevels, view.TextureCubeArray.MipLevels);
        // The view counts whole cubes where the texture counts faces: 12 items are 2 cubes.
        EXPECT_EQ(c.items / 6, view.TextureCubeArray.NumCubes);
        EXPECT_EQ(0u, view.TextureCubeArray.First2DArrayFace);
        break;
    case D3D11_SRV_DIMENSION_TEXTURE3D:
        EXPECT_EQ(c.mipLevels, view.Texture3D.MipLevels);
        break;
    default:
        ADD_FAILURE() << "unexpected view dimension " << view.ViewDimension;
    }
}

void ExpectTextureDescribes(const CreationCase& c, ID3D11Resource* texture)
{
    D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    texture->GetType(&dimension);
    // The casts below are valid only for the type the resource reports. A failed ASSERT returns
    // from this helper alone; the calling test carries on.
    ASSERT_EQ(c.dimension, dimension);
    if (dimension == Tex1D) {
        D3D11_TEXTURE1D_DESC desc = {};
        static_cast<ID3D11Texture1D*>(texture)->GetDesc(&desc);
        EXPECT_EQ(c.width, desc.Width);
        EXPECT_EQ(c.mipLevels, desc.MipLevels);
        EXPECT_EQ(c.items, desc.ArraySize);
        EXPECT_EQ(UINT(D3D11_BIND_SHADER_RESOURCE), desc.BindFlags);
        EXPECT_EQ(D3D11_USAGE_DEFAULT, desc.Usage);
    } else if (dimension == Tex2D) {
        D3D11_TEXTURE2D_DESC desc = {};
        static_cast<ID3D11Texture2D*>(texture)->GetDesc(&desc);
        EXPECT_EQ(c.width, desc.Width);
        EXPECT_EQ(c.height, desc.Height);
        EXPECT_EQ(c.mipLevels, desc.MipLevels);
        EXPECT_EQ(c.items, desc.ArraySize);
        // A cube and a plain 2D array of six items have the same array size, so the misc flag is
        // what tells them apart in the texture.
        const bool cube = c.viewDimension == D3D11_SRV_DIMENSION_TEXTURECUBE ||
                          c.viewDimension == D3D11_SRV_DIMENSION_TEXTURECUBEARRAY;
        EXPECT_EQ(cube ? UINT(D3D11_RESOURCE_MISC_TEXTURECUBE) : 0u, desc.MiscFlags);
        EXPECT_EQ(1u, desc.SampleDesc.Count);
        EXPECT_EQ(UINT(D3D11_BIND_SHADER_RESOURCE), desc.BindFlags);
    } else {
        D3D11_TEXTURE3D_DESC desc = {};
        static_cast<ID3D11Texture3D*>(texture)->GetDesc(&desc);
        EXPECT_EQ(c.width, desc.Width);
        EXPECT_EQ(c.height, desc.Height);
        EXPECT_EQ(c.depth, desc.Depth);
        EXPECT_EQ(c.mipLevels, desc.MipLevels);
    }
}

using TextureCreation = DeviceTest;

// Takes each row through the whole path: write the file, load it, check the view, follow the view
// to its texture, then read back every subresource and compare it with the file's own bytes.
TEST_F(TextureCreation, EveryKindOfFileGetsItsTextureViewAndBytes)
{
    TempFolder folder;
    int index = 0;
    for (const CreationCase& c : CreationCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = DdsFileBytes(c.description, FileBytesFor(c));
        // The running number gives each row a file of its own in the shared folder.
        const std::wstring name = L"kind-" + std::to_wstring(index++) + L".dds";
        const std::wstring path = folder.Write(name.c_str(), file);

        ComPtr<ID3D11ShaderResourceView> view;
        // A limit of 0 keeps all levels. This is an ASSERT because the view is dereferenced just
        // below.
        ASSERT_EQ(S_OK, LoadDdsTextureFromFile(device.Get(), path.c_str(), 0, &view));
        ASSERT_NE(nullptr, view.Get());
        D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
        view->GetDesc(&viewDesc);
        ExpectViewDescribes(c, viewDesc);
        EXPECT_EQ(c.bytesPerTexel == 0 ? DXGI_FORMAT_BC1_UNORM : Rgba8, viewDesc.Format);

        ComPtr<ID3D11Resource> texture;
        view->GetResource(&texture);
        ExpectTextureDescribes(c, texture.Get());
        // File order is item after item, level after level: the order of subresources.
        const uint8_t* source = file.data() + (c.description.extended ? 148 : 128);
        // The pixel data starts after 4 signature bytes and the 124-byte header, which makes 128,
        // or 148 with the 20 bytes of the extended header.
        for (uint32_t item = 0; item < c.items; ++item) {
            for (uint32_t level = 0; level < c.mipLevels; ++level) {
                const SubresourceLayout layout = LevelLayout(c, level);
                // The subresource index is level + item * levels, so item 1, level 0 of a texture
                // with 4 levels is subresource 4.
                const TexelImage image = ReadBack(device.Get(), context.Get(), texture.Get(),
                                                  D3D11CalcSubresource(level, item, c.mipLevels));
                EXPECT_SUBRESOURCE_BYTES(image, layout, source) << "item " << item << ", level " << level;
                // Steps over exactly the bytes just compared. One wrong level size would shift the
                // source for all later levels and items.
                source += layout.rowBytes * layout.rowCount * layout.depth;
            }
        }
        // GetResource added a reference of its own to the texture, which is given up here.
        texture.Reset();
        // Only the view holds the texture now.
        EXPECT_EQ(0u, view.Reset());
    }
}

TEST_F(TextureCreation, MaxSizeLeavesOutTheLargestLevels)
{
    TempFolder folder;
    // 64 × 32 with 7 levels under a limit of 16: levels 0 and 1 are left out.
    const CreationCase c = {"2D", LegacyDescription(64, 32, 7), Tex2D, 64, 32, 1, 7, 1,
                            4,    D3D11_SRV_DIMENSION_TEXTURE2D};
    const std::vector<uint8_t> file = DdsFileBytes(c.description, FileBytesFor(c));
    const std::wstring path = folder.Write(L"limited.dds", file);

    ComPtr<ID3D11ShaderResourceView> view;
    ASSERT_EQ(S_OK, LoadDdsTextureFromFile(device.Get(), path.c_str(), 16, &view));
    ComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(S_OK, ViewTexture(view.Get(), texture));
    D3D11_TEXTURE2D_DESC desc = {};
    texture->GetDesc(&desc);
    // Two halvings bring 64 × 32 down to 16 × 8, the first size within the limit, and 7 - 2 = 5
    // levels remain.
    EXPECT_EQ(16u, desc.Width);
    EXPECT_EQ(8u, desc.Height);
    EXPECT_EQ(5u, desc.MipLevels);
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
    view->GetDesc(&viewDesc);
    EXPECT_EQ(5u, viewDesc.Texture2D.MipLevels);

    // The two levels left out hold 2048 + 512 texels, so level 2 starts 10240 bytes after the
    // 128-byte header.
    const uint8_t* level2 = file.data() + 128 + (64 * 32 + 32 * 16) * 4;
    EXPECT_SUBRESOURCE_BYTES(ReadBack(device.Get(), context.Get(), texture.Get(), 0), (SubresourceLayout{16 * 4, 8, 1}),
                             level2);
    // Subresource 4 is the file's level 6, a single texel, so its 4 bytes are the last ones in the
    // file.
    EXPECT_SUBRESOURCE_BYTES(ReadBack(device.Get(), context.Get(), texture.Get(), 4), (SubresourceLayout{4, 1, 1}),
                             file.data() + file.size() - 4);
}

TEST_F(TextureCreation, FailuresComeBackUnchangedAndLeaveNoView)
{
    TempFolder folder;
    DdsFileDescription unsupported = LegacyDescription(4, 4, 1);
    // Changing the bit count alone leaves masks that match no DXGI format.
    unsupported.pixelFormat.dwRGBBitCount = 24;
    DdsFileDescription fiveFaces = LegacyDescription(4, 4, 1);
    // The cube flag stays set, so this is still a cube, only with one face missing.
    fiveFaces.caps2 = DDSCAPS2_CUBEMAP_ALLFACES & ~DDSCAPS2_CUBEMAP_POSITIVEY;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        HRESULT expected;
    };
    // The sizes leave one reason for each refusal. Three levels of 4 × 4 RGBA8 need 64 + 16 + 4 =
    // 84 bytes, and the first case has 83. The five-face file carries data for all six faces, so
    // it cannot fail for lack of bytes, and 200 bytes are long enough for both headers.
    const Case cases[] = {
        {"one byte short", DdsFileBytes(LegacyDescription(4, 4, 3), 84 - 1), HandleEofResult},
        {"header only", DdsHeaderBytes(LegacyDescription(4, 4, 1)), HandleEofResult},
        {"24-bit RGB", DdsFileBytes(unsupported, 48), NotSupportedResult},
        {"five cube faces", DdsFileBytes(fiveFaces, 6 * 64), NotSupportedResult},
        {"extended array size 0", DdsFileBytes(ExtendedDescription(Rgba8, Tex2D, 4, 4, 1, 0, 1), 64),
         InvalidDataResult},
        {"bad signature", std::vector<uint8_t>(200, 'D'), FailResult},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring name = L"bad-" + std::to_wstring(index++) + L".dds";
        const std::wstring path = folder.Write(name.c_str(), c.bytes);
        ComPtr<ID3D11ShaderResourceView> view;
        EXPECT_EQ(c.expected, LoadDdsTextureFromFile(device.Get(), path.c_str(), 0, &view));
        EXPECT_EQ(nullptr, view.Get());
    }
    ComPtr<ID3D11ShaderResourceView> view;
    // The code for a missing file has to come through as it is, not turned into a general failure.
    EXPECT_EQ(FileNotFoundResult, LoadDdsTextureFromFile(device.Get(), folder.File(L"absent.dds").c_str(), 0, &view));
    EXPECT_EQ(nullptr, view.Get());
}

TEST_F(TextureCreation, TheSeafloorTextureLoadsRightWayUp)
{
    // Copied next to the test program by the build, as it is next to the receiver.
    const std::wstring path = ProgramFolder() + L"seafloor.dds";
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << "seafloor.dds is not next to the test program";
    }
    ComPtr<ID3D11ShaderResourceView> view;
    ASSERT_EQ(S_OK, LoadDdsTextureFromFile(device.Get(), path.c_str(), 0, &view));
    ComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(S_OK, ViewTexture(view.Get(), texture));
    D3D11_TEXTURE2D_DESC desc = {};
    texture->GetDesc(&desc);
    EXPECT_EQ(256u, desc.Width);
    EXPECT_EQ(256u, desc.Height);
    // 256 halves eight times down to 1, which makes 9 levels.
    EXPECT_EQ(9u, desc.MipLevels);
    EXPECT_EQ(Rgba8, desc.Format);

    const TexelImage image = ReadBack(device.Get(), context.Get(), texture.Get(), 0);
    ASSERT_FALSE(image.Empty());
    using Texel = std::array<uint8_t, 4>;
    // The orange starfish sits near the top-left corner, and that corner is the darker one.
    const Texel starfish = image.TexelAs<Texel>(40, 34);
    // The format is RGBA, so index 0 is red and index 2 is blue: orange has much of the first and
    // little of the second.
    EXPECT_GT(starfish[0], 150);
    EXPECT_LT(starfish[2], 100);
    const Texel topLeft = image.TexelAs<Texel>(2, 2);
    const Texel bottomRight = image.TexelAs<Texel>(253, 253);
    // The bytes are promoted to int before they are added, so the sums do not wrap at 255. An
    // upside-down picture would put other corners at these places.
    EXPECT_LT(topLeft[0] + topLeft[1] + topLeft[2], bottomRight[0] + bottomRight[1] + bottomRight[2]);
    EXPECT_EQ(255, image.TexelAs<Texel>(128, 128)[3]);
}

TEST(LoadDdsTextureFromFile, NullDeviceIsInvalidArgWithoutOpeningTheFile)
{
    TempFolder folder;
    ComPtr<ID3D11ShaderResourceView> view;
    // Opening would answer 0x80070002 for this missing file.
    EXPECT_EQ(InvalidArgResult, LoadDdsTextureFromFile(nullptr, folder.File(L"absent.dds").c_str(), 0, &view));
    EXPECT_EQ(nullptr, view.Get());
}

// The entry answers a missing device with E_INVALIDARG (above); the creation step
// behind it answers a missing device or table with E_POINTER.
TEST(CreateTextureAndView, MissingDeviceOrTableArePointerErrors)
{
    ComPtr<ID3D11Device> device;
    ASSERT_EQ(S_OK, CreateTestDevice(&device, nullptr));
    const uint8_t texel[4] = {1, 2, 3, 4};
    // One RGBA8 texel is 4 bytes, which is both the row pitch and the slice pitch.
    const D3D11_SUBRESOURCE_DATA table[1] = {{texel, 4, 4}};
    ComPtr<ID3D11ShaderResourceView> view;
    EXPECT_EQ(PointerResult, CreateTextureAndView(nullptr, Tex2D, 1, 1, 1, 1, 1, Rgba8, false, table, &view));
    EXPECT_EQ(PointerResult, CreateTextureAndView(device.Get(), Tex2D, 1, 1, 1, 1, 1, Rgba8, false, nullptr, &view));
    EXPECT_EQ(nullptr, view.Get());
    // The same arguments succeed once device and table are both given, so the two errors above
    // came from the null pointers alone.
    EXPECT_EQ(S_OK, CreateTextureAndView(device.Get(), Tex2D, 1, 1, 1, 1, 1, Rgba8, false, table, &view));
    EXPECT_NE(nullptr, view.Get());
}

}  // namespace
