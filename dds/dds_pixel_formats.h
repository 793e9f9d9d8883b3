#pragma once

// Pure format rules: bits per texel, legacy pixel format to DXGI format, and the
// byte size of one surface. No device, no file, no state. The facts of each DXGI
// format come from the table in dds_format_table.h.

#include "dds_file_format.h"
#include "dds_platform.h"

#include <cstdint>

struct DdsSurfaceSize {
    uint64_t rowBytes;
    uint64_t rowCount;
    uint64_t surfaceBytes;
};

// 0 for a format that the format table does not list, which the loader refuses.
uint32_t BitsPerPixelForFormat(DXGI_FORMAT format);

// DXGI_FORMAT_UNKNOWN when the description matches no supported layout.
DXGI_FORMAT DxgiFormatFromPixelFormat(const DDS_PIXELFORMAT& pixelFormat);

// Sizes too large for 64 bits saturate at UINT64_MAX, which no file can hold, so
// the caller's remaining-bytes check rejects them instead of seeing a wrapped value.
DdsSurfaceSize ComputeSurfaceSize(uint64_t width, uint64_t height, DXGI_FORMAT format);

// a × b, or UINT64_MAX when the product does not fit.
uint64_t SaturatingMultiply(uint64_t a, uint64_t b);
