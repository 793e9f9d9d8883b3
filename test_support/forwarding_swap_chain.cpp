#include "forwarding_swap_chain.h"

ForwardingSwapChain::ForwardingSwapChain(IDXGISwapChain* inner) : inner_(inner)
{
    inner_->AddRef();
}

ForwardingSwapChain::~ForwardingSwapChain()
{
    inner_->Release();
}

HRESULT ForwardingSwapChain::QueryInterface(REFIID riid, void** object)
{
    if (!object) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IDXGIObject) || riid == __uuidof(IDXGIDeviceSubObject) ||
        riid == __uuidof(IDXGISwapChain)) {
        *object = static_cast<IDXGISwapChain*>(this);
        AddRef();
        return S_OK;
    }
    return inner_->QueryInterface(riid, object);
}

ULONG ForwardingSwapChain::AddRef()
{
    return ++references_;
}

ULONG ForwardingSwapChain::Release()
{
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

HRESULT ForwardingSwapChain::SetPrivateData(REFGUID guid, UINT size, const void* data)
{
    return inner_->SetPrivateData(guid, size, data);
}

HRESULT ForwardingSwapChain::SetPrivateDataInterface(REFGUID guid, const IUnknown* object)
{
    return inner_->SetPrivateDataInterface(guid, object);
}

HRESULT ForwardingSwapChain::GetPrivateData(REFGUID guid, UINT* size, void* data)
{
    return inner_->GetPrivateData(guid, size, data);
}

HRESULT ForwardingSwapChain::GetParent(REFIID riid, void** parent)
{
    return inner_->GetParent(riid, parent);
}

HRESULT ForwardingSwapChain::GetDevice(REFIID riid, void** device)
{
    return inner_->GetDevice(riid, device);
}

HRESULT ForwardingSwapChain::Present(UINT syncInterval, UINT flags)
{
    return inner_->Present(syncInterval, flags);
}

HRESULT ForwardingSwapChain::GetBuffer(UINT index, REFIID riid, void** surface)
{
    return inner_->GetBuffer(index, riid, surface);
}

HRESULT ForwardingSwapChain::SetFullscreenState(BOOL fullscreen, IDXGIOutput* target)
{
    return inner_->SetFullscreenState(fullscreen, target);
}

HRESULT ForwardingSwapChain::GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target)
{
    return inner_->GetFullscreenState(fullscreen, target);
}

HRESULT ForwardingSwapChain::GetDesc(DXGI_SWAP_CHAIN_DESC* desc)
{
    return inner_->GetDesc(desc);
}

HRESULT ForwardingSwapChain::ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags)
{
    return inner_->ResizeBuffers(count, width, height, format, flags);
}

HRESULT ForwardingSwapChain::ResizeTarget(const DXGI_MODE_DESC* mode)
{
    return inner_->ResizeTarget(mode);
}

HRESULT ForwardingSwapChain::GetContainingOutput(IDXGIOutput** output)
{
    return inner_->GetContainingOutput(output);
}

HRESULT ForwardingSwapChain::GetFrameStatistics(DXGI_FRAME_STATISTICS* statistics)
{
    return inner_->GetFrameStatistics(statistics);
}

HRESULT ForwardingSwapChain::GetLastPresentCount(UINT* count)
{
    return inner_->GetLastPresentCount(count);
}
