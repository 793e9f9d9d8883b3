/*
 * Checks the tests that a DDS file's bytes pass before its layout is looked at: the file size, the
 * signature and header sizes, and where the pixel data starts. It also covers the conversion of
 * Win32 error codes. Blocks go through a helper that copies them to the heap and starts the
 * outputs at known values, so a test can tell an output left alone from one that was written. No
 * device is needed.
 */
#include "dds_file_checks.h"

#include "dds_test_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The size is signed and 64 bits wide, so negative values and values past 32 bits can be tried.
struct FileSizeCase {
    int64_t endOfFile;
    HRESULT expected;
};

TEST(CheckDdsFileSize, AcceptsFromHeaderSizeUpToFourGibibytes)
{
    // 128 is the 4-byte signature plus the 124-byte header, and UINT32_MAX is the largest size the
    // 32-bit output can hold. The negative values matter for truncation too: the low 32 bits of
    // INT64_MIN + 200 are 200, which would pass.
    const FileSizeCase cases[] = {
        {0, FailResult},
        {127, FailResult},
        {128, S_OK},
        {148, S_OK},
        {int64_t(UINT32_MAX), S_OK},
        {int64_t(1) << 32, FailResult},
        {(int64_t(1) << 32) + 200, FailResult},  // low 32 bits alone would look valid
        {INT64_MAX, FailResult},
        {-1, FailResult},
        {INT64_MIN + 200, FailResult},
    };
    for (const FileSizeCase& c : cases) {
        // 7 is no valid file size, so finding it afterwards proves that a refused size was not
        // written out.
        uint32_t size = 7;
        EXPECT_EQ(c.expected, CheckDdsFileSize(c.endOfFile, size)) << "end of file " << c.endOfFile;
        EXPECT_EQ(c.expected == S_OK ? static_cast<uint32_t>(c.endOfFile) : 7u, size) << "end of file " << c.endOfFile;
    }
}

// Copies the bytes into a block of exactly their size, as the file reader does,
// so that AddressSanitizer sees any read past the end.
struct Located {
    HRESULT result;
    // Owns the bytes that header and pixelData point into. Moving a Located leaves the heap block
    // where it is, so the pointers stay valid.
    std::unique_ptr<uint8_t[]> block;
    const DDS_HEADER* header;
    const uint8_t* pixelData;
    uint64_t pixelDataSize;
};

Located Locate(const std::vector<uint8_t>& bytes)
{
    // Even for no bytes this gives a non-null block, so the empty case meets the size check and
    // not the null check. 12345 marks a size that was not written.
    Located out{S_OK, std::make_unique<uint8_t[]>(bytes.size()), nullptr, nullptr, 12345};
    if (!bytes.empty()) std::memcpy(out.block.get(), bytes.data(), bytes.size());
    out.result = LocateDdsPixelData(out.block.get(), bytes.size(), &out.header, &out.pixelData, &out.pixelDataSize);
    return out;
}

TEST(LocateDdsPixelData, LegacyDataStartsAtOneHundredTwentyEight)
{
    const std::vector<uint8_t> bytes = DdsFileBytes(LegacyDescription(4, 4, 1), 64);
    const Located got = Locate(bytes);
    ASSERT_EQ(S_OK, got.result);
    EXPECT_EQ(got.block.get() + 4, reinterpret_cast<const uint8_t*>(got.header));
    EXPECT_EQ(got.block.get() + 128, got.pixelData);
    EXPECT_EQ(64u, got.pixelDataSize);
    EXPECT_EQ(4u, got.header->dwWidth);
}

// A file that ends with its header passes this stage with a pixel size of 0 and a pointer one past
// the block, which may be compared but not read.
TEST(LocateDdsPixelData, ExactlyAHeaderGivesNoPixelData)
{
    const Located legacy = Locate(DdsHeaderBytes(LegacyDescription(1, 1, 1)));
    ASSERT_EQ(S_OK, legacy.result);
    EXPECT_EQ(0u, legacy.pixelDataSize);
    EXPECT_EQ(legacy.block.get() + 128, legacy.pixelData);

    const std::vector<uint8_t> extendedBytes = DdsHeaderBytes(
        ExtendedDescription(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_RESOURCE_DIMENSION_TEXTURE2D, 1, 1, 1, 1, 1));
    ASSERT_EQ(148u, extendedBytes.size());
    const Located extended = Locate(extendedBytes);
    ASSERT_EQ(S_OK, extended.result);
    EXPECT_EQ(0u, extended.pixelDataSize);
    EXPECT_EQ(extended.block.get() + 148, extended.pixelData);
}

TEST(LocateDdsPixelData, ExtendedMarkerNeedsTheFourCCFlag)
{
    DdsFileDescription d = LegacyDescription(1, 1, 1);
    d.pixelFormat.dwFourCC = FourCCDx10;  // RGB flags only, so this is no extended header
    // 20 bytes is exactly the length of the extended header. Mistaking the marker for one would
    // put the data at 148 with size 0, so both checks below would notice.
    const Located got = Locate(DdsFileBytes(d, 20));
    ASSERT_EQ(S_OK, got.result);
    EXPECT_EQ(got.block.get() + 128, got.pixelData);
    EXPECT_EQ(20u, got.pixelDataSize);
}

// Takes the bytes by value, so the caller's file stays intact for the next case. The offset plus 4
// must lie within them.
std::vector<uint8_t> WithUint32At(std::vector<uint8_t> bytes, size_t offset, uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof(value));
    return bytes;
}

TEST(LocateDdsPixelData, RejectsBadBlocksWithoutWritingOutputs)
{
    const std::vector<uint8_t> legacy = DdsFileBytes(LegacyDescription(2, 2, 1), 16);
    std::vector<uint8_t> extended147 = DdsHeaderBytes(
        ExtendedDescription(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_RESOURCE_DIMENSION_TEXTURE2D, 1, 1, 1, 1, 1));
    // 147 bytes are enough for a legacy header but one short of the extended one that the marker
    // announces.
    extended147.pop_back();
    std::vector<uint8_t> signatureDds0 = legacy;
    signatureDds0[3] = 0x00;
    std::vector<uint8_t> signatureDdsBang = legacy;
    signatureDdsBang[3] = '!';

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Each case from the third on spoils one thing in an otherwise good file. Offset 4 holds the
    // header size, which must be 124, and 128 is what it would be with the signature counted in.
    // Offset 76 holds the pixel format size, which must be 32. The swapped signature is stored as
    // the bytes 20 53 44 44.
    const Case cases[] = {
        {"empty", {}},
        {"127 bytes", std::vector<uint8_t>(legacy.begin(), legacy.begin() + 127)},
        {"DDS followed by 0", signatureDds0},
        {"DDS followed by !", signatureDdsBang},
        {"signature byte-swapped", WithUint32At(legacy, 0, 0x44445320)},
        {"header size 123", WithUint32At(legacy, 4, 123)},
        {"header size 128", WithUint32At(legacy, 4, 128)},
        {"pixel format size 24", WithUint32At(legacy, 76, 24)},
        {"pixel format size 0", WithUint32At(legacy, 76, 0)},
        {"DX10 marker in 147 bytes", extended147},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Located got = Locate(c.bytes);
        EXPECT_EQ(FailResult, got.result);
        // The outputs must still hold what Locate put there, so a caller never sees a half-filled
        // result.
        EXPECT_EQ(nullptr, got.header);
        EXPECT_EQ(nullptr, got.pixelData);
        EXPECT_EQ(12345u, got.pixelDataSize);
    }
}

TEST(LocateDdsPixelData, MissingOutputsArePointerErrors)
{
    const std::vector<uint8_t> bytes = DdsFileBytes(LegacyDescription(1, 1, 1), 4);
    const DDS_HEADER* header = nullptr;
    const uint8_t* pixelData = nullptr;
    uint64_t pixelDataSize = 0;
    // One pointer is missing at a time, with the rest valid, so each null check is tested by
    // itself.
    EXPECT_EQ(PointerResult, LocateDdsPixelData(nullptr, bytes.size(), &header, &pixelData, &pixelDataSize));
    EXPECT_EQ(PointerResult, LocateDdsPixelData(bytes.data(), bytes.size(), nullptr, &pixelData, &pixelDataSize));
    EXPECT_EQ(PointerResult, LocateDdsPixelData(bytes.data(), bytes.size(), &header, nullptr, &pixelDataSize));
    EXPECT_EQ(PointerResult, LocateDdsPixelData(bytes.data(), bytes.size(), &header, &pixelData, nullptr));
}

TEST(HresultFromWin32Error, AFailureWithoutAnErrorCodeStaysAFailure)
{
    // The usual conversion turns error 0 into S_OK, which would report a failed call as a success.
    // Other codes go into the low bits of 0x80070000, so 32 gives 0x80070020.
    EXPECT_EQ(FailResult, HresultFromWin32Error(0));
    EXPECT_EQ(FileNotFoundResult, HresultFromWin32Error(2));
    EXPECT_EQ(static_cast<HRESULT>(0x80070020), HresultFromWin32Error(32));  // ERROR_SHARING_VIOLATION
}

}  // namespace
