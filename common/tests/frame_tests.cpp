#include "graphics_device.h"
#include "main_window.h"
#include "test_support.h"
#include "table_rows.h"

#include <wrl/client.h>

#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// The failed expectation here does not stop the test, so a caller that cannot go on without a
// window asserts on the returned handle.
HWND MakeWindow(int width, int height)
{
    HWND window = nullptr;
    EXPECT_EQ(CreateMainWindow(GetModuleHandleW(nullptr), SW_SHOWNORMAL, width, height, L"frame test", &window), S_OK);
    return window;
}

// One entry for each frame that RecordFrame ran, in order.
std::vector<std::string> Events;
int FramesLeftBeforeQuit = 0;

void RecordFrame()
{
    // A frame must only run when nothing waits in the queue.
    MSG waiting;
    // PM_NOREMOVE leaves a waiting message in the queue for the loop itself to take.
    Events.push_back(PeekMessageW(&waiting, nullptr, 0, 0, PM_NOREMOVE) ? "frame with messages waiting" : "frame");
    // Gives the loop new work between the fourth and fifth frames, so the fifth shows that it
    // emptied the queue again and not just at the start.
    if (Events.size() == 4) PostThreadMessageW(GetCurrentThreadId(), WM_APP + 1, 0, 0);
    // Starting from 5, the count reaches 0 in the fifth frame, which posts exit code 7.
    if (--FramesLeftBeforeQuit == 0) PostQuitMessage(7);
}

}  // namespace

TEST(MessageLoop, ReturnsTheQuitCodeAndRendersOnlyOnAnEmptyQueue)
{
    // Queued before the loop starts: a loop that drew first would record "frame with messages
    // waiting".
    for (int i = 0; i < 3; ++i) PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
    FramesLeftBeforeQuit = 5;

    // Thread messages bypass the window procedure, so the loop's dispatch is watched
    // through the frames' view of the queue instead.
    EXPECT_EQ(RunMessageLoop(RecordFrame), 7);
    // A sixth entry would mean that a frame ran after the quit was posted.
    ASSERT_EQ(Events.size(), 5u);
    for (const std::string& event : Events) EXPECT_EQ(event, "frame");
}

TEST(MessageLoop, ClosingTheWindowEndsTheLoopWithZero)
{
    HWND window = MakeWindow(320, 240);
    ASSERT_NE(window, nullptr);
    // Static, because only a lambda without captures converts to the function pointer that
    // RunMessageLoop takes.
    static HWND closing;
    static int frames;
    closing = window;
    frames = 0;
    const int exitCode = RunMessageLoop([] {
        // DefWindowProcW answers WM_CLOSE by destroying the window, and WM_DESTROY then posts quit
        // code 0. All of that happens before the queue is empty again, so the count stays at 3.
        if (++frames == 3) PostMessageW(closing, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(frames, 3);
}

TEST(MainWindow, HasTheClassTitleStyleAndExactClientSize)
{
    HWND window = MakeWindow(320, 240);
    ASSERT_NE(window, nullptr);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right - client.left, 320);
    EXPECT_EQ(client.bottom - client.top, 240);

    wchar_t text[64] = {};
    GetClassNameW(window, text, 64);
    EXPECT_STREQ(text, L"TutorialWindowClass");
    GetWindowTextW(window, text, 64);
    EXPECT_STREQ(text, L"frame test");
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
    EXPECT_TRUE(IsWindowVisible(window));

    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), L"TutorialWindowClass", &windowClass));
    EXPECT_EQ(windowClass.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(windowClass.lpfnWndProc, MainWindowProc);
    EXPECT_NE(windowClass.hIcon, nullptr) << "icon 107 must be loaded from the program";
    EXPECT_NE(windowClass.hIconSm, nullptr);
    EXPECT_EQ(windowClass.hbrBackground, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));

    // The size asked for stays on the window, for a bring-up while it is minimized;
    // a window made elsewhere has none.
    UINT width = 0;
    UINT height = 0;
    EXPECT_TRUE(GetRequestedClientSize(window, &width, &height));
    EXPECT_EQ(width, 320u);
    EXPECT_EQ(height, 240u);
    HWND other = CreateWindowExW(0, L"STATIC", L"not ours", WS_OVERLAPPED, 0, 0, 50, 40, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(other, nullptr);
    width = height = 7;
    EXPECT_FALSE(GetRequestedClientSize(other, &width, &height));
    EXPECT_EQ(width, 7u) << "left alone";
    EXPECT_EQ(height, 7u) << "left alone";
    DestroyWindow(other);
    DestroyWindow(window);
}

TEST(MainWindow, SecondRegistrationFailsWithNoWindow)
{
    HWND first = MakeWindow(64, 64);
    ASSERT_NE(first, nullptr);
    // A marker that is not null, so the check below proves that the failing call cleared the
    // output.
    HWND second = reinterpret_cast<HWND>(1);
    EXPECT_EQ(CreateMainWindow(GetModuleHandleW(nullptr), SW_SHOWNORMAL, 64, 64, L"again", &second), E_FAIL);
    EXPECT_EQ(second, nullptr);
    DestroyWindow(first);
}

TEST(MainWindow, PaintsNothingAndPostsQuitOnDestroy)
{
    HWND window = MakeWindow(100, 80);
    ASSERT_NE(window, nullptr);
    // Makes sure there is an update region for WM_PAINT to validate.
    InvalidateRect(window, nullptr, FALSE);
    EXPECT_EQ(MainWindowProc(window, WM_PAINT, 0, 0), 0);
    EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE)) << "WM_PAINT must validate the update region";

    // WM_DESTROY is handled inside this call, so the quit message is already pending when the loop
    // below starts.
    DestroyWindow(window);
    MSG message;
    bool quit = false;
    // Drains the whole queue, because other messages can come out ahead of WM_QUIT.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message == WM_QUIT) {
            quit = true;
            EXPECT_EQ(message.wParam, 0u);
        }
    EXPECT_TRUE(quit);
}

class GraphicsDeviceTest : public ::testing::TestWithParam<DepthBuffer> {};

TEST_P(GraphicsDeviceTest, FillsTheRecordAndBindsTargetAndViewport)
{
    const bool withDepth = GetParam() == DepthBuffer::With;
    HWND window = MakeWindow(200, 150);
    ASSERT_NE(window, nullptr);
    GraphicsDevice graphics;
    ASSERT_EQ(CreateGraphicsDevice(window, GetParam(), &graphics), S_OK);

    EXPECT_EQ(graphics.driverType, D3D_DRIVER_TYPE_HARDWARE);
    EXPECT_EQ(graphics.clientWidth, 200u);
    EXPECT_EQ(graphics.clientHeight, 150u);
    ASSERT_NE(graphics.device, nullptr);
    ASSERT_NE(graphics.immediateContext, nullptr);
    ASSERT_NE(graphics.swapChain, nullptr);
    ASSERT_NE(graphics.renderTargetView, nullptr);
    EXPECT_EQ(graphics.device->GetCreationFlags() & D3D11_CREATE_DEVICE_SINGLETHREADED, 0u);

    DXGI_SWAP_CHAIN_DESC chain;
    graphics.swapChain->GetDesc(&chain);
    EXPECT_EQ(chain.BufferDesc.Width, 200u);
    EXPECT_EQ(chain.BufferDesc.Height, 150u);
    EXPECT_EQ(chain.BufferDesc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(chain.BufferCount, 1u);
    EXPECT_EQ(chain.SwapEffect, DXGI_SWAP_EFFECT_DISCARD);
    EXPECT_EQ(chain.OutputWindow, window);
    EXPECT_TRUE(chain.Windowed);

    ComPtr<ID3D11RenderTargetView> boundTarget;
    ComPtr<ID3D11DepthStencilView> boundDepth;
    graphics.immediateContext->OMGetRenderTargets(1, &boundTarget, &boundDepth);
    EXPECT_EQ(boundTarget.Get(), graphics.renderTargetView);
    EXPECT_EQ(boundDepth.Get(), graphics.depthStencilView);
    boundTarget.Reset();
    boundDepth.Reset();

    UINT viewportCount = 1;
    D3D11_VIEWPORT viewport = {};
    graphics.immediateContext->RSGetViewports(&viewportCount, &viewport);
    ASSERT_EQ(viewportCount, 1u);
    EXPECT_EQ(viewport.TopLeftX, 0.0f);
    EXPECT_EQ(viewport.TopLeftY, 0.0f);
    EXPECT_EQ(viewport.Width, 200.0f);
    EXPECT_EQ(viewport.Height, 150.0f);
    EXPECT_EQ(viewport.MinDepth, 0.0f);
    EXPECT_EQ(viewport.MaxDepth, 1.0f);

    if (withDepth) {
        ASSERT_NE(graphics.depthStencilTexture, nullptr);
        ASSERT_NE(graphics.depthStencilView, nullptr);
        D3D11_TEXTURE2D_DESC depth;
        graphics.depthStencilTexture->GetDesc(&depth);
        EXPECT_EQ(depth.Width, 200u);
        EXPECT_EQ(depth.Height, 150u);
        EXPECT_EQ(depth.Format, DXGI_FORMAT_D24_UNORM_S8_UINT);
        EXPECT_EQ(depth.BindFlags, static_cast<UINT>(D3D11_BIND_DEPTH_STENCIL));
        EXPECT_EQ(depth.MipLevels, 1u);
    } else {
        EXPECT_EQ(graphics.depthStencilTexture, nullptr);
        EXPECT_EQ(graphics.depthStencilView, nullptr);
    }

    // The first clear reaches the back buffer.
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    graphics.immediateContext->ClearRenderTargetView(graphics.renderTargetView, colour);
    TexelImage image = ReadBack(graphics.device, graphics.immediateContext, graphics.renderTargetView);
    ASSERT_EQ(image.width, 200u);
    EXPECT_TEXEL_NEAR(image, 199, 149, (Rgba{0.25f, 0.5f, 0.75f, 1.0f}), 0.01f);

    ComPtr<ID3D11Device> device = graphics.device;
    graphics.immediateContext->ClearState();
    ReleaseGraphicsDevice(&graphics);
    EXPECT_EQ(graphics.device, nullptr);
    EXPECT_EQ(graphics.swapChain, nullptr);
    EXPECT_EQ(device.Reset(), 0u) << "the record must hold every reference it made, once";
    DestroyWindow(window);
}

INSTANTIATE_TEST_SUITE_P(DepthBuffer, GraphicsDeviceTest, ::testing::Values(DepthBuffer::With, DepthBuffer::None),
                         [](const ::testing::TestParamInfo<DepthBuffer>& testInfo) {
                             return testInfo.param == DepthBuffer::With ? "With" : "Without";
                         });

struct ShowCommandCase : NamedRow<ShowCommandCase> {
    int showCommand;
    bool minimized;  // the client area is then empty at bring-up
};

class ShowCommandTest : public ::testing::TestWithParam<ShowCommandCase> {};

// However the program was started, everything has a whole size from the start:
// the size asked for when the window is minimized, else the client area's.
TEST_P(ShowCommandTest, BringUpSizesChainDepthAndViewportForTheWholeWindow)
{
    const ShowCommandCase& row = GetParam();
    HWND window = nullptr;
    ASSERT_EQ(CreateMainWindow(GetModuleHandleW(nullptr), row.showCommand, 320, 240, L"frame test", &window), S_OK);
    RECT client;
    GetClientRect(window, &client);
    UINT width = 320;
    UINT height = 240;
    if (row.minimized) {
        ASSERT_TRUE(IsIconic(window));
        ASSERT_TRUE(IsRectEmpty(&client)) << "a minimized window has no client area to measure";
    } else {
        ASSERT_FALSE(IsRectEmpty(&client));
        width = static_cast<UINT>(client.right);
        height = static_cast<UINT>(client.bottom);
    }

    GraphicsDevice graphics;
    ASSERT_EQ(CreateGraphicsDevice(window, DepthBuffer::With, &graphics), S_OK);
    EXPECT_EQ(graphics.clientWidth, width);
    EXPECT_EQ(graphics.clientHeight, height);
    DXGI_SWAP_CHAIN_DESC chain;
    graphics.swapChain->GetDesc(&chain);
    EXPECT_EQ(chain.BufferDesc.Width, width);
    EXPECT_EQ(chain.BufferDesc.Height, height);
    D3D11_TEXTURE2D_DESC depth;
    graphics.depthStencilTexture->GetDesc(&depth);
    EXPECT_EQ(depth.Width, width);
    EXPECT_EQ(depth.Height, height);
    UINT viewportCount = 1;
    D3D11_VIEWPORT viewport = {};
    graphics.immediateContext->RSGetViewports(&viewportCount, &viewport);
    EXPECT_EQ(viewport.Width, static_cast<float>(width));
    EXPECT_EQ(viewport.Height, static_cast<float>(height));

    graphics.immediateContext->ClearState();
    ReleaseGraphicsDevice(&graphics);
    DestroyWindow(window);
}

// A hidden window is not minimized: it keeps a client area that can be measured.
const ShowCommandCase ShowCommandCases[] = {
    {"Normal", SW_SHOWNORMAL, false},
    {"Minimized", SW_SHOWMINIMIZED, true},
    {"MinimizedInactive", SW_SHOWMINNOACTIVE, true},
    {"Minimize", SW_MINIMIZE, true},
    {"Hidden", SW_HIDE, false},
    {"Maximized", SW_SHOWMAXIMIZED, false},
};

INSTANTIATE_TEST_SUITE_P(StartedAs, ShowCommandTest, ::testing::ValuesIn(ShowCommandCases), RowName());

namespace {

// Driver types in the order they were asked for; cleared at the start of a test, since its size
// also picks the planned result.
std::vector<D3D_DRIVER_TYPE> AttemptedTypes;
// Planned result for the first, second and third attempt.
HRESULT FailingTypesResult[3];

// Replaces the device factory: it records the attempt, checks the arguments that stay the same
// across attempts, then fails or creates a device as planned.
HRESULT WINAPI FailSomeDriverTypes(IDXGIAdapter* adapter, D3D_DRIVER_TYPE type, HMODULE software, UINT flags,
                                   const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                   const DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** chain, ID3D11Device** device,
                                   D3D_FEATURE_LEVEL* achieved, ID3D11DeviceContext** context)
{
    AttemptedTypes.push_back(type);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(software, nullptr);
    EXPECT_EQ(adapter, nullptr);
    EXPECT_EQ(levelCount, 3u);
    EXPECT_EQ(levels[0], D3D_FEATURE_LEVEL_11_0);
    EXPECT_EQ(levels[1], D3D_FEATURE_LEVEL_10_1);
    EXPECT_EQ(levels[2], D3D_FEATURE_LEVEL_10_0);
    // The type was pushed above, so the index is one less than the size: the second attempt sees
    // size 2 and reads entry 1.
    const HRESULT planned = FailingTypesResult[AttemptedTypes.size() - 1];
    if (FAILED(planned)) return planned;
    // Stands in for the software drivers, which Wine does not have.
    return D3D11CreateDeviceAndSwapChain(adapter, D3D_DRIVER_TYPE_HARDWARE, software, flags, levels, levelCount,
                                         sdkVersion, desc, chain, device, achieved, context);
}

struct FallbackCase : NamedRow<FallbackCase> {
    // Indexed by attempt; entries after the first success are not reached.
    HRESULT results[3];
    HRESULT expected;
    // The type tried last, also when that attempt failed.
    D3D_DRIVER_TYPE expectedType;
    size_t attempts;
};

}  // namespace

class DriverFallbackTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(DriverFallbackTest, TriesHardwareThenWarpThenReference)
{
    const FallbackCase& row = GetParam();
    for (int i = 0; i < 3; ++i) FailingTypesResult[i] = row.results[i];
    AttemptedTypes.clear();
    CreateDeviceAndSwapChainEntry = FailSomeDriverTypes;

    HWND window = MakeWindow(64, 48);
    GraphicsDevice graphics;
    EXPECT_EQ(CreateGraphicsDevice(window, DepthBuffer::With, &graphics), row.expected);
    EXPECT_EQ(graphics.driverType, row.expectedType);
    const std::vector<D3D_DRIVER_TYPE> order = {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP,
                                                D3D_DRIVER_TYPE_REFERENCE};
    EXPECT_EQ(AttemptedTypes, std::vector<D3D_DRIVER_TYPE>(order.begin(), order.begin() + row.attempts));
    if (SUCCEEDED(row.expected))
        EXPECT_NE(graphics.depthStencilView, nullptr);
    else
        EXPECT_EQ(graphics.device, nullptr);

    if (graphics.immediateContext) graphics.immediateContext->ClearState();
    ReleaseGraphicsDevice(&graphics);
    CreateDeviceAndSwapChainEntry = D3D11CreateDeviceAndSwapChain;
    DestroyWindow(window);
}

// The row where all attempts fail uses three different codes, so E_NOTIMPL can only have come from
// the last one.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverFallbackTest,
    ::testing::Values(FallbackCase{"HardwareWorks", {S_OK, S_OK, S_OK}, S_OK, D3D_DRIVER_TYPE_HARDWARE, 1},
                      FallbackCase{"WarpWhenNoHardware", {E_FAIL, S_OK, S_OK}, S_OK, D3D_DRIVER_TYPE_WARP, 2},
                      FallbackCase{
                          "ReferenceLast", {E_FAIL, DXGI_ERROR_UNSUPPORTED, S_OK}, S_OK, D3D_DRIVER_TYPE_REFERENCE, 3},
                      FallbackCase{"AllFailGiveTheReferenceResult",
                                   {E_FAIL, E_OUTOFMEMORY, E_NOTIMPL},
                                   E_NOTIMPL,
                                   D3D_DRIVER_TYPE_REFERENCE,
                                   3}),
    RowName());

namespace {

// Must match the joined string pieces in CompileEffectShader exactly, including the two spaces
// between the sentences.
const wchar_t ErrorBoxText[] =
    L"The FX file cannot be compiled.  Please run this executable from the directory that contains the FX file.";

}  // namespace

TEST(CompileEffectShader, CompilesBothProfilesWithoutABox)
{
    TempFolder folder;
    folder.Write(L"good.fx", "float4 VS(float4 p : POSITION) : SV_POSITION { return p; }\n"
                             "float4 PS(float4 p : SV_POSITION) : SV_Target { return float4(1, 0, 0, 1); }\n");
    // In place before compiling, because MessageBoxW would hold the test until its box is
    // dismissed.
    MessageBoxCloser closer(L"Error");
    ComPtr<ID3DBlob> code;
    EXPECT_EQ(CompileEffectShader(folder.File(L"good.fx").c_str(), "VS", "vs_4_0", &code), S_OK);
    ASSERT_NE(code.Get(), nullptr);
    EXPECT_GT(code->GetBufferSize(), 0u);
    // Taking the address of a ComPtr releases what it holds, so the first blob is freed before the
    // second is stored.
    EXPECT_EQ(CompileEffectShader(folder.File(L"good.fx").c_str(), "PS", "ps_4_0", &code), S_OK);
    ASSERT_NE(code.Get(), nullptr);
    EXPECT_EQ(closer.BoxesSeen(), 0);
}

struct BrokenEffectCase : NamedRow<BrokenEffectCase> {
    const char* source;  // null: no file at all
    const char* entryPoint;
};

class BrokenEffectTest : public ::testing::TestWithParam<BrokenEffectCase> {};

TEST_P(BrokenEffectTest, ShowsTheBoxOnceAndReturnsTheCompilerFailure)
{
    const BrokenEffectCase& row = GetParam();
    TempFolder folder;
    // With a null source the folder stays empty, and the compiler is given the path of a file that
    // does not exist.
    if (row.source) folder.Write(L"effect.fx", row.source);
    MessageBoxCloser closer(L"Error");
    ComPtr<ID3DBlob> code;
    const HRESULT hr = CompileEffectShader(folder.File(L"effect.fx").c_str(), row.entryPoint, "vs_4_0", &code);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    // A failed compile must leave no shader code for the caller to use.
    EXPECT_EQ(code.Get(), nullptr);
    EXPECT_EQ(closer.BoxesSeen(), 1);
    EXPECT_EQ(closer.LastText(), ErrorBoxText);
}

// SyntaxError lacks the semicolon before the closing brace; MissingEntryPoint has a function, but
// none called VS.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenEffectTest,
    ::testing::Values(BrokenEffectCase{"MissingFile", nullptr, "VS"},
                      BrokenEffectCase{"SyntaxError", "float4 VS(float4 p : POSITION) : SV_POSITION { return p }\n",
                                       "VS"},
                      BrokenEffectCase{"MissingEntryPoint", "float4 Other() : SV_POSITION { return 0; }\n", "VS"},
                      BrokenEffectCase{"IncludeIsAnError", "#include \"other.fx\"\n", "VS"}),
    RowName());
