// Shared handles crossing between 32-bit and 64-bit processes. The same tests run
// in both trees: a handle the platform gives a 32-bit process with its top bit set
// must travel as the sign-extended 64-bit value a 64-bit process uses for it, and
// come back to the same 32-bit handle.
#include "partner_test_support.h"
#include "program_names.h"
#include "receiver.h"
#include "sender.h"
#include "shared_handle.h"
#include "shared_handle_device.h"
#include "table_rows.h"
#include "test_support.h"
#include "vantrel.h"
#include "vantrel_utils.h"
#include "vantrel_utils_test_seam.h"

#include <wrl/client.h>

#include <mutex>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;
using partner_test::Heard;
using partner_test::Recorder;

namespace {

// The handle as the platform gives it in this process: 32 significant bits, in a
// 64-bit process stored sign-extended.
HANDLE PlatformHandle(uint32_t bits)
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int32_t>(bits)));
}

struct HandleCase : NamedRow<HandleCase> {
    uint32_t bits;
    uint64_t wide;
};

const HandleCase HandleCases[] = {
    {"Small", 0x00004004u, 0x0000000000004004ull},
    {"HighestWithoutTheTopBit", 0x7FFFFFFCu, 0x000000007FFFFFFCull},
    {"TopBitSet", 0x80001234u, 0xFFFFFFFF80001234ull},
    {"AllBitsSet", 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull},
};

class HandleConversion : public ::testing::TestWithParam<HandleCase> {};

TEST_P(HandleConversion, WidensBySignExtensionAndNarrowsBackToTheSameHandle)
{
    const HandleCase& row = GetParam();
    EXPECT_EQ(WidenSharedHandle(PlatformHandle(row.bits)), row.wide);
    EXPECT_EQ(NarrowSharedHandle(row.wide), PlatformHandle(row.bits));
#if !defined(_WIN64)
    // A partner that zero-extended still names the same handle here: only the low
    // 32 bits count.
    EXPECT_EQ(NarrowSharedHandle(row.bits), PlatformHandle(row.bits));
#endif
}

INSTANTIATE_TEST_SUITE_P(Handles, HandleConversion, ::testing::ValuesIn(HandleCases),
                         [](const ::testing::TestParamInfo<HandleCase>& row) { return row.param.name; });

// Handles the interop library's device is to give, in the order asked.
std::mutex MadeUpLock;
std::vector<uint32_t> MadeUpHandles;

// Wine gives no shared handle: the real texture, then a handle of the test's choosing.
HRESULT MakeTextureWithChosenHandle(IDirect3DDevice9Ex* device, UINT width, UINT height, UINT levels, DWORD usage,
                                    D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* sharedHandle)
{
    const HRESULT hr = device->CreateTexture(width, height, levels, usage, format, pool, texture, sharedHandle);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> hold(MadeUpLock);
    if (*sharedHandle == nullptr && !MadeUpHandles.empty()) {
        *sharedHandle = PlatformHandle(MadeUpHandles.front());
        MadeUpHandles.erase(MadeUpHandles.begin());
    }
    return hr;
}

class InteropHandles : public ::testing::Test {
protected:
    void SetUp() override
    {
        MadeUpHandles = {0x80001234u};
        SetDX9ExTextureMakerForTests(MakeTextureWithChosenHandle);
    }
    void TearDown() override
    {
        ReleaseDX9Ex();
        SetDX9ExTextureMakerForTests(nullptr);
    }
};

TEST_F(InteropHandles, TheInteropLibraryHandsOutTheSignExtendedValue)
{
    ASSERT_EQ(InitDX9Ex(), S_OK);
    IDirect3DTexture9* texture = nullptr;
    SharedTextureHandle handle = 0;
    ASSERT_EQ(CreateDX9ExTexture(320, 240, 1, 116, &texture, &handle), S_OK);
    EXPECT_NE(texture, nullptr);
    EXPECT_EQ(handle, 0xFFFFFFFF80001234ull) << std::hex << "got 0x" << handle;
}

// The sender brought up as its entry point does, with the real partner and interop
// libraries, on a device that opens the handle the interop library hands out.
class SenderHandles : public InteropHandles {
protected:
    void SetUp() override
    {
        InteropHandles::SetUp();
        partner_test::UseFreshRegistry();
        SetCurrentDirectoryW(ProgramFolder().c_str());
        ASSERT_EQ(CreateMainWindow(GetModuleHandleW(nullptr), SW_SHOWNORMAL, 320, 240,
                                   OwnProgramNames.senderWindowTitle, &Sender.mainWindow),
                  S_OK);
        ASSERT_EQ(SetUpSenderScene(), S_OK);
        device_ = SharedHandleDevice::Over(Sender.graphics.device).Detach();
        Sender.graphics.device->Release();
        Sender.graphics.device = device_;
        listener_ = CreateVantrelPartner(L"listener", &recorder_, 0, 0, Recorder::OnShared, Recorder::OnUnshared);
        ASSERT_NE(listener_, 0u);
        StartSenderPartner();
    }

    void TearDown() override
    {
        StopSenderPartner();
        if (listener_) DestroyVantrelPartner(listener_);
        ReleaseSenderObjects();
        if (Sender.mainWindow) DestroyWindow(Sender.mainWindow);
        SetDX9ExTextureMakerForTests(nullptr);
    }

    SharedHandleDevice* device_ = nullptr;
    PartnerHandle listener_ = 0;
    Recorder recorder_;
};

TEST_F(SenderHandles, TheSenderOpensAndAnnouncesTheHandleAsAPartnerOfEitherBitnessKnowsIt)
{
    const D3D11_TEXTURE2D_DESC desc = SharedOutputDescription(320, 240);
    ComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(device_->Inner()->CreateTexture2D(&desc, nullptr, &texture), S_OK);
    device_->ShareAs(texture.Get(), 0xFFFFFFFF80001234ull);

    RenderSenderFrame();

    EXPECT_NE(Sender.sharedTexture, nullptr) << "the sender did not open the handle it was given";
    ASSERT_TRUE(recorder_.WaitUntil([](const std::vector<Heard>& events) { return !events.empty(); }, 10000))
        << "nothing announced";
    const std::vector<Heard> heard = recorder_.Events();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(heard[0].shared);
    EXPECT_EQ(heard[0].handle, 0xFFFFFFFF80001234ull) << std::hex << "announced 0x" << heard[0].handle;
}

// The receiver's table on a device that opens handles the test shares.
class ReceiverHandles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ComPtr<ID3D11Device> inner;
        ASSERT_EQ(CreateTestDevice(&inner, nullptr), S_OK);
        device_ = SharedHandleDevice::Over(inner.Get());
        const D3D11_TEXTURE2D_DESC desc = Texture2DDesc(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM);
        ASSERT_EQ(device_->Inner()->CreateTexture2D(&desc, nullptr, &texture_), S_OK);
        ResetReceivedTextureSlots(device_.Get());
    }
    void TearDown() override
    {
        ReleaseReceivedTextures();
        texture_.Reset();
        device_.Reset();
    }

    ComPtr<SharedHandleDevice> device_;
    ComPtr<ID3D11Texture2D> texture_;
};

TEST_F(ReceiverHandles, AHandleAnnouncedByA64BitSenderOpensAndIsWithdrawnByTheSameValue)
{
    // What a 64-bit sender announces for a handle with the top bit of its low half set.
    const SharedTextureHandle announced = 0xFFFFFFFF80004000ull;
    device_->ShareAs(texture_.Get(), announced);

    OnTextureShared(nullptr, ProgramNames64.senderPartnerName, announced, 8, 8, 116, 1, L"screen output");
    EXPECT_EQ(device_->OpenCalls(), 1);
    EXPECT_EQ(ReceivedTextureSlots.handles[0], announced);
    EXPECT_NE(ReceivedTextureSlots.views[0], nullptr) << "the announced handle did not open";

    OnTextureUnshared(nullptr, ProgramNames64.senderPartnerName, announced);
    EXPECT_EQ(ReceivedTextureSlots.handles[0], 0u);
    EXPECT_EQ(ReceivedTextureSlots.views[0], nullptr);
}

}  // namespace
