#pragma once

// The checks that reading a DDS file makes on the file size and on the block it
// read, kept apart from the file API so that they can be tested and fuzzed natively.

#include "dds_file_format.h"
#include "dds_platform.h"

#include <cstdint>

// File sizes of 4 GiB and more, and below the 128 bytes of signature and header,
// give E_FAIL; otherwise fileSize receives the size.
HRESULT CheckDdsFileSize(int64_t endOfFile, uint32_t& fileSize);

// Checks signature and size fields of a block holding a whole file and locates the
// header and the pixel data inside it. Outputs are written only on success.
HRESULT LocateDdsPixelData(const uint8_t* block, uint64_t blockSize, const DDS_HEADER** header,
                           const uint8_t** pixelData, uint64_t* pixelDataSize);

// HRESULT_FROM_WIN32 maps 0 to S_OK; a failed call that left no error code must
// still come back as a failure.
HRESULT HresultFromWin32Error(uint32_t errorCode);
