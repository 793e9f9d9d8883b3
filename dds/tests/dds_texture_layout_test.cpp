/*
 * Checks the steps between a DDS header in memory and the subresource table for Direct3D, without
 * creating a device. Header descriptions are turned into real header bytes and resolved into a
 * layout, with tables of cases for refusals, the order of the checks, limits and accepted files.
 * Table building is tested on plain dimensions and zeroed pixel buffers, by comparing data
 * pointers as offsets with sums counted by hand. The last test joins the steps: it locates the
 * pixel data of each seed file, resolves its header and builds its table from the result.
 */
#include "dds_texture_layout.h"

#include "dds_file_checks.h"
#include "dds_test_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

// Beside the record's own namespace, where gtest looks for them.
bool operator==(const DdsTextureLayout& a, const DdsTextureLayout& b)
{
    // A field added to the record has to be added here and to PrintTo, otherwise a wrong value in
    // it passes the comparisons unnoticed.
    return a.dimension == b.dimension && a.width == b.width && a.height == b.height && a.depth == b.depth &&
           a.mipCount == b.mipCount && a.arraySize == b.arraySize && a.format == b.format && a.isCubeMap == b.isCubeMap;
}

// gtest finds this by argument lookup and uses it in failure messages; without it a mismatch would
// be shown as raw bytes.
void PrintTo(const DdsTextureLayout& layout, std::ostream* out)
{
    *out << "dimension " << layout.dimension << ", " << layout.width << " x " << layout.height << " x " << layout.depth
         << ", " << layout.mipCount << " levels, " << layout.arraySize << " items, format " << layout.format
         << (layout.isCubeMap ? ", cube" : "");
}

namespace {

// The header as the file reader hands it over: inside a block of exactly the file's size.
struct HeaderBlock {
    // Owns the memory that the header pointer refers to, so the header is valid only while this
    // block lives.
    std::unique_ptr<uint8_t[]> block;
    const DDS_HEADER* header;
};

HeaderBlock MakeHeaderBlock(const DdsFileDescription& description)
{
    const std::vector<uint8_t> bytes = DdsHeaderBytes(description);
    // The allocation ends where the header bytes end. For a legacy file that is after 128 bytes,
    // so a read of an extended header that is not there would leave the block, where a memory
    // checker can notice it.
    HeaderBlock out{std::make_unique<uint8_t[]>(bytes.size()), nullptr};
    std::memcpy(out.block.get(), bytes.data(), bytes.size());
    // Skips the 4 signature bytes. The pointer stays right when the struct is returned, because
    // moving the unique_ptr does not move the heap block.
    out.header = reinterpret_cast<const DDS_HEADER*>(out.block.get() + 4);
    return out;
}

HRESULT Resolve(const DdsFileDescription& description, DdsTextureLayout& layout)
{
    // The named local keeps the block alive during the call; it is freed on return, and after that
    // only the values in the layout count.
    const HeaderBlock block = MakeHeaderBlock(description);
    return ResolveTextureLayout(block.header, layout);
}

DdsFileDescription Extended2D(uint32_t width, uint32_t height, uint32_t arraySize)
{
    // The fixed arguments are a depth of 1 and a single level; tests that need more levels change
    // them with WithLevels.
    return ExtendedDescription(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_RESOURCE_DIMENSION_TEXTURE2D, width, height, 1,
                               arraySize, 1);
}

DdsFileDescription Extended1D(uint32_t width, uint32_t arraySize)
{
    return ExtendedDescription(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_RESOURCE_DIMENSION_TEXTURE1D, width, 1, 1, arraySize,
                               1);
}

DdsFileDescription Extended3D(uint32_t width, uint32_t height, uint32_t depth)
{
    return ExtendedDescription(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_RESOURCE_DIMENSION_TEXTURE3D, width, height, depth, 1,
                               1);
}

DdsFileDescription ExtendedCube(uint32_t size, uint32_t cubes)
{
    // The third argument counts cubes here, and the resolver is expected to report six items for
    // each.
    DdsFileDescription d = Extended2D(size, size, cubes);
    d.extendedHeader.miscFlag = DDS_RESOURCE_MISC_TEXTURECUBE;
    return d;
}

DdsFileDescription LegacyCube(uint32_t size, uint32_t caps2)
{
    DdsFileDescription d = LegacyDescription(size, size, 1);
    // The caller passes the bits so that a test can leave out one face or the cube flag itself.
    d.caps2 = caps2;
    return d;
}

DdsFileDescription Legacy3D(uint32_t width, uint32_t height, uint32_t depth)
{
    DdsFileDescription d = LegacyDescription(width, height, 1);
    // Sets DDSD_DEPTH but not DDSCAPS2_VOLUME, since the depth flag alone has to be enough for a
    // volume.
    d.flags |= DDSD_DEPTH;
    d.depth = depth;
    return d;
}

template <typename Change>
DdsFileDescription With(DdsFileDescription d, Change change)
{
    // The description was passed by value, so the change touches only this copy. That lets a table
    // row state a valid header and its one deviation in a single expression.
    change(d);
    return d;
}

struct RefusedCase {
    const char* name;
    DdsFileDescription description;
    // May also be S_OK, for a header close to a refused one that has to be accepted.
    HRESULT expected;
};

// Rows with two faults show which check runs first, because the two faults have different codes.
// An array size of 0 is reported before a bad format or level count, a bad format before a wrong
// 1D height, and a missing depth flag before a second 3D item. Reordering the checks in the
// resolver changes the result of these rows.
TEST(ResolveTextureLayout, RefusesInTheOrderOfTheChecks)
{
    // Removes one face bit and keeps the cube flag. The row with the face bits but no cube flag is
    // the counterpart: it is an ordinary 2D texture and passes.
    const uint32_t fiveFaces = DDSCAPS2_CUBEMAP_ALLFACES & ~DDSCAPS2_CUBEMAP_NEGATIVEZ;
    const RefusedCase cases[] = {
        {"array size 0", Extended2D(4, 4, 0), InvalidDataResult},
        {"array size 0 before format 0",
         With(Extended2D(4, 4, 0), [](DdsFileDescription& d) { d.extendedHeader.dxgiFormat = 0; }), InvalidDataResult},
        {"array size 0 before 16 levels", With(Extended2D(4, 4, 0), [](DdsFileDescription& d) { d.mipCount = 16; }),
         InvalidDataResult},
        {"format 0", With(Extended2D(4, 4, 1), [](DdsFileDescription& d) { d.extendedHeader.dxgiFormat = 0; }),
         NotSupportedResult},
        {"format 100", With(Extended2D(4, 4, 1), [](DdsFileDescription& d) { d.extendedHeader.dxgiFormat = 100; }),
         NotSupportedResult},
        {"format 0 before 1D height",
         With(Extended1D(4, 1),
              [](DdsFileDescription& d) {
                  d.extendedHeader.dxgiFormat = 0;
                  // The height is wrong for a 1D texture too and would give invalid data, so the
                  // expected code shows that the format was looked at first.
                  d.flags |= DDSD_HEIGHT;
                  d.height = 7;
              }),
         NotSupportedResult},
        {"1D with DDSD_HEIGHT and height 7",
         With(Extended1D(4, 1),
              [](DdsFileDescription& d) {
                  // The stored height of a 1D texture counts only when this flag is set, and then
                  // it must be 1.
                  d.flags |= DDSD_HEIGHT;
                  d.height = 7;
              }),
         InvalidDataResult},
        {"1D with DDSD_HEIGHT and height 0",
         With(Extended1D(4, 1),
              [](DdsFileDescription& d) {
                  // With the flag set, 0 is refused just like 7; it is not read as a missing
                  // value.
                  d.flags |= DDSD_HEIGHT;
                  d.height = 0;
              }),
         InvalidDataResult},
        {"3D without DDSD_DEPTH", With(Extended3D(4, 4, 4), [](DdsFileDescription& d) { d.flags &= ~DDSD_DEPTH; }),
         InvalidDataResult},
        {"3D with two items", With(Extended3D(4, 4, 4), [](DdsFileDescription& d) { d.extendedHeader.arraySize = 2; }),
         NotSupportedResult},
        {"3D without DDSD_DEPTH before two items",
         With(Extended3D(4, 4, 4),
              [](DdsFileDescription& d) {
                  d.flags &= ~DDSD_DEPTH;
                  // Two items alone would be unsupported; the missing flag is reported instead, as
                  // invalid data.
                  d.extendedHeader.arraySize = 2;
              }),
         InvalidDataResult},
        {"dimension 0",
         With(Extended2D(4, 4, 1), [](DdsFileDescription& d) { d.extendedHeader.resourceDimension = 0; }),
         NotSupportedResult},
        {"dimension buffer",
         With(Extended2D(4, 4, 1), [](DdsFileDescription& d) { d.extendedHeader.resourceDimension = 1; }),
         NotSupportedResult},
        {"dimension 5",
         With(Extended2D(4, 4, 1), [](DdsFileDescription& d) { d.extendedHeader.resourceDimension = 5; }),
         NotSupportedResult},
        {"legacy format without DXGI format",
         With(LegacyDescription(4, 4, 1), [](DdsFileDescription& d) { d.pixelFormat.dwRGBBitCount = 24; }),
         NotSupportedResult},
        {"legacy cube with five faces", LegacyCube(4, fiveFaces), NotSupportedResult},
        {"legacy cube with faces only", LegacyCube(4, DDSCAPS2_CUBEMAP_ALLFACES & ~DDSCAPS2_CUBEMAP), S_OK},
        {"16 levels", LegacyDescription(4, 4, 16), NotSupportedResult},
        {"4294967295 levels", LegacyDescription(4, 4, 0xFFFFFFFFu), NotSupportedResult},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        DdsTextureLayout layout = {};
        EXPECT_EQ(c.expected, Resolve(c.description, layout));
    }
}

DdsFileDescription WithLevels(DdsFileDescription d, uint32_t mipCount)
{
    // Sets the flag together with the count, so that the header states its levels in both places.
    d.mipCount = mipCount;
    d.flags |= DDSD_MIPMAPCOUNT;
    return d;
}

// Covers three rules: no used extent may be 0, there may be no more levels than a full chain has,
// and cube faces must be square. The last group of rows breaks one of these rules and an older one
// at once, and expects the older result, so these checks have to run after the limits and the
// format and dimension checks.
TEST(ResolveTextureLayout, HeadersThatDescribeNoTextureAreInvalidDataAfterTheOtherChecks)
{
    // For the chain rule, 5 × 3 halves as 5, 2, 1, so 3 levels pass and 4 do not. Fewer levels
    // than the full chain are fine. In the last row 342 cubes are 2052 faces, past the limit of
    // 2048, which is reported before the faces that are not square.
    const RefusedCase cases[] = {
        // Zero extents: a retry would halve them into a texture the file never held.
        {"2D width 0", LegacyDescription(0, 4, 1), InvalidDataResult},
        {"2D height 0", LegacyDescription(4, 0, 1), InvalidDataResult},
        {"2D 8193 x 0 with 2 levels", WithLevels(Extended2D(8193, 0, 1), 2), InvalidDataResult},
        {"2D 0 x 4096 with 13 levels", WithLevels(Extended2D(0, 4096, 1), 13), InvalidDataResult},
        {"1D width 0", Extended1D(0, 1), InvalidDataResult},
        {"legacy 3D depth 0", Legacy3D(4, 4, 0), InvalidDataResult},
        {"extended 3D depth 0", Extended3D(4, 4, 0), InvalidDataResult},
        {"extended 3D height 0", Extended3D(4, 0, 4), InvalidDataResult},
        {"1D ignores a stored height of 0", With(Extended1D(4, 1), [](DdsFileDescription& d) { d.height = 0; }), S_OK},
        {"2D ignores a stored depth of 0", With(Extended2D(4, 4, 1), [](DdsFileDescription& d) { d.depth = 0; }), S_OK},
        // A full chain halves the largest extent down to 1; fewer levels stay valid.
        {"1 x 1 with 2 levels", LegacyDescription(1, 1, 2), InvalidDataResult},
        {"1 x 1 with 15 levels", LegacyDescription(1, 1, 15), InvalidDataResult},
        {"5 x 3 with 2 levels", LegacyDescription(5, 3, 2), S_OK},
        {"5 x 3 with 3 levels", LegacyDescription(5, 3, 3), S_OK},
        {"5 x 3 with 4 levels", LegacyDescription(5, 3, 4), InvalidDataResult},
        {"1 x 128 with 8 levels", LegacyDescription(1, 128, 8), S_OK},
        {"1 x 128 with 9 levels", LegacyDescription(1, 128, 9), InvalidDataResult},
        {"4 x 4 x 16 with 5 levels", WithLevels(Extended3D(4, 4, 16), 5), S_OK},
        {"4 x 4 x 16 with 6 levels", WithLevels(Extended3D(4, 4, 16), 6), InvalidDataResult},
        {"1D 16 with 6 levels", WithLevels(Extended1D(16, 1), 6), InvalidDataResult},
        {"cube 8 with 5 levels", WithLevels(ExtendedCube(8, 1), 5), InvalidDataResult},
        // Cube faces must be square; six items without the cube flag need not be.
        {"legacy cube 8 x 4",
         With(LegacyCube(8, DDSCAPS2_CUBEMAP_ALLFACES), [](DdsFileDescription& d) { d.height = 4; }),
         InvalidDataResult},
        {"legacy cube 4 x 8",
         With(LegacyCube(4, DDSCAPS2_CUBEMAP_ALLFACES), [](DdsFileDescription& d) { d.height = 8; }),
         InvalidDataResult},
        {"extended cube array 8 x 4", With(ExtendedCube(8, 2), [](DdsFileDescription& d) { d.height = 4; }),
         InvalidDataResult},
        {"legacy face bits without DDSCAPS2_CUBEMAP, 8 x 4",
         With(LegacyCube(8, DDSCAPS2_CUBEMAP_ALLFACES & ~DDSCAPS2_CUBEMAP),
              [](DdsFileDescription& d) { d.height = 4; }),
         S_OK},
        {"extended 2D array of 6, 8 x 4", Extended2D(8, 4, 6), S_OK},
        // The checks that were there before keep their results.
        {"width 0 with 16 levels", LegacyDescription(0, 4, 16), NotSupportedResult},
        {"1 x 1 with 16 levels", LegacyDescription(1, 1, 16), NotSupportedResult},
        {"height 0 with width 16385", LegacyDescription(16385, 0, 1), NotSupportedResult},
        {"3D depth 0 with width 2049", Legacy3D(2049, 4, 0), NotSupportedResult},
        {"extended 3D depth 0 with two items",
         With(Extended3D(4, 4, 0), [](DdsFileDescription& d) { d.extendedHeader.arraySize = 2; }), NotSupportedResult},
        {"width 0 with format 0",
         With(Extended2D(0, 4, 1), [](DdsFileDescription& d) { d.extendedHeader.dxgiFormat = 0; }), NotSupportedResult},
        {"width 0 with an unknown dimension",
         With(Extended2D(0, 4, 1), [](DdsFileDescription& d) { d.extendedHeader.resourceDimension = 5; }),
         NotSupportedResult},
        {"8 x 4 cube with five faces",
         With(LegacyCube(8, DDSCAPS2_CUBEMAP_ALLFACES & ~DDSCAPS2_CUBEMAP_NEGATIVEZ),
              [](DdsFileDescription& d) { d.height = 4; }),
         NotSupportedResult},
        {"8 x 4 cube array past 2048 faces", With(ExtendedCube(8, 342), [](DdsFileDescription& d) { d.height = 4; }),
         NotSupportedResult},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new layout for each row keeps values from an earlier header out of this one.
        DdsTextureLayout layout = {};
        EXPECT_EQ(c.expected, Resolve(c.description, layout));
    }
}

struct ChainCase {
    uint32_t width, height, depth;
    // The number of halvings until the largest extent reaches 1, plus one for the level at full
    // size.
    uint32_t levels;
};

TEST(FullMipChainLevels, CountsHalvingsOfTheLargestExtentPlusOne)
{
    // 16383 needs 13 halvings and gives 14 levels, one less than 16384. Extents of 0 still count
    // as one level, and UINT32_MAX gives 32, the most a 32-bit extent can give.
    const ChainCase cases[] = {
        {1, 1, 1, 1},          {2, 1, 1, 2},      {5, 3, 1, 3},     {1, 128, 1, 8}, {4, 4, 16, 5},
        {16384, 16384, 1, 15}, {16383, 1, 1, 14}, {1, 1, 2048, 12}, {0, 0, 0, 1},   {UINT32_MAX, 1, 1, 32},
    };
    for (const ChainCase& c : cases) {
        EXPECT_EQ(c.levels, FullMipChainLevels(c.width, c.height, c.depth))
            << c.width << " x " << c.height << " x " << c.depth;
    }
}

struct LimitCase {
    // The two headers differ in one value, so a refusal of the second can be put down to that
    // value.
    const char* name;
    DdsFileDescription atLimit;
    DdsFileDescription pastLimit;
};

TEST(ResolveTextureLayout, LimitsAcceptTheBoundAndRefuseOnePast)
{
    // Cubes are limited by faces: 341 cubes are 2046 faces and 342 are 2052, with a limit of 2048.
    // In the wrapping row 0x80000000 * 6 is 3 * 2^32, which is 0 in 32 bits and would slip under
    // the limit unless the product is formed in 64 bits or the count is checked first.
    const LimitCase cases[] = {
        {"1D width", Extended1D(16384, 1), Extended1D(16385, 1)},
        {"1D items", Extended1D(4, 2048), Extended1D(4, 2049)},
        {"2D width", Extended2D(16384, 4, 1), Extended2D(16385, 4, 1)},
        {"2D height", Extended2D(4, 16384, 1), Extended2D(4, 16385, 1)},
        {"2D items", Extended2D(4, 4, 2048), Extended2D(4, 4, 2049)},
        {"legacy 2D width", LegacyDescription(16384, 1, 1), LegacyDescription(16385, 1, 1)},
        {"cube faces", ExtendedCube(4, 341), ExtendedCube(4, 342)},
        {"cube faces with a wrapping count", ExtendedCube(4, 1), ExtendedCube(4, 0x80000000u)},
        {"3D width", Extended3D(2048, 4, 4), Extended3D(2049, 4, 4)},
        {"3D height", Extended3D(4, 2048, 4), Extended3D(4, 2049, 4)},
        {"3D depth", Extended3D(4, 4, 2048), Extended3D(4, 4, 2049)},
        {"legacy 3D depth", Legacy3D(4, 4, 2048), Legacy3D(4, 4, 2049)},
        {"legacy 3D width", Legacy3D(2048, 4, 4), Legacy3D(2049, 4, 4)},
        {"levels", LegacyDescription(16384, 16384, 15), LegacyDescription(16384, 16384, 16)},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        DdsTextureLayout layout = {};
        EXPECT_EQ(S_OK, Resolve(c.atLimit, layout));
        // Going past a limit is unsupported, not invalid data: the header makes sense, but
        // Direct3D 11 cannot hold such a texture.
        EXPECT_EQ(NotSupportedResult, Resolve(c.pastLimit, layout));
    }
}

struct ResolvedCase {
    const char* name;
    DdsFileDescription description;
    // Compared as a whole with the operator above, so a row must give all fields, also those the
    // header leaves unused.
    DdsTextureLayout expected;
};

TEST(ResolveTextureLayout, GivesDimensionItemsAndSizes)
{
    const D3D11_RESOURCE_DIMENSION tex1D = D3D11_RESOURCE_DIMENSION_TEXTURE1D;
    const D3D11_RESOURCE_DIMENSION tex2D = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    const D3D11_RESOURCE_DIMENSION tex3D = D3D11_RESOURCE_DIMENSION_TEXTURE3D;
    const DXGI_FORMAT rgba = DXGI_FORMAT_R8G8B8A8_UNORM;
    // The expected values read as dimension, width, height, depth, levels, items, format and cube.
    // Unused extents must come out as 1 whatever the header stores: the stray depth of 9 and the
    // 1D height of 7 both disappear. A level count of 0 becomes 1, and cube items are faces, so
    // two cubes give 12.
    const ResolvedCase cases[] = {
        {"legacy 2D, 0 levels read as 1, stray depth ignored",
         With(LegacyDescription(8, 4, 0), [](DdsFileDescription& d) { d.depth = 9; }),
         {tex2D, 8, 4, 1, 1, 1, rgba, false}},
        {"legacy 2D with 4 levels", LegacyDescription(8, 4, 4), {tex2D, 8, 4, 1, 4, 1, rgba, false}},
        {"legacy DXT1",
         With(LegacyDescription(8, 8, 1),
              [](DdsFileDescription& d) { d.pixelFormat = FourCCPixelFormat(MakeFourCC('D', 'X', 'T', '1')); }),
         {tex2D, 8, 8, 1, 1, 1, DXGI_FORMAT_BC1_UNORM, false}},
        {"legacy cube", LegacyCube(16, DDSCAPS2_CUBEMAP_ALLFACES), {tex2D, 16, 16, 1, 1, 6, rgba, true}},
        {"legacy depth without DDSCAPS2_VOLUME", Legacy3D(8, 4, 2), {tex3D, 8, 4, 2, 1, 1, rgba, false}},
        {"legacy depth with DDSCAPS2_VOLUME",
         With(Legacy3D(8, 4, 2), [](DdsFileDescription& d) { d.caps2 = DDSCAPS2_VOLUME; }),
         {tex3D, 8, 4, 2, 1, 1, rgba, false}},
        {"legacy depth wins over cube bits",
         With(Legacy3D(8, 8, 2), [](DdsFileDescription& d) { d.caps2 = DDSCAPS2_CUBEMAP_ALLFACES; }),
         {tex3D, 8, 8, 2, 1, 1, rgba, false}},
        {"legacy DDSCAPS2_VOLUME without DDSD_DEPTH",
         With(LegacyDescription(8, 4, 1),
              [](DdsFileDescription& d) {
                  // The volume bit and a depth of 3 are not enough without DDSD_DEPTH, so the
                  // result is 2D with depth 1.
                  d.caps2 = DDSCAPS2_VOLUME;
                  d.depth = 3;
              }),
         {tex2D, 8, 4, 1, 1, 1, rgba, false}},
        {"extended 1D without DDSD_HEIGHT, height 7",
         With(Extended1D(32, 1), [](DdsFileDescription& d) { d.height = 7; }),
         {tex1D, 32, 1, 1, 1, 1, rgba, false}},
        {"extended 1D with DDSD_HEIGHT and height 1",
         With(Extended1D(32, 1), [](DdsFileDescription& d) { d.flags |= DDSD_HEIGHT; }),
         {tex1D, 32, 1, 1, 1, 1, rgba, false}},
        {"extended 1D array", Extended1D(32, 3), {tex1D, 32, 1, 1, 1, 3, rgba, false}},
        {"extended 1D ignores the cube flag",
         With(Extended1D(32, 1),
              [](DdsFileDescription& d) { d.extendedHeader.miscFlag = DDS_RESOURCE_MISC_TEXTURECUBE; }),
         {tex1D, 32, 1, 1, 1, 1, rgba, false}},
        {"extended 2D array", Extended2D(8, 4, 2), {tex2D, 8, 4, 1, 1, 2, rgba, false}},
        {"extended cube", ExtendedCube(8, 1), {tex2D, 8, 8, 1, 1, 6, rgba, true}},
        {"extended cube array", ExtendedCube(8, 2), {tex2D, 8, 8, 1, 1, 12, rgba, true}},
        {"extended 3D", Extended3D(8, 4, 2), {tex3D, 8, 4, 2, 1, 1, rgba, false}},
        {"extended BC7 with 15 levels",
         ExtendedDescription(DXGI_FORMAT_BC7_UNORM_SRGB, tex2D, 16384, 16384, 1, 1, 15),
         {tex2D, 16384, 16384, 1, 15, 1, DXGI_FORMAT_BC7_UNORM_SRGB, false}},
    };
    for (const ResolvedCase& row : cases) {
        SCOPED_TRACE(row.name);
        DdsTextureLayout got = {};
        // A failed ASSERT ends the whole test here, so the rows after it are not run.
        ASSERT_EQ(S_OK, Resolve(row.description, got));
        EXPECT_EQ(row.expected, got);
    }
}

TEST(ResolveTextureLayout, MissingHeaderIsAPointerError)
{
    DdsTextureLayout layout = {};
    // The null check has its own code, which keeps a caller's mistake apart from a bad file.
    EXPECT_EQ(PointerResult, ResolveTextureLayout(nullptr, layout));
}

// A table with room for every entry, checked against hand-counted offsets.
struct BuiltTable {
    HRESULT result;
    // The entries point into the caller's pixel vector and copy nothing, so that vector must
    // outlive the table.
    std::vector<D3D11_SUBRESOURCE_DATA> entries;
    // The size of the first level kept, which is smaller than the size passed in when a limit
    // drops levels.
    uint32_t topWidth;
    uint32_t topHeight;
    uint32_t topDepth;
    uint64_t skippedLevels;
};

BuiltTable Build(uint32_t width, uint32_t height, uint32_t depth, uint64_t mipCount, uint64_t arraySize,
                 DXGI_FORMAT format, size_t maxSize, const std::vector<uint8_t>& pixels)
{
    // Starting the outputs at 99 makes it show when the builder does not write them. The vector
    // has room for all levels, so when some are dropped the entries at its end stay zeroed.
    BuiltTable out{S_OK, std::vector<D3D11_SUBRESOURCE_DATA>(mipCount * arraySize), 99, 99, 99, 99};
    out.result =
        BuildSubresourceTable(width, height, depth, mipCount, arraySize, format, maxSize, pixels.data(), pixels.size(),
                              out.entries.data(), out.topWidth, out.topHeight, out.topDepth, out.skippedLevels);
    return out;
}

// The largest level the table kept, and how many it left out above it.
struct TopLevel {
    // Groups four outputs so that one comparison checks them and one message prints them.
    uint32_t width, height, depth;
    uint64_t skippedLevels;
};

bool operator==(const TopLevel& a, const TopLevel& b)
{
    return a.width == b.width && a.height == b.height && a.depth == b.depth && a.skippedLevels == b.skippedLevels;
}

void PrintTo(const TopLevel& top, std::ostream* out)
{
    *out << top.width << " x " << top.height << " x " << top.depth << " after " << top.skippedLevels << " skipped";
}

TopLevel TopOf(const BuiltTable& table)
{
    return {table.topWidth, table.topHeight, table.topDepth, table.skippedLevels};
}

// A table entry with its data pointer as an offset into the pixels.
struct Entry {
    // Offsets can be counted by hand and printed usefully, while the address of the pixels changes
    // from run to run.
    uint64_t offset;
    UINT pitch;
    UINT slicePitch;
};

bool operator==(const Entry& a, const Entry& b)
{
    return a.offset == b.offset && a.pitch == b.pitch && a.slicePitch == b.slicePitch;
}

void PrintTo(const Entry& entry, std::ostream* out)
{
    *out << "{offset " << entry.offset << ", pitch " << entry.pitch << ", slice pitch " << entry.slicePitch << "}";
}

// As many entries as expected; a shorter table fails the comparison by its length.
void ExpectEntries(const BuiltTable& table, const std::vector<uint8_t>& pixels, const std::vector<Entry>& expected)
{
    std::vector<Entry> got;
    // Compares only as many entries as the test lists. Several tests list just the first one, and
    // then the remaining entries are not looked at here.
    for (size_t i = 0; i < expected.size() && i < table.entries.size(); ++i) {
        // The subtraction below has a meaning only if the entry points into this same pixel
        // vector.
        const uint8_t* at = static_cast<const uint8_t*>(table.entries[i].pSysMem);
        got.push_back({static_cast<uint64_t>(at - pixels.data()), table.entries[i].SysMemPitch,
                       table.entries[i].SysMemSlicePitch});
    }
    EXPECT_EQ(expected, got);
}

TEST(BuildSubresourceTable, WalksItemAfterItemAndLevelAfterLevel)
{
    // Two items of 4 × 2 RGBA8 with three levels: 32 + 8 + 4 bytes each.
    const std::vector<uint8_t> pixels(88);
    const BuiltTable table = Build(4, 2, 1, 3, 2, DXGI_FORMAT_R8G8B8A8_UNORM, 0, pixels);
    ASSERT_EQ(S_OK, table.result);
    EXPECT_EQ((TopLevel{4, 2, 1, 0}), TopOf(table));
    // The second item starts at 32 + 8 + 4 = 44 and repeats the pitches of the first. The height
    // reaches 1 at the second level, so from there the slice pitch equals the row pitch.
    ExpectEntries(table, pixels, {{0, 16, 32}, {32, 8, 8}, {40, 4, 4}, {44, 16, 32}, {76, 8, 8}, {84, 4, 4}});
}

TEST(BuildSubresourceTable, VolumeLevelsHoldEveryDepthSlice)
{
    // 4 × 4 × 4, then 2 × 2 × 2, then 1 × 1 × 1, RGBA8.
    const std::vector<uint8_t> pixels(292);
    const BuiltTable table = Build(4, 4, 4, 3, 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0, pixels);
    ASSERT_EQ(S_OK, table.result);
    EXPECT_EQ(4u, table.topDepth);
    // The slice pitch covers one depth slice, not the level. Level 0 has 4 slices of 64 bytes, so
    // level 1 starts at 256; it has 2 slices of 16 bytes, so level 2 starts at 288.
    ExpectEntries(table, pixels, {{0, 16, 64}, {256, 8, 16}, {288, 4, 4}});
}

TEST(BuildSubresourceTable, BlockCompressedLevelsKeepWholeBlocks)
{
    // BC1 8 × 8, 4 × 4, 2 × 2, 1 × 1: 32, 8, 8, 8 bytes.
    const std::vector<uint8_t> pixels(56);
    const BuiltTable table = Build(8, 8, 1, 4, 1, DXGI_FORMAT_BC1_UNORM, 0, pixels);
    ASSERT_EQ(S_OK, table.result);
    // The pitch is a row of blocks: 8 texels are 2 blocks of 8 bytes, and two such rows make 32.
    // The 2 × 2 and 1 × 1 levels still take a full block each.
    ExpectEntries(table, pixels, {{0, 16, 32}, {32, 8, 8}, {40, 8, 8}, {48, 8, 8}});
}

struct EofCase {
    const char* name;
    uint32_t width, height, depth;
    uint64_t mipCount, arraySize;
    DXGI_FORMAT format;
    // The exact byte count, worked out by hand and not by the code under test.
    uint64_t needed;
};

TEST(BuildSubresourceTable, PixelDataMustCoverTheLastLevelOfTheLastItem)
{
    // One item of the 1D array has 16 + 8 + 4 + 2 + 1 = 31 one-byte texels. For R1, 9 texels of
    // one bit round up to 2 bytes.
    const EofCase cases[] = {
        {"2D array", 4, 2, 1, 3, 2, DXGI_FORMAT_R8G8B8A8_UNORM, 88},
        {"cube", 4, 4, 1, 3, 6, DXGI_FORMAT_R8G8B8A8_UNORM, 6 * (64 + 16 + 4)},
        {"3D", 4, 4, 4, 3, 1, DXGI_FORMAT_R8G8B8A8_UNORM, 292},
        {"BC1", 8, 8, 1, 4, 1, DXGI_FORMAT_BC1_UNORM, 56},
        {"1D array", 16, 1, 1, 5, 3, DXGI_FORMAT_R8_UNORM, 3 * 31},
        {"R1", 9, 1, 1, 1, 1, DXGI_FORMAT_R1_UNORM, 2},
    };
    for (const EofCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> exact(c.needed);
        // Each case needs at least 2 bytes, so this vector is not empty. An empty one may have a
        // null data pointer, which would test the pointer check instead.
        const std::vector<uint8_t> oneShort(c.needed - 1);
        const std::vector<uint8_t> oneMore(c.needed + 1);
        EXPECT_EQ(S_OK, Build(c.width, c.height, c.depth, c.mipCount, c.arraySize, c.format, 0, exact).result);
        EXPECT_EQ(HandleEofResult,
                  Build(c.width, c.height, c.depth, c.mipCount, c.arraySize, c.format, 0, oneShort).result);
        // Bytes after the last level are accepted; the data has to be long enough, not an exact
        // fit.
        EXPECT_EQ(S_OK, Build(c.width, c.height, c.depth, c.mipCount, c.arraySize, c.format, 0, oneMore).result);
    }
}

TEST(BuildSubresourceTable, LevelsAboveTheSizeLimitAreDroppedButStillSkippedOver)
{
    const DXGI_FORMAT rgba = DXGI_FORMAT_R8G8B8A8_UNORM;
    // 1024 halves ten times down to 1, which makes 11 levels.
    const uint64_t bytes2D = PixelBytesNeeded(1024, 512, 1, 11, 1, 4);
    const std::vector<uint8_t> pixels2D(bytes2D);
    const BuiltTable plain = Build(1024, 512, 1, 11, 1, rgba, 256, pixels2D);
    ASSERT_EQ(S_OK, plain.result);
    // Two halvings bring the larger extent from 1024 to the limit of 256. A level equal to the
    // limit is kept.
    EXPECT_EQ((TopLevel{256, 128, 1, 2}), TopOf(plain));
    // Levels 0 and 1 (1024 × 512 and 512 × 256) are passed over in the data.
    ExpectEntries(plain, pixels2D, {{(1024 * 512 + 512 * 256) * 4, 256 * 4, 256 * 128 * 4}});
    // 9 of the 11 levels are kept, so entry 8 is the 1 × 1 level, the last 4 bytes of the data.
    const uint8_t* last = static_cast<const uint8_t*>(plain.entries[8].pSysMem);
    EXPECT_EQ(bytes2D - 4, static_cast<uint64_t>(last - pixels2D.data()));

    const uint64_t perFace = PixelBytesNeeded(1024, 1024, 1, 11, 1, 4);
    const std::vector<uint8_t> pixelsCube(perFace * 6);
    const BuiltTable cube = Build(1024, 1024, 1, 11, 6, rgba, 256, pixelsCube);
    ASSERT_EQ(S_OK, cube.result);
    EXPECT_EQ((TopLevel{256, 256, 1, 2}), TopOf(cube));
    // The bytes passed over at the start of each face, not just the first one.
    const uint64_t droppedPerFace = (1024 * 1024 + 512 * 512) * 4;
    // Entry 9 is face 1's 256 × 256 level: 54 entries are 6 faces of 9 levels.
    ExpectEntries(cube, pixelsCube, {{droppedPerFace, 1024, 256 * 256 * 4}});
    // Face 1 begins after all bytes of face 0, including its dropped levels, and then skips its
    // own two large levels. Skipping only once for the whole file would put this entry too early.
    EXPECT_EQ(perFace + droppedPerFace,
              static_cast<uint64_t>(static_cast<const uint8_t*>(cube.entries[9].pSysMem) - pixelsCube.data()));
    // Entry 46 is the second kept level of face 5, since the five faces before it fill entries 0
    // to 44. It lies behind that face's dropped levels and its 256 × 256 level.
    EXPECT_EQ(perFace * 5 + droppedPerFace + 256 * 256 * 4,
              static_cast<uint64_t>(static_cast<const uint8_t*>(cube.entries[54 - 8].pSysMem) - pixelsCube.data()));

    // A volume is limited by its depth as well.
    const std::vector<uint8_t> pixels3D(PixelBytesNeeded(64, 64, 512, 2, 1, 1));
    // Width and height are within the limit of 256 from the start, but the depth of 512 is not, so
    // level 0 goes and 32 × 32 × 256 is the first level kept.
    const BuiltTable volume = Build(64, 64, 512, 2, 1, DXGI_FORMAT_R8_UNORM, 256, pixels3D);
    ASSERT_EQ(S_OK, volume.result);
    EXPECT_EQ((TopLevel{32, 32, 256, 1}), TopOf(volume));
}

TEST(BuildSubresourceTable, ASingleLevelIsKeptWhateverItsSize)
{
    const std::vector<uint8_t> pixels(1024 * 1024 * 4);
    // The limit of 256 would exclude this level, but with a single level there is no smaller one
    // to use in its place, so the limit does not apply.
    const BuiltTable table = Build(1024, 1024, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, 256, pixels);
    ASSERT_EQ(S_OK, table.result);
    EXPECT_EQ(0u, table.skippedLevels);
    EXPECT_EQ(1024u, table.topWidth);
}

TEST(BuildSubresourceTable, DroppingEveryLevelFails)
{
    // 8192 × 8192 and 4096 × 4096 at one bit per texel, to keep the buffer small.
    const std::vector<uint8_t> pixels(8192 * 8192 / 8 + 4096 * 4096 / 8);
    const BuiltTable table = Build(8192, 8192, 1, 2, 1, DXGI_FORMAT_R1_UNORM, 2048, pixels);
    // Both levels are larger than 2048, so no entry is left to make a texture from. The skipped
    // count is still reported along with the failure.
    EXPECT_EQ(FailResult, table.result);
    EXPECT_EQ(2u, table.skippedLevels);
}

TEST(BuildSubresourceTable, ShortDataFailsEvenForDroppedLevels)
{
    // Holds level 0 and nothing of level 1. Both would be dropped under the limit, yet the missing
    // bytes are found first and the answer is end of file, not the general failure of the test
    // above.
    const std::vector<uint8_t> pixels(8192 * 8192 / 8);
    EXPECT_EQ(HandleEofResult, Build(8192, 8192, 1, 2, 1, DXGI_FORMAT_R1_UNORM, 2048, pixels).result);
}

TEST(BuildSubresourceTable, MissingTableOrDataArePointerErrors)
{
    // 4 bytes are enough for one RGBA8 texel, so in each call the null pointer is the only thing
    // wrong.
    const std::vector<uint8_t> pixels(4);
    D3D11_SUBRESOURCE_DATA entry = {};
    uint32_t w = 0, h = 0, d = 0;
    uint64_t skipped = 0;
    EXPECT_EQ(PointerResult, BuildSubresourceTable(1, 1, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0, pixels.data(),
                                                   pixels.size(), nullptr, w, h, d, skipped));
    EXPECT_EQ(PointerResult, BuildSubresourceTable(1, 1, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0, nullptr, pixels.size(),
                                                   &entry, w, h, d, skipped));
}

TEST(BuildSubresourceTable, SurfacesBeyondThirtyTwoBitPitchesAreRefused)
{
    // A volume of depth 0 stores no bytes, so only the pitch check stands between
    // this surface and a truncated SysMemSlicePitch.
    const std::vector<uint8_t> pixels(4);
    // A row is 70000 * 16 = 1120000 bytes and fits in 32 bits, but 70000 such rows are about 78
    // billion bytes and do not fit in the slice pitch.
    EXPECT_EQ(NotSupportedResult, Build(70000, 70000, 0, 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, pixels).result);
    // Here the row pitch alone is too large: nearly 2^32 texels of 16 bytes.
    EXPECT_EQ(NotSupportedResult, Build(UINT32_MAX, 1, 0, 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, pixels).result);
}

TEST(BuildSubresourceTable, HugeDimensionsRunOutOfDataInsteadOfWrapping)
{
    const std::vector<uint8_t> pixels(64);
    // Three extents near 2^32 and 16 bytes per texel give a product of about 2^100, past 64 bits
    // as well, so plain multiplication in uint64_t would wrap.
    EXPECT_EQ(HandleEofResult,
              Build(UINT32_MAX, UINT32_MAX, UINT32_MAX, 15, 2048, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, pixels).result);
    // 0x10000 * 0x10000 * 4 is 2^34, which becomes 0 in 32 bits and would seem to fit the 64
    // bytes. The slice pitch is too large too, so this result also shows that the data length is
    // checked before the pitches.
    EXPECT_EQ(HandleEofResult, Build(0x10000, 0x10000, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0, pixels).result);
}

struct RetryLimitCase {
    D3D_FEATURE_LEVEL level;
    uint32_t cube;
    uint32_t volume;
    // Holds for both 1D and 2D textures that are not cubes.
    uint32_t flat;
};

TEST(RetrySizeLimitForFeatureLevel, FollowsTheFeatureLevelTable)
{
    // From level 10.0 on the values no longer change. The 8192 for flat textures is below the
    // 16384 that ResolveTextureLayout accepts, so a retry can drop levels from a texture that
    // passed the header checks.
    const RetryLimitCase cases[] = {
        {D3D_FEATURE_LEVEL_9_1, 512, 256, 2048},    {D3D_FEATURE_LEVEL_9_2, 512, 256, 2048},
        {D3D_FEATURE_LEVEL_9_3, 4096, 256, 4096},   {D3D_FEATURE_LEVEL_10_0, 8192, 2048, 8192},
        {D3D_FEATURE_LEVEL_10_1, 8192, 2048, 8192}, {D3D_FEATURE_LEVEL_11_0, 8192, 2048, 8192},
        {D3D_FEATURE_LEVEL_11_1, 8192, 2048, 8192},
    };
    for (const RetryLimitCase& c : cases) {
        // The last argument marks a cube, which has its own limit on the lower levels: 512 against
        // 2048 for a flat texture at 9.1.
        EXPECT_EQ(c.cube, RetrySizeLimitForFeatureLevel(c.level, D3D11_RESOURCE_DIMENSION_TEXTURE2D, true))
            << std::hex << c.level;
        EXPECT_EQ(c.volume, RetrySizeLimitForFeatureLevel(c.level, D3D11_RESOURCE_DIMENSION_TEXTURE3D, false))
            << std::hex << c.level;
        EXPECT_EQ(c.flat, RetrySizeLimitForFeatureLevel(c.level, D3D11_RESOURCE_DIMENSION_TEXTURE2D, false))
            << std::hex << c.level;
        EXPECT_EQ(c.flat, RetrySizeLimitForFeatureLevel(c.level, D3D11_RESOURCE_DIMENSION_TEXTURE1D, false))
            << std::hex << c.level;
    }
}

TEST(CombineSizeLimits, TheTighterLimitWins)
{
    // 0 stands for no limit, so it must not win as the smaller number.
    EXPECT_EQ(2048u, CombineSizeLimits(0, 2048));
    EXPECT_EQ(256u, CombineSizeLimits(256, 2048));
    // A caller's limit above the retry limit gives way, since the retry has to get below what the
    // device can take.
    EXPECT_EQ(2048u, CombineSizeLimits(4096, 2048));
}

TEST(WholePath, EverySeedFileReadsResolvesAndBuilds)
{
    for (const NamedDdsFile& seed : SeedDdsFiles()) {
        SCOPED_TRACE(seed.name);
        // A block of exactly the file's size, so a read beyond the file's end leaves the
        // allocation. It has to stay alive to the end of the loop body, because the header, the
        // pixel data and the table entries all point into it.
        std::unique_ptr<uint8_t[]> block = std::make_unique<uint8_t[]>(seed.bytes.size());
        std::memcpy(block.get(), seed.bytes.data(), seed.bytes.size());
        const DDS_HEADER* header = nullptr;
        const uint8_t* pixelData = nullptr;
        uint64_t pixelDataSize = 0;
        // The later steps use the pointers set here, so a failure must stop the test.
        ASSERT_EQ(S_OK, LocateDdsPixelData(block.get(), seed.bytes.size(), &header, &pixelData, &pixelDataSize));
        DdsTextureLayout layout = {};
        ASSERT_EQ(S_OK, ResolveTextureLayout(header, layout));
        // The builder writes one entry for each level of each item and is given no table size, so
        // the caller has to make enough room from the resolved layout.
        std::vector<D3D11_SUBRESOURCE_DATA> table(layout.mipCount * layout.arraySize);
        uint32_t w = 0, h = 0, d = 0;
        uint64_t skipped = 0;
        // With a limit of 0 no level is dropped and the whole table is filled.
        EXPECT_EQ(S_OK,
                  BuildSubresourceTable(layout.width, layout.height, layout.depth, layout.mipCount, layout.arraySize,
                                        layout.format, 0, pixelData, pixelDataSize, table.data(), w, h, d, skipped));
        EXPECT_EQ(seed.expectedDimension, layout.dimension);
        // The resolved item count is in faces for cubes, so a seed has to state 6 for each cube.
        EXPECT_EQ(seed.expectedItems, layout.arraySize);
    }
}

}  // namespace
