#pragma once

// Reads a DDS file whole. Windows only.

#include "dds_file_format.h"
#include "dds_platform.h"

#include <cstdint>
#include <memory>

// Reads the whole file into fileBlock and locates header and pixel data inside it.
// fileBlock may hold the block after a failure too; the caller frees it.
HRESULT ReadDdsFile(const wchar_t* fileName, std::unique_ptr<uint8_t[]>& fileBlock, const DDS_HEADER** header,
                    const uint8_t** pixelData, uint64_t* pixelDataSize);
