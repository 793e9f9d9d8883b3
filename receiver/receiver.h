// receiver-test: a turning cube whose faces show the textures that partners share.
#pragma once

#include "graphics_device.h"
#include "main_window.h"
#include "vantrel.h"

#include <stdint.h>

// Row-vector matrices: a point p becomes p · M. Row-major in memory.
struct Matrix4 {
    float m[4][4];
};

struct Float4 {
    float x, y, z, w;
};

// The cube's vertex record; offsets are fixed by the input layout.
struct CubeVertex {
    float position[3];
    float texCoord[2];
};

// Constant buffer b2 of both shader stages.
struct FrameConstants {
    Matrix4 world;  // transposed
    float colour[4];
};

static_assert(sizeof(CubeVertex) == 20, "the input layout's stride");

// Face k is drawn from indices CubeIndicesPerFace * k onwards.
constexpr int CubeFaceCount = 6;
constexpr UINT CubeIndicesPerFace = 6;
static_assert(sizeof(FrameConstants) == 80, "the frame constant buffer's size");

constexpr int ReceivedTextureSlotCount = 5;

// A slot is held while its handle is non-zero; its texture and view are then
// valid and owned by it.
struct ReceivedTextureSlotTable {
    SharedTextureHandle handles[ReceivedTextureSlotCount];
    ID3D11Texture2D* textures[ReceivedTextureSlotCount];
    ID3D11ShaderResourceView* views[ReceivedTextureSlotCount];
    ID3D11Device* device;  // not owned
};

extern ReceivedTextureSlotTable ReceivedTextureSlots;

// Slot table.
void ResetReceivedTextureSlots(ID3D11Device* device);
int32_t OnTextureShared(void* context, const wchar_t* announcer, SharedTextureHandle handle, uint32_t width,
                        uint32_t height, uint32_t d3d9Format, uint32_t d3d9Usage, const wchar_t* description);
int32_t OnTextureUnshared(void* context, const wchar_t* announcer, SharedTextureHandle handle);
// Call only between LockReceivedTextureSlots and UnlockReceivedTextureSlots, and
// bind the view before unlocking: an unshare may release it right after.
ID3D11ShaderResourceView* GetFaceTextureView(int face, ID3D11ShaderResourceView* fallbackView);
void LockReceivedTextureSlots();
void UnlockReceivedTextureSlots();
void ReleaseReceivedTextures();

// Entry state.
extern HWND ReceiverWindow;
extern GraphicsDevice ReceiverGraphics;
extern PartnerHandle ReceiverPartner;

// Scene.
extern ID3D11VertexShader* CubeVertexShader;
extern ID3D11PixelShader* CubePixelShader;
extern ID3D11InputLayout* CubeInputLayout;
extern ID3D11Buffer* CubeVertexBuffer;
extern ID3D11Buffer* CubeIndexBuffer;
extern ID3D11Buffer* ViewConstantBuffer;
extern ID3D11Buffer* ProjectionConstantBuffer;
extern ID3D11Buffer* FrameConstantBuffer;
extern ID3D11ShaderResourceView* FallbackTextureView;
extern ID3D11SamplerState* CubeSampler;
extern Matrix4 WorldMatrix;
extern Matrix4 ViewMatrix;
extern Matrix4 ProjectionMatrix;

HRESULT SetUpReceiverScene();
void ReleaseReceiverScene();
Matrix4 BuildLookToMatrix(Float4 eye, Float4 direction, Float4 up);
void ComputeSineCosine(float angle, float* sine, float* cosine);
Matrix4 TransposeMatrix(const Matrix4& matrix);

// Frame.
// In timed frames the angle within one turn, in (-π, π]; with the reference
// driver the sum of its steps.
extern float RotationAngle;
extern DWORD StartTick;
constexpr float ReferenceDriverStep = 0.03926991f;  // π × 0.0125: a turn in 160 frames

void RenderReceiverFrame();

// The clock and the pause of the frame and of shutdown. Tests point them elsewhere
// to feed tick counts and to see the pauses without waiting.
extern DWORD(WINAPI* GetTickCountEntry)();
extern void(WINAPI* SleepEntry)(DWORD milliseconds);
