// The receiver brought up the way its entry point does, in a temp folder, with a
// device that can open handles to textures the test made (Wine cannot) and a swap
// chain that keeps each presented picture.
#pragma once

#include "presented_frame.h"
#include "receiver.h"
#include "shared_handle_device.h"
#include "test_support.h"

#include <wrl/client.h>

#include <string>

// A single-level RGBA8 DDS file whose four quadrants have these colours, so a
// mirrored or turned mapping shows.
extern const Rgba QuadrantTopLeft, QuadrantTopRight, QuadrantBottomLeft, QuadrantBottomRight;
std::string QuadrantDdsFile(uint32_t size);

// The receiver's effect, as shipped, from the test program's folder.
std::wstring ShippedEffectFile();

// Stand-ins for the clock and the pause.
extern DWORD FixedTickCount;
DWORD WINAPI ReadFixedTickCount();
void WINAPI SkipPause(DWORD milliseconds);

// Makes the device factory keep a reference to every device it creates, so a test
// can tell whether the program released all it made: the kept reference is then the last.
void KeepCreatedDevices();
// Releases the kept reference; returns what was left, 0 when nothing leaked. 0xFFFFFFFF when none was kept.
ULONG ReleaseKeptDevice();

// A texture of one colour that the device can open through the returned handle.
SharedTextureHandle ShareSolidTexture(SharedHandleDevice* device, Rgba colour,
                                      Microsoft::WRL::ComPtr<ID3D11Texture2D>* kept = nullptr);

class ReceiverSceneTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Renders one frame and reads back what it presented.
    TexelImage RenderAndReadBack();

    TempFolder folder_;
    // Both owned by the receiver's record, which releases them.
    SharedHandleDevice* device_ = nullptr;
    PresentedFrameSwapChain* presented_ = nullptr;
    Microsoft::WRL::ComPtr<ID3D11Device> innerDevice_;
};
