#include "presented_frame.h"

PresentedFrameSwapChain* PresentedFrameSwapChain::Install(IDXGISwapChain** chain, ID3D11Device* device,
                                                          ID3D11DeviceContext* context)
{
    PresentedFrameSwapChain* wrapper = new PresentedFrameSwapChain(*chain, device, context);
    (*chain)->Release();
    *chain = wrapper;
    return wrapper;
}

PresentedFrameSwapChain::PresentedFrameSwapChain(IDXGISwapChain* inner, ID3D11Device* device,
                                                 ID3D11DeviceContext* context)
    : inner_(inner), device_(device), context_(context)
{
    inner_->AddRef();
    device_->AddRef();
    context_->AddRef();
}

PresentedFrameSwapChain::~PresentedFrameSwapChain()
{
    if (lastPresented_) lastPresented_->Release();
    context_->Release();
    device_->Release();
    inner_->Release();
}

HRESULT PresentedFrameSwapChain::Present(UINT syncInterval, UINT flags)
{
    ID3D11Texture2D* backBuffer = nullptr;
    if (SUCCEEDED(inner_->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&backBuffer)))) {
        if (!lastPresented_) {
            D3D11_TEXTURE2D_DESC desc;
            backBuffer->GetDesc(&desc);
            desc.BindFlags = 0;
            desc.Usage = D3D11_USAGE_DEFAULT;
            device_->CreateTexture2D(&desc, nullptr, &lastPresented_);
        }
        if (lastPresented_) context_->CopyResource(lastPresented_, backBuffer);
        backBuffer->Release();
    }
    ++presents_;
    return inner_->Present(syncInterval, flags);
}

HRESULT PresentedFrameSwapChain::QueryInterface(REFIID riid, void** object)
{
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IDXGIObject) || riid == __uuidof(IDXGIDeviceSubObject) ||
        riid == __uuidof(IDXGISwapChain)) {
        *object = static_cast<IDXGISwapChain*>(this);
        AddRef();
        return S_OK;
    }
    return inner_->QueryInterface(riid, object);
}

ULONG PresentedFrameSwapChain::AddRef()
{
    return ++references_;
}

ULONG PresentedFrameSwapChain::Release()
{
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

// Everything below only forwards.

HRESULT PresentedFrameSwapChain::SetPrivateData(REFGUID guid, UINT size, const void* data)
{
    return inner_->SetPrivateData(guid, size, data);
}

HRESULT PresentedFrameSwapChain::SetPrivateDataInterface(REFGUID guid, const IUnknown* object)
{
    return inner_->SetPrivateDataInterface(guid, object);
}

HRESULT PresentedFrameSwapChain::GetPrivateData(REFGUID guid, UINT* size, void* data)
{
    return inner_->GetPrivateData(guid, size, data);
}

HRESULT PresentedFrameSwapChain::GetParent(REFIID riid, void** parent)
{
    return inner_->GetParent(riid, parent);
}

HRESULT PresentedFrameSwapChain::GetDevice(REFIID riid, void** device)
{
    return inner_->GetDevice(riid, device);
}

HRESULT PresentedFrameSwapChain::GetBuffer(UINT index, REFIID riid, void** surface)
{
    return inner_->GetBuffer(index, riid, surface);
}

HRESULT PresentedFrameSwapChain::SetFullscreenState(BOOL fullscreen, IDXGIOutput* target)
{
    return inner_->SetFullscreenState(fullscreen, target);
}

HRESULT PresentedFrameSwapChain::GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target)
{
    return inner_->GetFullscreenState(fullscreen, target);
}

HRESULT PresentedFrameSwapChain::GetDesc(DXGI_SWAP_CHAIN_DESC* desc)
{
    return inner_->GetDesc(desc);
}

HRESULT PresentedFrameSwapChain::ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags)
{
    return inner_->ResizeBuffers(count, width, height, format, flags);
}

HRESULT PresentedFrameSwapChain::ResizeTarget(const DXGI_MODE_DESC* mode)
{
    return inner_->ResizeTarget(mode);
}

HRESULT PresentedFrameSwapChain::GetContainingOutput(IDXGIOutput** output)
{
    return inner_->GetContainingOutput(output);
}

HRESULT PresentedFrameSwapChain::GetFrameStatistics(DXGI_FRAME_STATISTICS* statistics)
{
    return inner_->GetFrameStatistics(statistics);
}

HRESULT PresentedFrameSwapChain::GetLastPresentCount(UINT* count)
{
    return inner_->GetLastPresentCount(count);
}
