#include "dds_file_checks.h"

#include <cstdint>
#include <cstring>

namespace {

// The caller has checked that offset + 4 lies inside the block.
uint32_t ReadUint32At(const uint8_t* block, uint64_t offset)
{
    uint32_t value = 0;
    // Copied, so the offset needs no alignment.
    std::memcpy(&value, block + offset, sizeof(value));
    return value;
}

constexpr uint64_t HeaderSizeOffset = 4;
// Counted from the start of the block: 4 signature bytes plus 72 header bytes before ddspf.
constexpr uint64_t PixelFormatSizeOffset = 76;
constexpr uint64_t PixelFormatFlagsOffset = 80;
constexpr uint64_t PixelFormatFourCCOffset = 84;

}  // namespace

HRESULT CheckDdsFileSize(int64_t endOfFile, uint32_t& fileSize)
{
    if (endOfFile < 0) return E_FAIL;
    if (endOfFile > static_cast<int64_t>(UINT32_MAX)) return E_FAIL;
    if (endOfFile < static_cast<int64_t>(DdsLegacyDataOffset)) return E_FAIL;
    fileSize = static_cast<uint32_t>(endOfFile);
    return S_OK;
}

HRESULT LocateDdsPixelData(const uint8_t* block, uint64_t blockSize, const DDS_HEADER** header,
                           const uint8_t** pixelData, uint64_t* pixelDataSize)
{
    if (block == nullptr) return E_POINTER;
    if (header == nullptr) return E_POINTER;
    if (pixelData == nullptr) return E_POINTER;
    if (pixelDataSize == nullptr) return E_POINTER;
    if (blockSize < DdsLegacyDataOffset) return E_FAIL;
    if (ReadUint32At(block, 0) != DdsMagic) return E_FAIL;
    if (ReadUint32At(block, HeaderSizeOffset) != sizeof(DDS_HEADER)) return E_FAIL;
    if (ReadUint32At(block, PixelFormatSizeOffset) != sizeof(DDS_PIXELFORMAT)) return E_FAIL;

    DDS_PIXELFORMAT pixelFormat = {};
    pixelFormat.dwFlags = ReadUint32At(block, PixelFormatFlagsOffset);
    pixelFormat.dwFourCC = ReadUint32At(block, PixelFormatFourCCOffset);
    uint64_t dataOffset = DdsLegacyDataOffset;
    if (HasExtendedHeader(pixelFormat)) {
        if (blockSize < DdsExtendedDataOffset) return E_FAIL;
        dataOffset = DdsExtendedDataOffset;
    }

    *header = reinterpret_cast<const DDS_HEADER*>(block + DdsSignatureBytes);
    *pixelData = block + dataOffset;
    *pixelDataSize = blockSize - dataOffset;
    return S_OK;
}

HRESULT HresultFromWin32Error(uint32_t errorCode)
{
    if (errorCode == 0) return E_FAIL;
    // Error 2 becomes 0x80070002.
    return HRESULT_FROM_WIN32(static_cast<long>(errorCode));
}
