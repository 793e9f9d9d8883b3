#include "test_support.h"

#include <cmath>
#include <cstring>

TexelImage ReadBackTexture(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture)
{
    TexelImage image;
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    D3D11_TEXTURE2D_DESC stagingDesc = desc;
    stagingDesc.MipLevels = 1;
    stagingDesc.ArraySize = 1;
    stagingDesc.Usage = D3D11_USAGE_STAGING;
    stagingDesc.BindFlags = 0;
    stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    stagingDesc.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    if (FAILED(device->CreateTexture2D(&stagingDesc, nullptr, &staging))) return image;
    context->CopySubresourceRegion(staging, 0, 0, 0, 0, texture, 0, nullptr);
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (FAILED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
        staging->Release();
        return image;
    }
    image.width = desc.Width;
    image.height = desc.Height;
    image.texels.resize(static_cast<size_t>(desc.Width) * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y) {
        const unsigned char* row =
            static_cast<const unsigned char*>(mapped.pData) + static_cast<size_t>(y) * mapped.RowPitch;
        for (UINT x = 0; x < desc.Width; ++x) {
            Rgba& texel = image.texels[static_cast<size_t>(y) * desc.Width + x];
            switch (desc.Format) {
            case DXGI_FORMAT_R8G8B8A8_UNORM:
            case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
                texel = {row[4 * x] / 255.0f, row[4 * x + 1] / 255.0f, row[4 * x + 2] / 255.0f,
                         row[4 * x + 3] / 255.0f};
                break;
            case DXGI_FORMAT_B8G8R8A8_UNORM:
                texel = {row[4 * x + 2] / 255.0f, row[4 * x + 1] / 255.0f, row[4 * x] / 255.0f,
                         row[4 * x + 3] / 255.0f};
                break;
            case DXGI_FORMAT_R32G32B32A32_FLOAT:
                std::memcpy(&texel, row + 16 * x, 16);
                break;
            default:
                texel = {NAN, NAN, NAN, NAN};
                break;
            }
        }
    }
    context->Unmap(staging, 0);
    staging->Release();
    return image;
}

TexelImage ReadBackRenderTarget(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11RenderTargetView* view)
{
    ID3D11Resource* resource = nullptr;
    view->GetResource(&resource);
    ID3D11Texture2D* texture = nullptr;
    TexelImage image;
    if (SUCCEEDED(resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture)))) {
        image = ReadBackTexture(device, context, texture);
        texture->Release();
    }
    resource->Release();
    return image;
}

::testing::AssertionResult ColourNear(const char* gotText, const char* expectedText, const char*, Rgba got,
                                      Rgba expected, float tolerance)
{
    const float got4[4] = {got.r, got.g, got.b, got.a};
    const float expected4[4] = {expected.r, expected.g, expected.b, expected.a};
    for (int c = 0; c < 4; ++c) {
        if (!(std::fabs(got4[c] - expected4[c]) <= tolerance))
            return ::testing::AssertionFailure()
                   << gotText << " is (" << got.r << ", " << got.g << ", " << got.b << ", " << got.a << "), "
                   << expectedText << " is (" << expected.r << ", " << expected.g << ", " << expected.b << ", "
                   << expected.a << "), tolerance " << tolerance;
    }
    return ::testing::AssertionSuccess();
}

MessageBoxCloser::MessageBoxCloser(const wchar_t* caption, DWORD processId)
    : caption_(caption), processId_(processId), watcher_([this] { Watch(); })
{
}

MessageBoxCloser::~MessageBoxCloser()
{
    stop_ = true;
    watcher_.join();
}

std::wstring MessageBoxCloser::LastText() const
{
    std::lock_guard<std::mutex> hold(textLock_);
    return lastText_;
}

void MessageBoxCloser::Watch()
{
    while (!stop_) {
        HWND box = nullptr;
        while ((box = FindWindowExW(nullptr, box, L"#32770", caption_.c_str())) != nullptr) {
            DWORD owner = 0;
            GetWindowThreadProcessId(box, &owner);
            if (owner == processId_ && IsWindowVisible(box)) break;
        }
        if (box) {
            wchar_t text[512] = {};
            HWND label = FindWindowExW(box, nullptr, L"Static", nullptr);
            // The first static control may be the icon; the text is the one with words.
            while (label) {
                GetWindowTextW(label, text, 512);
                if (text[0]) break;
                label = FindWindowExW(box, label, L"Static", nullptr);
            }
            {
                std::lock_guard<std::mutex> hold(textLock_);
                lastText_ = text;
            }
            ++boxesSeen_;
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            // Wait for this box to go before looking for the next.
            for (int i = 0; i < 500 && IsWindow(box) && !stop_; ++i) Sleep(10);
        }
        Sleep(20);
    }
}

std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

TempFolder::TempFolder()
{
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    static LONG counter = 0;
    for (;;) {
        path_ = std::wstring(base) + L"vantrel-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(InterlockedIncrement(&counter));
        if (CreateDirectoryW(path_.c_str(), nullptr)) break;
    }
}

TempFolder::~TempFolder()
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path_ + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW(File(found.cFileName).c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(path_.c_str());
}

void TempFolder::Write(const wchar_t* name, const std::string& bytes) const
{
    HANDLE file =
        CreateFileW(File(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(written, bytes.size());
}

void TempFolder::CopyFrom(const std::wstring& source, const wchar_t* name) const
{
    ASSERT_TRUE(CopyFileW(source.c_str(), File(name).c_str(), FALSE)) << "copying a file, error " << GetLastError();
}

ChildProcess::ChildProcess(const std::wstring& program, const std::wstring& arguments,
                           const std::wstring& workingFolder)
{
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    const wchar_t* folder = workingFolder.empty() ? nullptr : workingFolder.c_str();
    BOOL started =
        CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &info);
    // Wine on a busy machine now and then loses a new process before it has
    // finished starting (ERROR_INTERNAL_ERROR); the program never ran, so start it again.
    if (!started && GetLastError() == ERROR_INTERNAL_ERROR)
        started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder,
                                 &startup, &info);
    if (!started) return;
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    processId_ = info.dwProcessId;
}

ChildProcess::~ChildProcess()
{
    Kill();
}

bool ChildProcess::WaitForExit(DWORD timeoutMs, DWORD* exitCode)
{
    if (!process_ || WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return false;
    GetExitCodeProcess(process_, exitCode);
    return true;
}

void ChildProcess::Kill()
{
    if (!process_) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 99);
        WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
    process_ = nullptr;
}

namespace {

struct WindowSearch {
    DWORD processId;
    const wchar_t* className;
    const wchar_t* title;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter)
{
    WindowSearch* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t className[256] = {};
    wchar_t title[256] = {};
    GetClassNameW(window, className, 256);
    GetWindowTextW(window, title, 256);
    if (owner == search->processId && wcscmp(className, search->className) == 0 && wcscmp(title, search->title) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND WaitForWindow(DWORD processId, const wchar_t* className, const wchar_t* title, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    do {
        WindowSearch search = {processId, className, title, nullptr};
        EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        Sleep(20);
    } while (GetTickCount64() < deadline);
    return nullptr;
}

ULONG ReferenceCount(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}
