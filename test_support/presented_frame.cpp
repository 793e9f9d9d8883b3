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
    : ForwardingSwapChain(inner), device_(device), context_(context)
{
    device_->AddRef();
    context_->AddRef();
}

PresentedFrameSwapChain::~PresentedFrameSwapChain()
{
    if (lastPresented_) lastPresented_->Release();
    context_->Release();
    device_->Release();
}

HRESULT PresentedFrameSwapChain::Present(UINT syncInterval, UINT flags)
{
    ID3D11Texture2D* backBuffer = nullptr;
    if (SUCCEEDED(Inner()->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&backBuffer)))) {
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
    return Inner()->Present(syncInterval, flags);
}
