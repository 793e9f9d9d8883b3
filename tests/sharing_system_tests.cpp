// The sender's picture crossing into other processes through the real libraries.
// Needs a platform with shared Direct3D resources; elsewhere each test reports
// itself skipped with the reason.
#include "partner_test_support.h"
#include "program_names.h"
#include "shared_handle.h"
#include "test_support.h"
#include "vantrel_utils.h"

#include <d3d11.h>
#include <d3d9.h>
#include <wrl/client.h>

#include <cmath>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;
using partner_test::Heard;
using partner_test::Recorder;

namespace {

// Whether a texture made by the interop library opens in a Direct3D 11 device
// here; the reason when it does not.
std::string WhyNoSharing()
{
    // The probe takes the path the real programs depend on: a Direct3D 9Ex texture, its widened
    // handle, and that handle narrowed and opened in Direct3D 11. An empty reason means sharing
    // works.
    ComPtr<ID3D11Device> device;
    if (FAILED(CreateTestDevice(&device, nullptr))) return "no Direct3D 11 device";
    std::string reason;
    InitDX9Ex();
    IDirect3DTexture9* texture = nullptr;  // the interop library's until ReleaseDX9Ex
    SharedTextureHandle handle = 0;
    // The results of these calls are not looked at; the handle starts at 0, so a failure that
    // leaves it untouched is reported below as a missing handle.
    CreateDX9ExTexture(64, 64, 1, D3DFMT_A32B32G32R32F, &texture, &handle);
    if (!handle) {
        reason = "the platform gives no shared handle for a Direct3D 9Ex texture";
    } else {
        ComPtr<ID3D11Resource> resource;
        const HRESULT hr = device->OpenSharedResource(NarrowSharedHandle(handle), IID_PPV_ARGS(&resource));
        if (FAILED(hr))
            reason = "OpenSharedResource fails with 0x" + [hr] {
                char text[16];
                // An HRESULT has 32 bits, so this gives eight digits and a terminator, for example
                // 80070057, well within the 16 characters.
                snprintf(text, sizeof(text), "%08lX", static_cast<unsigned long>(hr));
                return std::string(text);
            }();
    }
    // Comes after the inner block, so the opened resource is released before the texture it
    // shares.
    ReleaseDX9Ex();
    return reason;
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0. It
// is called again every 20 ms and must therefore look at fresh state each time.
template <typename Condition>
bool WaitFor(Condition condition, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (GetTickCount64() > deadline) return false;
        Sleep(20);
    }
    return true;
}

Rgba BackgroundTexel(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture)
{
    TexelImage image = ReadBack(device, context, texture);
    // (5, 5) lies outside the triangle and shows the background. A failed read gives NaN, for
    // which every ordered comparison is false, so the caller's check for a climbing red fails
    // instead of passing by chance.
    return image.Empty() ? Rgba{NAN, NAN, NAN, NAN} : image.At(5, 5);
}

}  // namespace

class SharingSystemTest : public ::testing::Test {
protected:
    // Skipping in SetUp keeps GoogleTest from running the test body, so the tests below can rely
    // on working shared textures.
    void SetUp() override
    {
        const std::string reason = WhyNoSharing();
        if (!reason.empty()) GTEST_SKIP() << "needs shared Direct3D resources: " << reason;
    }
};

TEST_F(SharingSystemTest, APartnerOpensTheSendersTextureAndSeesItsColourCycle)
{
    // The partner is given this object's address for its callbacks, so the recorder has to exist
    // before it and outlast it.
    Recorder recorder;
    PartnerHandle partner =
        CreateVantrelPartner(L"sharing system test", &recorder, 0, 0, Recorder::OnShared, Recorder::OnUnshared);
    ASSERT_NE(partner, 0u);
    // Started after the partner is registered, so that the announcement finds it listening.
    ChildProcess sender;
    ASSERT_TRUE(sender.Start(ProgramStart(ProgramFolder() + L"sender-test.exe", L"", ProgramFolder())));
    Heard heard;
    ASSERT_TRUE(recorder.WaitUntil(
        [&](const std::vector<Heard>& events) {
            // The match is copied out to the enclosing variable, which the checks after the wait
            // use; if several events match, the last one counts.
            for (const Heard& e : events) {
                if (e.shared && e.description == L"screen output") heard = e;
            }
            return heard.handle != 0;
        },
        30000))
        << "the sender's texture was never announced";
    EXPECT_EQ(heard.announcer, OwnProgramNames.senderPartnerName);
    EXPECT_EQ(heard.width, 320u);
    EXPECT_EQ(heard.height, 240u);
    EXPECT_EQ(heard.format, static_cast<uint32_t>(D3DFMT_A32B32G32R32F));
    EXPECT_EQ(heard.usage, 1u);

    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    // This device belongs to the test process, so whatever it reads from the texture has crossed
    // over from the sender.
    ASSERT_EQ(CreateTestDevice(&device, &context), S_OK);
    ComPtr<ID3D11Resource> resource;
    ASSERT_EQ(device->OpenSharedResource(NarrowSharedHandle(heard.handle), IID_PPV_ARGS(&resource)), S_OK);
    ComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(resource.As(&texture), S_OK);
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 320u);
    EXPECT_EQ(desc.Height, 240u);
    // Direct3D 9 names the channels from the highest bits down and DXGI from the lowest up, so
    // this is the same layout as the announced A32B32G32R32F.
    EXPECT_EQ(desc.Format, DXGI_FORMAT_R32G32B32A32_FLOAT);

    // Some frames apart, every channel has climbed by its own step times the same
    // number of frames (unless it wrapped in between, which the ratios would show).
    const Rgba first = BackgroundTexel(device.Get(), context.Get(), texture.Get());
    Sleep(500);
    const Rgba second = BackgroundTexel(device.Get(), context.Get(), texture.Get());
    const float red = second.r - first.r;
    // Has to hold before the ratios are taken, since red is their divisor.
    ASSERT_GT(red, 0.0f) << "the shared picture does not follow the sender's colour";
    // The ratios do not depend on how many frames passed: if red climbs by 0.02, green should
    // climb by 0.018 and blue by 0.016. A channel that wrapped would give a negative difference
    // and a ratio far outside the tolerance.
    EXPECT_NEAR((second.g - first.g) / red, 0.9f, 0.05f);
    EXPECT_NEAR((second.b - first.b) / red, 0.8f, 0.05f);
    EXPECT_EQ(second.a, 1.0f);

    HWND window = WaitForWindow(sender.ProcessId(), L"TutorialWindowClass", OwnProgramNames.senderWindowTitle, 5000);
    PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD exitCode = 1;
    EXPECT_TRUE(sender.WaitForExit(30000, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    // Waits for the very handle that was announced, so the withdrawal of some other texture does
    // not count.
    EXPECT_TRUE(recorder.WaitForUnshared(heard.handle, 10000)) << "closing the sender must withdraw its texture";
    DestroyVantrelPartner(partner);
}

namespace {

// What the screen shows at one point of a window's client area.
Rgba ScreenColour(HWND window, int x, int y)
{
    POINT point = {x, y};
    // GetPixel reads from the device context of the whole screen and so needs screen coordinates.
    ClientToScreen(window, &point);
    HDC screen = GetDC(nullptr);
    const COLORREF colour = GetPixel(screen, point.x, point.y);
    ReleaseDC(nullptr, screen);
    // Brings the 0 to 255 channels into the 0 to 1 range of the expected colours; 191 becomes
    // about 0.749, close to amber's 0.75.
    return {GetRValue(colour) / 255.0f, GetGValue(colour) / 255.0f, GetBValue(colour) / 255.0f, 1.0f};
}

}  // namespace

TEST_F(SharingSystemTest, TheReceiversTopFaceShowsTheSenderUntilItCloses)
{
    ChildProcess sender;
    ASSERT_TRUE(sender.Start(ProgramStart(ProgramFolder() + L"sender-test.exe", L"", ProgramFolder())));
    HWND senderWindow =
        WaitForWindow(sender.ProcessId(), L"TutorialWindowClass", OwnProgramNames.senderWindowTitle, 30000);
    ASSERT_NE(senderWindow, nullptr);
    ChildProcess receiver;
    ASSERT_TRUE(receiver.Start(ProgramStart(ProgramFolder() + L"receiver-test.exe", L"", ProgramFolder())));
    HWND receiverWindow =
        WaitForWindow(receiver.ProcessId(), L"TutorialWindowClass", OwnProgramNames.receiverWindowTitle, 30000);
    ASSERT_NE(receiverWindow, nullptr);
    // GetPixel sees whatever window is in front, so the receiver is raised; its size is kept,
    // which leaves (320, 240) the centre of its client area.
    SetWindowPos(receiverWindow, HWND_TOP, 400, 0, 0, 0, SWP_NOSIZE);

    // The camera looks at the centre of the top face, which the turn about the
    // vertical axis never moves; the middle of the sender's picture is its triangle.
    const Rgba amber = {1.0f, 0.75f, 0.1f, 1.0f};
    // Reads the screen anew on each call, so the same lambda serves to wait for the picture and
    // later for its end. The tolerance of 0.08 is about 20 steps of 255.
    auto centreIsAmber = [&] {
        const Rgba got = ScreenColour(receiverWindow, 320, 240);
        return std::fabs(got.r - amber.r) < 0.08f && std::fabs(got.g - amber.g) < 0.08f &&
               std::fabs(got.b - amber.b) < 0.08f;
    };
    EXPECT_TRUE(WaitFor(centreIsAmber, 30000)) << "the top face never showed the sender's picture";

    PostMessageW(senderWindow, WM_CLOSE, 0, 0);
    DWORD exitCode = 1;
    EXPECT_TRUE(sender.WaitForExit(30000, &exitCode));
    // Any colour but amber counts as falling back; the sender's process has been waited for first,
    // so this is the state without it.
    EXPECT_TRUE(WaitFor([&] { return !centreIsAmber(); }, 30000)) << "the top face did not fall back";

    PostMessageW(receiverWindow, WM_CLOSE, 0, 0);
    // The receiver has to survive the loss of the sender and still close in the normal way.
    EXPECT_TRUE(receiver.WaitForExit(30000, &exitCode));
    EXPECT_EQ(exitCode, 0u);
}
