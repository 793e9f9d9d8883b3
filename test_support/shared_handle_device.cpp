#include "shared_handle_device.h"

SharedHandleDevice::SharedHandleDevice(ID3D11Device* inner) : inner_(inner)
{
    inner_->AddRef();
}

SharedHandleDevice::~SharedHandleDevice()
{
    for (auto& entry : shared_) entry.second->Release();
    inner_->Release();
}

uint64_t SharedHandleDevice::Share(ID3D11Resource* resource)
{
    std::lock_guard<std::mutex> hold(lock_);
    resource->AddRef();
    nextHandle_ += 4;
    shared_[nextHandle_] = resource;
    return nextHandle_;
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

HRESULT SharedHandleDevice::QueryInterface(REFIID riid, void** object)
{
    if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D11Device)) {
        *object = static_cast<ID3D11Device*>(this);
        AddRef();
        return S_OK;
    }
    return inner_->QueryInterface(riid, object);
}

ULONG SharedHandleDevice::AddRef()
{
    return ++references_;
}

ULONG SharedHandleDevice::Release()
{
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

HRESULT SharedHandleDevice::OpenSharedResource(HANDLE handle, REFIID riid, void** resource)
{
    ++openCalls_;
    *resource = nullptr;
    if (TakeFailure(failOpens_)) return openFailure_;
    std::lock_guard<std::mutex> hold(lock_);
    auto entry = shared_.find(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)));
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
    return inner_->CreateShaderResourceView(resource, desc, view);
}

HRESULT SharedHandleDevice::CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                   ID3D11RenderTargetView** view)
{
    if (TakeFailure(failRenderTargetViews_)) {
        if (view) *view = nullptr;
        return E_OUTOFMEMORY;
    }
    return inner_->CreateRenderTargetView(resource, desc, view);
}

HRESULT SharedHandleDevice::CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                            ID3D11Texture1D** texture)
{
    ++textureCreations_;
    if (TakeFailure(failTextures_)) return E_OUTOFMEMORY;
    return inner_->CreateTexture1D(desc, data, texture);
}

HRESULT SharedHandleDevice::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                            ID3D11Texture2D** texture)
{
    ++textureCreations_;
    if (TakeFailure(failTextures_)) return E_OUTOFMEMORY;
    return inner_->CreateTexture2D(desc, data, texture);
}

HRESULT SharedHandleDevice::CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                            ID3D11Texture3D** texture)
{
    ++textureCreations_;
    if (TakeFailure(failTextures_)) return E_OUTOFMEMORY;
    return inner_->CreateTexture3D(desc, data, texture);
}

D3D_FEATURE_LEVEL SharedHandleDevice::GetFeatureLevel()
{
    const D3D_FEATURE_LEVEL reported = featureLevel_.load();
    return reported ? reported : inner_->GetFeatureLevel();
}

// Everything below only forwards.

HRESULT SharedHandleDevice::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                         ID3D11Buffer** buffer)
{
    return inner_->CreateBuffer(desc, data, buffer);
}

HRESULT SharedHandleDevice::CreateUnorderedAccessView(ID3D11Resource* resource,
                                                      const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                                      ID3D11UnorderedAccessView** view)
{
    return inner_->CreateUnorderedAccessView(resource, desc, view);
}

HRESULT SharedHandleDevice::CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                                   ID3D11DepthStencilView** view)
{
    return inner_->CreateDepthStencilView(resource, desc, view);
}

HRESULT SharedHandleDevice::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code,
                                              SIZE_T length, ID3D11InputLayout** layout)
{
    return inner_->CreateInputLayout(elements, count, code, length, layout);
}

HRESULT SharedHandleDevice::CreateVertexShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                               ID3D11VertexShader** shader)
{
    return inner_->CreateVertexShader(code, length, linkage, shader);
}

HRESULT SharedHandleDevice::CreateGeometryShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                                 ID3D11GeometryShader** shader)
{
    return inner_->CreateGeometryShader(code, length, linkage, shader);
}

HRESULT SharedHandleDevice::CreateGeometryShaderWithStreamOutput(const void* code, SIZE_T length,
                                                                 const D3D11_SO_DECLARATION_ENTRY* entries,
                                                                 UINT entryCount, const UINT* strides, UINT strideCount,
                                                                 UINT rasterizedStream, ID3D11ClassLinkage* linkage,
                                                                 ID3D11GeometryShader** shader)
{
    return inner_->CreateGeometryShaderWithStreamOutput(code, length, entries, entryCount, strides, strideCount,
                                                        rasterizedStream, linkage, shader);
}

HRESULT SharedHandleDevice::CreatePixelShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                              ID3D11PixelShader** shader)
{
    return inner_->CreatePixelShader(code, length, linkage, shader);
}

HRESULT SharedHandleDevice::CreateHullShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                             ID3D11HullShader** shader)
{
    return inner_->CreateHullShader(code, length, linkage, shader);
}

HRESULT SharedHandleDevice::CreateDomainShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                               ID3D11DomainShader** shader)
{
    return inner_->CreateDomainShader(code, length, linkage, shader);
}

HRESULT SharedHandleDevice::CreateComputeShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                                ID3D11ComputeShader** shader)
{
    return inner_->CreateComputeShader(code, length, linkage, shader);
}

HRESULT SharedHandleDevice::CreateClassLinkage(ID3D11ClassLinkage** linkage)
{
    return inner_->CreateClassLinkage(linkage);
}

HRESULT SharedHandleDevice::CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state)
{
    return inner_->CreateBlendState(desc, state);
}

HRESULT SharedHandleDevice::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc,
                                                    ID3D11DepthStencilState** state)
{
    return inner_->CreateDepthStencilState(desc, state);
}

HRESULT SharedHandleDevice::CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state)
{
    return inner_->CreateRasterizerState(desc, state);
}

HRESULT SharedHandleDevice::CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state)
{
    return inner_->CreateSamplerState(desc, state);
}

HRESULT SharedHandleDevice::CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query)
{
    return inner_->CreateQuery(desc, query);
}

HRESULT SharedHandleDevice::CreatePredicate(const D3D11_QUERY_DESC* desc, ID3D11Predicate** predicate)
{
    return inner_->CreatePredicate(desc, predicate);
}

HRESULT SharedHandleDevice::CreateCounter(const D3D11_COUNTER_DESC* desc, ID3D11Counter** counter)
{
    return inner_->CreateCounter(desc, counter);
}

HRESULT SharedHandleDevice::CreateDeferredContext(UINT flags, ID3D11DeviceContext** context)
{
    return inner_->CreateDeferredContext(flags, context);
}

HRESULT SharedHandleDevice::CheckFormatSupport(DXGI_FORMAT format, UINT* support)
{
    return inner_->CheckFormatSupport(format, support);
}

HRESULT SharedHandleDevice::CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount, UINT* levels)
{
    return inner_->CheckMultisampleQualityLevels(format, sampleCount, levels);
}

void SharedHandleDevice::CheckCounterInfo(D3D11_COUNTER_INFO* info)
{
    inner_->CheckCounterInfo(info);
}

HRESULT SharedHandleDevice::CheckCounter(const D3D11_COUNTER_DESC* desc, D3D11_COUNTER_TYPE* type, UINT* activeCounters,
                                         LPSTR name, UINT* nameLength, LPSTR units, UINT* unitsLength,
                                         LPSTR description, UINT* descriptionLength)
{
    return inner_->CheckCounter(desc, type, activeCounters, name, nameLength, units, unitsLength, description,
                                descriptionLength);
}

HRESULT SharedHandleDevice::CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT size)
{
    return inner_->CheckFeatureSupport(feature, data, size);
}

HRESULT SharedHandleDevice::GetPrivateData(REFGUID guid, UINT* size, void* data)
{
    return inner_->GetPrivateData(guid, size, data);
}

HRESULT SharedHandleDevice::SetPrivateData(REFGUID guid, UINT size, const void* data)
{
    return inner_->SetPrivateData(guid, size, data);
}

HRESULT SharedHandleDevice::SetPrivateDataInterface(REFGUID guid, const IUnknown* data)
{
    return inner_->SetPrivateDataInterface(guid, data);
}

UINT SharedHandleDevice::GetCreationFlags()
{
    return inner_->GetCreationFlags();
}

HRESULT SharedHandleDevice::GetDeviceRemovedReason()
{
    return inner_->GetDeviceRemovedReason();
}

void SharedHandleDevice::GetImmediateContext(ID3D11DeviceContext** context)
{
    inner_->GetImmediateContext(context);
}

HRESULT SharedHandleDevice::SetExceptionMode(UINT flags)
{
    return inner_->SetExceptionMode(flags);
}

UINT SharedHandleDevice::GetExceptionMode()
{
    return inner_->GetExceptionMode();
}
