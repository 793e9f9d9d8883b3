/*
 * Gives the DDS tests real files to load, a live Direct3D 11 device, and a way to compare texture
 * contents byte for byte. Files go through a folder object that remembers what it wrote and
 * deletes it on destruction. For textures, a test first copies the resource into a staging one,
 * then compares that copy one subresource at a time. The device fixture checks its final reference
 * count, so staging copies must be released before teardown too.
 */
#include "dds_windows_test_support.h"

#include <cstring>
#include <string>

TempFolder::TempFolder()
{
    wchar_t base[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    // Zero means failure and a value above MAX_PATH means the buffer was too small; both leave
    // path_ empty, which the destructor tests.
    if (length == 0 || length > MAX_PATH) return;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::wstring candidate = std::wstring(base) + L"dds-tests-" + std::to_wstring(GetCurrentProcessId()) +
                                       L"-" + std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(attempt);
        // Creation fails if the name exists, so a folder left by another run is never adopted; the
        // next attempt number gives a new name.
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
    }
}

TempFolder::~TempFolder()
{
    // Files go first because RemoveDirectoryW only removes an empty folder. Files created by other
    // means than Write are not in this list.
    for (const std::wstring& file : files_) DeleteFileW(file.c_str());
    if (!path_.empty()) RemoveDirectoryW(path_.c_str());
}

std::wstring TempFolder::File(const wchar_t* name) const
{
    return path_ + L"\\" + name;
}

std::wstring TempFolder::Write(const wchar_t* name, const std::vector<uint8_t>& bytes)
{
    const std::wstring path = File(name);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, file) << "cannot create the test file";
    if (file == INVALID_HANDLE_VALUE) return path;
    // Recorded before writing, so a file whose write fails is still deleted.
    files_.push_back(path);
    DWORD written = 0;
    // An empty vector skips WriteFile and leaves a zero-length file.
    const BOOL ok = bytes.empty() || WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    EXPECT_TRUE(ok && (bytes.empty() || written == bytes.size())) << "cannot write the test file";
    CloseHandle(file);
    return path;
}

void DeviceTest::SetUp()
{
    const D3D_DRIVER_TYPE drivers[] = {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP};
    HRESULT created = E_FAIL;
    for (D3D_DRIVER_TYPE driver : drivers) {
        created =
            D3D11CreateDevice(nullptr, driver, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device, nullptr, &context);
        if (SUCCEEDED(created)) break;
    }
    // Reached with the WARP result, since the loop stops at the first success. TearDown still runs
    // after a skip, hence its null checks.
    if (FAILED(created)) {
        GTEST_SKIP() << "no Direct3D 11 device here: 0x" << std::hex << created;
    }
}

void DeviceTest::TearDown()
{
    if (context != nullptr) {
        // Unbinds everything the context still references, then flushes so that deferred
        // destruction happens before the device's count is read.
        context->ClearState();
        context->Flush();
        context->Release();
    }
    if (device != nullptr) {
        EXPECT_EQ(0u, device->Release()) << "a texture or view outlived its test";
    }
}

// Returns null for buffers or when creation fails; otherwise the caller owns the result. Size, mip
// count, array size and format stay as in the source, so CopyResource accepts the pair and
// subresource indices match.
ID3D11Resource* CopyToStaging(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Resource* texture)
{
    D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    texture->GetType(&dimension);
    ID3D11Resource* staging = nullptr;
    if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D) {
        D3D11_TEXTURE1D_DESC desc = {};
        static_cast<ID3D11Texture1D*>(texture)->GetDesc(&desc);
        desc.Usage = D3D11_USAGE_STAGING;
        // Staging resources can't be bound to the pipeline, so the source's bind flags must be
        // cleared.
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        ID3D11Texture1D* copy = nullptr;
        if (FAILED(device->CreateTexture1D(&desc, nullptr, &copy))) return nullptr;
        staging = copy;
    } else if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
        D3D11_TEXTURE2D_DESC desc = {};
        static_cast<ID3D11Texture2D*>(texture)->GetDesc(&desc);
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        ID3D11Texture2D* copy = nullptr;
        if (FAILED(device->CreateTexture2D(&desc, nullptr, &copy))) return nullptr;
        staging = copy;
    } else if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D) {
        D3D11_TEXTURE3D_DESC desc = {};
        static_cast<ID3D11Texture3D*>(texture)->GetDesc(&desc);
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        ID3D11Texture3D* copy = nullptr;
        if (FAILED(device->CreateTexture3D(&desc, nullptr, &copy))) return nullptr;
        staging = copy;
    } else {
        return nullptr;
    }
    context->CopyResource(staging, texture);
    return staging;
}

::testing::AssertionResult SubresourceEquals(ID3D11DeviceContext* context, ID3D11Resource* staging, UINT subresource,
                                             const SubresourceLayout& layout, const uint8_t* expected)
{
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    const HRESULT mappedResult = context->Map(staging, subresource, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(mappedResult)) {
        return ::testing::AssertionFailure()
               << "subresource " << subresource << " cannot be mapped: 0x" << std::hex << mappedResult;
    }
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (uint64_t slice = 0; slice < layout.depth && result; ++slice) {
        for (uint64_t row = 0; row < layout.rowCount && result; ++row) {
            const uint8_t* got =
                static_cast<const uint8_t*>(mapped.pData) + slice * mapped.DepthPitch + row * mapped.RowPitch;
            // With rowBytes 16 and rowCount 2, slice 1, row 1 starts at (1 * 2 + 1) * 16 = 48
            // here; with RowPitch 256 and DepthPitch 512 it is at 768 in the mapping. Padding
            // after rowBytes is not compared.
            const uint8_t* want = expected + (slice * layout.rowCount + row) * layout.rowBytes;
            for (uint64_t column = 0; column < layout.rowBytes; ++column) {
                if (got[column] != want[column]) {
                    result = ::testing::AssertionFailure()
                             << "subresource " << subresource << ", slice " << slice << ", row " << row << ", column "
                             << column << ": got " << int(got[column]) << ", expected " << int(want[column]);
                    // Leaves only the column loop; the failed result then ends both outer loops,
                    // so the first mismatch is reported and Unmap still runs.
                    break;
                }
            }
        }
    }
    context->Unmap(staging, subresource);
    return result;
}
