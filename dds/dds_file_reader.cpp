/*
 * Loads a DDS file into one heap block and leaves the parsing to LocateDdsPixelData. The size
 * comes from the open handle and goes through CheckDdsFileSize before anything is allocated, and
 * each step returns its own error at once.
 */
#include "dds_file_reader.h"

#include "dds_file_checks.h"

#include <cstdint>
#include <memory>
#include <new>

namespace {

// Closes the file on every way out of the read.
struct ScopedFileHandle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ScopedFileHandle() = default;
    ScopedFileHandle(const ScopedFileHandle&) = delete;
    ScopedFileHandle& operator=(const ScopedFileHandle&) = delete;
    ~ScopedFileHandle()
    {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

}  // namespace

HRESULT ReadDdsFile(const wchar_t* fileName, std::unique_ptr<uint8_t[]>& fileBlock, const DDS_HEADER** header,
                    const uint8_t** pixelData, uint64_t* pixelDataSize)
{
    if (pixelData == nullptr) return E_POINTER;
    if (pixelDataSize == nullptr) return E_POINTER;
    if (header == nullptr) return E_POINTER;

    ScopedFileHandle file;
    // Read sharing only: a file that someone is still writing is not loaded half-done.
    file.handle =
        CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.handle == INVALID_HANDLE_VALUE) return HresultFromWin32Error(GetLastError());

    FILE_STANDARD_INFO info = {};
    if (!GetFileInformationByHandleEx(file.handle, FileStandardInfo, &info, sizeof(info))) {
        // The error code is taken before the destructor of file runs, since CloseHandle could
        // overwrite it.
        return HresultFromWin32Error(GetLastError());
    }
    uint32_t fileSize = 0;
    const HRESULT sized = CheckDdsFileSize(info.EndOfFile.QuadPart, fileSize);
    if (FAILED(sized)) return sized;

    // The old block goes first, so old and new contents never take up memory together. Pointers
    // into it dangle from here on, even if the allocation fails.
    fileBlock.reset();
    fileBlock.reset(new (std::nothrow) uint8_t[fileSize]);
    if (!fileBlock) return E_OUTOFMEMORY;

    DWORD bytesRead = 0;
    if (!ReadFile(file.handle, fileBlock.get(), fileSize, &bytesRead, nullptr)) {
        return HresultFromWin32Error(GetLastError());
    }
    // ReadFile can succeed with fewer bytes than asked for, which would leave the block's tail
    // uninitialised.
    if (bytesRead < fileSize) return E_FAIL;

    return LocateDdsPixelData(fileBlock.get(), fileSize, header, pixelData, pixelDataSize);
}
