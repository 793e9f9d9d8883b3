#pragma once

// The published DirectDraw Surface file layout: signature, DDS_HEADER with its
// DDS_PIXELFORMAT, the optional DDS_HEADER_DXT10, then the pixel data. Every field
// is an unsigned little-endian 32-bit integer, so the structures map the file's
// bytes directly on the little-endian machines this loader runs on.

#include <cstdint>

struct DDS_PIXELFORMAT {
    uint32_t dwSize;
    uint32_t dwFlags;
    uint32_t dwFourCC;
    uint32_t dwRGBBitCount;
    uint32_t dwRBitMask;
    uint32_t dwGBitMask;
    uint32_t dwBBitMask;
    uint32_t dwABitMask;
};

struct DDS_HEADER {
    uint32_t dwSize;
    uint32_t dwFlags;
    uint32_t dwHeight;
    uint32_t dwWidth;
    uint32_t dwPitchOrLinearSize;
    uint32_t dwDepth;
    uint32_t dwMipMapCount;
    uint32_t dwReserved1[11];
    DDS_PIXELFORMAT ddspf;
    uint32_t dwCaps;
    uint32_t dwCaps2;
    uint32_t dwCaps3;
    uint32_t dwCaps4;
    uint32_t dwReserved2;
};

struct DDS_HEADER_DXT10 {
    uint32_t dxgiFormat;
    uint32_t resourceDimension;
    uint32_t miscFlag;
    uint32_t arraySize;
    uint32_t miscFlags2;
};

static_assert(sizeof(DDS_PIXELFORMAT) == 32, "DDS_PIXELFORMAT is 32 bytes in the file");
static_assert(sizeof(DDS_HEADER) == 124, "DDS_HEADER is 124 bytes in the file");
static_assert(sizeof(DDS_HEADER_DXT10) == 20, "DDS_HEADER_DXT10 is 20 bytes in the file");

// Character codes are stored in file order, so the first character is the low byte.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

constexpr uint32_t DdsMagic = 0x20534444;  // "DDS "
constexpr uint32_t FourCCDx10 = MakeFourCC('D', 'X', '1', '0');

// Direct3D 9 format numbers that writers store in dwFourCC in place of characters,
// each named as its D3DFMT_ value.
constexpr uint32_t DDS_FOURCC_A16B16G16R16 = 36;
constexpr uint32_t DDS_FOURCC_Q16W16V16U16 = 110;
constexpr uint32_t DDS_FOURCC_R16F = 111;
constexpr uint32_t DDS_FOURCC_G16R16F = 112;
constexpr uint32_t DDS_FOURCC_A16B16G16R16F = 113;
constexpr uint32_t DDS_FOURCC_R32F = 114;
constexpr uint32_t DDS_FOURCC_G32R32F = 115;
constexpr uint32_t DDS_FOURCC_A32B32G32R32F = 116;

constexpr uint64_t DdsSignatureBytes = 4;
constexpr uint64_t DdsLegacyDataOffset = DdsSignatureBytes + sizeof(DDS_HEADER);
constexpr uint64_t DdsExtendedDataOffset = DdsLegacyDataOffset + sizeof(DDS_HEADER_DXT10);
static_assert(DdsLegacyDataOffset == 128, "legacy pixel data starts at 128");
static_assert(DdsExtendedDataOffset == 148, "extended pixel data starts at 148");

// DDS_HEADER.dwFlags
constexpr uint32_t DDSD_CAPS = 0x1;
constexpr uint32_t DDSD_HEIGHT = 0x2;
constexpr uint32_t DDSD_WIDTH = 0x4;
constexpr uint32_t DDSD_PITCH = 0x8;
constexpr uint32_t DDSD_PIXELFORMAT = 0x1000;
constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000;
constexpr uint32_t DDSD_LINEARSIZE = 0x80000;
constexpr uint32_t DDSD_DEPTH = 0x800000;

// DDS_PIXELFORMAT.dwFlags
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr uint32_t DDPF_ALPHA = 0x2;
constexpr uint32_t DDPF_FOURCC = 0x4;
constexpr uint32_t DDPF_RGB = 0x40;
constexpr uint32_t DDPF_LUMINANCE = 0x20000;

// DDS_HEADER.dwCaps
constexpr uint32_t DDSCAPS_COMPLEX = 0x8;
constexpr uint32_t DDSCAPS_TEXTURE = 0x1000;
constexpr uint32_t DDSCAPS_MIPMAP = 0x400000;

// DDS_HEADER.dwCaps2
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200;
constexpr uint32_t DDSCAPS2_CUBEMAP_POSITIVEX = 0x400;
constexpr uint32_t DDSCAPS2_CUBEMAP_NEGATIVEX = 0x800;
constexpr uint32_t DDSCAPS2_CUBEMAP_POSITIVEY = 0x1000;
constexpr uint32_t DDSCAPS2_CUBEMAP_NEGATIVEY = 0x2000;
constexpr uint32_t DDSCAPS2_CUBEMAP_POSITIVEZ = 0x4000;
constexpr uint32_t DDSCAPS2_CUBEMAP_NEGATIVEZ = 0x8000;
constexpr uint32_t DDSCAPS2_CUBEMAP_ALLFACES = 0xFE00;
constexpr uint32_t DDSCAPS2_VOLUME = 0x200000;

// DDS_HEADER_DXT10.miscFlag
constexpr uint32_t DDS_RESOURCE_MISC_TEXTURECUBE = 0x4;

// The extended header is there only when both the flag and the marker say so.
inline bool HasExtendedHeader(const DDS_PIXELFORMAT& pixelFormat)
{
    return (pixelFormat.dwFlags & DDPF_FOURCC) != 0 && pixelFormat.dwFourCC == FourCCDx10;
}
