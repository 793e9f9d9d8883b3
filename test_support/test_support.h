// Helpers shared by the Windows test programs: read-back of textures, colour
// checks that name the pixel, closing message boxes, and running programs.
#pragma once

#include <windows.h>
#include <d3d11.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct Rgba {
    float r, g, b, a;
};

// A CPU copy of one 2D subresource, converted to float channels.
struct TexelImage {
    UINT width = 0;
    UINT height = 0;
    std::vector<Rgba> texels;
    Rgba At(UINT x, UINT y) const { return texels[y * width + x]; }
};

// Copies subresource 0 of a 2D texture (R8G8B8A8_UNORM, B8G8R8A8_UNORM or
// R32G32B32A32_FLOAT) through a staging texture. Returns an empty image on failure.
TexelImage ReadBackTexture(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture);

// The texture behind a render target view.
TexelImage ReadBackRenderTarget(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11RenderTargetView* view);

::testing::AssertionResult ColourNear(const char* gotText, const char* expectedText, const char* toleranceText,
                                      Rgba got, Rgba expected, float tolerance);
#define EXPECT_COLOUR_NEAR(got, expected, tolerance) EXPECT_PRED_FORMAT3(ColourNear, got, expected, tolerance)

// Checks the texel at (x, y) and names the position in the failure.
#define EXPECT_TEXEL_NEAR(image, x, y, expected, tolerance)                                                            \
    EXPECT_COLOUR_NEAR((image).At(x, y), expected, tolerance) << "at (" << (x) << ", " << (y) << ")"

// Watches for top-level dialogs with the given caption that belong to one process
// (this one by default; tests run side by side), records the text of their static
// control and presses OK on each.
class MessageBoxCloser {
public:
    explicit MessageBoxCloser(const wchar_t* caption, DWORD processId = GetCurrentProcessId());
    ~MessageBoxCloser();
    int BoxesSeen() const { return boxesSeen_.load(); }
    std::wstring LastText() const;

private:
    void Watch();
    std::wstring caption_;
    DWORD processId_;
    std::atomic<bool> stop_{false};
    std::atomic<int> boxesSeen_{0};
    mutable std::mutex textLock_;
    std::wstring lastText_;
    std::thread watcher_;
};

// The folder of the running test program, with a trailing backslash.
std::wstring ProgramFolder();

// A new empty folder under the temp folder; removed with its files by the destructor.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::wstring& Path() const { return path_; }
    std::wstring File(const wchar_t* name) const { return path_ + L"\\" + name; }
    void Write(const wchar_t* name, const std::string& bytes) const;
    void CopyFrom(const std::wstring& source, const wchar_t* name) const;

private:
    std::wstring path_;
};

// A started program; ended by the destructor if it still runs.
class ChildProcess {
public:
    // Starts `program` with `arguments` in `workingFolder`. Check Started().
    ChildProcess(const std::wstring& program, const std::wstring& arguments, const std::wstring& workingFolder);
    ~ChildProcess();
    bool Started() const { return process_ != nullptr; }
    DWORD ProcessId() const { return processId_; }
    // Waits up to `timeoutMs`; returns true with the exit code once the program has ended.
    bool WaitForExit(DWORD timeoutMs, DWORD* exitCode);
    void Kill();

private:
    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
};

// Finds a top-level window of the given class and title that belongs to the
// given process, waiting up to `timeoutMs`.
HWND WaitForWindow(DWORD processId, const wchar_t* className, const wchar_t* title, DWORD timeoutMs);

// The number of outstanding references of a COM object, read by AddRef/Release.
ULONG ReferenceCount(IUnknown* object);
