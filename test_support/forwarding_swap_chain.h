// A swap chain that passes every call to a real one. Test doubles derive from it
// and override only the calls they change. Test-only.
#pragma once

#include <dxgi.h>

#include "forwarding_object.h"

// Base for swap chain doubles, with the count and the inner chain kept by ForwardingObject. It has
// no state of its own, so whatever a double wants to remember between frames belongs in the
// derived class.
class ForwardingSwapChain : public ForwardingObject<IDXGISwapChain> {
public:
    // Adds a reference to `inner` and leaves the caller's in place; whoever replaces a chain
    // pointer with this object must still release the old one.
    explicit ForwardingSwapChain(IDXGISwapChain* inner) : ForwardingObject(inner) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;

    // IDXGIObject, IDXGIDeviceSubObject, IDXGISwapChain
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void* data) override;
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* object) override;
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* size, void* data) override;
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override;
    // The usual place to watch frames. An override that inspects the back buffer should do so
    // before forwarding, as presenting may discard its contents.
    HRESULT STDMETHODCALLTYPE Present(UINT syncInterval, UINT flags) override;
    // The caller owns a reference to the returned surface.
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT index, REFIID riid, void** surface) override;
    HRESULT STDMETHODCALLTYPE SetFullscreenState(BOOL fullscreen, IDXGIOutput* target) override;
    HRESULT STDMETHODCALLTYPE GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target) override;
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format,
                                            UINT flags) override;
    HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC* mode) override;
    HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput** output) override;
    HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS* statistics) override;
    // Counted by the inner chain, so a Present that a double swallows is missing from it.
    HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT* count) override;
};
