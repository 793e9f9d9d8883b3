/*
 * Builds DDS files in memory, from a description of the header fields to finished bytes. A
 * description is made first and may be adjusted by hand; DdsHeaderBytes then serializes it and
 * DdsFileBytes appends a repeatable pixel pattern. Nothing here checks that the description and
 * the amount of pixel data agree, which lets tests make short, long or contradictory files. The
 * seed list does need them to agree, so AddSeed works out the size from the format and shape
 * before it builds each file.
 */
#include "dds_test_files.h"

#include "dds_pixel_formats.h"

#include <cstring>

DDS_PIXELFORMAT Rgba8PixelFormat()
{
    DDS_PIXELFORMAT pf = {};
    pf.dwSize = sizeof(DDS_PIXELFORMAT);
    pf.dwFlags = DDPF_RGB | DDPF_ALPHAPIXELS;
    pf.dwRGBBitCount = 32;
    // The masks apply to a little-endian 32-bit value, so red in the lowest bits means the bytes
    // lie in the file as R, G, B, A.
    pf.dwRBitMask = 0x000000FF;
    pf.dwGBitMask = 0x0000FF00;
    pf.dwBBitMask = 0x00FF0000;
    pf.dwABitMask = 0xFF000000;
    return pf;
}

// Bit count and masks stay zero, since the code alone names the format. It need not be four
// letters: one seed passes the plain number 113.
DDS_PIXELFORMAT FourCCPixelFormat(uint32_t fourCC)
{
    DDS_PIXELFORMAT pf = {};
    pf.dwSize = sizeof(DDS_PIXELFORMAT);
    pf.dwFlags = DDPF_FOURCC;
    pf.dwFourCC = fourCC;
    return pf;
}

DDS_PIXELFORMAT ExtendedPixelFormat()
{
    return FourCCPixelFormat(FourCCDx10);
}

DdsFileDescription LegacyDescription(uint32_t width, uint32_t height, uint32_t mipCount)
{
    DdsFileDescription d;
    d.width = width;
    d.height = height;
    d.mipCount = mipCount;
    // A count of 0 leaves the flag off, which describes a file without mip information; the header
    // field is then 0 as well.
    if (mipCount != 0) d.flags |= DDSD_MIPMAPCOUNT;
    return d;
}

DdsFileDescription ExtendedDescription(DXGI_FORMAT format, D3D11_RESOURCE_DIMENSION dimension, uint32_t width,
                                       uint32_t height, uint32_t depth, uint32_t arraySize, uint32_t mipCount)
{
    DdsFileDescription d = LegacyDescription(width, height, mipCount);
    d.pixelFormat = ExtendedPixelFormat();
    d.extended = true;
    d.extendedHeader.dxgiFormat = static_cast<uint32_t>(format);
    d.extendedHeader.resourceDimension = static_cast<uint32_t>(dimension);
    d.extendedHeader.arraySize = arraySize;
    // Only the flag is dropped for 1D; the height given is still written to the header.
    if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D) d.flags &= ~DDSD_HEIGHT;
    // The depth argument counts for 3D alone. For other dimensions it is ignored and the header
    // keeps depth 0.
    if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D) {
        d.flags |= DDSD_DEPTH;
        d.depth = depth;
    }
    return d;
}

std::vector<uint8_t> DdsHeaderBytes(const DdsFileDescription& description)
{
    DDS_HEADER header = {};
    header.dwSize = sizeof(DDS_HEADER);
    header.dwFlags = description.flags;
    header.dwHeight = description.height;
    header.dwWidth = description.width;
    header.dwDepth = description.depth;
    header.dwMipMapCount = description.mipCount;
    header.ddspf = description.pixelFormat;
    // Counts of 0 and 1 both mean a single level, so the mipmap caps appear from 2 upwards.
    header.dwCaps = DDSCAPS_TEXTURE | (description.mipCount > 1 ? DDSCAPS_COMPLEX | DDSCAPS_MIPMAP : 0);
    header.dwCaps2 = description.caps2;

    // Signature and header take 4 + 124 = 128 bytes; the extended header below brings that to 148.
    std::vector<uint8_t> bytes(DdsSignatureBytes + sizeof(header));
    std::memcpy(bytes.data(), &DdsMagic, sizeof(DdsMagic));
    std::memcpy(bytes.data() + DdsSignatureBytes, &header, sizeof(header));
    // The extended flag decides this, not the FourCC. A description can therefore carry the DX10
    // code without the header that belongs to it, as the reader test does.
    if (description.extended) {
        const size_t at = bytes.size();
        bytes.resize(at + sizeof(DDS_HEADER_DXT10));
        std::memcpy(bytes.data() + at, &description.extendedHeader, sizeof(DDS_HEADER_DXT10));
    }
    return bytes;
}

std::vector<uint8_t> DdsFileBytes(const DdsFileDescription& description, uint64_t pixelBytes)
{
    std::vector<uint8_t> bytes = DdsHeaderBytes(description);
    const size_t at = bytes.size();
    bytes.resize(at + static_cast<size_t>(pixelBytes));
    // A byte pattern with a long period, so a surface read from the wrong place shows.
    uint32_t state = 0x12345678u;
    for (size_t i = at; i < bytes.size(); ++i) {
        // Unsigned arithmetic wraps at 32 bits, and the fixed start value gives the same bytes on
        // each run. The top byte is taken because the low bits of such a generator repeat soon:
        // the lowest byte has a period of 256.
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// Suits formats with whole bytes per texel, not block-compressed ones. For 4 × 4 × 4 texels of 4
// bytes with three levels, one item needs 256 + 32 + 4 = 292 bytes. A mipCount of 0 yields 0 here,
// so callers pass the real number of levels.
uint64_t PixelBytesNeeded(uint64_t width, uint64_t height, uint64_t depth, uint64_t mipCount, uint64_t items,
                          uint64_t bytesPerTexel)
{
    uint64_t perItem = 0;
    for (uint64_t level = 0; level < mipCount; ++level) {
        perItem += width * height * depth * bytesPerTexel;
        // Halving rounds down and stops at 1, so 5 becomes 2 and then 1, and a side that is
        // already 1 waits for the others.
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
        depth = depth > 1 ? depth / 2 : 1;
    }
    return perItem * items;
}

namespace {

// Seeds take their sizes from the loader's own rule: they only have to be valid.
uint64_t SeedPixelBytes(uint32_t width, uint32_t height, uint32_t depth, uint32_t mipCount, uint64_t items,
                        DXGI_FORMAT format)
{
    uint64_t total = 0;
    for (uint64_t item = 0; item < items; ++item) {
        uint64_t w = width, h = height, d = depth;
        // Unlike PixelBytesNeeded, this takes a count of 0 as one level, because the description
        // of a seed may leave the count out.
        for (uint32_t level = 0; level < (mipCount == 0 ? 1 : mipCount); ++level) {
            // The surface size covers one depth slice, hence the factor d. The format is passed on
            // instead of a texel size because block-compressed and one-bit texels do not fill
            // whole bytes.
            total += ComputeSurfaceSize(w, h, format).surfaceBytes * d;
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
            d = d > 1 ? d / 2 : 1;
        }
    }
    return total;
}

DdsFileDescription LegacyWithFormat(uint32_t width, uint32_t height, uint32_t mipCount, DDS_PIXELFORMAT pf)
{
    DdsFileDescription d = LegacyDescription(width, height, mipCount);
    d.pixelFormat = pf;
    return d;
}

// The flags tell which masks have a meaning; the FourCC stays 0.
DDS_PIXELFORMAT MaskedPixelFormat(uint32_t flags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    DDS_PIXELFORMAT pf = {};
    pf.dwSize = sizeof(pf);
    pf.dwFlags = flags;
    pf.dwRGBBitCount = bits;
    pf.dwRBitMask = r;
    pf.dwGBitMask = g;
    pf.dwBBitMask = b;
    pf.dwABitMask = a;
    return pf;
}

// The format is not written to the file; it only sets the number of pixel bytes. It must be the
// one the description stands for, or the seed gets the wrong length. For cubes, items counts
// faces, not cubes.
void AddSeed(std::vector<NamedDdsFile>& seeds, const char* name, const DdsFileDescription& d, DXGI_FORMAT format,
             D3D11_RESOURCE_DIMENSION dimension, uint64_t items)
{
    // Descriptions that are not 3D normally carry depth 0, which would make the total 0, so one
    // slice is used instead.
    const uint32_t depth = dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D ? d.depth : 1;
    const uint32_t height = dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D ? 1 : d.height;
    const uint64_t pixelBytes = SeedPixelBytes(d.width, height, depth, d.mipCount, items, format);
    seeds.push_back({name, DdsFileBytes(d, pixelBytes), dimension, items});
}

}  // namespace

std::vector<NamedDdsFile> SeedDdsFiles()
{
    const D3D11_RESOURCE_DIMENSION tex1D = D3D11_RESOURCE_DIMENSION_TEXTURE1D;
    const D3D11_RESOURCE_DIMENSION tex2D = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    const D3D11_RESOURCE_DIMENSION tex3D = D3D11_RESOURCE_DIMENSION_TEXTURE3D;
    std::vector<NamedDdsFile> seeds;

    AddSeed(seeds, "legacy-2d-rgba8-mips", LegacyDescription(8, 8, 4), DXGI_FORMAT_R8G8B8A8_UNORM, tex2D, 1);
    AddSeed(seeds, "legacy-2d-dxt1-mips", LegacyWithFormat(8, 8, 4, FourCCPixelFormat(MakeFourCC('D', 'X', 'T', '1'))),
            DXGI_FORMAT_BC1_UNORM, tex2D, 1);
    // Neither 5 nor 3 is a multiple of the 4-texel block side, so this seed has partly filled
    // blocks: 2 × 1 blocks of 16 bytes.
    AddSeed(seeds, "legacy-2d-dxt5", LegacyWithFormat(5, 3, 1, FourCCPixelFormat(MakeFourCC('D', 'X', 'T', '5'))),
            DXGI_FORMAT_BC3_UNORM, tex2D, 1);
    // Covers two edges at once: a mip count of 0, and an odd width in a format that stores texels
    // in pairs.
    AddSeed(seeds, "legacy-2d-rgbg", LegacyWithFormat(3, 2, 0, FourCCPixelFormat(MakeFourCC('R', 'G', 'B', 'G'))),
            DXGI_FORMAT_R8G8_B8G8_UNORM, tex2D, 1);
    AddSeed(seeds, "legacy-2d-d3dfmt-113", LegacyWithFormat(2, 2, 2, FourCCPixelFormat(113)),
            DXGI_FORMAT_R16G16B16A16_FLOAT, tex2D, 1);
    AddSeed(seeds, "legacy-2d-b5g6r5",
            LegacyWithFormat(4, 2, 1, MaskedPixelFormat(DDPF_RGB, 16, 0xF800, 0x07E0, 0x001F, 0)),
            DXGI_FORMAT_B5G6R5_UNORM, tex2D, 1);
    AddSeed(seeds, "legacy-2d-r10g10b10a2",
            LegacyWithFormat(2, 2, 1, MaskedPixelFormat(DDPF_RGB, 32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000)),
            DXGI_FORMAT_R10G10B10A2_UNORM, tex2D, 1);
    // Luminance uses the red mask and alpha the next byte, which matches the two channels of R8G8.
    AddSeed(seeds, "legacy-2d-a8l8",
            LegacyWithFormat(4, 4, 3, MaskedPixelFormat(DDPF_LUMINANCE | DDPF_ALPHAPIXELS, 16, 0xFF, 0, 0, 0xFF00)),
            DXGI_FORMAT_R8G8_UNORM, tex2D, 1);
    AddSeed(seeds, "legacy-2d-a8", LegacyWithFormat(4, 4, 1, MaskedPixelFormat(DDPF_ALPHA, 8, 0, 0, 0, 0xFF)),
            DXGI_FORMAT_A8_UNORM, tex2D, 1);

    DdsFileDescription cube = LegacyDescription(4, 4, 3);
    cube.caps2 = DDSCAPS2_CUBEMAP_ALLFACES;
    // Each of the six faces has its own full chain of 84 bytes, 504 in total.
    AddSeed(seeds, "legacy-cube", cube, DXGI_FORMAT_R8G8B8A8_UNORM, tex2D, 6);

    // LegacyDescription knows no depth, so the flag, the value and the volume cap are set by hand;
    // the three go together.
    DdsFileDescription volume = LegacyDescription(4, 4, 3);
    volume.flags |= DDSD_DEPTH;
    volume.depth = 4;
    volume.caps2 = DDSCAPS2_VOLUME;
    AddSeed(seeds, "legacy-3d", volume, DXGI_FORMAT_R8G8B8A8_UNORM, tex3D, 1);

    AddSeed(seeds, "extended-1d", ExtendedDescription(DXGI_FORMAT_R8G8B8A8_UNORM, tex1D, 16, 1, 1, 1, 5),
            DXGI_FORMAT_R8G8B8A8_UNORM, tex1D, 1);
    AddSeed(seeds, "extended-1d-array", ExtendedDescription(DXGI_FORMAT_R16_FLOAT, tex1D, 8, 1, 1, 3, 2),
            DXGI_FORMAT_R16_FLOAT, tex1D, 3);
    AddSeed(seeds, "extended-2d-bc7", ExtendedDescription(DXGI_FORMAT_BC7_UNORM_SRGB, tex2D, 8, 8, 1, 1, 4),
            DXGI_FORMAT_BC7_UNORM_SRGB, tex2D, 1);
    // Nine one-bit texels do not fill whole bytes, so the row size has to be rounded up.
    AddSeed(seeds, "extended-2d-r1", ExtendedDescription(DXGI_FORMAT_R1_UNORM, tex2D, 9, 3, 1, 1, 1),
            DXGI_FORMAT_R1_UNORM, tex2D, 1);
    AddSeed(seeds, "extended-2d-array", ExtendedDescription(DXGI_FORMAT_R8G8B8A8_UNORM, tex2D, 4, 4, 1, 2, 3),
            DXGI_FORMAT_R8G8B8A8_UNORM, tex2D, 2);

    DdsFileDescription extendedCube = ExtendedDescription(DXGI_FORMAT_BC1_UNORM, tex2D, 8, 8, 1, 1, 2);
    extendedCube.extendedHeader.miscFlag = DDS_RESOURCE_MISC_TEXTURECUBE;
    AddSeed(seeds, "extended-cube", extendedCube, DXGI_FORMAT_BC1_UNORM, tex2D, 6);

    // With the cube flag set, arraySize counts cubes: 2 cubes of 6 faces give the 12 items passed
    // below.
    DdsFileDescription cubeArray = ExtendedDescription(DXGI_FORMAT_R8G8B8A8_UNORM, tex2D, 2, 2, 1, 2, 2);
    cubeArray.extendedHeader.miscFlag = DDS_RESOURCE_MISC_TEXTURECUBE;
    AddSeed(seeds, "extended-cube-array", cubeArray, DXGI_FORMAT_R8G8B8A8_UNORM, tex2D, 12);

    // The sides reach 1 at different levels: 4 × 2 × 2, 2 × 1 × 1, 1 × 1 × 1. At 16 bytes per
    // texel that is 256 + 32 + 16 = 304 bytes.
    AddSeed(seeds, "extended-3d", ExtendedDescription(DXGI_FORMAT_R32G32B32A32_FLOAT, tex3D, 4, 2, 2, 1, 3),
            DXGI_FORMAT_R32G32B32A32_FLOAT, tex3D, 1);
    return seeds;
}
