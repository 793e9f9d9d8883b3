/*
 * Checks how DDS pixel formats become DXGI formats and how many bytes a surface of each format
 * takes. A table of format families is an independent statement of bits and row layout; two sweeps
 * over the format numbers compare the real functions with it. Further tables give hand-computed
 * surfaces at awkward sizes and legacy pixel formats with their near misses. The last test feeds
 * sizes beyond 64 bits, where results must stick at the maximum and not wrap to something small.
 */
#include "dds_pixel_formats.h"

#include "dds_test_files.h"

#include <gtest/gtest.h>

#include <cstdint>

#ifdef _WIN32
#include <d3d9types.h>
#endif

namespace {

// How a family's surfaces are cut into rows.
enum class Rows { OfTexels, OfPixelPairs, OfBlocks8, OfBlocks16 };

// Runs of format numbers that share their bits per texel and their rows, named by
// their first and last format; every number in no run gives 0 bits.
struct FormatFamily {
    // Both ends belong to the run, and the test relies on DXGI numbering the formats between them
    // consecutively.
    DXGI_FORMAT first;
    DXGI_FORMAT last;
    uint32_t bits;
    // Cannot be derived from the bits: R8G8_B8G8 counts as 32 bits, yet 4 bytes cover two pixels,
    // so 5 pixels take 12 bytes where 32-bit texels take 20.
    Rows rows;
};

// Together the runs cover 1 to 99 without gap or overlap, so the order of the entries does not
// matter. A block covers 4 × 4 texels: 4 bits per texel make 8 bytes, 8 bits make 16. A new format
// must be added here as well as in the tested code, or the sweeps fail.
const FormatFamily FormatFamilies[] = {
    {DXGI_FORMAT_R32G32B32A32_TYPELESS, DXGI_FORMAT_R32G32B32A32_SINT, 128, Rows::OfTexels},
    {DXGI_FORMAT_R32G32B32_TYPELESS, DXGI_FORMAT_R32G32B32_SINT, 96, Rows::OfTexels},
    {DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_X32_TYPELESS_G8X24_UINT, 64, Rows::OfTexels},
    {DXGI_FORMAT_R10G10B10A2_TYPELESS, DXGI_FORMAT_X24_TYPELESS_G8_UINT, 32, Rows::OfTexels},
    {DXGI_FORMAT_R8G8_TYPELESS, DXGI_FORMAT_R16_SINT, 16, Rows::OfTexels},
    {DXGI_FORMAT_R8_TYPELESS, DXGI_FORMAT_A8_UNORM, 8, Rows::OfTexels},
    {DXGI_FORMAT_R1_UNORM, DXGI_FORMAT_R1_UNORM, 1, Rows::OfTexels},
    {DXGI_FORMAT_R9G9B9E5_SHAREDEXP, DXGI_FORMAT_R9G9B9E5_SHAREDEXP, 32, Rows::OfTexels},
    {DXGI_FORMAT_R8G8_B8G8_UNORM, DXGI_FORMAT_G8R8_G8B8_UNORM, 32, Rows::OfPixelPairs},
    {DXGI_FORMAT_BC1_TYPELESS, DXGI_FORMAT_BC1_UNORM_SRGB, 4, Rows::OfBlocks8},
    {DXGI_FORMAT_BC2_TYPELESS, DXGI_FORMAT_BC3_UNORM_SRGB, 8, Rows::OfBlocks16},
    {DXGI_FORMAT_BC4_TYPELESS, DXGI_FORMAT_BC4_SNORM, 4, Rows::OfBlocks8},
    {DXGI_FORMAT_BC5_TYPELESS, DXGI_FORMAT_BC5_SNORM, 8, Rows::OfBlocks16},
    {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B5G5R5A1_UNORM, 16, Rows::OfTexels},
    {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, 32, Rows::OfTexels},
    {DXGI_FORMAT_BC6H_TYPELESS, DXGI_FORMAT_BC7_UNORM_SRGB, 8, Rows::OfBlocks16},
};

// Unlisted numbers: no bits, rows of texels (so of 0 bytes).
FormatFamily FamilyOf(uint32_t format)
{
    // The first run that contains the number wins, both ends included. 78 falls into the BC2 to
    // BC3 run and gives 8 bits; 79 already belongs to BC4 and gives 4.
    for (const FormatFamily& family : FormatFamilies) {
        if (format >= static_cast<uint32_t>(family.first) && format <= static_cast<uint32_t>(family.last)) {
            return family;
        }
    }
    // Reached for 0 and for everything from 100 up. Zero bits keep the row formula at (0 + 7) / 8
    // = 0 bytes, so callers need no special case.
    return {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, 0, Rows::OfTexels};
}

// Past the last known format too.
constexpr uint32_t LastFormatNumberTried = 140;

TEST(BitsPerPixelForFormat, EveryFormatNumberHasTheBitsOfItsFamily)
{
    // Starts at 0, the unknown format, and runs past 99 so that numbers without a family are held
    // to 0 bits too.
    for (uint32_t format = 0; format <= LastFormatNumberTried; ++format) {
        EXPECT_EQ(FamilyOf(format).bits, BitsPerPixelForFormat(static_cast<DXGI_FORMAT>(format)))
            << "format " << format;
    }
    // The largest 32-bit value catches a lookup that would use the number as an index without a
    // bound.
    EXPECT_EQ(0u, BitsPerPixelForFormat(static_cast<DXGI_FORMAT>(0xFFFFFFFFu)));
}

TEST(ComputeSurfaceSize, EveryFormatNumberIsCutIntoTheRowsOfItsFamily)
{
    // 5 × 5 is neither whole pairs nor whole blocks, so every rounding shows.
    for (uint32_t format = 0; format <= LastFormatNumberTried; ++format) {
        const FormatFamily family = FamilyOf(format);
        // Whole bytes, rounded up: 1 bit per texel gives (5 + 7) / 8 = 1 byte, 96 bits give 487 /
        // 8 = 60. The third member stays 0 because this test does not compare the surface bytes;
        // RowsFollowTheFormatClass does.
        DdsSurfaceSize expected = {(5 * family.bits + 7) / 8, 5, 0};
        // Five pixels need three pairs, the last half used, at 4 bytes a pair. Rows are not
        // paired, so all five remain.
        if (family.rows == Rows::OfPixelPairs) expected = {3 * 4, 5, 0};
        // Five texels need two blocks in each direction, so the row count falls from 5 to 2 as
        // well. Here a row is a row of blocks.
        if (family.rows == Rows::OfBlocks8) expected = {2 * 8, 2, 0};
        if (family.rows == Rows::OfBlocks16) expected = {2 * 16, 2, 0};
        const DdsSurfaceSize size = ComputeSurfaceSize(5, 5, static_cast<DXGI_FORMAT>(format));
        EXPECT_EQ(expected.rowBytes, size.rowBytes) << "format " << format;
        EXPECT_EQ(expected.rowCount, size.rowCount) << "format " << format;
    }
}

// One legacy pixel format, field by field, with the DXGI format it must give. DXGI_FORMAT_UNKNOWN
// is the expected answer for a format that has no counterpart, not an error code.
struct PixelFormatCase {
    const char* name;
    uint32_t flags;
    uint32_t fourCC;
    uint32_t bits;
    uint32_t red;
    uint32_t green;
    uint32_t blue;
    uint32_t alpha;
    DXGI_FORMAT expected;
};

constexpr uint32_t AlphaPixels = DDPF_ALPHAPIXELS;
// A Direct3D 9 format number that no row maps.
constexpr uint32_t Q8W8V8U8 = 63;

#ifdef _WIN32
// The Direct3D 9 numbers that stand in dwFourCC, held against the platform's names.
static_assert(DDS_FOURCC_A16B16G16R16 == D3DFMT_A16B16G16R16, "D3DFMT_A16B16G16R16");
static_assert(DDS_FOURCC_Q16W16V16U16 == D3DFMT_Q16W16V16U16, "D3DFMT_Q16W16V16U16");
static_assert(DDS_FOURCC_R16F == D3DFMT_R16F, "D3DFMT_R16F");
static_assert(DDS_FOURCC_G16R16F == D3DFMT_G16R16F, "D3DFMT_G16R16F");
static_assert(DDS_FOURCC_A16B16G16R16F == D3DFMT_A16B16G16R16F, "D3DFMT_A16B16G16R16F");
static_assert(DDS_FOURCC_R32F == D3DFMT_R32F, "D3DFMT_R32F");
static_assert(DDS_FOURCC_G32R32F == D3DFMT_G32R32F, "D3DFMT_G32R32F");
static_assert(DDS_FOURCC_A32B32G32R32F == D3DFMT_A32B32G32R32F, "D3DFMT_A32B32G32R32F");
static_assert(Q8W8V8U8 == D3DFMT_Q8W8V8U8, "D3DFMT_Q8W8V8U8");
#endif

// The flags are tried in the order RGB, luminance, alpha, FourCC, and the first one set decides
// even when nothing under it matches. So RGB with DXT1 at 24 bits stays unknown and does not fall
// through to BC1. RGB and luminance compare the bit count and the masks exactly, as the stray
// green mask shows; alpha looks only at the bit count. DXT2 shares BC2 with DXT3, and DXT4 shares
// BC3 with DXT5, so the premultiplied alpha they imply is not kept in the result.
const PixelFormatCase PixelFormatCases[] = {
    {"B5G5R5A1", DDPF_RGB | AlphaPixels, 0, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, DXGI_FORMAT_B5G5R5A1_UNORM},
    {"X1R5G5B5 is not supported", DDPF_RGB, 0, 16, 0x7C00, 0x03E0, 0x001F, 0, DXGI_FORMAT_UNKNOWN},
    {"B5G6R5", DDPF_RGB, 0, 16, 0xF800, 0x07E0, 0x001F, 0, DXGI_FORMAT_B5G6R5_UNORM},
    {"R8G8B8A8", DDPF_RGB | AlphaPixels, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, DXGI_FORMAT_R8G8B8A8_UNORM},
    {"B8G8R8A8", DDPF_RGB | AlphaPixels, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, DXGI_FORMAT_B8G8R8A8_UNORM},
    {"B8G8R8X8", DDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0, DXGI_FORMAT_B8G8R8X8_UNORM},
    {"R8G8B8X8 is not supported", DDPF_RGB, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0, DXGI_FORMAT_UNKNOWN},
    {"R10G10B10A2 red high", DDPF_RGB, 0, 32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000,
     DXGI_FORMAT_R10G10B10A2_UNORM},
    {"R10G10B10A2 mirrored masks", DDPF_RGB, 0, 32, 0x000003FF, 0x000FFC00, 0x3FF00000, 0xC0000000,
     DXGI_FORMAT_UNKNOWN},
    {"R16G16", DDPF_RGB, 0, 32, 0xFFFF, 0xFFFF0000, 0, 0, DXGI_FORMAT_R16G16_UNORM},
    {"R32 float", DDPF_RGB, 0, 32, 0xFFFFFFFF, 0, 0, 0, DXGI_FORMAT_R32_FLOAT},
    {"24-bit RGB", DDPF_RGB, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0, DXGI_FORMAT_UNKNOWN},
    {"8-bit RGB", DDPF_RGB, 0, 8, 0xE0, 0x1C, 0x03, 0, DXGI_FORMAT_UNKNOWN},
    {"RGB wins over FourCC", DDPF_RGB | DDPF_FOURCC, MakeFourCC('D', 'X', 'T', '1'), 32, 0xFF, 0xFF00, 0xFF0000,
     0xFF000000, DXGI_FORMAT_R8G8B8A8_UNORM},
    {"RGB without match ignores FourCC", DDPF_RGB | DDPF_FOURCC, MakeFourCC('D', 'X', 'T', '1'), 24, 0, 0, 0, 0,
     DXGI_FORMAT_UNKNOWN},
    {"RGB wins over luminance", DDPF_RGB | DDPF_LUMINANCE, 0, 8, 0xFF, 0, 0, 0, DXGI_FORMAT_UNKNOWN},
    {"L8", DDPF_LUMINANCE, 0, 8, 0xFF, 0, 0, 0, DXGI_FORMAT_R8_UNORM},
    {"L16", DDPF_LUMINANCE, 0, 16, 0xFFFF, 0, 0, 0, DXGI_FORMAT_R16_UNORM},
    {"A8L8 with alpha pixels", DDPF_LUMINANCE | AlphaPixels, 0, 16, 0x00FF, 0, 0, 0xFF00, DXGI_FORMAT_R8G8_UNORM},
    {"L8 with stray green mask", DDPF_LUMINANCE, 0, 8, 0xFF, 0x01, 0, 0, DXGI_FORMAT_UNKNOWN},
    {"luminance wins over alpha", DDPF_LUMINANCE | DDPF_ALPHA, 0, 8, 0x0F, 0, 0, 0xF0, DXGI_FORMAT_UNKNOWN},
    {"A8 with zero mask", DDPF_ALPHA, 0, 8, 0, 0, 0, 0, DXGI_FORMAT_A8_UNORM},
    {"A8 with any masks", DDPF_ALPHA, 0, 8, 0x12, 0x34, 0x56, 0x78, DXGI_FORMAT_A8_UNORM},
    {"16-bit alpha", DDPF_ALPHA, 0, 16, 0, 0, 0, 0xFFFF, DXGI_FORMAT_UNKNOWN},
    {"alpha wins over FourCC", DDPF_ALPHA | DDPF_FOURCC, MakeFourCC('D', 'X', 'T', '5'), 16, 0, 0, 0, 0,
     DXGI_FORMAT_UNKNOWN},
    {"DXT1", DDPF_FOURCC, MakeFourCC('D', 'X', 'T', '1'), 0, 0, 0, 0, 0, DXGI_FORMAT_BC1_UNORM},
    {"DXT2", DDPF_FOURCC, MakeFourCC('D', 'X', 'T', '2'), 0, 0, 0, 0, 0, DXGI_FORMAT_BC2_UNORM},
    {"DXT3", DDPF_FOURCC, MakeFourCC('D', 'X', 'T', '3'), 0, 0, 0, 0, 0, DXGI_FORMAT_BC2_UNORM},
    {"DXT4", DDPF_FOURCC, MakeFourCC('D', 'X', 'T', '4'), 0, 0, 0, 0, 0, DXGI_FORMAT_BC3_UNORM},
    {"DXT5", DDPF_FOURCC, MakeFourCC('D', 'X', 'T', '5'), 0, 0, 0, 0, 0, DXGI_FORMAT_BC3_UNORM},
    {"ATI1", DDPF_FOURCC, MakeFourCC('A', 'T', 'I', '1'), 0, 0, 0, 0, 0, DXGI_FORMAT_BC4_UNORM},
    {"BC4U", DDPF_FOURCC, MakeFourCC('B', 'C', '4', 'U'), 0, 0, 0, 0, 0, DXGI_FORMAT_BC4_UNORM},
    {"BC4S", DDPF_FOURCC, MakeFourCC('B', 'C', '4', 'S'), 0, 0, 0, 0, 0, DXGI_FORMAT_BC4_SNORM},
    {"ATI2", DDPF_FOURCC, MakeFourCC('A', 'T', 'I', '2'), 0, 0, 0, 0, 0, DXGI_FORMAT_BC5_UNORM},
    {"BC5U", DDPF_FOURCC, MakeFourCC('B', 'C', '5', 'U'), 0, 0, 0, 0, 0, DXGI_FORMAT_BC5_UNORM},
    {"BC5S", DDPF_FOURCC, MakeFourCC('B', 'C', '5', 'S'), 0, 0, 0, 0, 0, DXGI_FORMAT_BC5_SNORM},
    {"RGBG", DDPF_FOURCC, MakeFourCC('R', 'G', 'B', 'G'), 0, 0, 0, 0, 0, DXGI_FORMAT_R8G8_B8G8_UNORM},
    {"GRGB", DDPF_FOURCC, MakeFourCC('G', 'R', 'G', 'B'), 0, 0, 0, 0, 0, DXGI_FORMAT_G8R8_G8B8_UNORM},
    {"D3DFMT_A16B16G16R16", DDPF_FOURCC, DDS_FOURCC_A16B16G16R16, 0, 0, 0, 0, 0, DXGI_FORMAT_R16G16B16A16_UNORM},
    {"D3DFMT_Q16W16V16U16", DDPF_FOURCC, DDS_FOURCC_Q16W16V16U16, 0, 0, 0, 0, 0, DXGI_FORMAT_R16G16B16A16_SNORM},
    {"D3DFMT_R16F", DDPF_FOURCC, DDS_FOURCC_R16F, 0, 0, 0, 0, 0, DXGI_FORMAT_R16_FLOAT},
    {"D3DFMT_G16R16F", DDPF_FOURCC, DDS_FOURCC_G16R16F, 0, 0, 0, 0, 0, DXGI_FORMAT_R16G16_FLOAT},
    {"D3DFMT_A16B16G16R16F", DDPF_FOURCC, DDS_FOURCC_A16B16G16R16F, 0, 0, 0, 0, 0, DXGI_FORMAT_R16G16B16A16_FLOAT},
    {"D3DFMT_R32F", DDPF_FOURCC, DDS_FOURCC_R32F, 0, 0, 0, 0, 0, DXGI_FORMAT_R32_FLOAT},
    {"D3DFMT_G32R32F", DDPF_FOURCC, DDS_FOURCC_G32R32F, 0, 0, 0, 0, 0, DXGI_FORMAT_R32G32_FLOAT},
    {"D3DFMT_A32B32G32R32F", DDPF_FOURCC, DDS_FOURCC_A32B32G32R32F, 0, 0, 0, 0, 0, DXGI_FORMAT_R32G32B32A32_FLOAT},
    {"D3DFMT_Q8W8V8U8 is not supported", DDPF_FOURCC, Q8W8V8U8, 0, 0, 0, 0, 0, DXGI_FORMAT_UNKNOWN},
    {"lower-case dxt1", DDPF_FOURCC, MakeFourCC('d', 'x', 't', '1'), 0, 0, 0, 0, 0, DXGI_FORMAT_UNKNOWN},
    {"DX10 never maps here", DDPF_FOURCC, MakeFourCC('D', 'X', '1', '0'), 0, 0, 0, 0, 0, DXGI_FORMAT_UNKNOWN},
    {"FourCC code without the flag", 0, MakeFourCC('D', 'X', 'T', '1'), 0, 0, 0, 0, 0, DXGI_FORMAT_UNKNOWN},
    {"only alpha pixels flag", AlphaPixels, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, DXGI_FORMAT_UNKNOWN},
};

TEST(DxgiFormatFromPixelFormat, MapsEachRowAndRejectsTheNearMisses)
{
    for (const PixelFormatCase& c : PixelFormatCases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so no mask or code from the previous row can help a match along.
        DDS_PIXELFORMAT pf = {};
        pf.dwSize = sizeof(pf);
        // The flags go in exactly as listed; a FourCC code or masks without their flag must lead
        // nowhere, as the rows near the end of the table demand.
        pf.dwFlags = c.flags;
        pf.dwFourCC = c.fourCC;
        pf.dwRGBBitCount = c.bits;
        pf.dwRBitMask = c.red;
        pf.dwGBitMask = c.green;
        pf.dwBBitMask = c.blue;
        pf.dwABitMask = c.alpha;
        EXPECT_EQ(c.expected, DxgiFormatFromPixelFormat(pf));
    }
}

TEST(DxgiFormatFromPixelFormat, PlatformNamesCarryTheFormatNumbers)
{
    // The native build spells these names itself; the Windows build checks them against the real headers.
    EXPECT_EQ(28u, static_cast<uint32_t>(DXGI_FORMAT_R8G8B8A8_UNORM));
    EXPECT_EQ(71u, static_cast<uint32_t>(DXGI_FORMAT_BC1_UNORM));
    EXPECT_EQ(99u, static_cast<uint32_t>(DXGI_FORMAT_BC7_UNORM_SRGB));
    EXPECT_EQ(65u, static_cast<uint32_t>(DXGI_FORMAT_A8_UNORM));
    // A Win32 code sits in the low 16 bits below 0x8007: invalid data is 13, so 0x8007000D, and
    // not supported is 50, so 0x80070032. The E_ names after these four are complete HRESULTs and
    // pass through no macro.
    EXPECT_EQ(static_cast<HRESULT>(0x8007000D), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    EXPECT_EQ(static_cast<HRESULT>(0x80070032), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(static_cast<HRESULT>(0x80070026), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
    EXPECT_EQ(static_cast<HRESULT>(0x80070002), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(static_cast<HRESULT>(0x80004005), E_FAIL);
    EXPECT_EQ(static_cast<HRESULT>(0x80004003), E_POINTER);
    EXPECT_EQ(static_cast<HRESULT>(0x8007000E), E_OUTOFMEMORY);
    EXPECT_EQ(static_cast<HRESULT>(0x80070057), E_INVALIDARG);
}

// Holds the row size and row count only; the surface size is their product, which the test works
// out itself. Width and height are 64 bits wide like the parameters of the function.
struct SurfaceCase {
    const char* name;
    DXGI_FORMAT format;
    uint64_t width;
    uint64_t height;
    uint64_t rowBytes;
    uint64_t rowCount;
};

// Sizes sit on both sides of each rounding step. BC4 at 7 × 9 needs 2 blocks across and 3 down: 16
// bytes in 3 rows. R1 goes from 1 byte at width 8 to 2 at width 9. A zero stays zero and is not
// raised to one block: BC1 with width 0 has 0 bytes but still 1 row, and with height 0 it has 8
// bytes and no rows.
const SurfaceCase SurfaceCases[] = {
    {"BC1 1x1 is one block", DXGI_FORMAT_BC1_UNORM, 1, 1, 8, 1},
    {"BC1 4x4 is one block", DXGI_FORMAT_BC1_UNORM, 4, 4, 8, 1},
    {"BC1 5x5 is four blocks", DXGI_FORMAT_BC1_UNORM, 5, 5, 16, 2},
    {"BC4 7x9", DXGI_FORMAT_BC4_UNORM, 7, 9, 16, 3},
    {"BC3 5x3", DXGI_FORMAT_BC3_UNORM, 5, 3, 32, 1},
    {"BC2 typeless 8x8", DXGI_FORMAT_BC2_TYPELESS, 8, 8, 32, 2},
    {"BC5 3x3", DXGI_FORMAT_BC5_UNORM, 3, 3, 16, 1},
    {"BC6H 9x1", DXGI_FORMAT_BC6H_UF16, 9, 1, 48, 1},
    {"BC7 srgb 16x16", DXGI_FORMAT_BC7_UNORM_SRGB, 16, 16, 64, 4},
    {"BC1 width 0", DXGI_FORMAT_BC1_UNORM, 0, 4, 0, 1},
    {"BC1 height 0", DXGI_FORMAT_BC1_UNORM, 4, 0, 8, 0},
    {"R8G8_B8G8 width 1", DXGI_FORMAT_R8G8_B8G8_UNORM, 1, 2, 4, 2},
    {"R8G8_B8G8 width 3", DXGI_FORMAT_R8G8_B8G8_UNORM, 3, 1, 8, 1},
    {"G8R8_G8B8 width 4", DXGI_FORMAT_G8R8_G8B8_UNORM, 4, 1, 8, 1},
    {"R8G8_B8G8 width 0", DXGI_FORMAT_R8G8_B8G8_UNORM, 0, 5, 0, 5},
    {"R1 width 7", DXGI_FORMAT_R1_UNORM, 7, 3, 1, 3},
    {"R1 width 8", DXGI_FORMAT_R1_UNORM, 8, 1, 1, 1},
    {"R1 width 9", DXGI_FORMAT_R1_UNORM, 9, 1, 2, 1},
    {"R8G8B8A8 width 3", DXGI_FORMAT_R8G8B8A8_UNORM, 3, 2, 12, 2},
    {"R8G8B8A8 width 0", DXGI_FORMAT_R8G8B8A8_UNORM, 0, 2, 0, 2},
    {"R32G32B32A32 width 2", DXGI_FORMAT_R32G32B32A32_FLOAT, 2, 2, 32, 2},
    {"R32G32B32 width 3", DXGI_FORMAT_R32G32B32_FLOAT, 3, 1, 36, 1},
    {"R16G16B16A16 width 5", DXGI_FORMAT_R16G16B16A16_FLOAT, 5, 1, 40, 1},
    {"B5G6R5 width 3", DXGI_FORMAT_B5G6R5_UNORM, 3, 1, 6, 1},
    {"B8G8R8X8 srgb width 2", DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, 2, 1, 8, 1},
    {"A8 width 5", DXGI_FORMAT_A8_UNORM, 5, 4, 5, 4},
    {"R9G9B9E5 width 2", DXGI_FORMAT_R9G9B9E5_SHAREDEXP, 2, 1, 8, 1},
};

TEST(ComputeSurfaceSize, RowsFollowTheFormatClass)
{
    for (const SurfaceCase& c : SurfaceCases) {
        SCOPED_TRACE(c.name);
        const DdsSurfaceSize size = ComputeSurfaceSize(c.width, c.height, c.format);
        EXPECT_EQ(c.rowBytes, size.rowBytes);
        EXPECT_EQ(c.rowCount, size.rowCount);
        // The numbers in the table are small, so this plain product cannot overflow, and the
        // saturating multiply is not needed to check itself.
        EXPECT_EQ(c.rowBytes * c.rowCount, size.surfaceBytes);
    }
}

TEST(ComputeSurfaceSize, SizesTooLargeForSixtyFourBitsSaturate)
{
    const uint64_t huge = UINT64_MAX;
    // 128 bits for each of 2^64 - 1 texels cannot be counted in 64 bits, so the row must stop at
    // the maximum. A wrapped product would look like an ordinary small size and slip past later
    // comparisons with the data at hand.
    EXPECT_EQ(UINT64_MAX, ComputeSurfaceSize(huge, 1, DXGI_FORMAT_R32G32B32A32_FLOAT).rowBytes);
    // Rounding up as (width + 3) / 4 would wrap to 0 blocks here. The true count is 2^62, and 16
    // bytes for each is 2^66, which saturates.
    EXPECT_EQ(UINT64_MAX, ComputeSurfaceSize(huge, 1, DXGI_FORMAT_BC2_UNORM).rowBytes);
    // 2^63 pairs of 4 bytes are 2^65. Adding 1 to the width before halving would wrap to 0 pairs.
    EXPECT_EQ(UINT64_MAX, ComputeSurfaceSize(huge, 1, DXGI_FORMAT_R8G8_B8G8_UNORM).rowBytes);
    // The count of block rows still fits, so it must be exact: (2^64 - 1) / 4 is 2^62 - 1, plus
    // one for the remainder gives 2^62. Only products saturate.
    EXPECT_EQ(huge / 4 + 1, ComputeSurfaceSize(4, huge, DXGI_FORMAT_BC1_UNORM).rowCount);
    // Each row is 2^34 bytes and fits; only the multiplication by 2^32 rows goes over, so the
    // second product needs the same care as the first.
    EXPECT_EQ(UINT64_MAX,
              ComputeSurfaceSize(uint64_t(1) << 32, uint64_t(1) << 32, DXGI_FORMAT_R8G8B8A8_UNORM).surfaceBytes);
    // 2^64 is one more than the largest value, the smallest overflow there is; 2^63 in the next
    // line still fits and must come out exact. The zero checks that a test by division does not
    // divide by it.
    EXPECT_EQ(UINT64_MAX, SaturatingMultiply(uint64_t(1) << 32, uint64_t(1) << 32));
    EXPECT_EQ(uint64_t(1) << 63, SaturatingMultiply(uint64_t(1) << 31, uint64_t(1) << 32));
    EXPECT_EQ(0u, SaturatingMultiply(0, UINT64_MAX));
}

}  // namespace
