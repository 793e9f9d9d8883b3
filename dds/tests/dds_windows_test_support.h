#pragma once

// Windows-side helpers of the DDS tests: a temp folder for real files, a real
// Direct3D 11 device per test, and byte-exact read-back of subresources.

#include "dds_platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// A fresh folder under the temp folder; removed with its files afterwards.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::wstring File(const wchar_t* name) const;
    // Writes the file and returns its path.
    std::wstring Write(const wchar_t* name, const std::vector<uint8_t>& bytes);

private:
    std::wstring path_;
    std::vector<std::wstring> files_;
};

// A hardware device (WARP as fall-back); the final Release must return 0, which
// catches any texture or view the loader leaked.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
};

// Layout of one subresource's bytes, tightly packed as in the file.
struct SubresourceLayout {
    uint64_t rowBytes;
    uint64_t rowCount;
    uint64_t depth;
};

// A CPU-readable copy of a texture, through a staging texture of the same shape.
ID3D11Resource* CopyToStaging(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Resource* texture);

// Compares one mapped subresource with tightly packed bytes, indexing the
// mapping by its RowPitch and DepthPitch.
::testing::AssertionResult SubresourceEquals(ID3D11DeviceContext* context, ID3D11Resource* staging, UINT subresource,
                                             const SubresourceLayout& layout, const uint8_t* expected);
