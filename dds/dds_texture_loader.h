#pragma once

// Loads a DDS file into a Direct3D 11 texture with a shader resource view on it.
// Windows only. The receiver's use:
//     LoadDdsTextureFromFile(device, L"seafloor.dds", 0, &FallbackTextureView);

#include "dds_file_format.h"
#include "dds_pixel_formats.h"
#include "dds_platform.h"
#include "dds_texture_layout.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Creates the texture from the table and a view over all its levels and items;
// the view keeps the texture alive, the loader keeps no reference.
HRESULT CreateTextureAndView(ID3D11Device* device, D3D11_RESOURCE_DIMENSION dimension, uint32_t topWidth,
                             uint32_t topHeight, uint32_t topDepth, uint32_t mipLevels, uint32_t arraySize,
                             DXGI_FORMAT format, bool isCubeMap, const D3D11_SUBRESOURCE_DATA* table,
                             ID3D11ShaderResourceView** textureView);

// Layout, table and creation, with one retry under the device's feature-level
// size limit when a file with several levels fails to create.
HRESULT BuildTextureFromDdsData(ID3D11Device* device, const DDS_HEADER* header, const uint8_t* pixelData,
                                uint64_t pixelDataSize, size_t maxSize, ID3D11ShaderResourceView** textureView);

// maxSize 0 means no limit. On success textureView holds a new view with one
// reference, which the caller releases.
HRESULT LoadDdsTextureFromFile(ID3D11Device* device, const wchar_t* fileName, size_t maxSize,
                               ID3D11ShaderResourceView** textureView);
