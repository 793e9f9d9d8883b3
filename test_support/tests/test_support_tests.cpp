// The helpers the other tests trust: read-back, the forwarding device, the temp folder.
#include "forwarding_device.h"
#include "table_rows.h"
#include "test_support.h"

#include <gtest/gtest-spi.h>

#include <dxgi.h>
#include <wrl/client.h>

#include <array>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// One texture to read back: every subresource holds bytes that name it, so a read
// of the wrong subresource, row or slice shows.
struct ShapeCase : NamedRow<ShapeCase> {
    D3D11_RESOURCE_DIMENSION dimension;
    DXGI_FORMAT format;
    // The size of level 0; a dimension the texture type lacks is 1.
    UINT width, height, depth, mipLevels, arraySize;
    UINT elementBytes;  // bytes per texel, or per 4 x 4 block
    UINT blockSize;     // 1, or 4 for block-compressed formats
};

// A mip level's size: halved and rounded down per level, but at least 1. A size of 5 gives 2 at
// level 1 and 1 at level 3, where the shift alone gives 0.
UINT Reduced(UINT size, UINT level)
{
    return (size >> level) > 0 ? size >> level : 1;
}

// Works out the packed size of one level, rounding up to whole blocks. Level 2 of the 16 x 8 Bc1
// case is 4 x 2 texels: (4 + 3) / 4 = 1 column and (2 + 3) / 4 = 1 row, so one block of 8 bytes.
SubresourceLayout PackedLayout(const ShapeCase& c, UINT level)
{
    const UINT columns = (Reduced(c.width, level) + c.blockSize - 1) / c.blockSize;
    const UINT rows = (Reduced(c.height, level) + c.blockSize - 1) / c.blockSize;
    // Depth shrinks with the level in a volume, whereas array items are subresources of their own
    // and have one slice.
    const UINT slices = c.dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D ? Reduced(c.depth, level) : 1;
    return {uint64_t(columns) * c.elementBytes, rows, slices};
}

std::vector<uint8_t> Pattern(UINT subresource, const SubresourceLayout& layout)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(layout.rowBytes * layout.rowCount * layout.depth));
    // The sum is cut to 8 bits. Subresource 0 starts 1, 12, 23 and subresource 1 starts 38, 49,
    // 60.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(subresource * 37 + i * 11 + 1);
    return bytes;
}

// Joins the device fixture to the table, so each row runs with a fresh device and goes through the
// leak check in TearDown.
class ReadBackTest : public DeviceTest, public ::testing::WithParamInterface<ShapeCase> {
protected:
    // Makes the texture with the pattern in every subresource; `packed` keeps the bytes.
    ComPtr<ID3D11Resource> MakeTexture(const ShapeCase& c, std::vector<std::vector<uint8_t>>* packed)
    {
        // A volume has no array items, so its subresources are just its levels.
        const UINT items = c.dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D ? 1 : c.arraySize;
        std::vector<D3D11_SUBRESOURCE_DATA> data;
        for (UINT item = 0; item < items; ++item) {
            for (UINT level = 0; level < c.mipLevels; ++level) {
                const SubresourceLayout layout = PackedLayout(c, level);
                // Items outside and levels inside is the order Direct3D numbers subresources in
                // and expects their data in. An index into `packed` is thus also a subresource
                // number: level 1 of item 2 with 3 levels is 1 + 2 * 3 = 7.
                packed->push_back(Pattern(D3D11CalcSubresource(level, item, c.mipLevels), layout));
                // Points into the inner vector's own storage, which stays put when `packed` grows
                // and moves its elements. The row pitch covers a row of blocks for a compressed
                // format, and the slice pitch matters to volumes alone.
                data.push_back({packed->back().data(), static_cast<UINT>(layout.rowBytes),
                                static_cast<UINT>(layout.rowBytes * layout.rowCount)});
            }
        }
        ComPtr<ID3D11Resource> texture;
        HRESULT created = E_FAIL;
        if (c.dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D) {
            const D3D11_TEXTURE1D_DESC desc = {
                c.width, c.mipLevels, c.arraySize, c.format, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
            ComPtr<ID3D11Texture1D> made;
            created = device->CreateTexture1D(&desc, data.data(), &made);
            texture = made;
        } else if (c.dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
            const D3D11_TEXTURE2D_DESC desc =
                Texture2DDesc(c.width, c.height, c.format, D3D11_BIND_SHADER_RESOURCE, c.mipLevels, c.arraySize);
            ComPtr<ID3D11Texture2D> made;
            created = device->CreateTexture2D(&desc, data.data(), &made);
            texture = made;
        } else {
            const D3D11_TEXTURE3D_DESC desc = {
                c.width, c.height, c.depth, c.mipLevels, c.format, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE,
                0,       0};
            ComPtr<ID3D11Texture3D> made;
            created = device->CreateTexture3D(&desc, data.data(), &made);
            texture = made;
        }
        // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
        // value; the null result tells the caller to stop.
        EXPECT_EQ(S_OK, created);
        return SUCCEEDED(created) ? texture : nullptr;
    }
};

TEST_P(ReadBackTest, EverySubresourceComesBackWithItsShapeAndBytes)
{
    const ShapeCase& c = GetParam();
    std::vector<std::vector<uint8_t>> packed;
    const ComPtr<ID3D11Resource> texture = MakeTexture(c, &packed);
    // Ends the test when creation failed, before ReadBack is given a null resource.
    ASSERT_NE(nullptr, texture.Get());
    for (UINT subresource = 0; subresource < packed.size(); ++subresource) {
        // Undoes the numbering used in MakeTexture: with 3 levels, subresource 4 is level 1 of
        // item 1.
        const UINT level = subresource % c.mipLevels;
        const SubresourceLayout layout = PackedLayout(c, level);
        const TexelImage image = ReadBack(device.Get(), context.Get(), texture.Get(), subresource);
        EXPECT_EQ(c.format, image.format) << "subresource " << subresource;
        EXPECT_EQ(subresource, image.subresource);
        EXPECT_EQ(Reduced(c.width, level), image.width) << "subresource " << subresource;
        EXPECT_EQ(Reduced(c.height, level), image.height) << "subresource " << subresource;
        EXPECT_EQ(layout.depth, image.depth) << "subresource " << subresource;
        // Rows are counted in blocks for Bc1 while the height above stays in texels: its level 0
        // is 8 texels high but has 2 rows.
        EXPECT_EQ(layout.rowCount, image.rowCount) << "subresource " << subresource;
        EXPECT_SUBRESOURCE_BYTES(image, layout, packed[subresource].data());
    }
    // One past the last subresource has to be refused. The macro passes only if the call raises
    // exactly one non-fatal failure whose message contains this text.
    EXPECT_NONFATAL_FAILURE(ReadBack(device.Get(), context.Get(), texture.Get(), UINT(packed.size())),
                            "cannot be copied");
}

// After the format come width, height, depth, levels, array items, bytes per element and block
// size. Bc1 goes down to a level of 2 x 1 texels, smaller than a block, and R8Volume has odd sizes
// that round down, 5 x 3 x 6 becoming 2 x 1 x 3.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ReadBackTest,
    ::testing::Values(
        ShapeCase{"Array1D", D3D11_RESOURCE_DIMENSION_TEXTURE1D, DXGI_FORMAT_R8G8B8A8_UNORM, 16, 1, 1, 3, 2, 4, 1},
        ShapeCase{"Array2D", D3D11_RESOURCE_DIMENSION_TEXTURE2D, DXGI_FORMAT_R8G8B8A8_UNORM, 12, 6, 1, 3, 3, 4, 1},
        ShapeCase{"Bc1", D3D11_RESOURCE_DIMENSION_TEXTURE2D, DXGI_FORMAT_BC1_UNORM, 16, 8, 1, 4, 1, 8, 4},
        ShapeCase{"Volume", D3D11_RESOURCE_DIMENSION_TEXTURE3D, DXGI_FORMAT_R32G32B32A32_FLOAT, 4, 4, 4, 3, 1, 16, 1},
        ShapeCase{"R8Volume", D3D11_RESOURCE_DIMENSION_TEXTURE3D, DXGI_FORMAT_R8_UNORM, 5, 3, 6, 2, 1, 1, 1}),
    RowName());

using ReadBackChecks = DeviceTest;

TEST_F(ReadBackChecks, AMismatchNamesTheByteRowSliceSubresourceAndBothValues)
{
    const ShapeCase c = {"Volume", D3D11_RESOURCE_DIMENSION_TEXTURE3D, DXGI_FORMAT_R8_UNORM, 8, 4, 4, 2, 1, 1, 1};
    // Level 1 of 8 x 4 x 4 is 4 x 2 x 2, so this holds 16 bytes.
    std::vector<uint8_t> expected = Pattern(1, PackedLayout(c, 1));
    const D3D11_TEXTURE3D_DESC desc = {
        8, 4, 4, 2, DXGI_FORMAT_R8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    const std::vector<uint8_t> top(8 * 4 * 4, 0);
    // Level 0 has rows of 8 bytes and slices of 32, level 1 rows of 4 and slices of 8.
    const D3D11_SUBRESOURCE_DATA data[2] = {{top.data(), 8, 32}, {expected.data(), 4, 8}};
    ComPtr<ID3D11Texture3D> texture;
    ASSERT_EQ(S_OK, device->CreateTexture3D(&desc, data, &texture));
    const TexelImage image = ReadBack(device.Get(), context.Get(), texture.Get(), 1);
    const SubresourceLayout layout = PackedLayout(c, 1);
    // The byte index and the message expected below are worked out by hand from this layout, so a
    // change to it stops the test here.
    ASSERT_EQ(4u, layout.rowBytes);
    ASSERT_EQ(2u, layout.rowCount);
    ASSERT_EQ(2u, layout.depth);
    EXPECT_TRUE(SubresourceBytesMatch("image", "layout", "expected", image, layout, expected.data()));

    // Byte 3 of row 1 in slice 1 sits at 3 + 1 * 4 + 1 * 8 in the packed bytes.
    const uint8_t got = expected[15];
    // The texture keeps the old value, so this byte alone differs. It is 1 * 37 + 15 * 11 + 1 =
    // 203 and becomes 204; a value of 255 would wrap to 0 and no longer agree with the `got + 1`
    // in the message.
    expected[15] = static_cast<uint8_t>(got + 1);
    const ::testing::AssertionResult mismatch =
        SubresourceBytesMatch("image", "layout", "expected", image, layout, expected.data());
    EXPECT_FALSE(mismatch);
    EXPECT_EQ("subresource 1, byte x = 3 of row y = 1, slice 1: got " + std::to_string(got) + ", expected " +
                  std::to_string(got + 1),
              std::string(mismatch.message()));

    // Asks for 3 rows a slice where the image has 2. That makes 24 bytes against the 16 in
    // `expected`, so the refusal has to come before the comparison runs past the end.
    const ::testing::AssertionResult tooSmall =
        SubresourceBytesMatch("image", "layout", "expected", image, {4, 3, 2}, expected.data());
    EXPECT_FALSE(tooSmall);
    EXPECT_NE(std::string::npos, std::string(tooSmall.message()).find("fewer than")) << tooSmall.message();
    // An empty image, which is what a failed ReadBack returns, must not count as a match.
    EXPECT_FALSE(SubresourceBytesMatch("image", "layout", "expected", TexelImage(), layout, expected.data()));

    // The level is 4 x 2 x 2, so x = 4 and slice 2 are the first positions outside it.
    EXPECT_NONFATAL_FAILURE(image.At(4, 0), "lies outside subresource 1");
    EXPECT_NONFATAL_FAILURE(image.TexelAs<uint8_t>(0, 0, 2), "lies outside subresource 1");
}

TEST_F(ReadBackChecks, ColoursComeBackAsFloatChannelsInEveryByteOrder)
{
    struct ColourCase {
        DXGI_FORMAT format;
        // Room for the largest texel here, four 32-bit floats; the 8-bit formats use the first 4
        // bytes.
        std::array<uint8_t, 16> texel;
        Rgba expected;
    };
    const float one[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    ColourCase floatCase = {DXGI_FORMAT_R32G32B32A32_FLOAT, {}, {0.25f, 0.5f, 0.75f, 1.0f}};
    // Copies the floats' bytes as they lie in memory, which is the layout the texture takes them
    // in.
    std::memcpy(floatCase.texel.data(), one, sizeof(one));
    // The two 8-bit cases hold the same bytes: 51, 102 and 153 over 255 are 0.2, 0.4 and 0.6. In
    // the BGRA format the first byte is blue, so red and blue change places in the expected
    // colour.
    const ColourCase cases[] = {
        {DXGI_FORMAT_R8G8B8A8_UNORM, {51, 102, 153, 255}, {0.2f, 0.4f, 0.6f, 1.0f}},
        {DXGI_FORMAT_B8G8R8A8_UNORM, {51, 102, 153, 255}, {0.6f, 0.4f, 0.2f, 1.0f}},
        floatCase,
    };
    for (const ColourCase& c : cases) {
        const D3D11_TEXTURE2D_DESC desc = Texture2DDesc(1, 1, c.format);
        // A pitch of 16 does for all the formats, since a single row never steps on to a second.
        const D3D11_SUBRESOURCE_DATA data = {c.texel.data(), 16, 16};
        ComPtr<ID3D11Texture2D> texture;
        ASSERT_EQ(S_OK, device->CreateTexture2D(&desc, &data, &texture)) << "format " << c.format;
        const TexelImage image = ReadBack(device.Get(), context.Get(), texture.Get());
        EXPECT_TEXEL_NEAR(image, 0, 0, c.expected, 1e-6f) << ", format " << c.format;
    }
}

TEST_F(ReadBackChecks, ABufferComesBackWhole)
{
    const float values[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9.5f};
    const D3D11_BUFFER_DESC desc = {sizeof(values), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    // Direct3D ignores both pitches for a buffer.
    const D3D11_SUBRESOURCE_DATA data = {values, 0, 0};
    ComPtr<ID3D11Buffer> buffer;
    ASSERT_EQ(S_OK, device->CreateBuffer(&desc, &data, &buffer));
    const TexelImage image = ReadBack(device.Get(), context.Get(), buffer.Get());
    // Exactly 40 bytes, so any padding from the mapping would show here and as extra values below.
    EXPECT_EQ(sizeof(values), image.bytes.size());
    // Exact comparison is fine because the floats are copied, never computed with.
    EXPECT_EQ(std::vector<float>(values, values + 10), image.Values<float>());
}

// Counts one call and changes nothing.
class CountingDevice final : public ForwardingDevice {
public:
    explicit CountingDevice(ID3D11Device* inner) : ForwardingDevice(inner) {}
    // A plain int is enough, as the test calls from a single thread.
    int buffers = 0;
    HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                           ID3D11Buffer** buffer) override
    {
        ++buffers;
        return Inner()->CreateBuffer(desc, data, buffer);
    }

private:
    // Private, so a CountingDevice on the stack or a plain delete from outside does not compile;
    // its life ends through its reference count.
    ~CountingDevice() override = default;
};

using ForwardingDeviceTest = DeviceTest;

TEST_F(ForwardingDeviceTest, ADoubleChangesOneCallAndThePassedOnesReachTheRealDevice)
{
    ComPtr<CountingDevice> counting;
    *counting.GetAddressOf() = new CountingDevice(device.Get());  // mingw-w64's Attach would add a reference
    ComPtr<ID3D11Device> asDevice;
    ASSERT_EQ(S_OK, counting->QueryInterface(IID_PPV_ARGS(&asDevice)));
    // Asking for the device interface must give the double itself. If the real device came back,
    // calls made through that pointer would bypass the counter.
    EXPECT_EQ(static_cast<ID3D11Device*>(counting.Get()), asDevice.Get());
    // This pointer holds a reference to the double, which would keep the last Reset in this test
    // from returning 0.
    asDevice.Reset();
    EXPECT_EQ(E_POINTER, counting->QueryInterface(__uuidof(ID3D11Device), nullptr));
    // What the forwarder is not, the real device answers.
    ComPtr<IDXGIDevice> dxgi;
    ASSERT_EQ(S_OK, counting->QueryInterface(IID_PPV_ARGS(&dxgi)));
    dxgi.Reset();

    const D3D11_BUFFER_DESC bufferDesc = {16, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    ComPtr<ID3D11Buffer> buffer;
    EXPECT_EQ(S_OK, counting->CreateBuffer(&bufferDesc, nullptr, &buffer));
    // Shows that the override ran, while the S_OK above comes from the real device.
    EXPECT_EQ(1, counting->buffers);
    const D3D11_TEXTURE2D_DESC textureDesc = Texture2DDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
    ComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(S_OK, counting->CreateTexture2D(&textureDesc, nullptr, &texture));
    ComPtr<ID3D11Device> owner;
    texture->GetDevice(&owner);
    // A texture made through the double belongs to the real device, so GetDevice leads past the
    // double.
    EXPECT_EQ(device.Get(), owner.Get());
    owner.Reset();
    ComPtr<ID3D11DeviceContext> immediate;
    counting->GetImmediateContext(&immediate);
    // The real device has one immediate context, so this is the very one the fixture holds.
    EXPECT_EQ(context.Get(), immediate.Get());
    immediate.Reset();
    EXPECT_EQ(device->GetFeatureLevel(), counting->GetFeatureLevel());

    texture.Reset();
    buffer.Reset();
    // The last reference ends the forwarder, which gives the real device's back;
    // the fixture's final Release shows it.
    EXPECT_EQ(0u, counting.Reset());
}

TEST(CreateTestDevice, GivesTheFeatureLevelAskedFor)
{
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_10_0;
    ComPtr<ID3D11Device> device;
    // With a single level in the list, the device is made at that level or not at all. The null
    // context is allowed and leaves nothing else to release.
    ASSERT_EQ(S_OK, CreateTestDevice(&device, nullptr, &level, 1));
    EXPECT_EQ(level, device->GetFeatureLevel());
    // There is no fixture here to check the last release, so the test does it.
    EXPECT_EQ(0u, device.Reset());
}

TEST(TempFolder, IsRemovedWithEveryFileInIt)
{
    // Declared outside the block so that the path is still known once the folder's destructor has
    // run.
    std::wstring path;
    {
        TempFolder folder;
        path = folder.Path();
        ASSERT_FALSE(path.empty());
        // The temporary folder exists alongside `folder` until the end of this statement, so the
        // two need different paths at the same moment.
        EXPECT_NE(path, TempFolder().Path()) << "each folder is new";
        const std::wstring written = folder.Write(L"written.bin", std::vector<uint8_t>{1, 2, 3});
        EXPECT_EQ(folder.File(L"written.bin"), written);
        WIN32_FILE_ATTRIBUTE_DATA attributes = {};
        ASSERT_TRUE(GetFileAttributesExW(written.c_str(), GetFileExInfoStandard, &attributes));
        // The size on disk shows that the three bytes were written, not just that a file was made.
        EXPECT_EQ(3u, attributes.nFileSizeLow);
        // A write of no bytes has to work too, and its file has to go with the rest.
        folder.Write(L"empty.bin", std::string());
        // A file the code under test made, not the folder.
        HANDLE other = CreateFileW(folder.File(L"other.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, other);
        // The file was opened without sharing, so it could not be deleted while this handle stayed
        // open. It has to be closed before the block ends and the folder is removed.
        CloseHandle(other);
    }
    // GetFileAttributesW gives this value when it finds nothing at the path, so the folder itself
    // is gone and not merely emptied.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path.c_str()));
}

}  // namespace

// A row declared outside any unnamed namespace, and one in a namespace of its own.
struct FileScopeRow : NamedRow<FileScopeRow> {
    int value;
};

namespace rows {
struct NamespacedRow : NamedRow<NamespacedRow> {
    int value;
};
}  // namespace rows

namespace {

// gtest prints a parameter with PrintToString in a failing test's name line.
TEST(NamedRow, PrintsAsItsNameWhereverTheRowIsDeclared)
{
    // The three rows cover an unnamed namespace, file scope and a named namespace. PrintTo is
    // found through the NamedRow base in each, so none of them needs a printer of its own.
    const ShapeCase shape = {"Bc1", D3D11_RESOURCE_DIMENSION_TEXTURE2D, DXGI_FORMAT_BC1_UNORM, 16, 8, 1, 4, 1, 8, 4};
    EXPECT_EQ(::testing::PrintToString(shape), "Bc1");
    EXPECT_EQ(::testing::PrintToString(FileScopeRow{"AtFileScope", 1}), "AtFileScope");
    EXPECT_EQ(::testing::PrintToString(rows::NamespacedRow{"InANamespace", 2}), "InANamespace");
}

}  // namespace
