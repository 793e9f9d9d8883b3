// Direct3D 11 bring-up and shader compilation shared by both test programs.
#pragma once

#include <windows.h>
#include <d3d11.h>
#include <d3dcommon.h>

// The Direct3D objects of the one window of a program. Each object is released
// once, by ReleaseGraphicsDevice.
struct GraphicsDevice {
    D3D_DRIVER_TYPE driverType = D3D_DRIVER_TYPE_NULL;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* immediateContext = nullptr;
    IDXGISwapChain* swapChain = nullptr;
    ID3D11RenderTargetView* renderTargetView = nullptr;
    ID3D11Texture2D* depthStencilTexture = nullptr;
    ID3D11DepthStencilView* depthStencilView = nullptr;
    UINT clientWidth = 0;
    UINT clientHeight = 0;
};

enum class DepthBuffer { None, With };

// Sizes everything by the measured client area or, when that is empty (a window
// started minimized), by the size asked of CreateMainWindow.
HRESULT CreateGraphicsDevice(HWND window, DepthBuffer depthBuffer, GraphicsDevice* graphics);
HRESULT CompileEffectShader(const wchar_t* fileName, const char* entryPoint, const char* profile, ID3DBlob** code);
void ReleaseGraphicsDevice(GraphicsDevice* graphics);

// Releases a held interface and clears the field, so nothing is released twice.
template <typename Interface>
void ReleaseAndClear(Interface** field)
{
    if (*field) {
        (*field)->Release();
        *field = nullptr;
    }
}

// The device factory that CreateGraphicsDevice calls; tests point it elsewhere to
// see the fall-back order, since no real machine fails on demand.
extern PFN_D3D11_CREATE_DEVICE_AND_SWAP_CHAIN CreateDeviceAndSwapChainEntry;
