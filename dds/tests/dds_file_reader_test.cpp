/*
 * Runs ReadDdsFile against real files in a temp folder and checks its result code, the block it
 * allocates and the pointers it returns into that block. Bytes come from the in-memory DDS
 * builders, go to disk through TempFolder, and are read back into a ReadResult whose starting
 * values reveal whether an output was touched. Two tests call the function directly, because they
 * need a block already held or a null output. The failure cases also pin down how far the reader
 * got, by whether a block exists afterwards.
 */
#include "dds_file_reader.h"

#include "dds_test_files.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// After a successful read, header and pixelData point into block, so they are valid no longer than
// the block is held.
struct ReadResult {
    HRESULT result;
    std::unique_ptr<uint8_t[]> block;
    const DDS_HEADER* header = nullptr;
    const uint8_t* pixelData = nullptr;
    // An arbitrary marker: if it is still 777 after the call, the reader did not write the size.
    uint64_t pixelDataSize = 777;
};

// Returning the struct by value is fine for the inner pointers: ownership of the heap block may
// move, but its address does not change.
ReadResult Read(const std::wstring& path)
{
    ReadResult r;
    r.result = ReadDdsFile(path.c_str(), r.block, &r.header, &r.pixelData, &r.pixelDataSize);
    return r;
}

TEST(ReadDdsFile, ReadsTheWholeFileAndLocatesHeaderAndData)
{
    TempFolder folder;
    // A 4 × 4 RGBA8 chain of three levels takes 64 + 16 + 4 = 84 bytes. The 5 extra bytes must be
    // counted too, so the expected size is 89: what the file holds, not what the header implies.
    const std::vector<uint8_t> bytes = DdsFileBytes(LegacyDescription(4, 4, 3), 84 + 5);
    const ReadResult r = Read(folder.Write(L"whole.dds", bytes));
    ASSERT_EQ(S_OK, r.result);
    ASSERT_TRUE(r.block);
    EXPECT_EQ(0, std::memcmp(bytes.data(), r.block.get(), bytes.size()));
    EXPECT_EQ(r.block.get() + 4, reinterpret_cast<const uint8_t*>(r.header));
    EXPECT_EQ(r.block.get() + 128, r.pixelData);
    EXPECT_EQ(89u, r.pixelDataSize);
    EXPECT_EQ(3u, r.header->dwMipMapCount);
}

TEST(ReadDdsFile, ExtendedHeaderMovesThePixelData)
{
    TempFolder folder;
    // Three items of 2 × 2 texels at 4 bytes each make the 48 pixel bytes. They start at 4 + 124 +
    // 20 = 148, not at 128.
    const std::vector<uint8_t> bytes = DdsFileBytes(
        ExtendedDescription(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_RESOURCE_DIMENSION_TEXTURE2D, 2, 2, 1, 3, 1), 48);
    const ReadResult r = Read(folder.Write(L"extended.dds", bytes));
    ASSERT_EQ(S_OK, r.result);
    EXPECT_EQ(r.block.get() + 148, r.pixelData);
    EXPECT_EQ(48u, r.pixelDataSize);
    // The extended header has no output of its own; it is reached by stepping over DDS_HEADER,
    // which puts it at offset 128 of the block.
    const DDS_HEADER_DXT10* extended =
        reinterpret_cast<const DDS_HEADER_DXT10*>(reinterpret_cast<const uint8_t*>(r.header) + sizeof(DDS_HEADER));
    EXPECT_EQ(3u, extended->arraySize);
}

TEST(ReadDdsFile, MissingFileIsFileNotFoundAndAllocatesNothing)
{
    TempFolder folder;
    const ReadResult r = Read(folder.File(L"absent.dds"));
    EXPECT_EQ(FileNotFoundResult, r.result);
    EXPECT_FALSE(r.block);
    EXPECT_EQ(nullptr, r.header);
    EXPECT_EQ(777u, r.pixelDataSize);
}

struct SmallFileCase {
    const wchar_t* name;
    std::vector<uint8_t> bytes;
    HRESULT expected;
    // Tells a refusal made on the file size alone (false) from one made after the contents were
    // read (true).
    bool blockAllocated;
    // Compared in the succeeding rows only; a failing row must leave the marker 777 instead.
    uint64_t pixelDataSize;
};

// Overwrites four bytes in a copy, so the caller's vector stays intact for the next case. The
// offset counts from the start of the file and must leave room for four bytes.
std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, size_t offset, uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof(value));
    return bytes;
}

TEST(ReadDdsFile, SizesSignaturesAndHeaderSizes)
{
    const std::vector<uint8_t> legacy = DdsHeaderBytes(LegacyDescription(1, 1, 1));
    const std::vector<uint8_t> extended = DdsHeaderBytes(
        ExtendedDescription(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_RESOURCE_DIMENSION_TEXTURE2D, 1, 1, 1, 1, 1));
    std::vector<uint8_t> badSignature = legacy;
    badSignature[3] = 'X';
    // The DX10 code is set, but the flags still describe RGB masks, so no extended header may be
    // assumed. Its 128 + 19 = 147 bytes succeed, while a true DX10 file of the same length fails.
    DdsFileDescription markerOnly = LegacyDescription(1, 1, 1);
    markerOnly.pixelFormat.dwFourCC = FourCCDx10;

    // The limits are tested from both sides: 127 and 128 bytes for a legacy file, 147 and 148 for
    // an extended one. The patches hit the two size fields, at 4 for the header and at 4 + 72 = 76
    // for the pixel format inside it.
    const SmallFileCase cases[] = {
        {L"empty", {}, FailResult, false, 0},
        {L"127 bytes", std::vector<uint8_t>(legacy.begin(), legacy.end() - 1), FailResult, false, 0},
        {L"128 bytes", legacy, S_OK, true, 0},
        {L"DX10 in 147 bytes", std::vector<uint8_t>(extended.begin(), extended.end() - 1), FailResult, true, 0},
        {L"DX10 in 148 bytes", extended, S_OK, true, 0},
        {L"DX10 code without the FourCC flag in 147 bytes", DdsFileBytes(markerOnly, 19), S_OK, true, 19},
        {L"DDSX signature", badSignature, FailResult, true, 0},
        {L"header size 125", Patched(legacy, 4, 125), FailResult, true, 0},
        {L"pixel format size 24", Patched(legacy, 76, 24), FailResult, true, 0},
    };
    TempFolder folder;
    int index = 0;
    for (const SmallFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring name = L"small-" + std::to_wstring(index++) + L".dds";
        const ReadResult r = Read(folder.Write(name.c_str(), c.bytes));
        EXPECT_EQ(c.expected, r.result);
        EXPECT_EQ(c.blockAllocated, static_cast<bool>(r.block));
        if (c.expected == S_OK) {
            EXPECT_EQ(c.pixelDataSize, r.pixelDataSize);
        } else {
            EXPECT_EQ(nullptr, r.header);
            EXPECT_EQ(nullptr, r.pixelData);
            EXPECT_EQ(777u, r.pixelDataSize);
        }
    }
}

TEST(ReadDdsFile, FilesOfFourGibibytesAndMoreAreRefusedBeforeAllocating)
{
    TempFolder folder;
    const std::vector<uint8_t> header = DdsHeaderBytes(LegacyDescription(1, 1, 1));
    // Cut to 32 bits, these sizes become 0 and 128. The second would pass for a complete legacy
    // file, so it catches a check that looks at the low half alone.
    const LONGLONG sizes[] = {LONGLONG(1) << 32, (LONGLONG(1) << 32) + 128};
    for (LONGLONG size : sizes) {
        const std::wstring path = folder.Write(L"huge.dds", header);
        HANDLE file =
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        LARGE_INTEGER end = {};
        end.QuadPart = size;
        // Extending without writing leaves a sparse file on the hosts that allow it.
        const BOOL extended = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
        // The handle was opened without sharing, so it must be closed before Read, or the result
        // would be a sharing violation. Closing before the skip also keeps it from leaking.
        CloseHandle(file);
        if (!extended) GTEST_SKIP() << "the temp folder cannot hold a file of " << size << " bytes";
        const ReadResult r = Read(path);
        EXPECT_EQ(FailResult, r.result) << size;
        EXPECT_FALSE(r.block) << size;
    }
}

TEST(ReadDdsFile, ABlockAlreadyHeldIsReplaced)
{
    TempFolder folder;
    const std::vector<uint8_t> bytes = DdsFileBytes(LegacyDescription(1, 1, 1), 4);
    const std::wstring path = folder.Write(L"again.dds", bytes);
    ReadResult r;
    // The old block is smaller than the file, so reusing it instead of replacing it would not fit
    // the 132 bytes.
    r.block.reset(new uint8_t[3]{1, 2, 3});
    r.result = ReadDdsFile(path.c_str(), r.block, &r.header, &r.pixelData, &r.pixelDataSize);
    ASSERT_EQ(S_OK, r.result);
    EXPECT_EQ(0, std::memcmp(bytes.data(), r.block.get(), bytes.size()));
    EXPECT_EQ(4u, r.pixelDataSize);
}

TEST(ReadDdsFile, MissingOutputsArePointerErrorsBeforeTheFileIsOpened)
{
    TempFolder folder;
    // The file does not exist: an attempt to open it would answer 0x80070002.
    const std::wstring path = folder.File(L"absent.dds");
    std::unique_ptr<uint8_t[]> block;
    const DDS_HEADER* header = nullptr;
    const uint8_t* pixelData = nullptr;
    uint64_t pixelDataSize = 0;
    // One output is null in each call, so each of the three checks has to work by itself.
    EXPECT_EQ(PointerResult, ReadDdsFile(path.c_str(), block, &header, nullptr, &pixelDataSize));
    EXPECT_EQ(PointerResult, ReadDdsFile(path.c_str(), block, &header, &pixelData, nullptr));
    EXPECT_EQ(PointerResult, ReadDdsFile(path.c_str(), block, nullptr, &pixelData, &pixelDataSize));
}

TEST(ReadDdsFile, AFileOpenForWritingElsewhereIsASharingViolation)
{
    TempFolder folder;
    const std::wstring path = folder.Write(L"busy.dds", DdsFileBytes(LegacyDescription(1, 1, 1), 4));
    // The writer itself shares reading and writing, so the refusal comes from the reader not
    // tolerating a writer.
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    const ReadResult busy = Read(path);
    CloseHandle(writer);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), busy.result);
    EXPECT_FALSE(busy.block);

    // The reader closed its handle: the file can be opened exclusively afterwards.
    const ReadResult done = Read(path);
    ASSERT_EQ(S_OK, done.result);
    // A share mode of 0 makes this open fail while any other handle to the file exists, even
    // though done still holds its block.
    HANDLE exclusive = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, exclusive) << "the reader left the file open";
    if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);
}

}  // namespace
