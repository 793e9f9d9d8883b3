/*
 * Implements the pass-through device: apart from QueryInterface, each method hands its arguments
 * unchanged to the same method of Inner() and returns whatever that answers, failure codes
 * included. Nothing is checked or stored here, so null pointers and bad sizes meet the inner
 * device's own validation. Created objects come back unwrapped, which is why they can be passed
 * straight into later calls without translation. A derived double can call the version here to get
 * the plain behaviour around its own change.
 */
#include "forwarding_device.h"

HRESULT ForwardingDevice::QueryInterface(REFIID riid, void** object)
{
    // Only these two ids yield this object. A request for a newer interface such as ID3D11Device1,
    // or for IDXGIDevice, is answered by the inner device, and calls made through that pointer do
    // not reach overrides in a derived double.
    return QueryOwnOrInner(riid, object, {__uuidof(IUnknown), __uuidof(ID3D11Device)});
}

// A null `buffer` asks Direct3D only to validate the description, and success is then S_FALSE. An
// override that looks at *buffer must allow for that.
HRESULT ForwardingDevice::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                       ID3D11Buffer** buffer)
{
    return Inner()->CreateBuffer(desc, data, buffer);
}

HRESULT ForwardingDevice::CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                          ID3D11Texture1D** texture)
{
    return Inner()->CreateTexture1D(desc, data, texture);
}

// `data` carries no length; the description implies it. With ArraySize 2 and MipLevels 3 the
// device reads 6 entries, so an override that alters either field must keep the array in step.
HRESULT ForwardingDevice::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                          ID3D11Texture2D** texture)
{
    return Inner()->CreateTexture2D(desc, data, texture);
}

HRESULT ForwardingDevice::CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                          ID3D11Texture3D** texture)
{
    return Inner()->CreateTexture3D(desc, data, texture);
}

// A null `desc` asks for a view of the whole resource in its own format. It is forwarded as null,
// so an override cannot assume there is a description to read.
HRESULT ForwardingDevice::CreateShaderResourceView(ID3D11Resource* resource,
                                                   const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                   ID3D11ShaderResourceView** view)
{
    return Inner()->CreateShaderResourceView(resource, desc, view);
}

HRESULT ForwardingDevice::CreateUnorderedAccessView(ID3D11Resource* resource,
                                                    const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                                    ID3D11UnorderedAccessView** view)
{
    return Inner()->CreateUnorderedAccessView(resource, desc, view);
}

HRESULT ForwardingDevice::CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                 ID3D11RenderTargetView** view)
{
    return Inner()->CreateRenderTargetView(resource, desc, view);
}

HRESULT ForwardingDevice::CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                                 ID3D11DepthStencilView** view)
{
    return Inner()->CreateDepthStencilView(resource, desc, view);
}

// `code` is compiled shader bytecode with its input signature, against which the device checks the
// elements. It must therefore stay paired with its own `length`.
HRESULT ForwardingDevice::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code,
                                            SIZE_T length, ID3D11InputLayout** layout)
{
    return Inner()->CreateInputLayout(elements, count, code, length, layout);
}

HRESULT ForwardingDevice::CreateVertexShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                             ID3D11VertexShader** shader)
{
    return Inner()->CreateVertexShader(code, length, linkage, shader);
}

HRESULT ForwardingDevice::CreateGeometryShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                               ID3D11GeometryShader** shader)
{
    return Inner()->CreateGeometryShader(code, length, linkage, shader);
}

// `entryCount`, `strideCount` and `rasterizedStream` are all UINT, so swapping two of them here
// would still compile. Keep the order of the interface.
HRESULT ForwardingDevice::CreateGeometryShaderWithStreamOutput(const void* code, SIZE_T length,
                                                               const D3D11_SO_DECLARATION_ENTRY* entries,
                                                               UINT entryCount, const UINT* strides, UINT strideCount,
                                                               UINT rasterizedStream, ID3D11ClassLinkage* linkage,
                                                               ID3D11GeometryShader** shader)
{
    return Inner()->CreateGeometryShaderWithStreamOutput(code, length, entries, entryCount, strides, strideCount,
                                                         rasterizedStream, linkage, shader);
}

HRESULT ForwardingDevice::CreatePixelShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                            ID3D11PixelShader** shader)
{
    return Inner()->CreatePixelShader(code, length, linkage, shader);
}

HRESULT ForwardingDevice::CreateHullShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                           ID3D11HullShader** shader)
{
    return Inner()->CreateHullShader(code, length, linkage, shader);
}

HRESULT ForwardingDevice::CreateDomainShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                             ID3D11DomainShader** shader)
{
    return Inner()->CreateDomainShader(code, length, linkage, shader);
}

// Whether compute shaders work at all depends on the inner device's feature level; nothing is
// emulated here.
HRESULT ForwardingDevice::CreateComputeShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                              ID3D11ComputeShader** shader)
{
    return Inner()->CreateComputeShader(code, length, linkage, shader);
}

// The linkage belongs to the inner device, so it fits the `linkage` argument of the shader calls
// above, which go to that same device.
HRESULT ForwardingDevice::CreateClassLinkage(ID3D11ClassLinkage** linkage)
{
    return Inner()->CreateClassLinkage(linkage);
}

// Direct3D 11 returns the same state object again for an equal description. Since the calls go
// straight through, pointer comparisons between states hold here too.
HRESULT ForwardingDevice::CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state)
{
    return Inner()->CreateBlendState(desc, state);
}

HRESULT ForwardingDevice::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state)
{
    return Inner()->CreateDepthStencilState(desc, state);
}

HRESULT ForwardingDevice::CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state)
{
    return Inner()->CreateRasterizerState(desc, state);
}

HRESULT ForwardingDevice::CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state)
{
    return Inner()->CreateSamplerState(desc, state);
}

HRESULT ForwardingDevice::CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query)
{
    return Inner()->CreateQuery(desc, query);
}

// Takes the same description type as CreateQuery but is a separate call, so a double that
// overrides only CreateQuery does not see predicates being made.
HRESULT ForwardingDevice::CreatePredicate(const D3D11_QUERY_DESC* desc, ID3D11Predicate** predicate)
{
    return Inner()->CreatePredicate(desc, predicate);
}

HRESULT ForwardingDevice::CreateCounter(const D3D11_COUNTER_DESC* desc, ID3D11Counter** counter)
{
    return Inner()->CreateCounter(desc, counter);
}

// Commands recorded on the returned context do not pass through this class; it covers device calls
// only.
HRESULT ForwardingDevice::CreateDeferredContext(UINT flags, ID3D11DeviceContext** context)
{
    return Inner()->CreateDeferredContext(flags, context);
}

// `riid` chooses the interface written to `resource`, so the two must be forwarded together and
// the caller must read the pointer as that type.
HRESULT ForwardingDevice::OpenSharedResource(HANDLE handle, REFIID riid, void** resource)
{
    return Inner()->OpenSharedResource(handle, riid, resource);
}

HRESULT ForwardingDevice::CheckFormatSupport(DXGI_FORMAT format, UINT* support)
{
    return Inner()->CheckFormatSupport(format, support);
}

HRESULT ForwardingDevice::CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount, UINT* levels)
{
    return Inner()->CheckMultisampleQualityLevels(format, sampleCount, levels);
}

void ForwardingDevice::CheckCounterInfo(D3D11_COUNTER_INFO* info)
{
    Inner()->CheckCounterInfo(info);
}

// The three length pointers are read as well as written: they bring in the sizes of the string
// buffers and take back the lengths needed. Passing the caller's own pointers keeps both
// directions working.
HRESULT ForwardingDevice::CheckCounter(const D3D11_COUNTER_DESC* desc, D3D11_COUNTER_TYPE* type, UINT* activeCounters,
                                       LPSTR name, UINT* nameLength, LPSTR units, UINT* unitsLength, LPSTR description,
                                       UINT* descriptionLength)
{
    return Inner()->CheckCounter(desc, type, activeCounters, name, nameLength, units, unitsLength, description,
                                 descriptionLength);
}

// For some features `data` also carries input, such as the format to ask about, so the caller's
// own block is passed on, not a fresh one.
HRESULT ForwardingDevice::CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT size)
{
    return Inner()->CheckFeatureSupport(feature, data, size);
}

// Private data lives on the inner device, so a value set through this wrapper can also be read
// from the device it wraps.
HRESULT ForwardingDevice::GetPrivateData(REFGUID guid, UINT* size, void* data)
{
    return Inner()->GetPrivateData(guid, size, data);
}

HRESULT ForwardingDevice::SetPrivateData(REFGUID guid, UINT size, const void* data)
{
    return Inner()->SetPrivateData(guid, size, data);
}

HRESULT ForwardingDevice::SetPrivateDataInterface(REFGUID guid, const IUnknown* data)
{
    return Inner()->SetPrivateDataInterface(guid, data);
}

// Asked separately from CheckFeatureSupport: a double that reports another level here leaves the
// feature answers as they were.
D3D_FEATURE_LEVEL ForwardingDevice::GetFeatureLevel()
{
    return Inner()->GetFeatureLevel();
}

UINT ForwardingDevice::GetCreationFlags()
{
    return Inner()->GetCreationFlags();
}

HRESULT ForwardingDevice::GetDeviceRemovedReason()
{
    return Inner()->GetDeviceRemovedReason();
}

// Hands out the inner device's own context with a reference that the caller must release. That
// context's GetDevice gives the inner device, not this wrapper.
void ForwardingDevice::GetImmediateContext(ID3D11DeviceContext** context)
{
    Inner()->GetImmediateContext(context);
}

HRESULT ForwardingDevice::SetExceptionMode(UINT flags)
{
    return Inner()->SetExceptionMode(flags);
}

UINT ForwardingDevice::GetExceptionMode()
{
    return Inner()->GetExceptionMode();
}
