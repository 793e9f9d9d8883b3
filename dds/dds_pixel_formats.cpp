/*
 * Answers three questions about pixel formats by lookup and arithmetic: which DXGI format a legacy
 * description means, how many bits a texel takes, and how many bytes a surface takes. The DXGI
 * facts are expanded from DDS_KNOWN_FORMATS into switch statements, while legacy descriptions are
 * searched for in the row arrays. ComputeSurfaceSize combines the two switches: the layout picks
 * the formula and, for PerTexel, the bit count feeds it. Products saturate instead of wrapping, so
 * an oversized result stays recognisable.
 */
#include "dds_pixel_formats.h"

#include "dds_format_table.h"

#include <cstdint>

// The table's numbers must be the platform's: the Windows build holds each one
// against the real headers (the native build spells its names from the table).
#define DDS_CHECK_FORMAT_NUMBER(name, number, bitsPerPixel, layout)                                                    \
    static_assert(DXGI_FORMAT_##name == number, "DXGI_FORMAT_" #name " is " #number);
DDS_KNOWN_FORMATS(DDS_CHECK_FORMAT_NUMBER)
#undef DDS_CHECK_FORMAT_NUMBER

namespace {

enum class SurfaceLayout { PerTexel, PixelPairs, Blocks8, Blocks16 };

// A format the table does not list has 0 bits per texel, so its rows are 0 bytes.
SurfaceLayout SurfaceLayoutOf(DXGI_FORMAT format)
{
    // Each table row becomes one case, so a new row extends this switch by itself, and two rows
    // with the same number fail to compile as duplicate cases.
    switch (format) {
#define DDS_FORMAT_LAYOUT(name, number, bitsPerPixel, layout)                                                          \
    case DXGI_FORMAT_##name:                                                                                           \
        return SurfaceLayout::layout;
        DDS_KNOWN_FORMATS(DDS_FORMAT_LAYOUT)
#undef DDS_FORMAT_LAYOUT
    default:
        return SurfaceLayout::PerTexel;
    }
}

struct MaskedFormat {
    uint32_t bitCount;
    uint32_t redMask;
    uint32_t greenMask;
    uint32_t blueMask;
    uint32_t alphaMask;
    DXGI_FORMAT format;
};

// Rows are compared in this order; the first exact match wins.
const MaskedFormat RgbFormats[] = {
    {16, 0x7C00, 0x03E0, 0x001F, 0x8000, DXGI_FORMAT_B5G5R5A1_UNORM},
    {16, 0xF800, 0x07E0, 0x001F, 0x0000, DXGI_FORMAT_B5G6R5_UNORM},
    {32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000, DXGI_FORMAT_R8G8B8A8_UNORM},
    {32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, DXGI_FORMAT_B8G8R8A8_UNORM},
    {32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0x00000000, DXGI_FORMAT_B8G8R8X8_UNORM},
    {32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000, DXGI_FORMAT_R10G10B10A2_UNORM},
    {32, 0x0000FFFF, 0xFFFF0000, 0x00000000, 0x00000000, DXGI_FORMAT_R16G16_UNORM},
    {32, 0xFFFFFFFF, 0x00000000, 0x00000000, 0x00000000, DXGI_FORMAT_R32_FLOAT},
};

// Luminance is matched through the red mask, with green and blue zero. A 16-bit texel can be one
// wide channel or luminance plus alpha; only the masks tell them apart.
const MaskedFormat LuminanceFormats[] = {
    {8, 0xFF, 0, 0, 0, DXGI_FORMAT_R8_UNORM},
    {16, 0xFFFF, 0, 0, 0, DXGI_FORMAT_R16_UNORM},
    {16, 0x00FF, 0, 0, 0xFF00, DXGI_FORMAT_R8G8_UNORM},
};

struct CountedFormat {
    uint32_t bitCount;
    DXGI_FORMAT format;
};

// Only the bit count is compared: alpha-only writers leave the masks as they like.
const CountedFormat AlphaFormats[] = {
    {8, DXGI_FORMAT_A8_UNORM},
};

// Several codes may lead to one format. DXT2 and DXT4 differ from DXT3 and DXT5 only in
// premultiplied alpha, which the resulting format does not record.
struct FourCCFormat {
    uint32_t fourCC;
    DXGI_FORMAT format;
};

// The numeric codes are Direct3D 9 format numbers stored in place of characters.
const FourCCFormat FourCCFormats[] = {
    {MakeFourCC('D', 'X', 'T', '1'), DXGI_FORMAT_BC1_UNORM},
    {MakeFourCC('D', 'X', 'T', '2'), DXGI_FORMAT_BC2_UNORM},
    {MakeFourCC('D', 'X', 'T', '3'), DXGI_FORMAT_BC2_UNORM},
    {MakeFourCC('D', 'X', 'T', '4'), DXGI_FORMAT_BC3_UNORM},
    {MakeFourCC('D', 'X', 'T', '5'), DXGI_FORMAT_BC3_UNORM},
    {MakeFourCC('A', 'T', 'I', '1'), DXGI_FORMAT_BC4_UNORM},
    {MakeFourCC('B', 'C', '4', 'U'), DXGI_FORMAT_BC4_UNORM},
    {MakeFourCC('B', 'C', '4', 'S'), DXGI_FORMAT_BC4_SNORM},
    {MakeFourCC('A', 'T', 'I', '2'), DXGI_FORMAT_BC5_UNORM},
    {MakeFourCC('B', 'C', '5', 'U'), DXGI_FORMAT_BC5_UNORM},
    {MakeFourCC('B', 'C', '5', 'S'), DXGI_FORMAT_BC5_SNORM},
    {MakeFourCC('R', 'G', 'B', 'G'), DXGI_FORMAT_R8G8_B8G8_UNORM},
    {MakeFourCC('G', 'R', 'G', 'B'), DXGI_FORMAT_G8R8_G8B8_UNORM},
    {DDS_FOURCC_A16B16G16R16, DXGI_FORMAT_R16G16B16A16_UNORM},
    {DDS_FOURCC_Q16W16V16U16, DXGI_FORMAT_R16G16B16A16_SNORM},
    {DDS_FOURCC_R16F, DXGI_FORMAT_R16_FLOAT},
    {DDS_FOURCC_G16R16F, DXGI_FORMAT_R16G16_FLOAT},
    {DDS_FOURCC_A16B16G16R16F, DXGI_FORMAT_R16G16B16A16_FLOAT},
    {DDS_FOURCC_R32F, DXGI_FORMAT_R32_FLOAT},
    {DDS_FOURCC_G32R32F, DXGI_FORMAT_R32G32_FLOAT},
    {DDS_FOURCC_A32B32G32R32F, DXGI_FORMAT_R32G32B32A32_FLOAT},
};

// Bit count and all four masks must be equal; nothing is matched approximately. Blue-first 32-bit
// texels with alpha mask 0 give B8G8R8X8, with 0xFF000000 B8G8R8A8, while red-first texels with
// alpha mask 0 match no row and give DXGI_FORMAT_UNKNOWN.
template <unsigned N>
DXGI_FORMAT MatchMaskedFormat(const MaskedFormat (&rows)[N], const DDS_PIXELFORMAT& pf)
{
    for (const MaskedFormat& row : rows) {
        if (pf.dwRGBBitCount == row.bitCount && pf.dwRBitMask == row.redMask && pf.dwGBitMask == row.greenMask &&
            pf.dwBBitMask == row.blueMask && pf.dwABitMask == row.alphaMask) {
            return row.format;
        }
    }
    return DXGI_FORMAT_UNKNOWN;
}

// Written as quotient plus carry so that no intermediate sum can wrap.
uint64_t DivideRoundingUp(uint64_t value, uint64_t divisor)
{
    return value / divisor + (value % divisor != 0 ? 1 : 0);
}

}  // namespace

uint32_t BitsPerPixelForFormat(DXGI_FORMAT format)
{
    switch (format) {
#define DDS_FORMAT_BITS(name, number, bitsPerPixel, layout)                                                            \
    case DXGI_FORMAT_##name:                                                                                           \
        return bitsPerPixel;
        DDS_KNOWN_FORMATS(DDS_FORMAT_BITS)
#undef DDS_FORMAT_BITS
    default:
        return 0;
    }
}

DXGI_FORMAT DxgiFormatFromPixelFormat(const DDS_PIXELFORMAT& pixelFormat)
{
    // The first flag that is set decides alone; later flags are never tried.
    if (pixelFormat.dwFlags & DDPF_RGB) {
        return MatchMaskedFormat(RgbFormats, pixelFormat);
    }
    if (pixelFormat.dwFlags & DDPF_LUMINANCE) {
        return MatchMaskedFormat(LuminanceFormats, pixelFormat);
    }
    if (pixelFormat.dwFlags & DDPF_ALPHA) {
        for (const CountedFormat& row : AlphaFormats) {
            if (pixelFormat.dwRGBBitCount == row.bitCount) return row.format;
        }
        return DXGI_FORMAT_UNKNOWN;
    }
    if (pixelFormat.dwFlags & DDPF_FOURCC) {
        for (const FourCCFormat& row : FourCCFormats) {
            if (pixelFormat.dwFourCC == row.fourCC) return row.format;
        }
        return DXGI_FORMAT_UNKNOWN;
    }
    return DXGI_FORMAT_UNKNOWN;
}

uint64_t SaturatingMultiply(uint64_t a, uint64_t b)
{
    // Dividing the maximum by a tests for overflow without causing it, and the zero test guards
    // that division. A saturated factor stays saturated through further products, unless the other
    // factor is 0.
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

// For block formats rowCount counts rows of blocks, not of texels. A 10 × 10 BC1 surface has 3
// blocks across and 3 down: 24 bytes per row, 3 rows, 72 bytes.
DdsSurfaceSize ComputeSurfaceSize(uint64_t width, uint64_t height, DXGI_FORMAT format)
{
    DdsSurfaceSize size = {0, 0, 0};
    switch (SurfaceLayoutOf(format)) {
    case SurfaceLayout::PixelPairs:
        // An odd last texel still takes a whole pair: width 5 is 3 pairs, 12 bytes.
        size.rowBytes = SaturatingMultiply(DivideRoundingUp(width, 2), 4);
        size.rowCount = height;
        break;
    case SurfaceLayout::Blocks8:
        size.rowBytes = SaturatingMultiply(DivideRoundingUp(width, 4), 8);
        size.rowCount = DivideRoundingUp(height, 4);
        break;
    case SurfaceLayout::Blocks16:
        // Small mip levels still occupy a full block, so a 1 × 1 surface takes 16 bytes.
        size.rowBytes = SaturatingMultiply(DivideRoundingUp(width, 4), 16);
        size.rowCount = DivideRoundingUp(height, 4);
        break;
    case SurfaceLayout::PerTexel: {
        const uint64_t rowBits = SaturatingMultiply(width, BitsPerPixelForFormat(format));
        // A saturated bit count is passed on as it is; dividing it by 8 would turn it into an
        // ordinary-looking size. Otherwise partial bytes round up: 9 texels of R1_UNORM are 9
        // bits, so 2 bytes.
        size.rowBytes = rowBits == UINT64_MAX ? UINT64_MAX : DivideRoundingUp(rowBits, 8);
        size.rowCount = height;
        break;
    }
    }
    size.surfaceBytes = SaturatingMultiply(size.rowBytes, size.rowCount);
    return size;
}
