#include "shared_handle_device.h"

#include "shared_handle.h"

SharedHandleDevice::~SharedHandleDevice()
{
    for (auto& entry : shared_) entry.second->Release();
}

uint64_t SharedHandleDevice::Share(ID3D11Resource* resource)
{
    std::lock_guard<std::mutex> hold(lock_);
    resource->AddRef();
    nextHandle_ += 4;
    shared_[nextHandle_] = resource;
    return nextHandle_;
}

void SharedHandleDevice::ShareAs(ID3D11Resource* resource, uint64_t handle)
{
    std::lock_guard<std::mutex> hold(lock_);
    resource->AddRef();
    ID3D11Resource*& held = shared_[handle];
    if (held != nullptr) held->Release();
    held = resource;
}

void SharedHandleDevice::Forget(uint64_t handle)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto entry = shared_.find(handle);
    if (entry == shared_.end()) return;
    entry->second->Release();
    shared_.erase(entry);
}

bool SharedHandleDevice::TakeFailure(std::atomic<int>& counter)
{
    int left = counter.load();
    while (left > 0) {
        if (counter.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
}

HRESULT SharedHandleDevice::OpenSharedResource(HANDLE handle, REFIID riid, void** resource)
{
    ++openCalls_;
    *resource = nullptr;
    if (TakeFailure(failOpens_)) return openFailure_;
    std::lock_guard<std::mutex> hold(lock_);
    auto entry = shared_.find(WidenSharedHandle(handle));
    if (entry == shared_.end()) return E_INVALIDARG;
    return entry->second->QueryInterface(riid, resource);
}

HRESULT SharedHandleDevice::CreateShaderResourceView(ID3D11Resource* resource,
                                                     const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                     ID3D11ShaderResourceView** view)
{
    if (TakeFailure(failViews_)) {
        if (view) *view = nullptr;
        return E_OUTOFMEMORY;
    }
    return Inner()->CreateShaderResourceView(resource, desc, view);
}

HRESULT SharedHandleDevice::CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                   ID3D11RenderTargetView** view)
{
    if (TakeFailure(failRenderTargetViews_)) {
        if (view) *view = nullptr;
        return E_OUTOFMEMORY;
    }
    return Inner()->CreateRenderTargetView(resource, desc, view);
}

HRESULT SharedHandleDevice::CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                            ID3D11Texture1D** texture)
{
    ++textureCreations_;
    if (TakeFailure(failTextures_)) return E_OUTOFMEMORY;
    return Inner()->CreateTexture1D(desc, data, texture);
}

HRESULT SharedHandleDevice::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                            ID3D11Texture2D** texture)
{
    ++textureCreations_;
    if (TakeFailure(failTextures_)) return E_OUTOFMEMORY;
    return Inner()->CreateTexture2D(desc, data, texture);
}

HRESULT SharedHandleDevice::CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                            ID3D11Texture3D** texture)
{
    ++textureCreations_;
    if (TakeFailure(failTextures_)) return E_OUTOFMEMORY;
    return Inner()->CreateTexture3D(desc, data, texture);
}

D3D_FEATURE_LEVEL SharedHandleDevice::GetFeatureLevel()
{
    const D3D_FEATURE_LEVEL reported = featureLevel_.load();
    return reported ? reported : Inner()->GetFeatureLevel();
}
