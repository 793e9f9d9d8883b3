// A swap chain that keeps a copy of every picture it presents. A discarding swap
// chain leaves nothing defined to read after Present, so tests look here. Test-only.
#pragma once

#include <d3d11.h>
#include <dxgi.h>

class PresentedFrameSwapChain final : public IDXGISwapChain {
public:
    // Replaces `*chain` (released) with a wrapper around it, copying through `device`.
    static PresentedFrameSwapChain* Install(IDXGISwapChain** chain, ID3D11Device* device, ID3D11DeviceContext* context);

    // The last presented picture, or null before the first Present.
    ID3D11Texture2D* LastPresented() const { return lastPresented_; }
    int Presents() const { return presents_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void* data) override;
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* object) override;
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* size, void* data) override;
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override;
    HRESULT STDMETHODCALLTYPE Present(UINT syncInterval, UINT flags) override;
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT index, REFIID riid, void** surface) override;
    HRESULT STDMETHODCALLTYPE SetFullscreenState(BOOL fullscreen, IDXGIOutput* target) override;
    HRESULT STDMETHODCALLTYPE GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target) override;
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format,
                                            UINT flags) override;
    HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC* mode) override;
    HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput** output) override;
    HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS* statistics) override;
    HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT* count) override;

private:
    PresentedFrameSwapChain(IDXGISwapChain* inner, ID3D11Device* device, ID3D11DeviceContext* context);
    ~PresentedFrameSwapChain();

    IDXGISwapChain* inner_;
    ID3D11Device* device_;
    ID3D11DeviceContext* context_;
    ID3D11Texture2D* lastPresented_ = nullptr;
    ULONG references_ = 1;
    int presents_ = 0;
};
