#include "graphics_device.h"
#include "main_window.h"

#include <d3dcompiler.h>

PFN_D3D11_CREATE_DEVICE_AND_SWAP_CHAIN CreateDeviceAndSwapChainEntry = D3D11CreateDeviceAndSwapChain;

namespace {

// The swap chain, the depth buffer and the viewport take their size from the two fields set here,
// which keeps them equal.
void MeasureClientArea(HWND window, GraphicsDevice* graphics)
{
    RECT client = {};
    GetClientRect(window, &client);
    graphics->clientWidth = static_cast<UINT>(client.right - client.left);
    graphics->clientHeight = static_cast<UINT>(client.bottom - client.top);
    // Started minimized: sized for the window as it will be restored, since nothing
    // is sized again later.
    if (graphics->clientWidth == 0 || graphics->clientHeight == 0)
        GetRequestedClientSize(window, &graphics->clientWidth, &graphics->clientHeight);
}

DXGI_SWAP_CHAIN_DESC DescribeSwapChain(HWND window, UINT width, UINT height)
{
    DXGI_SWAP_CHAIN_DESC swapChainDesc = {};
    swapChainDesc.BufferDesc.Width = width;
    swapChainDesc.BufferDesc.Height = height;
    swapChainDesc.BufferDesc.RefreshRate.Numerator = 60;
    swapChainDesc.BufferDesc.RefreshRate.Denominator = 1;
    swapChainDesc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    // One sample, as in CreateDepthBuffer: Direct3D needs the same sample count in a render target
    // and the depth buffer bound with it.
    swapChainDesc.SampleDesc.Count = 1;
    swapChainDesc.SampleDesc.Quality = 0;
    swapChainDesc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    swapChainDesc.BufferCount = 1;
    swapChainDesc.OutputWindow = window;
    swapChainDesc.Windowed = TRUE;
    swapChainDesc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    swapChainDesc.Flags = 0;
    return swapChainDesc;
}

// Hardware first, then the software drivers; the last attempt's result stands.
HRESULT CreateDeviceWithFallbacks(const DXGI_SWAP_CHAIN_DESC& swapChainDesc, GraphicsDevice* graphics)
{
    const D3D_DRIVER_TYPE driverTypes[] = {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_REFERENCE};
    // Highest first, since the runtime takes the first level in the list that the driver supports.
    const D3D_FEATURE_LEVEL featureLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
    HRESULT hr = E_FAIL;
    for (D3D_DRIVER_TYPE driverType : driverTypes) {
        // Stored before the attempt, so after three failures the record names the reference
        // driver.
        graphics->driverType = driverType;
        // Flags 0: the receiver's callbacks open textures on this device from another thread.
        hr = CreateDeviceAndSwapChainEntry(nullptr, driverType, nullptr, 0, featureLevels, ARRAYSIZE(featureLevels),
                                           D3D11_SDK_VERSION, &swapChainDesc, &graphics->swapChain, &graphics->device,
                                           nullptr, &graphics->immediateContext);
        if (SUCCEEDED(hr)) break;
    }
    return hr;
}

HRESULT CreateBackBufferView(GraphicsDevice* graphics)
{
    ID3D11Texture2D* backBuffer = nullptr;
    HRESULT hr = graphics->swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&backBuffer));
    if (FAILED(hr)) return hr;
    hr = graphics->device->CreateRenderTargetView(backBuffer, nullptr, &graphics->renderTargetView);
    // GetBuffer added a reference for this pointer. A view keeps its own on the texture, so this
    // one goes whether or not the view was made.
    backBuffer->Release();
    return hr;
}

HRESULT CreateDepthBuffer(GraphicsDevice* graphics)
{
    D3D11_TEXTURE2D_DESC depthDesc = {};
    depthDesc.Width = graphics->clientWidth;
    depthDesc.Height = graphics->clientHeight;
    depthDesc.MipLevels = 1;
    depthDesc.ArraySize = 1;
    depthDesc.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
    depthDesc.SampleDesc.Count = 1;
    depthDesc.SampleDesc.Quality = 0;
    depthDesc.Usage = D3D11_USAGE_DEFAULT;
    depthDesc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    depthDesc.CPUAccessFlags = 0;
    depthDesc.MiscFlags = 0;
    HRESULT hr = graphics->device->CreateTexture2D(&depthDesc, nullptr, &graphics->depthStencilTexture);
    if (FAILED(hr)) return hr;

    D3D11_DEPTH_STENCIL_VIEW_DESC depthViewDesc = {};
    depthViewDesc.Format = depthDesc.Format;
    depthViewDesc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    depthViewDesc.Flags = 0;
    depthViewDesc.Texture2D.MipSlice = 0;
    return graphics->device->CreateDepthStencilView(graphics->depthStencilTexture, &depthViewDesc,
                                                    &graphics->depthStencilView);
}

void BindTargetsAndViewport(GraphicsDevice* graphics)
{
    // Without a depth buffer depthStencilView is still null, which binds the colour target alone.
    graphics->immediateContext->OMSetRenderTargets(1, &graphics->renderTargetView, graphics->depthStencilView);

    D3D11_VIEWPORT viewport = {};
    viewport.TopLeftX = 0.0f;
    viewport.TopLeftY = 0.0f;
    viewport.Width = static_cast<float>(graphics->clientWidth);
    viewport.Height = static_cast<float>(graphics->clientHeight);
    viewport.MinDepth = 0.0f;
    viewport.MaxDepth = 1.0f;
    graphics->immediateContext->RSSetViewports(1, &viewport);
}

}  // namespace

HRESULT CreateGraphicsDevice(HWND window, DepthBuffer depthBuffer, GraphicsDevice* graphics)
{
    MeasureClientArea(window, graphics);
    const DXGI_SWAP_CHAIN_DESC swapChainDesc = DescribeSwapChain(window, graphics->clientWidth, graphics->clientHeight);

    HRESULT hr = CreateDeviceWithFallbacks(swapChainDesc, graphics);
    if (FAILED(hr)) return hr;
    hr = CreateBackBufferView(graphics);
    if (FAILED(hr)) return hr;
    if (depthBuffer == DepthBuffer::With) {
        hr = CreateDepthBuffer(graphics);
        if (FAILED(hr)) return hr;
    }
    BindTargetsAndViewport(graphics);
    return S_OK;
}

HRESULT CompileEffectShader(const wchar_t* fileName, const char* entryPoint, const char* profile, ID3DBlob** code)
{
    ID3DBlob* messages = nullptr;
    // No include handler is passed, so an #include in the effect file is a compile error.
    HRESULT hr = D3DCompileFromFile(fileName, nullptr, nullptr, entryPoint, profile, D3DCOMPILE_ENABLE_STRICTNESS, 0,
                                    code, &messages);
    if (FAILED(hr)) {
        // A file that cannot be opened fails without compiler messages, so the pointer may be null
        // here.
        if (messages) {
            OutputDebugStringA(static_cast<const char*>(messages->GetBufferPointer()));
            messages->Release();
        }
        // Holds the caller until the box is dismissed.
        MessageBoxW(nullptr,
                    L"The FX file cannot be compiled.  Please run this executable from the directory that contains "
                    L"the FX file.",
                    L"Error", MB_OK);
        return hr;
    }
    // Warnings can leave a message blob even when compilation succeeds.
    if (messages) messages->Release();
    return hr;
}

// Works on a record that bring-up left half filled, and a second call does nothing, because
// ReleaseAndClear skips null fields and nulls the ones it releases.
void ReleaseGraphicsDevice(GraphicsDevice* graphics)
{
    ReleaseAndClear(&graphics->depthStencilTexture);
    ReleaseAndClear(&graphics->depthStencilView);
    ReleaseAndClear(&graphics->renderTargetView);
    ReleaseAndClear(&graphics->swapChain);
    ReleaseAndClear(&graphics->immediateContext);
    ReleaseAndClear(&graphics->device);
}
