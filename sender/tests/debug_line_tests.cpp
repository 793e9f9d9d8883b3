/*
 * Compares the sender's debugger output with the exact lines expected for three courses: no handle
 * at all, a handle that comes after failures, and no partner. The fixture builds the window and
 * scene, then swaps in a device that can open handles made by the test. Each test starts and stops
 * the partner itself, because the lines from both ends are part of what it checks. The doubles
 * decide what the libraries hand out.
 */
#include "debug_line_capture.h"
#include "partner_doubles.h"
#include "sender.h"
#include "shared_handle_device.h"
#include "test_support.h"

#include <sstream>

namespace {

// Lower-case digits without padding, so zero gives 0x0 and 0x5150 gives 0x5150. It is needed for
// handles known only at run time.
std::string Hex(uint64_t value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// The sender brought up as its entry point does, reading its own debugger output.
class SenderDebugLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Doubles is global, so the calls and settings of an earlier test are wiped first.
        Doubles = PartnerDoubles();
        SetCurrentDirectoryW(ProgramFolder().c_str());
        ASSERT_EQ(CreateMainWindow(GetModuleHandleW(nullptr), SW_SHOWNORMAL, 320, 240, L"Vantrel SENDER test 64bit",
                                   &Sender.mainWindow),
                  S_OK);
        ASSERT_EQ(SetUpSenderScene(), S_OK);
        device_ = new SharedHandleDevice(Sender.graphics.device);
        // Drops the reference the sender's record had on the real device; the wrapper takes its
        // place there and is released with the record.
        Sender.graphics.device->Release();
        Sender.graphics.device = device_;
    }

    void TearDown() override
    {
        // The partner is not stopped here, since each test has already done so in its body.
        ReleaseSenderObjects();
        if (Sender.mainWindow) DestroyWindow(Sender.mainWindow);
    }

    SharedTextureHandle MakeSharedTexture(uint32_t width, uint32_t height)
    {
        D3D11_TEXTURE2D_DESC desc = {};
        desc.Width = width;
        desc.Height = height;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
        ID3D11Texture2D* texture = nullptr;
        EXPECT_EQ(device_->Inner()->CreateTexture2D(&desc, nullptr, &texture), S_OK);
        // Zero reads as no handle, so a failed creation looks to the sender like a library without
        // a texture.
        if (!texture) return 0;
        const SharedTextureHandle handle = device_->Share(texture);
        // The handle stays usable after this release because the device's share keeps its own
        // reference.
        texture->Release();
        return handle;
    }

    DebugLineCapture capture_;
    // Not owned here: ReleaseSenderObjects releases it through Sender.graphics.
    SharedHandleDevice* device_ = nullptr;
};

// Under Wine: no handle ever, one line for all the tries, and the count at the end.
TEST_F(SenderDebugLineTest, AnInteropLibraryWithoutHandlesGivesOneLineForAllItsTries)
{
    StartSenderPartner();
    // Each of these frames waits out the retry pause, so the loop takes about three seconds.
    for (int frame = 0; frame < 3; ++frame) RenderSenderFrame();
    StopSenderPartner();

    const std::vector<std::string> expected = {
        "sender-test: CreateVantrelPartner(no callbacks) -> partner 0x5150",
        "sender-test: InitDX9Ex -> 0x00000000",
        "sender-test: CreateDX9ExTexture(320 x 240, usage 1, format 116) -> 0x00000000, handle 0x0: no shared "
        "texture (try 1; tries again every 1000 ms, this line again only when the result changes)",
        "sender-test: never shared a texture: CreateDX9ExTexture gave no usable handle in 3 tries",
        "sender-test: DestroyVantrelPartner(0x5150) -> 0",
        "sender-test: ReleaseDX9Ex -> 0x00000000",
    };
    // The whole list is compared, so an extra, missing or reordered line fails the test.
    EXPECT_EQ(capture_.Lines(), expected);
    EXPECT_EQ(Doubles.textureRequests, 3);
}

// Each change of outcome gets its line, and the announcement names what it sent.
TEST_F(SenderDebugLineTest, EachChangeOfOutcomeAndTheAnnouncementGetALine)
{
    SharedTextureHandle given = 0;
    Doubles.makeTexture = [&](uint32_t width, uint32_t height, uint32_t, uint32_t) -> SharedTextureHandle {
        // Two tries without a handle, one with a handle nobody can open, then one that opens.
        if (Doubles.textureRequests <= 2) return 0;
        // This handle was never shared with the test device, so the request succeeds but the open
        // fails.
        if (Doubles.textureRequests == 3) return 0x7777000;
        given = MakeSharedTexture(width, height);
        return given;
    };
    StartSenderPartner();
    // Frames 1 to 4 use up the four outcomes; frames 5 and 6 already hold a texture and request
    // nothing.
    for (int frame = 0; frame < 6; ++frame) RenderSenderFrame();
    StopSenderPartner();
    ASSERT_NE(given, 0u);

    const std::vector<std::string> tries = capture_.LinesWith("CreateDX9ExTexture(");
    // Four tries are expected to give three lines, because the second repeats the outcome of the
    // first. The lines therefore name tries 1, 3 and 4. The size is asserted before the indexing
    // below.
    ASSERT_EQ(tries.size(), 3u) << capture_.Text();
    EXPECT_NE(tries[0].find("handle 0x0: no shared texture (try 1;"), std::string::npos) << tries[0];
    // The test device does not know the handle: E_INVALIDARG, as a bad handle gives on Windows.
    EXPECT_NE(tries[1].find("handle 0x7777000; opening it -> 0x80070057: not announced (try 3;"), std::string::npos)
        << tries[1];
    EXPECT_NE(tries[2].find("-> 0x00000000, handle " + Hex(given) + ", opened (try 4)"), std::string::npos) << tries[2];
    EXPECT_EQ(capture_.LinesWith("ShareD3DTexture"),
              std::vector<std::string>{"sender-test: ShareD3DTexture(partner 0x5150, handle " + Hex(given) +
                                       ", 320 x 240, format 116, usage 1, \"screen output\") -> 0"});
    EXPECT_TRUE(capture_.LinesWith("never shared").empty()) << capture_.Text();
    EXPECT_EQ(Doubles.textureRequests, 4) << "frames after the announcement ask for nothing";
}

// With a zero partner the start is expected to say so, and the stop must skip the destroy call yet
// still release the interop library.
TEST_F(SenderDebugLineTest, AZeroPartnerSaysSoAndIsNeverDestroyed)
{
    Doubles.partnerToGive = 0;
    StartSenderPartner();
    StopSenderPartner();
    EXPECT_EQ(capture_.LinesWith("CreateVantrelPartner"),
              std::vector<std::string>{"sender-test: CreateVantrelPartner(no "
                                       "callbacks) -> 0: no partner, so no other program hears of the texture"});
    EXPECT_TRUE(capture_.LinesWith("DestroyVantrelPartner").empty()) << capture_.Text();
    EXPECT_EQ(capture_.LinesWith("ReleaseDX9Ex").size(), 1u) << capture_.Text();
}

}  // namespace
