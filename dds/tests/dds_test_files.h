#pragma once

// Small DDS files made in memory, for the tests and the fuzz seeds.

#include "dds_file_format.h"
#include "dds_platform.h"

#include <cstdint>
#include <string>
#include <vector>

// Result codes spelled as numbers, so that a wrong platform name cannot hide a wrong code.
constexpr HRESULT InvalidDataResult = static_cast<HRESULT>(0x8007000D);
constexpr HRESULT NotSupportedResult = static_cast<HRESULT>(0x80070032);
constexpr HRESULT HandleEofResult = static_cast<HRESULT>(0x80070026);
constexpr HRESULT FileNotFoundResult = static_cast<HRESULT>(0x80070002);
constexpr HRESULT FailResult = static_cast<HRESULT>(0x80004005);
constexpr HRESULT PointerResult = static_cast<HRESULT>(0x80004003);
constexpr HRESULT InvalidArgResult = static_cast<HRESULT>(0x80070057);

DDS_PIXELFORMAT Rgba8PixelFormat();  // legacy masks of DXGI_FORMAT_R8G8B8A8_UNORM
DDS_PIXELFORMAT FourCCPixelFormat(uint32_t fourCC);
DDS_PIXELFORMAT ExtendedPixelFormat();  // DDPF_FOURCC with "DX10"

// Everything that goes into the header; the defaults make a 1 × 1 legacy RGBA8 file.
struct DdsFileDescription {
    uint32_t flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t depth = 0;
    uint32_t mipCount = 0;
    DDS_PIXELFORMAT pixelFormat = Rgba8PixelFormat();
    uint32_t caps2 = 0;
    bool extended = false;
    DDS_HEADER_DXT10 extendedHeader = {};
};

DdsFileDescription LegacyDescription(uint32_t width, uint32_t height, uint32_t mipCount);
DdsFileDescription ExtendedDescription(DXGI_FORMAT format, D3D11_RESOURCE_DIMENSION dimension, uint32_t width,
                                       uint32_t height, uint32_t depth, uint32_t arraySize, uint32_t mipCount);

// Signature, header and (when described) the extended header.
std::vector<uint8_t> DdsHeaderBytes(const DdsFileDescription& description);

// The header followed by `pixelBytes` bytes of a fixed non-repeating pattern.
std::vector<uint8_t> DdsFileBytes(const DdsFileDescription& description, uint64_t pixelBytes);

// The number of pixel-data bytes every level of every item needs, counted
// independently of the loader from the header values given.
uint64_t PixelBytesNeeded(uint64_t width, uint64_t height, uint64_t depth, uint64_t mipCount, uint64_t items,
                          uint64_t bytesPerTexel);

// Small valid files of every kind: 1D, 2D, arrays, cube, cube array and 3D, with
// legacy and extended headers, in plain, packed and block-compressed formats.
struct NamedDdsFile {
    std::string name;
    std::vector<uint8_t> bytes;
    D3D11_RESOURCE_DIMENSION expectedDimension;
    uint64_t expectedItems;
};
std::vector<NamedDdsFile> SeedDdsFiles();
