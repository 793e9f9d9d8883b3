#include "forwarding_device.h"

ForwardingDevice::ForwardingDevice(ID3D11Device* inner) : inner_(inner)
{
    inner_->AddRef();
}

ForwardingDevice::~ForwardingDevice()
{
    inner_->Release();
}

HRESULT ForwardingDevice::QueryInterface(REFIID riid, void** object)
{
    if (!object) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D11Device)) {
        *object = static_cast<ID3D11Device*>(this);
        AddRef();
        return S_OK;
    }
    return inner_->QueryInterface(riid, object);
}

ULONG ForwardingDevice::AddRef()
{
    return ++references_;
}

ULONG ForwardingDevice::Release()
{
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

HRESULT ForwardingDevice::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                       ID3D11Buffer** buffer)
{
    return inner_->CreateBuffer(desc, data, buffer);
}

HRESULT ForwardingDevice::CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                          ID3D11Texture1D** texture)
{
    return inner_->CreateTexture1D(desc, data, texture);
}

HRESULT ForwardingDevice::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                          ID3D11Texture2D** texture)
{
    return inner_->CreateTexture2D(desc, data, texture);
}

HRESULT ForwardingDevice::CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                          ID3D11Texture3D** texture)
{
    return inner_->CreateTexture3D(desc, data, texture);
}

HRESULT ForwardingDevice::CreateShaderResourceView(ID3D11Resource* resource,
                                                   const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                   ID3D11ShaderResourceView** view)
{
    return inner_->CreateShaderResourceView(resource, desc, view);
}

HRESULT ForwardingDevice::CreateUnorderedAccessView(ID3D11Resource* resource,
                                                    const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                                    ID3D11UnorderedAccessView** view)
{
    return inner_->CreateUnorderedAccessView(resource, desc, view);
}

HRESULT ForwardingDevice::CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                 ID3D11RenderTargetView** view)
{
    return inner_->CreateRenderTargetView(resource, desc, view);
}

HRESULT ForwardingDevice::CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                                 ID3D11DepthStencilView** view)
{
    return inner_->CreateDepthStencilView(resource, desc, view);
}

HRESULT ForwardingDevice::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code,
                                            SIZE_T length, ID3D11InputLayout** layout)
{
    return inner_->CreateInputLayout(elements, count, code, length, layout);
}

HRESULT ForwardingDevice::CreateVertexShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                             ID3D11VertexShader** shader)
{
    return inner_->CreateVertexShader(code, length, linkage, shader);
}

HRESULT ForwardingDevice::CreateGeometryShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                               ID3D11GeometryShader** shader)
{
    return inner_->CreateGeometryShader(code, length, linkage, shader);
}

HRESULT ForwardingDevice::CreateGeometryShaderWithStreamOutput(const void* code, SIZE_T length,
                                                               const D3D11_SO_DECLARATION_ENTRY* entries,
                                                               UINT entryCount, const UINT* strides, UINT strideCount,
                                                               UINT rasterizedStream, ID3D11ClassLinkage* linkage,
                                                               ID3D11GeometryShader** shader)
{
    return inner_->CreateGeometryShaderWithStreamOutput(code, length, entries, entryCount, strides, strideCount,
                                                        rasterizedStream, linkage, shader);
}

HRESULT ForwardingDevice::CreatePixelShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                            ID3D11PixelShader** shader)
{
    return inner_->CreatePixelShader(code, length, linkage, shader);
}

HRESULT ForwardingDevice::CreateHullShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                           ID3D11HullShader** shader)
{
    return inner_->CreateHullShader(code, length, linkage, shader);
}

HRESULT ForwardingDevice::CreateDomainShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                             ID3D11DomainShader** shader)
{
    return inner_->CreateDomainShader(code, length, linkage, shader);
}

HRESULT ForwardingDevice::CreateComputeShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                              ID3D11ComputeShader** shader)
{
    return inner_->CreateComputeShader(code, length, linkage, shader);
}

HRESULT ForwardingDevice::CreateClassLinkage(ID3D11ClassLinkage** linkage)
{
    return inner_->CreateClassLinkage(linkage);
}

HRESULT ForwardingDevice::CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state)
{
    return inner_->CreateBlendState(desc, state);
}

HRESULT ForwardingDevice::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state)
{
    return inner_->CreateDepthStencilState(desc, state);
}

HRESULT ForwardingDevice::CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state)
{
    return inner_->CreateRasterizerState(desc, state);
}

HRESULT ForwardingDevice::CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state)
{
    return inner_->CreateSamplerState(desc, state);
}

HRESULT ForwardingDevice::CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query)
{
    return inner_->CreateQuery(desc, query);
}

HRESULT ForwardingDevice::CreatePredicate(const D3D11_QUERY_DESC* desc, ID3D11Predicate** predicate)
{
    return inner_->CreatePredicate(desc, predicate);
}

HRESULT ForwardingDevice::CreateCounter(const D3D11_COUNTER_DESC* desc, ID3D11Counter** counter)
{
    return inner_->CreateCounter(desc, counter);
}

HRESULT ForwardingDevice::CreateDeferredContext(UINT flags, ID3D11DeviceContext** context)
{
    return inner_->CreateDeferredContext(flags, context);
}

HRESULT ForwardingDevice::OpenSharedResource(HANDLE handle, REFIID riid, void** resource)
{
    return inner_->OpenSharedResource(handle, riid, resource);
}

HRESULT ForwardingDevice::CheckFormatSupport(DXGI_FORMAT format, UINT* support)
{
    return inner_->CheckFormatSupport(format, support);
}

HRESULT ForwardingDevice::CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount, UINT* levels)
{
    return inner_->CheckMultisampleQualityLevels(format, sampleCount, levels);
}

void ForwardingDevice::CheckCounterInfo(D3D11_COUNTER_INFO* info)
{
    inner_->CheckCounterInfo(info);
}

HRESULT ForwardingDevice::CheckCounter(const D3D11_COUNTER_DESC* desc, D3D11_COUNTER_TYPE* type, UINT* activeCounters,
                                       LPSTR name, UINT* nameLength, LPSTR units, UINT* unitsLength, LPSTR description,
                                       UINT* descriptionLength)
{
    return inner_->CheckCounter(desc, type, activeCounters, name, nameLength, units, unitsLength, description,
                                descriptionLength);
}

HRESULT ForwardingDevice::CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT size)
{
    return inner_->CheckFeatureSupport(feature, data, size);
}

HRESULT ForwardingDevice::GetPrivateData(REFGUID guid, UINT* size, void* data)
{
    return inner_->GetPrivateData(guid, size, data);
}

HRESULT ForwardingDevice::SetPrivateData(REFGUID guid, UINT size, const void* data)
{
    return inner_->SetPrivateData(guid, size, data);
}

HRESULT ForwardingDevice::SetPrivateDataInterface(REFGUID guid, const IUnknown* data)
{
    return inner_->SetPrivateDataInterface(guid, data);
}

D3D_FEATURE_LEVEL ForwardingDevice::GetFeatureLevel()
{
    return inner_->GetFeatureLevel();
}

UINT ForwardingDevice::GetCreationFlags()
{
    return inner_->GetCreationFlags();
}

HRESULT ForwardingDevice::GetDeviceRemovedReason()
{
    return inner_->GetDeviceRemovedReason();
}

void ForwardingDevice::GetImmediateContext(ID3D11DeviceContext** context)
{
    inner_->GetImmediateContext(context);
}

HRESULT ForwardingDevice::SetExceptionMode(UINT flags)
{
    return inner_->SetExceptionMode(flags);
}

UINT ForwardingDevice::GetExceptionMode()
{
    return inner_->GetExceptionMode();
}
