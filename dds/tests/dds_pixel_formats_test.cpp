#include "dds_pixel_formats.h"

#include "dds_test_files.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct BitsRange {
    uint32_t first;
    uint32_t last;
    uint32_t bits;
};

TEST(BitsPerPixelForFormat, EveryFormatNumberHasTheBitsOfItsFamily)
{
    const BitsRange ranges[] = {
        {0, 0, 0},   {1, 4, 128},  {5, 8, 96},   {9, 22, 64}, {23, 47, 32},  {48, 59, 16},
        {60, 65, 8}, {66, 66, 1},  {67, 69, 32}, {70, 72, 4}, {73, 78, 8},   {79, 81, 4},
        {82, 84, 8}, {85, 86, 16}, {87, 93, 32}, {94, 99, 8}, {100, 140, 0},
    };
    for (const BitsRange& range : ranges) {
        for (uint32_t format = range.first; format <= range.last; ++format) {
            EXPECT_EQ(range.bits, BitsPerPixelForFormat(static_cast<DXGI_FORMAT>(format))) << "format " << format;
        }
    }
    EXPECT_EQ(0u, BitsPerPixelForFormat(static_cast<DXGI_FORMAT>(0xFFFFFFFFu)));
}

struct PixelFormatCase {
    const char* name;
    uint32_t flags;
    uint32_t fourCC;
    uint32_t bits;
    uint32_t red;
    uint32_t green;
    uint32_t blue;
    uint32_t alpha;
    uint32_t expected;
};

constexpr uint32_t AlphaPixels = DDPF_ALPHAPIXELS;

const PixelFormatCase PixelFormatCases[] = {
    {"B5G5R5A1", DDPF_RGB | AlphaPixels, 0, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 86},
    {"X1R5G5B5 is not supported", DDPF_RGB, 0, 16, 0x7C00, 0x03E0, 0x001F, 0, 0},
    {"B5G6R5", DDPF_RGB, 0, 16, 0xF800, 0x07E0, 0x001F, 0, 85},
    {"R8G8B8A8", DDPF_RGB | AlphaPixels, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 28},
    {"B8G8R8A8", DDPF_RGB | AlphaPixels, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 87},
    {"B8G8R8X8", DDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0, 88},
    {"R8G8B8X8 is not supported", DDPF_RGB, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0},
    {"R10G10B10A2 red high", DDPF_RGB, 0, 32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000, 24},
    {"R10G10B10A2 mirrored masks", DDPF_RGB, 0, 32, 0x000003FF, 0x000FFC00, 0x3FF00000, 0xC0000000, 0},
    {"R16G16", DDPF_RGB, 0, 32, 0xFFFF, 0xFFFF0000, 0, 0, 35},
    {"R32 float", DDPF_RGB, 0, 32, 0xFFFFFFFF, 0, 0, 0, 41},
    {"24-bit RGB", DDPF_RGB, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0},
    {"8-bit RGB", DDPF_RGB, 0, 8, 0xE0, 0x1C, 0x03, 0, 0},
    {"RGB wins over FourCC", DDPF_RGB | DDPF_FOURCC, MakeFourCC('D', 'X', 'T', '1'), 32, 0xFF, 0xFF00, 0xFF0000,
     0xFF000000, 28},
    {"RGB without match ignores FourCC", DDPF_RGB | DDPF_FOURCC, MakeFourCC('D', 'X', 'T', '1'), 24, 0, 0, 0, 0, 0},
    {"RGB wins over luminance", DDPF_RGB | DDPF_LUMINANCE, 0, 8, 0xFF, 0, 0, 0, 0},
    {"L8", DDPF_LUMINANCE, 0, 8, 0xFF, 0, 0, 0, 61},
    {"L16", DDPF_LUMINANCE, 0, 16, 0xFFFF, 0, 0, 0, 56},
    {"A8L8 with alpha pixels", DDPF_LUMINANCE | AlphaPixels, 0, 16, 0x00FF, 0, 0, 0xFF00, 49},
    {"L8 with stray green mask", DDPF_LUMINANCE, 0, 8, 0xFF, 0x01, 0, 0, 0},
    {"luminance wins over alpha", DDPF_LUMINANCE | DDPF_ALPHA, 0, 8, 0x0F, 0, 0, 0xF0, 0},
    {"A8 with zero mask", DDPF_ALPHA, 0, 8, 0, 0, 0, 0, 65},
    {"A8 with any masks", DDPF_ALPHA, 0, 8, 0x12, 0x34, 0x56, 0x78, 65},
    {"16-bit alpha", DDPF_ALPHA, 0, 16, 0, 0, 0, 0xFFFF, 0},
    {"alpha wins over FourCC", DDPF_ALPHA | DDPF_FOURCC, MakeFourCC('D', 'X', 'T', '5'), 16, 0, 0, 0, 0, 0},
    {"DXT1", DDPF_FOURCC, MakeFourCC('D', 'X', 'T', '1'), 0, 0, 0, 0, 0, 71},
    {"DXT2", DDPF_FOURCC, MakeFourCC('D', 'X', 'T', '2'), 0, 0, 0, 0, 0, 74},
    {"DXT3", DDPF_FOURCC, MakeFourCC('D', 'X', 'T', '3'), 0, 0, 0, 0, 0, 74},
    {"DXT4", DDPF_FOURCC, MakeFourCC('D', 'X', 'T', '4'), 0, 0, 0, 0, 0, 77},
    {"DXT5", DDPF_FOURCC, MakeFourCC('D', 'X', 'T', '5'), 0, 0, 0, 0, 0, 77},
    {"ATI1", DDPF_FOURCC, MakeFourCC('A', 'T', 'I', '1'), 0, 0, 0, 0, 0, 80},
    {"BC4U", DDPF_FOURCC, MakeFourCC('B', 'C', '4', 'U'), 0, 0, 0, 0, 0, 80},
    {"BC4S", DDPF_FOURCC, MakeFourCC('B', 'C', '4', 'S'), 0, 0, 0, 0, 0, 81},
    {"ATI2", DDPF_FOURCC, MakeFourCC('A', 'T', 'I', '2'), 0, 0, 0, 0, 0, 83},
    {"BC5U", DDPF_FOURCC, MakeFourCC('B', 'C', '5', 'U'), 0, 0, 0, 0, 0, 83},
    {"BC5S", DDPF_FOURCC, MakeFourCC('B', 'C', '5', 'S'), 0, 0, 0, 0, 0, 84},
    {"RGBG", DDPF_FOURCC, MakeFourCC('R', 'G', 'B', 'G'), 0, 0, 0, 0, 0, 68},
    {"GRGB", DDPF_FOURCC, MakeFourCC('G', 'R', 'G', 'B'), 0, 0, 0, 0, 0, 69},
    {"D3DFMT_A16B16G16R16", DDPF_FOURCC, 36, 0, 0, 0, 0, 0, 11},
    {"D3DFMT_Q16W16V16U16", DDPF_FOURCC, 110, 0, 0, 0, 0, 0, 13},
    {"D3DFMT_R16F", DDPF_FOURCC, 111, 0, 0, 0, 0, 0, 54},
    {"D3DFMT_G16R16F", DDPF_FOURCC, 112, 0, 0, 0, 0, 0, 34},
    {"D3DFMT_A16B16G16R16F", DDPF_FOURCC, 113, 0, 0, 0, 0, 0, 10},
    {"D3DFMT_R32F", DDPF_FOURCC, 114, 0, 0, 0, 0, 0, 41},
    {"D3DFMT_G32R32F", DDPF_FOURCC, 115, 0, 0, 0, 0, 0, 16},
    {"D3DFMT_A32B32G32R32F", DDPF_FOURCC, 116, 0, 0, 0, 0, 0, 2},
    {"D3DFMT_Q8W8V8U8 is not supported", DDPF_FOURCC, 63, 0, 0, 0, 0, 0, 0},
    {"lower-case dxt1", DDPF_FOURCC, MakeFourCC('d', 'x', 't', '1'), 0, 0, 0, 0, 0, 0},
    {"DX10 never maps here", DDPF_FOURCC, MakeFourCC('D', 'X', '1', '0'), 0, 0, 0, 0, 0, 0},
    {"FourCC code without the flag", 0, MakeFourCC('D', 'X', 'T', '1'), 0, 0, 0, 0, 0, 0},
    {"only alpha pixels flag", AlphaPixels, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0},
};

TEST(DxgiFormatFromPixelFormat, MapsEachRowAndRejectsTheNearMisses)
{
    for (const PixelFormatCase& c : PixelFormatCases) {
        SCOPED_TRACE(c.name);
        DDS_PIXELFORMAT pf = {};
        pf.dwSize = sizeof(pf);
        pf.dwFlags = c.flags;
        pf.dwFourCC = c.fourCC;
        pf.dwRGBBitCount = c.bits;
        pf.dwRBitMask = c.red;
        pf.dwGBitMask = c.green;
        pf.dwBBitMask = c.blue;
        pf.dwABitMask = c.alpha;
        EXPECT_EQ(c.expected, static_cast<uint32_t>(DxgiFormatFromPixelFormat(pf)));
    }
}

TEST(DxgiFormatFromPixelFormat, PlatformNamesCarryTheFormatNumbers)
{
    // The native build spells these names itself; the Windows build checks them against the real headers.
    EXPECT_EQ(28u, static_cast<uint32_t>(DXGI_FORMAT_R8G8B8A8_UNORM));
    EXPECT_EQ(71u, static_cast<uint32_t>(DXGI_FORMAT_BC1_UNORM));
    EXPECT_EQ(99u, static_cast<uint32_t>(DXGI_FORMAT_BC7_UNORM_SRGB));
    EXPECT_EQ(65u, static_cast<uint32_t>(DXGI_FORMAT_A8_UNORM));
    EXPECT_EQ(static_cast<HRESULT>(0x8007000D), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    EXPECT_EQ(static_cast<HRESULT>(0x80070032), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(static_cast<HRESULT>(0x80070026), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
    EXPECT_EQ(static_cast<HRESULT>(0x80070002), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(static_cast<HRESULT>(0x80004005), E_FAIL);
    EXPECT_EQ(static_cast<HRESULT>(0x80004003), E_POINTER);
    EXPECT_EQ(static_cast<HRESULT>(0x8007000E), E_OUTOFMEMORY);
    EXPECT_EQ(static_cast<HRESULT>(0x80070057), E_INVALIDARG);
}

struct SurfaceCase {
    const char* name;
    uint32_t format;
    uint64_t width;
    uint64_t height;
    uint64_t rowBytes;
    uint64_t rowCount;
};

const SurfaceCase SurfaceCases[] = {
    {"BC1 1x1 is one block", 71, 1, 1, 8, 1},
    {"BC1 4x4 is one block", 71, 4, 4, 8, 1},
    {"BC1 5x5 is four blocks", 71, 5, 5, 16, 2},
    {"BC4 7x9", 80, 7, 9, 16, 3},
    {"BC3 5x3", 77, 5, 3, 32, 1},
    {"BC2 typeless 8x8", 73, 8, 8, 32, 2},
    {"BC5 3x3", 83, 3, 3, 16, 1},
    {"BC6H 9x1", 95, 9, 1, 48, 1},
    {"BC7 srgb 16x16", 99, 16, 16, 64, 4},
    {"BC1 width 0", 71, 0, 4, 0, 1},
    {"BC1 height 0", 71, 4, 0, 8, 0},
    {"R8G8_B8G8 width 1", 68, 1, 2, 4, 2},
    {"R8G8_B8G8 width 3", 68, 3, 1, 8, 1},
    {"G8R8_G8B8 width 4", 69, 4, 1, 8, 1},
    {"R8G8_B8G8 width 0", 68, 0, 5, 0, 5},
    {"R1 width 7", 66, 7, 3, 1, 3},
    {"R1 width 8", 66, 8, 1, 1, 1},
    {"R1 width 9", 66, 9, 1, 2, 1},
    {"R8G8B8A8 width 3", 28, 3, 2, 12, 2},
    {"R8G8B8A8 width 0", 28, 0, 2, 0, 2},
    {"R32G32B32A32 width 2", 2, 2, 2, 32, 2},
    {"R32G32B32 width 3", 6, 3, 1, 36, 1},
    {"R16G16B16A16 width 5", 10, 5, 1, 40, 1},
    {"B5G6R5 width 3", 85, 3, 1, 6, 1},
    {"B8G8R8X8 srgb width 2", 93, 2, 1, 8, 1},
    {"A8 width 5", 65, 5, 4, 5, 4},
    {"R9G9B9E5 width 2", 67, 2, 1, 8, 1},
};

TEST(ComputeSurfaceSize, RowsFollowTheFormatClass)
{
    for (const SurfaceCase& c : SurfaceCases) {
        SCOPED_TRACE(c.name);
        const DdsSurfaceSize size = ComputeSurfaceSize(c.width, c.height, static_cast<DXGI_FORMAT>(c.format));
        EXPECT_EQ(c.rowBytes, size.rowBytes);
        EXPECT_EQ(c.rowCount, size.rowCount);
        EXPECT_EQ(c.rowBytes * c.rowCount, size.surfaceBytes);
    }
}

TEST(ComputeSurfaceSize, SizesTooLargeForSixtyFourBitsSaturate)
{
    const uint64_t huge = UINT64_MAX;
    EXPECT_EQ(UINT64_MAX, ComputeSurfaceSize(huge, 1, DXGI_FORMAT_R32G32B32A32_FLOAT).rowBytes);
    EXPECT_EQ(UINT64_MAX, ComputeSurfaceSize(huge, 1, DXGI_FORMAT_BC2_UNORM).rowBytes);
    EXPECT_EQ(UINT64_MAX, ComputeSurfaceSize(huge, 1, DXGI_FORMAT_R8G8_B8G8_UNORM).rowBytes);
    EXPECT_EQ(huge / 4 + 1, ComputeSurfaceSize(4, huge, DXGI_FORMAT_BC1_UNORM).rowCount);
    EXPECT_EQ(UINT64_MAX,
              ComputeSurfaceSize(uint64_t(1) << 32, uint64_t(1) << 32, DXGI_FORMAT_R8G8B8A8_UNORM).surfaceBytes);
    EXPECT_EQ(UINT64_MAX, SaturatingMultiply(uint64_t(1) << 32, uint64_t(1) << 32));
    EXPECT_EQ(uint64_t(1) << 63, SaturatingMultiply(uint64_t(1) << 31, uint64_t(1) << 32));
    EXPECT_EQ(0u, SaturatingMultiply(0, UINT64_MAX));
}

}  // namespace
