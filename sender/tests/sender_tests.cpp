#include "partner_doubles.h"
#include "sender.h"
#include "presented_frame.h"
#include "program_names.h"
#include "shared_handle_device.h"
#include "test_support.h"
#include "table_rows.h"

#include <d3d9.h>
#include <wrl/client.h>

#include <cmath>

// Declared here so that the tests can call the sender's entry point like an ordinary function.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand);

using Microsoft::WRL::ComPtr;

namespace {

// The colour expected inside the triangle, whatever the background has cycled to.
const Rgba Amber = {1.0f, 0.75f, 0.1f, 1.0f};

// The sender's pauses, in order, in place of waiting them out.
std::vector<DWORD> Pauses;
void WINAPI RecordPause(DWORD milliseconds)
{
    Pauses.push_back(milliseconds);
}
// A second without a texture to publish, then the frame's own 10 ms.
const std::vector<DWORD> RetriedFramePauses = {1000, 10};

// Reads the live colour, which the next frame changes; a test that compares across frames has to
// keep a copy.
Rgba ClearColour()
{
    return {Sender.clearColour[0], Sender.clearColour[1], Sender.clearColour[2], Sender.clearColour[3]};
}

void PumpMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Points well inside and well outside the triangle, in 320 x 240 pixels.
void ExpectTrianglePicture(const TexelImage& image, Rgba background, float tolerance)
{
    // A failed assertion leaves only this helper, so the caller goes on, but no texel outside the
    // image is read.
    ASSERT_EQ(image.width, 320u);
    ASSERT_EQ(image.height, 240u);
    // The corners fall on pixels (160, 60), (240, 180) and (80, 180). At row 175 the triangle
    // spans about x 83 to 237, so 90 and 230 lie inside while 70 and 250 lie outside.
    const UINT inside[][2] = {{160, 120}, {160, 70}, {160, 175}, {90, 175}, {230, 175}};
    const UINT outside[][2] = {{5, 5}, {314, 234}, {100, 70}, {220, 70}, {160, 190}, {70, 175}, {250, 175}};
    for (const auto& p : inside) EXPECT_TEXEL_NEAR(image, p[0], p[1], Amber, tolerance);
    for (const auto& p : outside) EXPECT_TEXEL_NEAR(image, p[0], p[1], background, tolerance);
}

}  // namespace

TEST(ClearColour, StepsEachChannelAndWrapsToTheExcess)
{
    float colour[4] = {0.0f, 0.125f, 0.3f, 1.0f};
    AdvanceClearColour(colour);
    EXPECT_NEAR(colour[0], 0.001f, 1e-6f);
    EXPECT_NEAR(colour[1], 0.1259f, 1e-6f);
    EXPECT_NEAR(colour[2], 0.3008f, 1e-6f);
    EXPECT_EQ(colour[3], 1.0f);

    // Run the float arithmetic itself to find each channel's first wrap.
    float previous[4] = {colour[0], colour[1], colour[2], colour[3]};
    // Zero means that the channel has not wrapped yet; only the first wrap is recorded.
    int wrappedAt[3] = {0, 0, 0};
    // Starts at 2 because the single step above was frame 1. By frame 2000 each channel has
    // wrapped at least once.
    for (int frame = 2; frame <= 2000; ++frame) {
        AdvanceClearColour(colour);
        for (int c = 0; c < 3; ++c) {
            ASSERT_LT(colour[c], 1.0f);
            // Every step is positive, so a value below the previous one can only come from a wrap.
            if (colour[c] < previous[c] && !wrappedAt[c]) {
                wrappedAt[c] = frame;
                EXPECT_GT(colour[c], 0.0f) << "a channel keeps its excess over 1.0, channel " << c;
                // The value before the wrap was below 1.0, so the excess is smaller than the step,
                // and the largest step is 0.001.
                EXPECT_LT(colour[c], 0.001f) << "channel " << c;
            }
            previous[c] = colour[c];
        }
        EXPECT_EQ(colour[3], 1.0f);
    }
    // The margin of 2 frames absorbs the rounding that builds up over about a thousand float
    // additions.
    EXPECT_NEAR(wrappedAt[0], 1000, 2);
    EXPECT_NEAR(wrappedAt[1], 972, 2);  // (1 - 0.125) / 0.0009
    EXPECT_NEAR(wrappedAt[2], 875, 2);  // (1 - 0.3) / 0.0008
}

// The sender brought up the way its entry point does, on a device that can open
// handles the test makes (Wine cannot).
class SenderFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Doubles = PartnerDoubles();
        Pauses.clear();
        SenderSleepEntry = RecordPause;
        SetCurrentDirectoryW(ProgramFolder().c_str());
        ASSERT_EQ(CreateMainWindow(GetModuleHandleW(nullptr), SW_SHOWNORMAL, 320, 240,
                                   OwnProgramNames.senderWindowTitle, &Sender.mainWindow),
                  S_OK);
        ASSERT_EQ(SetUpSenderScene(), S_OK);
        // The sender's record owns the device from here, as it owned the real one.
        device_ = SharedHandleDevice::Over(Sender.graphics.device).Detach();
        real_ = device_->Inner();
        Sender.graphics.device->Release();
        Sender.graphics.device = device_;
        presented_ = PresentedFrameSwapChain::Install(&Sender.graphics.swapChain, device_->Inner(),
                                                      Sender.graphics.immediateContext);
        StartSenderPartner();
    }

    void TearDown() override
    {
        StopSenderPartner();
        ReleaseSenderObjects();
        if (Sender.mainWindow) DestroyWindow(Sender.mainWindow);
        SenderSleepEntry = Sleep;
        // Whatever the sender or the test kept would still hold the device.
        if (real_) {
            EXPECT_EQ(real_.Reset(), 0u) << "the device outlived the sender's release: a reference leaked";
        }
    }

    // A texture like the one the interop library makes, openable through the device.
    SharedTextureHandle MakeSharedTexture(uint32_t width, uint32_t height)
    {
        const D3D11_TEXTURE2D_DESC desc = SharedOutputDescription(width, height);
        ComPtr<ID3D11Texture2D> texture;
        EXPECT_EQ(device_->Inner()->CreateTexture2D(&desc, nullptr, &texture), S_OK);
        // The share holds a reference of its own, so the texture outlives the local pointer.
        return device_->Share(texture.Get());
    }

    TexelImage SharedPicture()
    {
        return ReadBack(device_->Inner(), Sender.graphics.immediateContext, Sender.sharedTexture);
    }

    // Both owned by the sender's record, which releases them.
    SharedHandleDevice* device_ = nullptr;
    Microsoft::WRL::ComPtr<ID3D11Device> real_;
    PresentedFrameSwapChain* presented_ = nullptr;
};

TEST_F(SenderFrameTest, WithoutAHandleDrawsTheWindowAndAnnouncesNothing)
{
    RenderSenderFrame();
    EXPECT_COLOUR_NEAR(ClearColour(), (Rgba{0.001f, 0.1259f, 0.3008f, 1.0f}), 1e-6f);
    TexelImage window = ReadBack(device_->Inner(), Sender.graphics.immediateContext, presented_->LastPresented());
    ExpectTrianglePicture(window, ClearColour(), 1.0f / 255 + 0.002f);

    RenderSenderFrame();
    EXPECT_EQ(Doubles.textureRequests, 2) << "one try in every frame";
    EXPECT_TRUE(Doubles.shares.empty());
    EXPECT_EQ(Sender.sharedTexture, nullptr);
    EXPECT_EQ(device_->OpenCalls(), 0) << "a zero handle is never opened";
    EXPECT_EQ(Pauses, (std::vector<DWORD>{1000, 10, 1000, 10}));
}

TEST_F(SenderFrameTest, AHandleArrivingLaterIsAnnouncedOnceAndRedrawnEveryFrame)
{
    std::vector<uint32_t> requested;
    SharedTextureHandle given = 0;
    Doubles.makeTexture = [&](uint32_t width, uint32_t height, uint32_t usage, uint32_t format) -> SharedTextureHandle {
        requested = {width, height, usage, format};
        if (Doubles.textureRequests < 3) return 0;
        given = MakeSharedTexture(width, height);
        return given;
    };

    RenderSenderFrame();
    RenderSenderFrame();
    EXPECT_TRUE(Doubles.shares.empty());
    RenderSenderFrame();
    EXPECT_EQ(Pauses, (std::vector<DWORD>{1000, 10, 1000, 10, 10})) << "no retry pause once the texture is given";
    EXPECT_EQ(requested, (std::vector<uint32_t>{320, 240, 1, D3DFMT_A32B32G32R32F}));
    ASSERT_EQ(Doubles.shares.size(), 1u);
    const ShareCall& share = Doubles.shares[0];
    EXPECT_EQ(share.partner, Doubles.partnerToGive);
    EXPECT_EQ(share.handle, given);
    EXPECT_EQ(share.width, 320u);
    EXPECT_EQ(share.height, 240u);
    EXPECT_EQ(share.format, static_cast<uint32_t>(D3DFMT_A32B32G32R32F));
    EXPECT_EQ(share.usage, 1u);
    EXPECT_EQ(share.description, L"screen output");
    ASSERT_NE(Sender.sharedTexture, nullptr);
    EXPECT_EQ(ReferenceCount(Sender.sharedTexture), 2u) << "one for the sender, one for the test's share";
    ExpectTrianglePicture(SharedPicture(), ClearColour(), 1e-5f);

    // A bigger window changes nothing: the back buffer keeps its first size.
    SetWindowPos(Sender.mainWindow, nullptr, 0, 0, 700, 560, SWP_NOMOVE | SWP_NOZORDER);
    for (int frame = 0; frame < 5; ++frame) {
        PumpMessages();
        RenderSenderFrame();
        ExpectTrianglePicture(SharedPicture(), ClearColour(), 1e-5f);
    }
    EXPECT_EQ(Doubles.shares.size(), 1u);
    EXPECT_EQ(Doubles.textureRequests, 3);
    D3D11_TEXTURE2D_DESC desc;
    Sender.sharedTexture->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 320u);
    EXPECT_EQ(desc.Height, 240u);
}

// What goes wrong in the first frame; the second frame is given a texture.
enum class FirstFrame { GetBufferFails, NoHandle, OpenFails, NotATexture };

struct FailedFrameCase : NamedRow<FailedFrameCase> {
    FirstFrame failure;
};

class SenderFailedFrameTest : public SenderFrameTest, public ::testing::WithParamInterface<FailedFrameCase> {};

// Every way out of a frame that publishes nothing gives back what it took and
// pauses once; the next frame asks again.
TEST_P(SenderFailedFrameTest, NothingUnheldIsAnnouncedAndTheNextFrameTriesAgain)
{
    const FailedFrameCase& row = GetParam();
    if (row.failure == FirstFrame::GetBufferFails) presented_->FailGetBuffers({DXGI_ERROR_INVALID_CALL});
    if (row.failure == FirstFrame::OpenFails) device_->FailOpens({E_NOTIMPL});
    ComPtr<ID3D11Buffer> notATexture;
    Doubles.makeTexture = [&](uint32_t width, uint32_t height, uint32_t, uint32_t) -> SharedTextureHandle {
        if (Doubles.textureRequests == 1 && row.failure == FirstFrame::NoHandle) return 0;
        if (Doubles.textureRequests == 1 && row.failure == FirstFrame::NotATexture) {
            D3D11_BUFFER_DESC desc = {};
            desc.ByteWidth = 64;
            desc.Usage = D3D11_USAGE_DEFAULT;
            desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
            EXPECT_EQ(device_->Inner()->CreateBuffer(&desc, nullptr, &notATexture), S_OK);
            return device_->Share(notATexture.Get());
        }
        return MakeSharedTexture(width, height);
    };
    ComPtr<ID3D11Texture2D> backBuffer;
    ASSERT_EQ(presented_->Inner()->GetBuffer(0, IID_PPV_ARGS(&backBuffer)), S_OK);
    const ULONG backBufferReferences = ReferenceCount(backBuffer.Get());

    RenderSenderFrame();
    EXPECT_EQ(Sender.sharedTexture, nullptr);
    EXPECT_TRUE(Doubles.shares.empty());
    EXPECT_EQ(Pauses, RetriedFramePauses);
    EXPECT_EQ(ReferenceCount(backBuffer.Get()), backBufferReferences) << "the back buffer was not given back";
    if (notATexture) {
        EXPECT_EQ(ReferenceCount(notATexture.Get()), 2u) << "held by the test and the share only";
    }
    TexelImage window = ReadBack(device_->Inner(), Sender.graphics.immediateContext, presented_->LastPresented());
    ExpectTrianglePicture(window, ClearColour(), 1.0f / 255 + 0.002f);

    RenderSenderFrame();
    EXPECT_EQ(Doubles.textureRequests, row.failure == FirstFrame::GetBufferFails ? 1 : 2);
    ASSERT_NE(Sender.sharedTexture, nullptr);
    EXPECT_EQ(Doubles.shares.size(), 1u);
    EXPECT_EQ(Pauses, (std::vector<DWORD>{1000, 10, 10}));
    EXPECT_EQ(ReferenceCount(backBuffer.Get()), backBufferReferences) << "the back buffer was not given back";
    EXPECT_EQ(ReferenceCount(Sender.sharedTexture), 2u) << "one for the sender, one for the test's share";
}

INSTANTIATE_TEST_SUITE_P(Cases, SenderFailedFrameTest,
                         ::testing::Values(FailedFrameCase{"GetBufferFails", FirstFrame::GetBufferFails},
                                           FailedFrameCase{"NoHandle", FirstFrame::NoHandle},
                                           FailedFrameCase{"OpenFails", FirstFrame::OpenFails},
                                           FailedFrameCase{"NotATexture", FirstFrame::NotATexture}),
                         RowName());

TEST_F(SenderFrameTest, AFailedViewLeavesThePreviousPicture)
{
    Doubles.makeTexture = [&](uint32_t width, uint32_t height, uint32_t, uint32_t) {
        return MakeSharedTexture(width, height);
    };
    RenderSenderFrame();
    const Rgba drawn = ClearColour();
    ExpectTrianglePicture(SharedPicture(), drawn, 1e-5f);

    device_->FailRenderTargetViews({E_OUTOFMEMORY});
    RenderSenderFrame();
    ExpectTrianglePicture(SharedPicture(), drawn, 1e-5f);
    EXPECT_EQ(Pauses, (std::vector<DWORD>{10, 10})) << "a texture held needs no retry";

    RenderSenderFrame();
    ExpectTrianglePicture(SharedPicture(), ClearColour(), 1e-5f);
    EXPECT_EQ(Doubles.shares.size(), 1u);
}

TEST_F(SenderFrameTest, AZeroPartnerStillAnnouncesButIsNotDestroyed)
{
    // Start again with a library that gave no partner.
    StopSenderPartner();
    // Also clears the calls recorded by the fixture's start and the stop above, so the list
    // compared below begins with the new start.
    Doubles = PartnerDoubles();
    Doubles.partnerToGive = 0;
    Doubles.makeTexture = [&](uint32_t width, uint32_t height, uint32_t, uint32_t) {
        return MakeSharedTexture(width, height);
    };
    StartSenderPartner();
    RenderSenderFrame();
    ASSERT_EQ(Doubles.shares.size(), 1u);
    EXPECT_EQ(Doubles.shares[0].partner, 0u);
    StopSenderPartner();
    // DestroyVantrelPartner is absent although the texture was announced: a zero partner blocks
    // only the destroy call.
    EXPECT_EQ(Doubles.calls, (std::vector<std::string>{"CreateVantrelPartner", "InitDX9Ex", "CreateDX9ExTexture",
                                                       "ShareD3DTexture", "ReleaseDX9Ex"}));
    Doubles.calls.clear();
    // TearDown stops the partner once more, so it needs a start to match.
    StartSenderPartner();
}

TEST(SenderEntry, RunsUntilClosedThenShutsDownInOrder)
{
    Doubles = PartnerDoubles();
    Pauses.clear();
    SenderSleepEntry = RecordPause;
    SetCurrentDirectoryW(ProgramFolder().c_str());
    std::vector<std::string> aliveAtShutdown;
    Doubles.onShutdownCall = [&](const char* call) {
        const bool alive = Sender.graphics.device && Sender.vertexBuffer && Sender.pixelShader;
        aliveAtShutdown.push_back(std::string(call) + (alive ? " before release" : " after release"));
    };
    Doubles.makeTexture = [](uint32_t, uint32_t, uint32_t, uint32_t) -> SharedTextureHandle {
        if (Doubles.textureRequests == 2) PostMessageW(Sender.mainWindow, WM_CLOSE, 0, 0);
        return 0;
    };

    EXPECT_EQ(wWinMain(GetModuleHandleW(nullptr), nullptr, const_cast<PWSTR>(L""), SW_SHOWNORMAL), 0);
    SenderSleepEntry = Sleep;

    EXPECT_EQ(Pauses, (std::vector<DWORD>{1000, 10, 1000, 10})) << "the entry point's frames pause as any";
    EXPECT_EQ(Doubles.partnerName, OwnProgramNames.senderPartnerName);
    EXPECT_TRUE(Doubles.partnerArgumentsZero);
    EXPECT_EQ(Doubles.onShared, nullptr);
    EXPECT_EQ(Doubles.onUnshared, nullptr);
    EXPECT_EQ(Doubles.calls, (std::vector<std::string>{"CreateVantrelPartner", "InitDX9Ex", "CreateDX9ExTexture",
                                                       "CreateDX9ExTexture", "DestroyVantrelPartner", "ReleaseDX9Ex"}));
    EXPECT_EQ(aliveAtShutdown,
              (std::vector<std::string>{"DestroyVantrelPartner before release", "ReleaseDX9Ex before release"}));
    EXPECT_EQ(Sender.graphics.device, nullptr);
    EXPECT_EQ(Sender.vertexBuffer, nullptr);
    EXPECT_FALSE(IsWindow(Sender.mainWindow));
}

TEST(SenderEntry, WithoutTheEffectFileShowsTheBoxOnceAndNeverStartsThePartner)
{
    Doubles = PartnerDoubles();
    TempFolder empty;
    SetCurrentDirectoryW(empty.Path().c_str());
    // Created before the entry point runs, because the error box blocks wWinMain until someone
    // closes it.
    MessageBoxCloser closer(L"Error");
    // The exit code is 0 even when set-up fails, so the box and the empty call list are what tell
    // the cases apart.
    EXPECT_EQ(wWinMain(GetModuleHandleW(nullptr), nullptr, const_cast<PWSTR>(L""), SW_SHOWNORMAL), 0);
    EXPECT_EQ(closer.BoxesSeen(), 1);
    EXPECT_EQ(closer.LastText(), L"The FX file cannot be compiled.  Please run this executable from the directory "
                                 L"that contains the FX file.");
    EXPECT_TRUE(Doubles.calls.empty()) << "no partner and no interop library after a failed set-up";
    EXPECT_EQ(Sender.graphics.device, nullptr);
    // Leaves the temporary folder before its object goes out of scope, since Windows does not
    // remove a process's current directory, and later tests need the effect file.
    SetCurrentDirectoryW(ProgramFolder().c_str());
}

TEST(SenderEntry, StartedMinimizedAsksForAWholeSharedTexture)
{
    Doubles = PartnerDoubles();
    SetCurrentDirectoryW(ProgramFolder().c_str());
    uint32_t askedWidth = 0;
    uint32_t askedHeight = 0;
    bool minimized = false;
    Doubles.makeTexture = [&](uint32_t width, uint32_t height, uint32_t, uint32_t) -> SharedTextureHandle {
        askedWidth = width;
        askedHeight = height;
        // Read during the request, because the window no longer exists once wWinMain has returned.
        minimized = IsIconic(Sender.mainWindow) != FALSE;
        // Closes on the first request, so one frame is enough for this test.
        PostMessageW(Sender.mainWindow, WM_CLOSE, 0, 0);
        return 0;
    };

    EXPECT_EQ(wWinMain(GetModuleHandleW(nullptr), nullptr, const_cast<PWSTR>(L""), SW_SHOWMINNOACTIVE), 0);
    EXPECT_TRUE(minimized);
    // A minimized window has no client area to measure, so the full size shows that the request
    // follows the back buffer.
    EXPECT_EQ(askedWidth, 320u);
    EXPECT_EQ(askedHeight, 240u);
}
