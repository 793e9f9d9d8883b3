// Read-back of what the GPU holds: any subresource of a 1D, 2D or 3D texture, or a
// whole buffer, copied through a staging resource; and checks that name the texel.
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdint.h>
#include <vector>

struct Rgba {
    float r, g, b, a;
};

// A CPU copy of one subresource. Rows keep the mapping's pitch; a row of a
// block-compressed format is a row of blocks. A buffer is one row of bytes.
struct TexelImage {
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    UINT subresource = 0;
    UINT width = 0, height = 0, depth = 0;  // of this subresource, in texels (bytes for a buffer)
    UINT rowCount = 0;                      // rows in each depth slice
    UINT rowPitch = 0;
    std::vector<uint8_t> bytes;  // rowCount rows of rowPitch bytes, slice after slice

    bool Empty() const { return bytes.empty(); }
    // The start of a row; null, with a failure, outside the image.
    const uint8_t* Row(UINT row, UINT slice = 0) const;
    // Texel x of row y as a `Texel` (bytes copied as they are); zeros, with a failure, outside the image.
    template <typename Texel>
    Texel TexelAs(UINT x, UINT y, UINT z = 0) const
    {
        Texel texel{};
        const uint8_t* row = Row(y, z);
        if (!row) return texel;
        if ((static_cast<size_t>(x) + 1) * sizeof(Texel) > rowPitch) {
            ADD_FAILURE() << "texel " << x << " lies past the end of row " << y << " of subresource " << subresource;
            return texel;
        }
        std::memcpy(&texel, row + static_cast<size_t>(x) * sizeof(Texel), sizeof(Texel));
        return texel;
    }
    // The whole copy as values of `Value`: a buffer's contents, or a texture's rows with their padding.
    template <typename Value>
    std::vector<Value> Values() const
    {
        std::vector<Value> values(bytes.size() / sizeof(Value));
        if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(Value));
        return values;
    }
    // The texel as float channels, for R8G8B8A8_UNORM(_SRGB), B8G8R8A8_UNORM and
    // R32G32B32A32_FLOAT; NaN for other formats, and with a failure outside the image.
    Rgba At(UINT x, UINT y, UINT z = 0) const;
};

// Copies `subresource` of a texture, or a whole buffer (subresource 0), through a
// staging resource of the same shape. Returns an empty image, with a failure, when
// the copy cannot be made or mapped.
TexelImage ReadBack(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Resource* resource, UINT subresource = 0);

// The resource behind a view as the texture type the test expects.
template <typename Texture>
HRESULT ViewTexture(ID3D11View* view, Microsoft::WRL::ComPtr<Texture>& texture)
{
    Microsoft::WRL::ComPtr<ID3D11Resource> resource;
    view->GetResource(&resource);
    return resource.As(&texture);
}

// Subresource 0 of the texture behind a render target view.
TexelImage ReadBack(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11RenderTargetView* view);

::testing::AssertionResult ColourNear(const char* gotText, const char* expectedText, const char* toleranceText,
                                      Rgba got, Rgba expected, float tolerance);
#define EXPECT_COLOUR_NEAR(got, expected, tolerance) EXPECT_PRED_FORMAT3(ColourNear, got, expected, tolerance)

// Checks the texel at (x, y) and names the position and subresource in the failure.
#define EXPECT_TEXEL_NEAR(image, x, y, expected, tolerance)                                                            \
    EXPECT_COLOUR_NEAR((image).At(x, y), expected, tolerance)                                                          \
        << "at (" << (x) << ", " << (y) << ") of subresource " << (image).subresource

// Bytes a subresource should hold, tightly packed as in a file: `rowCount` rows of
// `rowBytes` bytes in each of `depth` slices.
struct SubresourceLayout {
    uint64_t rowBytes;
    uint64_t rowCount;
    uint64_t depth;
};

::testing::AssertionResult SubresourceBytesMatch(const char* imageText, const char* layoutText,
                                                 const char* expectedText, const TexelImage& image,
                                                 const SubresourceLayout& layout, const uint8_t* expected);
// Compares byte for byte; a mismatch names the byte x, row y, slice, subresource and both values.
#define EXPECT_SUBRESOURCE_BYTES(image, layout, expected)                                                              \
    EXPECT_PRED_FORMAT3(SubresourceBytesMatch, image, layout, expected)
