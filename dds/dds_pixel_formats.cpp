#include "dds_pixel_formats.h"

#include <cstdint>

namespace {

bool FormatInRange(DXGI_FORMAT format, DXGI_FORMAT first, DXGI_FORMAT last)
{
    return format >= first && format <= last;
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

const MaskedFormat LuminanceFormats[] = {
    {8, 0xFF, 0, 0, 0, DXGI_FORMAT_R8_UNORM},
    {16, 0xFFFF, 0, 0, 0, DXGI_FORMAT_R16_UNORM},
    {16, 0x00FF, 0, 0, 0xFF00, DXGI_FORMAT_R8G8_UNORM},
};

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
    {36, DXGI_FORMAT_R16G16B16A16_UNORM},
    {110, DXGI_FORMAT_R16G16B16A16_SNORM},
    {111, DXGI_FORMAT_R16_FLOAT},
    {112, DXGI_FORMAT_R16G16_FLOAT},
    {113, DXGI_FORMAT_R16G16B16A16_FLOAT},
    {114, DXGI_FORMAT_R32_FLOAT},
    {115, DXGI_FORMAT_R32G32_FLOAT},
    {116, DXGI_FORMAT_R32G32B32A32_FLOAT},
};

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
    if (FormatInRange(format, DXGI_FORMAT_R32G32B32A32_TYPELESS, DXGI_FORMAT_R32G32B32A32_SINT)) return 128;
    if (FormatInRange(format, DXGI_FORMAT_R32G32B32_TYPELESS, DXGI_FORMAT_R32G32B32_SINT)) return 96;
    if (FormatInRange(format, DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_X32_TYPELESS_G8X24_UINT)) return 64;
    if (FormatInRange(format, DXGI_FORMAT_R10G10B10A2_TYPELESS, DXGI_FORMAT_X24_TYPELESS_G8_UINT)) return 32;
    if (FormatInRange(format, DXGI_FORMAT_R8G8_TYPELESS, DXGI_FORMAT_R16_SINT)) return 16;
    if (FormatInRange(format, DXGI_FORMAT_R8_TYPELESS, DXGI_FORMAT_A8_UNORM)) return 8;
    if (format == DXGI_FORMAT_R1_UNORM) return 1;
    if (FormatInRange(format, DXGI_FORMAT_R9G9B9E5_SHAREDEXP, DXGI_FORMAT_G8R8_G8B8_UNORM)) return 32;
    if (FormatInRange(format, DXGI_FORMAT_BC1_TYPELESS, DXGI_FORMAT_BC1_UNORM_SRGB)) return 4;
    if (FormatInRange(format, DXGI_FORMAT_BC2_TYPELESS, DXGI_FORMAT_BC3_UNORM_SRGB)) return 8;
    if (FormatInRange(format, DXGI_FORMAT_BC4_TYPELESS, DXGI_FORMAT_BC4_SNORM)) return 4;
    if (FormatInRange(format, DXGI_FORMAT_BC5_TYPELESS, DXGI_FORMAT_BC5_SNORM)) return 8;
    if (FormatInRange(format, DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B5G5R5A1_UNORM)) return 16;
    if (FormatInRange(format, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB)) return 32;
    if (FormatInRange(format, DXGI_FORMAT_BC6H_TYPELESS, DXGI_FORMAT_BC7_UNORM_SRGB)) return 8;
    return 0;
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
        return pixelFormat.dwRGBBitCount == 8 ? DXGI_FORMAT_A8_UNORM : DXGI_FORMAT_UNKNOWN;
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
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

DdsSurfaceSize ComputeSurfaceSize(uint64_t width, uint64_t height, DXGI_FORMAT format)
{
    DdsSurfaceSize size = {0, 0, 0};
    if (FormatInRange(format, DXGI_FORMAT_R8G8_B8G8_UNORM, DXGI_FORMAT_G8R8_G8B8_UNORM)) {
        size.rowBytes = SaturatingMultiply(DivideRoundingUp(width, 2), 4);
        size.rowCount = height;
    } else if (FormatInRange(format, DXGI_FORMAT_BC1_TYPELESS, DXGI_FORMAT_BC1_UNORM_SRGB) ||
               FormatInRange(format, DXGI_FORMAT_BC4_TYPELESS, DXGI_FORMAT_BC4_SNORM)) {
        size.rowBytes = SaturatingMultiply(DivideRoundingUp(width, 4), 8);
        size.rowCount = DivideRoundingUp(height, 4);
    } else if (FormatInRange(format, DXGI_FORMAT_BC2_TYPELESS, DXGI_FORMAT_BC3_UNORM_SRGB) ||
               FormatInRange(format, DXGI_FORMAT_BC5_TYPELESS, DXGI_FORMAT_BC5_SNORM) ||
               FormatInRange(format, DXGI_FORMAT_BC6H_TYPELESS, DXGI_FORMAT_BC7_UNORM_SRGB)) {
        size.rowBytes = SaturatingMultiply(DivideRoundingUp(width, 4), 16);
        size.rowCount = DivideRoundingUp(height, 4);
    } else {
        const uint64_t rowBits = SaturatingMultiply(width, BitsPerPixelForFormat(format));
        size.rowBytes = rowBits == UINT64_MAX ? UINT64_MAX : DivideRoundingUp(rowBits, 8);
        size.rowCount = height;
    }
    size.surfaceBytes = SaturatingMultiply(size.rowBytes, size.rowCount);
    return size;
}
