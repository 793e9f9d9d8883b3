#pragma once

// Every DXGI format the loader knows, one row each, in the published numbering:
// its name without the DXGI_FORMAT_ prefix, its number, its bits per texel and how
// its surfaces are laid out in rows. Everything else reads the formats from here:
// the bits-per-pixel and surface-size rules, the number checks against the
// platform's headers, and the native build's own enumeration. Numbers not listed
// (0, and 100 and above) are formats the loader does not support.
//
// Surface layouts: PerTexel rows are whole texels rounded up to bytes; PixelPairs
// pack two texels into 4 bytes; Blocks8 and Blocks16 are rows of 4 × 4 texel
// blocks of 8 or 16 bytes.
//
// Platform-free on purpose: the native build's platform names include it.

#define DDS_KNOWN_FORMATS(ROW)                                                                                         \
    ROW(R32G32B32A32_TYPELESS, 1, 128, PerTexel)                                                                       \
    ROW(R32G32B32A32_FLOAT, 2, 128, PerTexel)                                                                          \
    ROW(R32G32B32A32_UINT, 3, 128, PerTexel)                                                                           \
    ROW(R32G32B32A32_SINT, 4, 128, PerTexel)                                                                           \
    ROW(R32G32B32_TYPELESS, 5, 96, PerTexel)                                                                           \
    ROW(R32G32B32_FLOAT, 6, 96, PerTexel)                                                                              \
    ROW(R32G32B32_UINT, 7, 96, PerTexel)                                                                               \
    ROW(R32G32B32_SINT, 8, 96, PerTexel)                                                                               \
    ROW(R16G16B16A16_TYPELESS, 9, 64, PerTexel)                                                                        \
    ROW(R16G16B16A16_FLOAT, 10, 64, PerTexel)                                                                          \
    ROW(R16G16B16A16_UNORM, 11, 64, PerTexel)                                                                          \
    ROW(R16G16B16A16_UINT, 12, 64, PerTexel)                                                                           \
    ROW(R16G16B16A16_SNORM, 13, 64, PerTexel)                                                                          \
    ROW(R16G16B16A16_SINT, 14, 64, PerTexel)                                                                           \
    ROW(R32G32_TYPELESS, 15, 64, PerTexel)                                                                             \
    ROW(R32G32_FLOAT, 16, 64, PerTexel)                                                                                \
    ROW(R32G32_UINT, 17, 64, PerTexel)                                                                                 \
    ROW(R32G32_SINT, 18, 64, PerTexel)                                                                                 \
    ROW(R32G8X24_TYPELESS, 19, 64, PerTexel)                                                                           \
    ROW(D32_FLOAT_S8X24_UINT, 20, 64, PerTexel)                                                                        \
    ROW(R32_FLOAT_X8X24_TYPELESS, 21, 64, PerTexel)                                                                    \
    ROW(X32_TYPELESS_G8X24_UINT, 22, 64, PerTexel)                                                                     \
    ROW(R10G10B10A2_TYPELESS, 23, 32, PerTexel)                                                                        \
    ROW(R10G10B10A2_UNORM, 24, 32, PerTexel)                                                                           \
    ROW(R10G10B10A2_UINT, 25, 32, PerTexel)                                                                            \
    ROW(R11G11B10_FLOAT, 26, 32, PerTexel)                                                                             \
    ROW(R8G8B8A8_TYPELESS, 27, 32, PerTexel)                                                                           \
    ROW(R8G8B8A8_UNORM, 28, 32, PerTexel)                                                                              \
    ROW(R8G8B8A8_UNORM_SRGB, 29, 32, PerTexel)                                                                         \
    ROW(R8G8B8A8_UINT, 30, 32, PerTexel)                                                                               \
    ROW(R8G8B8A8_SNORM, 31, 32, PerTexel)                                                                              \
    ROW(R8G8B8A8_SINT, 32, 32, PerTexel)                                                                               \
    ROW(R16G16_TYPELESS, 33, 32, PerTexel)                                                                             \
    ROW(R16G16_FLOAT, 34, 32, PerTexel)                                                                                \
    ROW(R16G16_UNORM, 35, 32, PerTexel)                                                                                \
    ROW(R16G16_UINT, 36, 32, PerTexel)                                                                                 \
    ROW(R16G16_SNORM, 37, 32, PerTexel)                                                                                \
    ROW(R16G16_SINT, 38, 32, PerTexel)                                                                                 \
    ROW(R32_TYPELESS, 39, 32, PerTexel)                                                                                \
    ROW(D32_FLOAT, 40, 32, PerTexel)                                                                                   \
    ROW(R32_FLOAT, 41, 32, PerTexel)                                                                                   \
    ROW(R32_UINT, 42, 32, PerTexel)                                                                                    \
    ROW(R32_SINT, 43, 32, PerTexel)                                                                                    \
    ROW(R24G8_TYPELESS, 44, 32, PerTexel)                                                                              \
    ROW(D24_UNORM_S8_UINT, 45, 32, PerTexel)                                                                           \
    ROW(R24_UNORM_X8_TYPELESS, 46, 32, PerTexel)                                                                       \
    ROW(X24_TYPELESS_G8_UINT, 47, 32, PerTexel)                                                                        \
    ROW(R8G8_TYPELESS, 48, 16, PerTexel)                                                                               \
    ROW(R8G8_UNORM, 49, 16, PerTexel)                                                                                  \
    ROW(R8G8_UINT, 50, 16, PerTexel)                                                                                   \
    ROW(R8G8_SNORM, 51, 16, PerTexel)                                                                                  \
    ROW(R8G8_SINT, 52, 16, PerTexel)                                                                                   \
    ROW(R16_TYPELESS, 53, 16, PerTexel)                                                                                \
    ROW(R16_FLOAT, 54, 16, PerTexel)                                                                                   \
    ROW(D16_UNORM, 55, 16, PerTexel)                                                                                   \
    ROW(R16_UNORM, 56, 16, PerTexel)                                                                                   \
    ROW(R16_UINT, 57, 16, PerTexel)                                                                                    \
    ROW(R16_SNORM, 58, 16, PerTexel)                                                                                   \
    ROW(R16_SINT, 59, 16, PerTexel)                                                                                    \
    ROW(R8_TYPELESS, 60, 8, PerTexel)                                                                                  \
    ROW(R8_UNORM, 61, 8, PerTexel)                                                                                     \
    ROW(R8_UINT, 62, 8, PerTexel)                                                                                      \
    ROW(R8_SNORM, 63, 8, PerTexel)                                                                                     \
    ROW(R8_SINT, 64, 8, PerTexel)                                                                                      \
    ROW(A8_UNORM, 65, 8, PerTexel)                                                                                     \
    ROW(R1_UNORM, 66, 1, PerTexel)                                                                                     \
    ROW(R9G9B9E5_SHAREDEXP, 67, 32, PerTexel)                                                                          \
    ROW(R8G8_B8G8_UNORM, 68, 32, PixelPairs)                                                                           \
    ROW(G8R8_G8B8_UNORM, 69, 32, PixelPairs)                                                                           \
    ROW(BC1_TYPELESS, 70, 4, Blocks8)                                                                                  \
    ROW(BC1_UNORM, 71, 4, Blocks8)                                                                                     \
    ROW(BC1_UNORM_SRGB, 72, 4, Blocks8)                                                                                \
    ROW(BC2_TYPELESS, 73, 8, Blocks16)                                                                                 \
    ROW(BC2_UNORM, 74, 8, Blocks16)                                                                                    \
    ROW(BC2_UNORM_SRGB, 75, 8, Blocks16)                                                                               \
    ROW(BC3_TYPELESS, 76, 8, Blocks16)                                                                                 \
    ROW(BC3_UNORM, 77, 8, Blocks16)                                                                                    \
    ROW(BC3_UNORM_SRGB, 78, 8, Blocks16)                                                                               \
    ROW(BC4_TYPELESS, 79, 4, Blocks8)                                                                                  \
    ROW(BC4_UNORM, 80, 4, Blocks8)                                                                                     \
    ROW(BC4_SNORM, 81, 4, Blocks8)                                                                                     \
    ROW(BC5_TYPELESS, 82, 8, Blocks16)                                                                                 \
    ROW(BC5_UNORM, 83, 8, Blocks16)                                                                                    \
    ROW(BC5_SNORM, 84, 8, Blocks16)                                                                                    \
    ROW(B5G6R5_UNORM, 85, 16, PerTexel)                                                                                \
    ROW(B5G5R5A1_UNORM, 86, 16, PerTexel)                                                                              \
    ROW(B8G8R8A8_UNORM, 87, 32, PerTexel)                                                                              \
    ROW(B8G8R8X8_UNORM, 88, 32, PerTexel)                                                                              \
    ROW(R10G10B10_XR_BIAS_A2_UNORM, 89, 32, PerTexel)                                                                  \
    ROW(B8G8R8A8_TYPELESS, 90, 32, PerTexel)                                                                           \
    ROW(B8G8R8A8_UNORM_SRGB, 91, 32, PerTexel)                                                                         \
    ROW(B8G8R8X8_TYPELESS, 92, 32, PerTexel)                                                                           \
    ROW(B8G8R8X8_UNORM_SRGB, 93, 32, PerTexel)                                                                         \
    ROW(BC6H_TYPELESS, 94, 8, Blocks16)                                                                                \
    ROW(BC6H_UF16, 95, 8, Blocks16)                                                                                    \
    ROW(BC6H_SF16, 96, 8, Blocks16)                                                                                    \
    ROW(BC7_TYPELESS, 97, 8, Blocks16)                                                                                 \
    ROW(BC7_UNORM, 98, 8, Blocks16)                                                                                    \
    ROW(BC7_UNORM_SRGB, 99, 8, Blocks16)
