/*
 * Implements the pass-through swap chain: QueryInterface decides which ids this object answers
 * for, and each other method calls its namesake on Inner() and returns the result unchanged.
 * Buffers, outputs and devices come back as the inner chain's own objects.
 */
#include "forwarding_swap_chain.h"

HRESULT ForwardingSwapChain::QueryInterface(REFIID riid, void** object)
{
    // The four interfaces form a single inheritance line, so one pointer serves for all of them.
    // IDXGISwapChain1 and later come from the inner chain, and a Present made through those does
    // not reach an override.
    return QueryOwnOrInner(
        riid, object,
        {__uuidof(IUnknown), __uuidof(IDXGIObject), __uuidof(IDXGIDeviceSubObject), __uuidof(IDXGISwapChain)});
}

HRESULT ForwardingSwapChain::SetPrivateData(REFGUID guid, UINT size, const void* data)
{
    return Inner()->SetPrivateData(guid, size, data);
}

HRESULT ForwardingSwapChain::SetPrivateDataInterface(REFGUID guid, const IUnknown* object)
{
    return Inner()->SetPrivateDataInterface(guid, object);
}

HRESULT ForwardingSwapChain::GetPrivateData(REFGUID guid, UINT* size, void* data)
{
    return Inner()->GetPrivateData(guid, size, data);
}

HRESULT ForwardingSwapChain::GetParent(REFIID riid, void** parent)
{
    return Inner()->GetParent(riid, parent);
}

// Gives the device the inner chain was created with, even when the program itself holds a
// ForwardingDevice.
HRESULT ForwardingSwapChain::GetDevice(REFIID riid, void** device)
{
    return Inner()->GetDevice(riid, device);
}

// Success is not only S_OK: status codes such as DXGI_STATUS_OCCLUDED pass through too.
HRESULT ForwardingSwapChain::Present(UINT syncInterval, UINT flags)
{
    return Inner()->Present(syncInterval, flags);
}

HRESULT ForwardingSwapChain::GetBuffer(UINT index, REFIID riid, void** surface)
{
    return Inner()->GetBuffer(index, riid, surface);
}

HRESULT ForwardingSwapChain::SetFullscreenState(BOOL fullscreen, IDXGIOutput* target)
{
    return Inner()->SetFullscreenState(fullscreen, target);
}

HRESULT ForwardingSwapChain::GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target)
{
    return Inner()->GetFullscreenState(fullscreen, target);
}

HRESULT ForwardingSwapChain::GetDesc(DXGI_SWAP_CHAIN_DESC* desc)
{
    return Inner()->GetDesc(desc);
}

// Fails while references to the back buffers are still held, so a double that keeps one must let
// it go before forwarding.
HRESULT ForwardingSwapChain::ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags)
{
    return Inner()->ResizeBuffers(count, width, height, format, flags);
}

HRESULT ForwardingSwapChain::ResizeTarget(const DXGI_MODE_DESC* mode)
{
    return Inner()->ResizeTarget(mode);
}

HRESULT ForwardingSwapChain::GetContainingOutput(IDXGIOutput** output)
{
    return Inner()->GetContainingOutput(output);
}

HRESULT ForwardingSwapChain::GetFrameStatistics(DXGI_FRAME_STATISTICS* statistics)
{
    return Inner()->GetFrameStatistics(statistics);
}

HRESULT ForwardingSwapChain::GetLastPresentCount(UINT* count)
{
    return Inner()->GetLastPresentCount(count);
}
