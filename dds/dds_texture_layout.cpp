/*
 * Turns a DDS header into checked Direct3D 11 texture parameters, then points a table of initial
 * data at each mip level inside the caller's pixel data. ResolveTextureLayout fills a
 * DdsTextureLayout through the extended or the legacy path, then applies the platform limits and
 * the consistency checks. That layout goes on to BuildTableForLayout, which walks the levels with
 * BuildSubresourceTable. The last two functions work out a size limit that can be passed back in
 * as maxSize. Nothing is allocated or copied here, so the table is valid only as long as the pixel
 * data it points into.
 */
#include "dds_texture_layout.h"

#include "dds_pixel_formats.h"

#include <cstddef>
#include <cstdint>

namespace {

// The reference points straight at the 20 bytes behind the 124-byte header, so call this only
// after HasExtendedHeader has returned true.
const DDS_HEADER_DXT10& ExtendedHeaderOf(const DDS_HEADER* header)
{
    return *reinterpret_cast<const DDS_HEADER_DXT10*>(reinterpret_cast<const uint8_t*>(header) + sizeof(DDS_HEADER));
}

// Extents halve rounding down but stop at 1, so a 16 × 2 image continues as 8 × 1, 4 × 1, 2 × 1, 1
// × 1.
uint32_t NextMipExtent(uint32_t extent)
{
    return extent > 1 ? extent / 2 : 1;
}

// Overrides only what the header fields already copied into layout cannot supply: a 2D texture
// keeps the stored height, and a 3D one keeps both height and depth. An unlisted format is refused
// here because its bit count comes back as 0.
HRESULT ResolveExtendedLayout(const DDS_HEADER* header, DdsTextureLayout& layout)
{
    const DDS_HEADER_DXT10& extended = ExtendedHeaderOf(header);
    layout.arraySize = extended.arraySize;
    if (layout.arraySize == 0) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    layout.format = static_cast<DXGI_FORMAT>(extended.dxgiFormat);
    if (BitsPerPixelForFormat(layout.format) == 0) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

    switch (extended.resourceDimension) {
    case D3D11_RESOURCE_DIMENSION_TEXTURE1D:
        // Without DDSD_HEIGHT the stored height is left over from other tools.
        if ((header->dwFlags & DDSD_HEIGHT) != 0 && header->dwHeight != 1) {
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        }
        layout.dimension = D3D11_RESOURCE_DIMENSION_TEXTURE1D;
        layout.height = 1;
        layout.depth = 1;
        return S_OK;
    case D3D11_RESOURCE_DIMENSION_TEXTURE2D:
        if ((extended.miscFlag & DDS_RESOURCE_MISC_TEXTURECUBE) != 0) {
            layout.arraySize *= 6;  // 64-bit, cannot wrap
            layout.isCubeMap = true;
        }
        layout.dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
        layout.depth = 1;
        return S_OK;
    case D3D11_RESOURCE_DIMENSION_TEXTURE3D:
        if ((header->dwFlags & DDSD_DEPTH) == 0) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        if (layout.arraySize > 1) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
        layout.dimension = D3D11_RESOURCE_DIMENSION_TEXTURE3D;
        return S_OK;
    default:
        return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    }
}

// Without an extended header there is no array size or resource dimension to read, so both follow
// from flags, and the result is never 1D.
HRESULT ResolveLegacyLayout(const DDS_HEADER* header, DdsTextureLayout& layout)
{
    layout.format = DxgiFormatFromPixelFormat(header->ddspf);
    if (layout.format == DXGI_FORMAT_UNKNOWN) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

    // Depth is tested before the cube flags, so a header carrying both becomes a volume and
    // isCubeMap stays false.
    if ((header->dwFlags & DDSD_DEPTH) != 0) {
        layout.dimension = D3D11_RESOURCE_DIMENSION_TEXTURE3D;
        layout.arraySize = 1;
        return S_OK;
    }
    layout.dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    layout.depth = 1;
    if ((header->dwCaps2 & DDSCAPS2_CUBEMAP) != 0) {
        // Direct3D 11 has no partial cube maps.
        if ((header->dwCaps2 & DDSCAPS2_CUBEMAP_ALLFACES) != DDSCAPS2_CUBEMAP_ALLFACES) {
            return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
        }
        layout.arraySize = 6;
        layout.isCubeMap = true;
    }
    return S_OK;
}

// Array sizes are compared after cube faces have been multiplied in: with the 2D limit of 2048,
// 341 cubes (2046 faces) pass and 342 (2052) do not.
HRESULT CheckLayoutLimits(const DdsTextureLayout& layout)
{
    // The platform's limits are plain int constants; widen them once for unsigned comparisons.
    constexpr uint64_t maxMipLevels = D3D11_REQ_MIP_LEVELS;
    constexpr uint64_t max1DItems = D3D11_REQ_TEXTURE1D_ARRAY_AXIS_DIMENSION;
    constexpr uint64_t max1DWidth = D3D11_REQ_TEXTURE1D_U_DIMENSION;
    constexpr uint64_t max2DItems = D3D11_REQ_TEXTURE2D_ARRAY_AXIS_DIMENSION;
    constexpr uint64_t max2DExtent = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION;
    constexpr uint64_t max3DExtent = D3D11_REQ_TEXTURE3D_U_V_OR_W_DIMENSION;
    const HRESULT tooLarge = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

    if (layout.mipCount > maxMipLevels) return tooLarge;
    switch (layout.dimension) {
    case D3D11_RESOURCE_DIMENSION_TEXTURE1D:
        if (layout.arraySize > max1DItems) return tooLarge;
        if (layout.width > max1DWidth) return tooLarge;
        return S_OK;
    case D3D11_RESOURCE_DIMENSION_TEXTURE2D:
        if (layout.arraySize > max2DItems) return tooLarge;
        if (layout.width > max2DExtent) return tooLarge;
        if (layout.height > max2DExtent) return tooLarge;
        return S_OK;
    case D3D11_RESOURCE_DIMENSION_TEXTURE3D:
        if (layout.arraySize > 1) return tooLarge;
        if (layout.width > max3DExtent) return tooLarge;
        if (layout.height > max3DExtent) return tooLarge;
        if (layout.depth > max3DExtent) return tooLarge;
        return S_OK;
    default:
        return tooLarge;
    }
}

// A header can pass every limit and still describe no texture: a retry would halve
// a zero extent into a texture the file never held, extra levels would be read
// from bytes past the image, and a cube view needs square faces.
HRESULT CheckLayoutDescribesTexture(const DdsTextureLayout& layout)
{
    const HRESULT invalid = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    if (layout.width == 0) return invalid;
    if (layout.height == 0) return invalid;
    if (layout.depth == 0) return invalid;
    // The zero checks above must come first, since FullMipChainLevels returns 1 even for zero
    // extents. A 256 × 64 image may have 9 levels; a header asking for 10 is refused.
    if (layout.mipCount > FullMipChainLevels(layout.width, layout.height, layout.depth)) return invalid;
    if (layout.isCubeMap && layout.width != layout.height) return invalid;
    return S_OK;
}

}  // namespace

// Only the largest extent matters, because the smaller ones stay at 1 while it keeps halving. For
// 300 × 200 × 1 the steps are 300, 150, 75, 37, 18, 9, 4, 2, 1, giving 9 levels.
uint32_t FullMipChainLevels(uint32_t width, uint32_t height, uint32_t depth)
{
    uint32_t largest = width > height ? width : height;
    if (depth > largest) largest = depth;
    uint32_t levels = 1;
    while (largest > 1) {
        largest /= 2;
        ++levels;
    }
    return levels;
}

// After a failure layout may be partly filled, so use it only on success.
HRESULT ResolveTextureLayout(const DDS_HEADER* header, DdsTextureLayout& layout)
{
    if (header == nullptr) return E_POINTER;
    layout.dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    layout.width = header->dwWidth;
    layout.height = header->dwHeight;
    layout.depth = header->dwDepth;
    // A stored count of 0 means the file has just its top image, which is still one level to read.
    layout.mipCount = header->dwMipMapCount == 0 ? 1 : header->dwMipMapCount;
    layout.arraySize = 1;
    layout.format = DXGI_FORMAT_UNKNOWN;
    layout.isCubeMap = false;

    const HRESULT resolved =
        HasExtendedHeader(header->ddspf) ? ResolveExtendedLayout(header, layout) : ResolveLegacyLayout(header, layout);
    if (FAILED(resolved)) return resolved;
    const HRESULT limited = CheckLayoutLimits(layout);
    if (FAILED(limited)) return limited;
    return CheckLayoutDescribesTexture(layout);
}

// Walks the data in file order, all levels of one array item before the next, which is also the
// order of Direct3D 11 subresource indices. An 8 × 8 image of 32-bit texels with 4 levels takes
// 256, 64, 16 and 4 bytes, so item 0 has offsets 0, 256, 320 and 336, and item 1 starts at 340.
// Table entries written before a failure stay in place.
HRESULT BuildSubresourceTable(uint32_t width, uint32_t height, uint32_t depth, uint64_t mipCount, uint64_t arraySize,
                              DXGI_FORMAT format, size_t maxSize, const uint8_t* pixelData, uint64_t pixelDataSize,
                              D3D11_SUBRESOURCE_DATA* table, uint32_t& topWidth, uint32_t& topHeight,
                              uint32_t& topDepth, uint64_t& skippedLevels)
{
    if (table == nullptr) return E_POINTER;
    if (pixelData == nullptr) return E_POINTER;
    topWidth = 0;
    topHeight = 0;
    topDepth = 0;
    skippedLevels = 0;
    uint64_t entryCount = 0;
    uint64_t offset = 0;  // from pixelData; never beyond pixelDataSize

    for (uint64_t item = 0; item < arraySize; ++item) {
        uint32_t w = width;
        uint32_t h = height;
        uint32_t d = depth;
        for (uint64_t level = 0; level < mipCount; ++level) {
            const DdsSurfaceSize size = ComputeSurfaceSize(w, h, format);
            const uint64_t levelBytes = SaturatingMultiply(size.surfaceBytes, d);
            // Extents never grow from one level to the next, so the dropped levels are the first
            // ones of each item, and every item drops the same number.
            const bool dropped = mipCount > 1 && maxSize != 0 && (w > maxSize || h > maxSize || d > maxSize);
            // Subtracting from the size instead of adding to offset keeps the test from wrapping,
            // even when levelBytes is saturated. Dropped levels are checked too, since offset
            // still has to move past them.
            if (levelBytes > pixelDataSize - offset) return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
            if (dropped) {
                // Counted for the first item only, so the result is levels per item and not a
                // total over the array.
                if (item == 0) ++skippedLevels;
            } else {
                // The table's pitches are 32-bit; a surface larger than that cannot be described.
                if (size.rowBytes > UINT32_MAX) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
                if (size.surfaceBytes > UINT32_MAX) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
                if (entryCount == 0) {
                    topWidth = w;
                    topHeight = h;
                    topDepth = d;
                }
                table[entryCount].pSysMem = pixelData + offset;
                table[entryCount].SysMemPitch = static_cast<UINT>(size.rowBytes);
                table[entryCount].SysMemSlicePitch = static_cast<UINT>(size.surfaceBytes);
                ++entryCount;
            }
            offset += levelBytes;
            w = NextMipExtent(w);
            h = NextMipExtent(h);
            d = NextMipExtent(d);
        }
    }
    // Nothing is kept when every level exceeds maxSize, as with levels of 4096 and 2048 against a
    // limit of 1024, or when either count is 0.
    return entryCount > 0 ? S_OK : E_FAIL;
}

HRESULT BuildTableForLayout(const DdsTextureLayout& layout, size_t maxSize, const uint8_t* pixelData,
                            uint64_t pixelDataSize, D3D11_SUBRESOURCE_DATA* table, DdsKeptLevels& kept)
{
    return BuildSubresourceTable(layout.width, layout.height, layout.depth, layout.mipCount, layout.arraySize,
                                 layout.format, maxSize, pixelData, pixelDataSize, table, kept.topWidth, kept.topHeight,
                                 kept.topDepth, kept.skippedLevels);
}

// Cube maps carry the 2D dimension, so they must be tested first: at level 9_1 a cube gets 512
// where a plain 2D texture gets 2048.
uint32_t RetrySizeLimitForFeatureLevel(D3D_FEATURE_LEVEL featureLevel, D3D11_RESOURCE_DIMENSION dimension,
                                       bool isCubeMap)
{
    switch (featureLevel) {
    case D3D_FEATURE_LEVEL_9_1:
    case D3D_FEATURE_LEVEL_9_2:
        if (isCubeMap) return 512;
        return dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D ? 256 : 2048;
    case D3D_FEATURE_LEVEL_9_3:
        if (isCubeMap) return 4096;
        return dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D ? 256 : 4096;
    default:
        if (isCubeMap) return 8192;
        return dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D ? 2048 : 8192;
    }
}

// A caller limit of 0 means none and must not win as the smaller number: 0 with 2048 gives 2048,
// while 1024 with 8192 gives 1024.
size_t CombineSizeLimits(size_t callerMaxSize, uint32_t featureLevelLimit)
{
    if (callerMaxSize != 0 && callerMaxSize < featureLevelLimit) return callerMaxSize;
    return featureLevelLimit;
}
