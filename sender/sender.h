// sender-test: a triangle over a cycling colour, published as a shared texture.
#pragma once

#include "graphics_device.h"
#include "main_window.h"
#include "vantrel.h"

struct SenderState {
    HWND mainWindow = nullptr;
    GraphicsDevice graphics;
    ID3D11VertexShader* vertexShader = nullptr;
    ID3D11PixelShader* pixelShader = nullptr;
    ID3D11InputLayout* inputLayout = nullptr;
    ID3D11Buffer* vertexBuffer = nullptr;
    float clearColour[4] = {0.0f, 0.125f, 0.3f, 1.0f};
    PartnerHandle partner = 0;
    ID3D11Texture2D* sharedTexture = nullptr;
};

extern SenderState Sender;

HRESULT SetUpSenderScene();
void RenderSenderFrame();
void ReleaseSenderObjects();

// Steps red, green and blue, each by its own amount; a channel that reaches 1.0
// keeps its excess over it. Alpha is left alone.
void AdvanceClearColour(float colour[4]);

// Partner and interop start-up and shutdown, around the message loop.
void StartSenderPartner();
void StopSenderPartner();

// Frame steps of the shared output texture.
void EnsureSharedOutputTexture();
void DrawSharedOutputTexture();

// The pause of the frame and of a retry. Tests point it elsewhere to see the
// pauses without waiting.
extern void(WINAPI* SenderSleepEntry)(DWORD milliseconds);

// How long a frame waits when the interop library had no texture to give.
constexpr DWORD SharedTextureRetryPauseMs = 1000;
