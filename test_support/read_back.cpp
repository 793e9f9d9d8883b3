/*
 * Copies one subresource of a GPU resource into a CPU-side TexelImage and compares colours or
 * bytes with expected values. ReadBack has StagingCopy pick the staging type by the resource's
 * dimension, fill in the image's shape and issue the copy; it then maps the result and packs the
 * rows into the image's bytes. Row and At read those bytes alone, so an image stays usable after
 * its GPU resource is gone.
 */
#include "read_back.h"

#include <wrl/client.h>

#include <array>
#include <cmath>

using Microsoft::WRL::ComPtr;

namespace {

// Block-compressed formats form two runs of the DXGI_FORMAT enumeration. Uncompressed ones such as
// B8G8R8A8_UNORM lie between them, so a single range from BC1 to BC7 would give those the wrong
// row count.
bool IsBlockCompressed(DXGI_FORMAT format)
{
    return (format >= DXGI_FORMAT_BC1_TYPELESS && format <= DXGI_FORMAT_BC5_SNORM) ||
           (format >= DXGI_FORMAT_BC6H_TYPELESS && format <= DXGI_FORMAT_BC7_UNORM_SRGB);
}

UINT MipSize(UINT size, UINT level)
{
    // Shifting a 32-bit value by 32 or more is undefined, hence the guard. A mip level is at least
    // one texel in each direction, so zero becomes 1: a size of 5 gives 2 at level 1, and 1 at
    // levels 2 and 3.
    const UINT reduced = level < 32 ? size >> level : 0;
    return reduced > 0 ? reduced : 1;
}

// These overloads let StagingTexture create each texture kind through one call, chosen by the
// description's type.
HRESULT CreateStaging(ID3D11Device* device, const D3D11_TEXTURE1D_DESC* desc, ID3D11Texture1D** texture)
{
    return device->CreateTexture1D(desc, nullptr, texture);
}

HRESULT CreateStaging(ID3D11Device* device, const D3D11_TEXTURE2D_DESC* desc, ID3D11Texture2D** texture)
{
    return device->CreateTexture2D(desc, nullptr, texture);
}

HRESULT CreateStaging(ID3D11Device* device, const D3D11_TEXTURE3D_DESC* desc, ID3D11Texture3D** texture)
{
    return device->CreateTexture3D(desc, nullptr, texture);
}

// The description of a CPU-readable copy.
template <typename Desc>
void ForStaging(Desc* desc)
{
    desc->Usage = D3D11_USAGE_STAGING;
    // A staging resource cannot be bound to the pipeline, so creation would fail with the source's
    // bind flags. Size, format, mip count and array size stay untouched because CopyResource needs
    // them to match.
    desc->BindFlags = 0;
    desc->CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc->MiscFlags = 0;
}

// What read-back needs to know of a texture.
struct TextureShape {
    DXGI_FORMAT format;
    UINT mipLevels, subresources;
    UINT width, height, depth;
};

// Each array item has its own mip chain: 4 levels and 3 items make 12 subresources. Directions a
// texture lacks are 1, so the same size arithmetic and copy loops serve every dimension.
TextureShape ShapeOf(const D3D11_TEXTURE1D_DESC& d)
{
    return {d.Format, d.MipLevels, d.MipLevels * d.ArraySize, d.Width, 1, 1};
}

TextureShape ShapeOf(const D3D11_TEXTURE2D_DESC& d)
{
    return {d.Format, d.MipLevels, d.MipLevels * d.ArraySize, d.Width, d.Height, 1};
}

TextureShape ShapeOf(const D3D11_TEXTURE3D_DESC& d)
{
    // A 3D texture has no array, so its subresource index is its mip level.
    return {d.Format, d.MipLevels, d.MipLevels, d.Width, d.Height, d.Depth};
}

// A staging texture of the source's shape, or null.
template <typename Texture, typename Desc>
ComPtr<ID3D11Resource> StagingTexture(ID3D11Device* device, ID3D11Resource* source, TextureShape* shape)
{
    Desc desc;
    // The cast is unchecked: Texture must match the dimension the resource reports, which
    // StagingCopy tests first.
    static_cast<Texture*>(source)->GetDesc(&desc);
    *shape = ShapeOf(desc);
    ForStaging(&desc);
    ComPtr<Texture> staging;
    if (FAILED(CreateStaging(device, &desc, &staging))) return nullptr;
    return staging;
}

ComPtr<ID3D11Resource> StagingBuffer(ID3D11Device* device, ID3D11Resource* source, TextureShape* shape)
{
    D3D11_BUFFER_DESC desc;
    static_cast<ID3D11Buffer*>(source)->GetDesc(&desc);
    *shape = {DXGI_FORMAT_UNKNOWN, 1, 1, desc.ByteWidth, 1, 1};
    ForStaging(&desc);
    // The stride belongs to structured buffers, whose misc flag ForStaging has just cleared.
    desc.StructureByteStride = 0;
    ComPtr<ID3D11Buffer> staging;
    if (FAILED(device->CreateBuffer(&desc, nullptr, &staging))) return nullptr;
    return staging;
}

// Makes the staging copy and fills in the image's shape; null when the resource
// cannot be copied or has no such subresource.
ComPtr<ID3D11Resource> StagingCopy(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Resource* resource,
                                   TexelImage* image)
{
    D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    resource->GetType(&dimension);
    TextureShape shape = {};
    ComPtr<ID3D11Resource> staging;
    if (dimension == D3D11_RESOURCE_DIMENSION_BUFFER)
        staging = StagingBuffer(device, resource, &shape);
    else if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D)
        staging = StagingTexture<ID3D11Texture1D, D3D11_TEXTURE1D_DESC>(device, resource, &shape);
    else if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D)
        staging = StagingTexture<ID3D11Texture2D, D3D11_TEXTURE2D_DESC>(device, resource, &shape);
    else if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D)
        staging = StagingTexture<ID3D11Texture3D, D3D11_TEXTURE3D_DESC>(device, resource, &shape);
    if (!staging) return nullptr;
    if (image->subresource >= shape.subresources) return nullptr;
    // Indices run through one array item's whole mip chain before the next item: with 4 levels,
    // subresource 6 is level 2 of item 1. The range check above also rules out a zero mipLevels
    // here.
    const UINT level = image->subresource % shape.mipLevels;
    image->format = shape.format;
    image->width = MipSize(shape.width, level);
    image->height = MipSize(shape.height, level);
    image->depth = MipSize(shape.depth, level);
    // A block covers 4 texel rows, and a partial block still takes a whole one: height 5 gives 2
    // rows, height 2 gives 1. The height itself stays in texels.
    image->rowCount = IsBlockCompressed(image->format) ? (image->height + 3) / 4 : image->height;
    // A buffer's mapping has no pitch of its own.
    if (dimension == D3D11_RESOURCE_DIMENSION_BUFFER) image->rowPitch = shape.width;
    context->CopyResource(staging.Get(), resource);
    return staging;
}

}  // namespace

TexelImage ReadBack(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Resource* resource, UINT subresource)
{
    if (!resource) {
        ADD_FAILURE() << "there is no resource to read back";
        return TexelImage();
    }
    TexelImage image;
    image.subresource = subresource;
    const ComPtr<ID3D11Resource> staging = StagingCopy(device, context, resource, &image);
    if (!staging) {
        ADD_FAILURE() << "subresource " << subresource << " cannot be copied to a staging resource";
        return TexelImage();
    }
    D3D11_MAPPED_SUBRESOURCE mapped;
    // Without the do-not-wait flag, Map blocks until the GPU has finished the queued copy, so the
    // bytes are complete.
    const HRESULT mappedResult = context->Map(staging.Get(), subresource, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(mappedResult)) {
        ADD_FAILURE() << "subresource " << subresource << " cannot be mapped: 0x" << std::hex << mappedResult;
        return TexelImage();
    }
    // Zero means StagingCopy left the pitch open, as it does for textures; the mapping decides it
    // and may pad each row.
    if (image.rowPitch == 0) image.rowPitch = mapped.RowPitch;
    image.bytes.resize(static_cast<size_t>(image.rowPitch) * image.rowCount * image.depth);
    // Slices lie DepthPitch apart in the mapping but follow each other directly in the image: with
    // 4 rows of 256 bytes, row 2 of slice 1 lands at (1 * 4 + 2) * 256 = 1536.
    for (UINT slice = 0; slice < image.depth; ++slice) {
        for (UINT row = 0; row < image.rowCount; ++row) {
            const uint8_t* source = static_cast<const uint8_t*>(mapped.pData) +
                                    static_cast<size_t>(slice) * mapped.DepthPitch +
                                    static_cast<size_t>(row) * mapped.RowPitch;
            std::memcpy(image.bytes.data() + (static_cast<size_t>(slice) * image.rowCount + row) * image.rowPitch,
                        source, image.rowPitch);
        }
    }
    context->Unmap(staging.Get(), subresource);
    return image;
}

TexelImage ReadBack(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11RenderTargetView* view)
{
    ComPtr<ID3D11Resource> resource;
    view->GetResource(&resource);
    return ReadBack(device, context, resource.Get(), 0);
}

const uint8_t* TexelImage::Row(UINT row, UINT slice) const
{
    if (row >= rowCount || slice >= depth) {
        ADD_FAILURE() << "row " << row << " of slice " << slice << " lies outside subresource " << subresource << " ("
                      << rowCount << " rows, " << depth << " slices)";
        return nullptr;
    }
    return bytes.data() + (static_cast<size_t>(slice) * rowCount + row) * rowPitch;
}

Rgba TexelImage::At(UINT x, UINT y, UINT z) const
{
    // NaN fails ColourNear at any tolerance, so a texel that could not be read never passes for a
    // colour.
    const Rgba unknown = {NAN, NAN, NAN, NAN};
    if (x >= width || y >= height || z >= depth) {
        ADD_FAILURE() << "(" << x << ", " << y << ", " << z << ") lies outside subresource " << subresource << " ("
                      << width << " x " << height << " x " << depth << ")";
        return unknown;
    }
    switch (format) {
    // Both formats give the stored value scaled to 0..1. The sRGB curve is not undone, so a byte
    // of 51 reads as 0.2 in either.
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB: {
        const auto t = TexelAs<std::array<uint8_t, 4>>(x, y, z);
        return {t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f, t[3] / 255.0f};
    }
    case DXGI_FORMAT_B8G8R8A8_UNORM: {
        const auto t = TexelAs<std::array<uint8_t, 4>>(x, y, z);
        return {t[2] / 255.0f, t[1] / 255.0f, t[0] / 255.0f, t[3] / 255.0f};
    }
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
        return TexelAs<Rgba>(x, y, z);
    default:
        return unknown;
    }
}

::testing::AssertionResult ColourNear(const char* gotText, const char* expectedText, const char*, Rgba got,
                                      Rgba expected, float tolerance)
{
    const float got4[4] = {got.r, got.g, got.b, got.a};
    const float expected4[4] = {expected.r, expected.g, expected.b, expected.a};
    for (int c = 0; c < 4; ++c) {
        // Written as a negated <= because comparisons with NaN are false: a NaN channel fails
        // here, whereas a plain > would let it pass.
        if (!(std::fabs(got4[c] - expected4[c]) <= tolerance))
            return ::testing::AssertionFailure()
                   << gotText << " is (" << got.r << ", " << got.g << ", " << got.b << ", " << got.a << "), "
                   << expectedText << " is (" << expected.r << ", " << expected.g << ", " << expected.b << ", "
                   << expected.a << "), tolerance " << tolerance;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SubresourceBytesMatch(const char* imageText, const char*, const char*,
                                                 const TexelImage& image, const SubresourceLayout& layout,
                                                 const uint8_t* expected)
{
    if (image.Empty()) return ::testing::AssertionFailure() << imageText << " was not read back";
    // The image may be larger than the layout; only the part the layout describes is compared.
    if (layout.rowBytes > image.rowPitch || layout.rowCount > image.rowCount || layout.depth > image.depth)
        return ::testing::AssertionFailure()
               << "subresource " << image.subresource << " holds " << image.rowCount << " rows of " << image.rowPitch
               << " bytes in " << image.depth << " slices, fewer than the " << layout.rowCount << " rows of "
               << layout.rowBytes << " bytes in " << layout.depth << " slices expected";
    for (uint64_t slice = 0; slice < layout.depth; ++slice) {
        for (uint64_t y = 0; y < layout.rowCount; ++y) {
            // The two sides have different strides: with rowBytes 12 and rowPitch 16, row 1 starts
            // at byte 16 of the image and byte 12 of the expected data. Padding is therefore never
            // compared.
            const uint8_t* got = image.bytes.data() + (slice * image.rowCount + y) * image.rowPitch;
            const uint8_t* want = expected + (slice * layout.rowCount + y) * layout.rowBytes;
            for (uint64_t x = 0; x < layout.rowBytes; ++x) {
                if (got[x] != want[x])
                    return ::testing::AssertionFailure()
                           << "subresource " << image.subresource << ", byte x = " << x << " of row y = " << y
                           << ", slice " << slice << ": got " << int(got[x]) << ", expected " << int(want[x]);
            }
        }
    }
    return ::testing::AssertionSuccess();
}
