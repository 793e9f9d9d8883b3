#include "presented_frame.h"

PresentedFrameSwapChain* PresentedFrameSwapChain::Install(IDXGISwapChain** chain, ID3D11Device* device,
                                                          ID3D11DeviceContext* context)
{
    // The wrapper takes its own reference before the caller's is released; the other order could
    // destroy the chain.
    PresentedFrameSwapChain* wrapper = new PresentedFrameSwapChain(*chain, device, context);
    (*chain)->Release();
    *chain = wrapper;
    // The wrapper's single reference now belongs to *chain, so the returned pointer must not be
    // released separately.
    return wrapper;
}

PresentedFrameSwapChain::PresentedFrameSwapChain(IDXGISwapChain* inner, ID3D11Device* device,
                                                 ID3D11DeviceContext* context)
    : ForwardingSwapChain(inner), device_(device), context_(context)
{
}

HRESULT PresentedFrameSwapChain::Present(UINT syncInterval, UINT flags)
{
    Microsoft::WRL::ComPtr<ID3D11Texture2D> backBuffer;
    if (SUCCEEDED(Inner()->GetBuffer(0, IID_PPV_ARGS(&backBuffer)))) {
        // Created once, on the first frame, and reused.
        if (!lastPresented_) {
            D3D11_TEXTURE2D_DESC desc;
            backBuffer->GetDesc(&desc);
            desc.BindFlags = 0;
            desc.Usage = D3D11_USAGE_DEFAULT;
            device_->CreateTexture2D(&desc, nullptr, &lastPresented_);
        }
        // Copied before presenting, which may discard the contents.
        if (lastPresented_) context_->CopyResource(lastPresented_.Get(), backBuffer.Get());
    }
    // Counts calls, including those whose copy or Present fails.
    ++presents_;
    return Inner()->Present(syncInterval, flags);
}

HRESULT PresentedFrameSwapChain::GetBuffer(UINT index, REFIID riid, void** surface)
{
    if (failedGetBuffers_.empty()) return ForwardingSwapChain::GetBuffer(index, riid, surface);
    const HRESULT result = failedGetBuffers_.front();
    failedGetBuffers_.pop_front();
    *surface = nullptr;
    return result;
}
