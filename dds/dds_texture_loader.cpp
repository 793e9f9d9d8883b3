/*
 * Turns the bytes of a DDS file into a Direct3D 11 texture and hands back a shader resource view
 * on it. Control runs from reading the file, to resolving its layout, to filling a table of
 * initial data that points into the file's bytes, to creating the texture and its view. If
 * creation fails and the file has more than one level, the table is rebuilt in the same memory
 * under a size limit for the device's feature level, and creation is tried once more. No state
 * outlives a call, so the file bytes and the table must stay alive until creation has returned.
 */
#include "dds_texture_loader.h"

#include "dds_file_reader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace {

// What every texture of the loader shares: default usage, sampled only, no CPU
// access. Each is filled from the table at creation.
template <typename Description>
void DescribeSampledTexture(Description* desc, uint32_t topWidth, uint32_t mipLevels, DXGI_FORMAT format)
{
    // Writes just the fields that the three description types have in common, so each caller
    // zeroes its description first and then adds the extents, array size and flags of its own
    // kind.
    desc->Width = topWidth;
    desc->MipLevels = mipLevels;
    desc->Format = format;
    desc->Usage = D3D11_USAGE_DEFAULT;
    desc->BindFlags = D3D11_BIND_SHADER_RESOURCE;
    desc->CPUAccessFlags = 0;
}

// The device wants a pointer of the exact texture type, so the result goes through a typed local
// before it is handed on as a plain resource. The same holds for the 2D and 3D versions below.
HRESULT CreateTexture1DFromTable(ID3D11Device* device, uint32_t topWidth, uint32_t mipLevels, uint32_t arraySize,
                                 DXGI_FORMAT format, const D3D11_SUBRESOURCE_DATA* table, ID3D11Resource** texture)
{
    D3D11_TEXTURE1D_DESC desc = {};
    DescribeSampledTexture(&desc, topWidth, mipLevels, format);
    desc.ArraySize = arraySize;
    ID3D11Texture1D* texture1D = nullptr;
    const HRESULT created = device->CreateTexture1D(&desc, table, &texture1D);
    *texture = texture1D;
    return created;
}

HRESULT CreateTexture2DFromTable(ID3D11Device* device, uint32_t topWidth, uint32_t topHeight, uint32_t mipLevels,
                                 uint32_t arraySize, DXGI_FORMAT format, bool isCubeMap,
                                 const D3D11_SUBRESOURCE_DATA* table, ID3D11Resource** texture)
{
    D3D11_TEXTURE2D_DESC desc = {};
    DescribeSampledTexture(&desc, topWidth, mipLevels, format);
    desc.Height = topHeight;
    desc.ArraySize = arraySize;
    // The zeroed description would ask for 0 samples, which Direct3D refuses; 1 means no
    // multisampling, and a multisampled texture could not take initial data.
    desc.SampleDesc.Count = 1;
    desc.SampleDesc.Quality = 0;
    // Without this flag the device refuses a cube view on the texture. arraySize counts faces
    // here, so a single cube arrives with 6.
    desc.MiscFlags = isCubeMap ? D3D11_RESOURCE_MISC_TEXTURECUBE : 0;
    ID3D11Texture2D* texture2D = nullptr;
    const HRESULT created = device->CreateTexture2D(&desc, table, &texture2D);
    *texture = texture2D;
    return created;
}

// A 3D texture has no array size in Direct3D 11, so this one takes none; its depth slices belong
// to one subresource per level.
HRESULT CreateTexture3DFromTable(ID3D11Device* device, uint32_t topWidth, uint32_t topHeight, uint32_t topDepth,
                                 uint32_t mipLevels, DXGI_FORMAT format, const D3D11_SUBRESOURCE_DATA* table,
                                 ID3D11Resource** texture)
{
    D3D11_TEXTURE3D_DESC desc = {};
    DescribeSampledTexture(&desc, topWidth, mipLevels, format);
    desc.Height = topHeight;
    desc.Depth = topDepth;
    ID3D11Texture3D* texture3D = nullptr;
    const HRESULT created = device->CreateTexture3D(&desc, table, &texture3D);
    *texture = texture3D;
    return created;
}

// A view over every kept level and every item, from the first.
D3D11_SHADER_RESOURCE_VIEW_DESC DescribeWholeTextureView(D3D11_RESOURCE_DIMENSION dimension, uint32_t mipLevels,
                                                         uint32_t arraySize, DXGI_FORMAT format, bool isCubeMap)
{
    // Zeroing also sets the first level, first item and first face to 0, so the branches below
    // fill in just the kind and the counts.
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
    viewDesc.Format = format;
    // The order of the tests matters. A cube has at least 6 items, so it must be recognised before
    // the plain 2D array test, which it would also pass. With 12 faces it becomes a cube array of
    // 12 / 6 = 2 cubes, with 6 a single cube, and 6 items without the cube flag are a 2D array.
    if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D && arraySize > 1) {
        viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE1DARRAY;
        viewDesc.Texture1DArray.MipLevels = mipLevels;
        viewDesc.Texture1DArray.ArraySize = arraySize;
    } else if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D) {
        viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE1D;
        viewDesc.Texture1D.MipLevels = mipLevels;
    } else if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D) {
        viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
        viewDesc.Texture3D.MipLevels = mipLevels;
    } else if (isCubeMap && arraySize > 6) {
        viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBEARRAY;
        viewDesc.TextureCubeArray.MipLevels = mipLevels;
        viewDesc.TextureCubeArray.NumCubes = arraySize / 6;
    } else if (isCubeMap) {
        viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
        viewDesc.TextureCube.MipLevels = mipLevels;
    } else if (arraySize > 1) {
        viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
        viewDesc.Texture2DArray.MipLevels = mipLevels;
        viewDesc.Texture2DArray.ArraySize = arraySize;
    } else {
        viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        viewDesc.Texture2D.MipLevels = mipLevels;
    }
    return viewDesc;
}

}  // namespace

HRESULT CreateTextureAndView(ID3D11Device* device, D3D11_RESOURCE_DIMENSION dimension, uint32_t topWidth,
                             uint32_t topHeight, uint32_t topDepth, uint32_t mipLevels, uint32_t arraySize,
                             DXGI_FORMAT format, bool isCubeMap, const D3D11_SUBRESOURCE_DATA* table,
                             ID3D11ShaderResourceView** textureView)
{
    if (device == nullptr) return E_POINTER;
    if (table == nullptr) return E_POINTER;
    if (textureView == nullptr) return E_POINTER;

    ID3D11Resource* texture = nullptr;
    // This value stands when the dimension is none of the three kinds below, so a buffer or
    // unknown dimension fails without a device call.
    HRESULT created = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D) {
        created = CreateTexture1DFromTable(device, topWidth, mipLevels, arraySize, format, table, &texture);
    } else if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
        created = CreateTexture2DFromTable(device, topWidth, topHeight, mipLevels, arraySize, format, isCubeMap, table,
                                           &texture);
    } else if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D) {
        created = CreateTexture3DFromTable(device, topWidth, topHeight, topDepth, mipLevels, format, table, &texture);
    }
    // A failed creation leaves no texture behind, so there is nothing to release on this path.
    if (FAILED(created)) return created;

    const D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc =
        DescribeWholeTextureView(dimension, mipLevels, arraySize, format, isCubeMap);
    const HRESULT viewed = device->CreateShaderResourceView(texture, &viewDesc, textureView);
    // The view holds its own reference; the texture lives exactly as long as the view.
    texture->Release();
    // If the view failed, the Release above dropped the last reference and the texture is gone.
    // The caller sees the view's error, not the successful texture creation before it.
    return viewed;
}

namespace {

// The texture and view of `layout` from a table built for it, with only the kept levels.
HRESULT CreateTextureFromTable(ID3D11Device* device, const DdsTextureLayout& layout, const DdsKeptLevels& kept,
                               const D3D11_SUBRESOURCE_DATA* table, ID3D11ShaderResourceView** textureView)
{
    // Skipped levels come off the top of the chain: 13 levels with 1 skipped give 12, starting at
    // the kept extents. The casts lose nothing, since the layout holds at most 15 levels and 2048
    // items.
    return CreateTextureAndView(device, layout.dimension, kept.topWidth, kept.topHeight, kept.topDepth,
                                static_cast<uint32_t>(layout.mipCount - kept.skippedLevels),
                                static_cast<uint32_t>(layout.arraySize), layout.format, layout.isCubeMap, table,
                                textureView);
}

}  // namespace

// A failed view counts as a failed creation and leads to the retry as well, whatever the error
// code. Errors from the layout or the table are returned at once.
HRESULT BuildTextureFromDdsData(ID3D11Device* device, const DDS_HEADER* header, const uint8_t* pixelData,
                                uint64_t pixelDataSize, size_t maxSize, ID3D11ShaderResourceView** textureView)
{
    // The retry asks the device for its feature level, so a missing device must stop here.
    if (device == nullptr) return E_POINTER;
    if (textureView == nullptr) return E_POINTER;

    DdsTextureLayout layout = {};
    const HRESULT resolved = ResolveTextureLayout(header, layout);
    if (FAILED(resolved)) return resolved;

    // The layout limits keep this at most 15 × 2048 entries.
    const uint64_t entryCount = layout.mipCount * layout.arraySize;
    // Sized for every level of every item, even those a limit will drop, so the retry can refill
    // it without allocating again. The nothrow form turns a failed allocation into an error code
    // instead of an exception.
    std::unique_ptr<D3D11_SUBRESOURCE_DATA[]> table(new (std::nothrow) D3D11_SUBRESOURCE_DATA[entryCount]);
    if (!table) return E_OUTOFMEMORY;
    if (pixelData == nullptr) return E_POINTER;

    DdsKeptLevels kept = {};
    const HRESULT built = BuildTableForLayout(layout, maxSize, pixelData, pixelDataSize, table.get(), kept);
    if (FAILED(built)) return built;
    const HRESULT created = CreateTextureFromTable(device, layout, kept, table.get(), textureView);
    if (SUCCEEDED(created)) return created;
    // Without smaller levels to fall back on there is nothing to retry with.
    if (layout.mipCount <= 1) return created;

    // The feature level is read here and not earlier, so a load that succeeds at first does not
    // ask for it.
    const uint32_t featureLimit =
        RetrySizeLimitForFeatureLevel(device->GetFeatureLevel(), layout.dimension, layout.isCubeMap);
    // Dropping levels moves the first entry of every item and packs the entries closer, so the
    // whole table and the kept extents are built anew. The caller's limit still holds: 1024 from
    // the caller stays 1024 where the feature level alone would allow 2048, and a caller's 0
    // leaves just the feature-level limit.
    const HRESULT rebuilt = BuildTableForLayout(layout, CombineSizeLimits(maxSize, featureLimit), pixelData,
                                                pixelDataSize, table.get(), kept);
    if (FAILED(rebuilt)) return rebuilt;
    // The limit may drop nothing, in which case the same request is made a second time. Whatever
    // comes back now is final and replaces the first error.
    return CreateTextureFromTable(device, layout, kept, table.get(), textureView);
}

HRESULT LoadDdsTextureFromFile(ID3D11Device* device, const wchar_t* fileName, size_t maxSize,
                               ID3D11ShaderResourceView** textureView)
{
    // A missing device is E_INVALIDARG here but E_POINTER in BuildTextureFromDdsData, which
    // matters to callers that compare codes. Both checks come before the file is touched.
    if (device == nullptr) return E_INVALIDARG;
    if (textureView == nullptr) return E_POINTER;

    // Freed on every way out; the texture holds its own copy once created.
    std::unique_ptr<uint8_t[]> fileBlock;
    // These two own nothing: they point into fileBlock, which therefore has to stay alive until
    // the build below returns.
    const DDS_HEADER* header = nullptr;
    const uint8_t* pixelData = nullptr;
    uint64_t pixelDataSize = 0;
    const HRESULT read = ReadDdsFile(fileName, fileBlock, &header, &pixelData, &pixelDataSize);
    if (FAILED(read)) return read;
    return BuildTextureFromDdsData(device, header, pixelData, pixelDataSize, maxSize, textureView);
}
