// libFuzzer target over everything between a DDS file's bytes and its table of
// initial data: the block checks, the layout, the table, and the table rebuilt
// under the retry's size limits. Besides the sanitizers it checks that a
// successful layout describes a texture (non-zero extents, at most a full mip
// chain, square cube faces) and that every entry of a successful table lies
// wholly inside the pixel data.

#include "dds_file_checks.h"
#include "dds_pixel_formats.h"
#include "dds_texture_layout.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

void Require(bool condition)
{
    if (!condition) std::abort();
}

// Counted here by halving, apart from the loader's own arithmetic.
uint64_t FullChainLevels(uint32_t width, uint32_t height, uint32_t depth)
{
    uint32_t largest = width > height ? width : height;
    if (depth > largest) largest = depth;
    uint64_t levels = 1;
    for (; largest > 1; largest /= 2) ++levels;
    return levels;
}

void CheckLayout(const DdsTextureLayout& layout)
{
    Require(layout.mipCount >= 1 && layout.mipCount <= 15);
    Require(layout.arraySize >= 1 && layout.arraySize <= 2048);
    Require(layout.width >= 1 && layout.height >= 1 && layout.depth >= 1);
    Require(layout.mipCount <= FullChainLevels(layout.width, layout.height, layout.depth));
    Require(!layout.isCubeMap || layout.width == layout.height);
}

void CheckTable(const DdsTextureLayout& layout, const D3D11_SUBRESOURCE_DATA* table, const uint8_t* pixelData,
                uint64_t pixelDataSize, size_t maxSize, const DdsKeptLevels& kept)
{
    Require(kept.skippedLevels < layout.mipCount);
    Require(kept.topWidth >= 1 && kept.topHeight >= 1 && kept.topDepth >= 1);
    if (kept.skippedLevels > 0) {
        Require(maxSize != 0);
        Require(kept.topWidth <= maxSize && kept.topHeight <= maxSize && kept.topDepth <= maxSize);
    }
    const uint64_t keptLevels = layout.mipCount - kept.skippedLevels;
    for (uint64_t item = 0; item < layout.arraySize; ++item) {
        uint32_t d = kept.topDepth;
        for (uint64_t level = 0; level < keptLevels; ++level) {
            const D3D11_SUBRESOURCE_DATA& entry = table[item * keptLevels + level];
            const uint8_t* at = static_cast<const uint8_t*>(entry.pSysMem);
            Require(at >= pixelData);
            const uint64_t offset = static_cast<uint64_t>(at - pixelData);
            Require(offset <= pixelDataSize);
            Require(SaturatingMultiply(entry.SysMemSlicePitch, d) <= pixelDataSize - offset);
            Require(entry.SysMemPitch <= entry.SysMemSlicePitch || entry.SysMemSlicePitch == 0);
            d = d > 1 ? d / 2 : 1;
        }
    }
}

void BuildAndCheck(const DdsTextureLayout& layout, D3D11_SUBRESOURCE_DATA* table, const uint8_t* pixelData,
                   uint64_t pixelDataSize, size_t maxSize)
{
    DdsKeptLevels kept = {};
    if (FAILED(BuildTableForLayout(layout, maxSize, pixelData, pixelDataSize, table, kept))) return;
    CheckTable(layout, table, pixelData, pixelDataSize, maxSize, kept);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The file reader hands the checks a heap block of exactly the file's size.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
    if (!block) return 0;
    if (size != 0) std::memcpy(block.get(), data, size);

    const DDS_HEADER* header = nullptr;
    const uint8_t* pixelData = nullptr;
    uint64_t pixelDataSize = 0;
    if (FAILED(LocateDdsPixelData(block.get(), size, &header, &pixelData, &pixelDataSize))) return 0;

    DdsTextureLayout layout = {};
    if (FAILED(ResolveTextureLayout(header, layout))) return 0;
    CheckLayout(layout);

    const uint64_t entries = layout.mipCount * layout.arraySize;
    std::unique_ptr<D3D11_SUBRESOURCE_DATA[]> table(new (std::nothrow) D3D11_SUBRESOURCE_DATA[entries]);
    if (!table) return 0;

    BuildAndCheck(layout, table.get(), pixelData, pixelDataSize, 0);
    // The retry rebuilds the same table under a feature-level limit.
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_9_1, D3D_FEATURE_LEVEL_9_3, D3D_FEATURE_LEVEL_11_0};
    for (D3D_FEATURE_LEVEL level : levels) {
        const uint32_t limit = RetrySizeLimitForFeatureLevel(level, layout.dimension, layout.isCubeMap);
        BuildAndCheck(layout, table.get(), pixelData, pixelDataSize, limit);
    }
    // A small limit taken from the file itself reaches the drop path for small files too.
    BuildAndCheck(layout, table.get(), pixelData, pixelDataSize, 1 + (data[size - 1] & 7));
    return 0;
}
