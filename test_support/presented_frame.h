// A swap chain that keeps a copy of every picture it presents. A discarding swap
// chain leaves nothing defined to read after Present, so tests look here. It also
// fails GetBuffer on request, which no real swap chain does. Test-only.
#pragma once

#include "forwarding_swap_chain.h"

#include <d3d11.h>
#include <wrl/client.h>

#include <deque>
#include <vector>

class PresentedFrameSwapChain final : public ForwardingSwapChain {
public:
    // Replaces `*chain` (released) with a wrapper around it, copying through `device`.
    static PresentedFrameSwapChain* Install(IDXGISwapChain** chain, ID3D11Device* device, ID3D11DeviceContext* context);

    // The last presented picture, or null before the first Present.
    ID3D11Texture2D* LastPresented() const { return lastPresented_.Get(); }
    int Presents() const { return presents_; }
    // The next GetBuffer calls give these failures in turn; then the real call again.
    void FailGetBuffers(const std::vector<HRESULT>& results)
    {
        failedGetBuffers_.assign(results.begin(), results.end());
    }

    HRESULT STDMETHODCALLTYPE Present(UINT syncInterval, UINT flags) override;
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT index, REFIID riid, void** surface) override;

private:
    PresentedFrameSwapChain(IDXGISwapChain* inner, ID3D11Device* device, ID3D11DeviceContext* context);
    ~PresentedFrameSwapChain() override = default;

    Microsoft::WRL::ComPtr<ID3D11Device> device_;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> context_;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> lastPresented_;
    int presents_ = 0;
    std::deque<HRESULT> failedGetBuffers_;
};
