#pragma once

// Interpreting a DDS header as a Direct3D 11 texture layout, and pointing a table
// of initial data into the file's pixel data. Pure: no device, no file.

#include "dds_file_format.h"
#include "dds_platform.h"

#include <cstddef>
#include <cstdint>

struct DdsTextureLayout {
    D3D11_RESOURCE_DIMENSION dimension;
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    uint64_t mipCount;
    uint64_t arraySize;  // cube maps count faces, 6 per cube
    DXGI_FORMAT format;
    bool isCubeMap;
};

// When the header's pixel format marks an extended header, DDS_HEADER_DXT10 must
// follow the header in memory; the block checks of the file reader guarantee it.
HRESULT ResolveTextureLayout(const DDS_HEADER* header, DdsTextureLayout& layout);

// Levels from the largest extent down to 1 × 1 × 1, both ends counted.
uint32_t FullMipChainLevels(uint32_t width, uint32_t height, uint32_t depth);

// table has room for mipCount × arraySize entries. Levels larger than maxSize
// (0: no limit) are left out when there is more than one level; the pixel data is
// walked by remaining byte counts, so no pointer beyond its end is ever formed.
HRESULT BuildSubresourceTable(uint32_t width, uint32_t height, uint32_t depth, uint64_t mipCount, uint64_t arraySize,
                              DXGI_FORMAT format, size_t maxSize, const uint8_t* pixelData, uint64_t pixelDataSize,
                              D3D11_SUBRESOURCE_DATA* table, uint32_t& topWidth, uint32_t& topHeight,
                              uint32_t& topDepth, uint64_t& skippedLevels);

// What a built table keeps: the extent of its largest kept level, and how many
// levels above it were left out.
struct DdsKeptLevels {
    uint32_t topWidth;
    uint32_t topHeight;
    uint32_t topDepth;
    uint64_t skippedLevels;
};

// BuildSubresourceTable for everything `layout` asks for; table has room for
// layout.mipCount × layout.arraySize entries.
HRESULT BuildTableForLayout(const DdsTextureLayout& layout, size_t maxSize, const uint8_t* pixelData,
                            uint64_t pixelDataSize, D3D11_SUBRESOURCE_DATA* table, DdsKeptLevels& kept);

// Largest texture edge worth retrying with after a creation failure.
uint32_t RetrySizeLimitForFeatureLevel(D3D_FEATURE_LEVEL featureLevel, D3D11_RESOURCE_DIMENSION dimension,
                                       bool isCubeMap);

// A caller's own limit still holds on the retry; the tighter of the two wins.
size_t CombineSizeLimits(size_t callerMaxSize, uint32_t featureLevelLimit);
