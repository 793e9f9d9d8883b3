#include "receiver_test_scene.h"
#include "table_rows.h"

#include <atomic>
#include <map>
#include <random>
#include <sstream>
#include <thread>

using Microsoft::WRL::ComPtr;

namespace {

// One row of slot rules: a script of callbacks and failures, and the table it leaves.
//   +X  OnTextureShared with X's handle      -X  OnTextureUnshared with X's handle
//   !o  the next open fails                  !v  the next view creation fails
// X is a texture A to H, 0 (the zero handle), b (a shared buffer, not a texture) or
// x (a handle nobody shared).
struct SlotRuleCase {
    const char* name;
    const char* script;
    const char* slots;  // what each slot holds afterwards, '.' for empty
    int opens;
};

void PrintTo(const SlotRuleCase& row, std::ostream* out)
{
    *out << row.name << " [" << row.script << "]";
}

class SlotRuleTest : public ::testing::TestWithParam<SlotRuleCase> {
protected:
    void SetUp() override
    {
        const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_10_0;
        ASSERT_EQ(CreateTestDevice(&innerDevice_, nullptr, &level, 1), S_OK);
        ID3D11Device* inner = innerDevice_.Get();
        device_ = SharedHandleDevice::Over(inner);
        for (char name = 'A'; name <= 'H'; ++name) {
            const float shade = 0.1f * static_cast<float>(name - 'A');
            handles_[name] = ShareSolidTexture(device_.Get(), {shade, 0.5f, 0.5f, 1.0f}, &textures_[name]);
        }
        D3D11_BUFFER_DESC bufferDesc = {};
        bufferDesc.ByteWidth = 64;
        bufferDesc.Usage = D3D11_USAGE_DEFAULT;
        bufferDesc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
        ASSERT_EQ(inner->CreateBuffer(&bufferDesc, nullptr, &buffer_), S_OK);
        handles_['b'] = device_->Share(buffer_.Get());
        handles_['0'] = 0;
        handles_['x'] = 0x7777000;

        ComPtr<ID3D11Texture2D> fallbackTexture;
        ShareSolidTexture(device_.Get(), {1, 1, 1, 1}, &fallbackTexture);
        ASSERT_EQ(inner->CreateShaderResourceView(fallbackTexture.Get(), nullptr, &fallback_), S_OK);

        for (auto& entry : textures_) references_[entry.first] = ReferenceCount(entry.second.Get());
        bufferReferences_ = ReferenceCount(buffer_.Get());
        ResetReceivedTextureSlots(device_.Get());
    }

    void TearDown() override
    {
        ReleaseReceivedTextures();
        textures_.clear();
        buffer_.Reset();
        fallback_.Reset();
        device_.Reset();
        if (innerDevice_) {
            EXPECT_EQ(innerDevice_.Reset(), 0u);
        }
    }

    void Run(const char* script)
    {
        std::istringstream words(script);
        std::string word;
        while (words >> word) {
            if (word == "!o")
                device_->FailOpens({E_OUTOFMEMORY});
            else if (word == "!v")
                device_->FailShaderResourceViews({E_OUTOFMEMORY});
            else if (word[0] == '+')
                OnTextureShared(nullptr, L"partner", handles_.at(word[1]), 4, 4, 21, 1, L"screen output");
            else
                OnTextureUnshared(nullptr, L"partner", handles_.at(word[1]));
        }
    }

    std::map<char, SharedTextureHandle> handles_;
    std::map<char, ComPtr<ID3D11Texture2D>> textures_;
    std::map<char, ULONG> references_;
    ComPtr<ID3D11Buffer> buffer_;
    ULONG bufferReferences_ = 0;
    ComPtr<ID3D11ShaderResourceView> fallback_;
    ComPtr<SharedHandleDevice> device_;
    ComPtr<ID3D11Device> innerDevice_;
};

TEST_P(SlotRuleTest, LeavesTheTableAndFacesAsExpected)
{
    const SlotRuleCase& row = GetParam();
    Run(row.script);
    EXPECT_EQ(device_->OpenCalls(), row.opens) << "shared resources opened";

    for (int slot = 0; slot < ReceivedTextureSlotCount; ++slot) {
        const char held = row.slots[slot];
        if (held == '.') {
            EXPECT_EQ(ReceivedTextureSlots.handles[slot], 0u) << "slot " << slot << " is empty";
            continue;
        }
        ASSERT_EQ(ReceivedTextureSlots.handles[slot], handles_[held]) << "slot " << slot << " holds " << held;
        EXPECT_EQ(ReceivedTextureSlots.textures[slot], textures_[held].Get()) << "slot " << slot;
        ComPtr<ID3D11Resource> viewed;
        ReceivedTextureSlots.views[slot]->GetResource(&viewed);
        EXPECT_EQ(viewed.Get(), static_cast<ID3D11Resource*>(textures_[held].Get())) << "slot " << slot << "'s view";
    }

    // Face 1 never shows a received texture; the others show slots 0 to 4 in turn.
    const int faceSlots[6] = {0, -1, 1, 2, 3, 4};
    LockReceivedTextureSlots();
    for (int face = 0; face < 6; ++face) {
        const int slot = faceSlots[face];
        ID3D11ShaderResourceView* expected =
            slot >= 0 && row.slots[slot] != '.' ? ReceivedTextureSlots.views[slot] : fallback_.Get();
        EXPECT_EQ(GetFaceTextureView(face, fallback_.Get()), expected) << "face " << face;
    }
    UnlockReceivedTextureSlots();

    ReleaseReceivedTextures();
    for (int slot = 0; slot < ReceivedTextureSlotCount; ++slot)
        EXPECT_EQ(ReceivedTextureSlots.handles[slot], 0u) << "slot " << slot << " after the release";
    for (auto& entry : textures_)
        EXPECT_EQ(ReferenceCount(entry.second.Get()), references_[entry.first])
            << "texture " << entry.first << " leaked";
    EXPECT_EQ(ReferenceCount(buffer_.Get()), bufferReferences_) << "the buffer leaked";
}

const SlotRuleCase SlotRuleCases[] = {
    {"FiveTexturesFillTheSlotsInOrder", "+A +B +C +D +E", "ABCDE", 5},
    {"ASixthIsNeitherOpenedNorRemembered", "+A +B +C +D +E +F -C", "AB.DE", 5},
    {"ANewTextureTakesTheLowestEmptySlot", "+A +B +C -C +D -A +E", "EBD..", 5},
    {"AHeldHandleBeforeTheFirstEmptySlotIsNotOpenedAgain", "+A +B +A +B", "AB...", 2},
    {"AHeldHandleIsOpenedAgainIntoAnEarlierEmptySlot", "+A +B +C +D -B +D", "ADCD.", 5},
    {"TheFirstUnshareOfATwiceHeldHandleEmptiesTheEarlierSlot", "+A +B +C +D -B +D -D", "A.CD.", 5},
    {"TheSecondUnshareEmptiesTheLaterSlot", "+A +B +C +D -B +D -D -D", "A.C..", 5},
    {"AZeroHandleIsNeverOpened", "+0 +A +0 +B +C +D +E +0", "ABCDE", 5},
    {"AZeroUnshareEmptiesNothing", "+A +B -0", "AB...", 2},
    {"AnUnknownUnshareChangesNothing", "+A +B -x -C", "AB...", 2},
    {"AFailedOpenLeavesTheSlotEmptyAndIsTriedAgain", "+A !o +B +C +B", "ACB..", 4},
    {"ANonTextureLeavesTheSlotEmpty", "+b +A +b", "A....", 3},
    {"AFailedViewLeavesTheSlotEmptyAndIsTriedAgain", "!v +A +B +A", "BA...", 3},
    {"AnUnshareWithTheTableFullFreesTheSlotForTheNextOffer", "+A +B +C +D +E +F -B +F", "AFCDE", 6},
};

INSTANTIATE_TEST_SUITE_P(Rules, SlotRuleTest, ::testing::ValuesIn(SlotRuleCases), RowName());

// Callbacks on two threads of their own share and unshare a small set of textures
// while the main thread draws; views must never be used after their release.
class SlotRaceTest : public ReceiverSceneTest {};

TEST_F(SlotRaceTest, CallbacksRacingFramesNeitherCrashNorLeak)
{
    const int textureCount = 6;
    SharedTextureHandle handles[textureCount];
    ComPtr<ID3D11Texture2D> textures[textureCount];
    ULONG references[textureCount];
    for (int i = 0; i < textureCount; ++i) {
        handles[i] = ShareSolidTexture(device_, {0.1f * static_cast<float>(i), 0.2f, 0.3f, 1.0f}, &textures[i]);
        references[i] = ReferenceCount(textures[i].Get());
    }

    const int operationsPerThread = 3000;
    // The callbacks go on until the frames have run alongside them, however the
    // threads get scheduled on a busy machine.
    const int framesAlongside = 20;
    std::atomic<int> running{2};
    std::atomic<int> frames{0};
    auto callbacks = [&](unsigned seed) {
        std::minstd_rand random(seed);
        for (int n = 0; n < operationsPerThread || frames.load() < framesAlongside; ++n) {
            const SharedTextureHandle handle = handles[random() % textureCount];
            if (random() % 2)
                OnTextureShared(nullptr, L"partner", handle, 4, 4, 21, 1, L"screen output");
            else
                OnTextureUnshared(nullptr, L"partner", handle);
        }
        --running;
    };
    std::thread first(callbacks, 1u);
    std::thread second(callbacks, 2u);
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (running.load() > 0 && GetTickCount64() < deadline) {
        RenderReceiverFrame();
        ++frames;
    }
    // Past the deadline the callbacks still stop once the frames have caught up.
    while (running.load() > 0 && frames.load() < framesAlongside) {
        RenderReceiverFrame();
        ++frames;
    }
    first.join();
    second.join();
    EXPECT_GE(frames.load(), framesAlongside);
    EXPECT_GT(device_->OpenCalls(), 0);

    // Whatever is still held must be a consistent slot of one of the textures.
    for (int slot = 0; slot < ReceivedTextureSlotCount; ++slot) {
        if (!ReceivedTextureSlots.handles[slot]) continue;
        ComPtr<ID3D11Resource> viewed;
        ReceivedTextureSlots.views[slot]->GetResource(&viewed);
        EXPECT_EQ(viewed.Get(), static_cast<ID3D11Resource*>(ReceivedTextureSlots.textures[slot])) << "slot " << slot;
    }
    RenderReceiverFrame();
    ReleaseReceivedTextures();
    // The last frame's views stay bound until the scene goes; unbind them to count.
    ReceiverGraphics.immediateContext->PSSetShaderResources(0, 1, &FallbackTextureView);
    for (int i = 0; i < textureCount; ++i)
        EXPECT_EQ(ReferenceCount(textures[i].Get()), references[i]) << "texture " << i;
}

}  // namespace
