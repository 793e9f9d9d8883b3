// A Direct3D 11 device that passes every call to a real one. Test doubles derive
// from it and override only the calls they change. Test-only.
#pragma once

#include <d3d11.h>

#include "forwarding_object.h"

// Base for device doubles. ForwardingObject supplies the reference count and holds the inner
// device; this class fills in the remaining ID3D11Device methods, so a derived class can be
// created with new after overriding as little as one call. An override changes only calls made
// through this object: what the inner device does internally, and calls on interfaces it handed
// out itself, stay untouched. `override` on each method turns a signature that differs from
// d3d11.h into a build error.
class ForwardingDevice : public ForwardingObject<ID3D11Device> {
public:
    // The new object starts with one reference, which belongs to its creator, and the base adds
    // its own to `inner`. The caller therefore still owns the reference it came with. `inner` must
    // not be null, because the forwards use it unchecked.
    explicit ForwardingDevice(ID3D11Device* inner) : ForwardingObject(inner) {}

    // A double that adds an interface of its own has to override this as well, or requests for it
    // end at the inner device.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;

    // ID3D11Device
    HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                           ID3D11Buffer** buffer) override;
    // The 1D, 2D and 3D calls are independent of each other, so a double that counts or fails
    // texture creation must override each kind it cares about.
    HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                              ID3D11Texture1D** texture) override;
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                              ID3D11Texture2D** texture) override;
    HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                              ID3D11Texture3D** texture) override;
    // The four view calls take resources the inner device made. A double that wraps a resource it
    // returns must unwrap it again here, since the inner device expects its own objects.
    HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* resource,
                                                       const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                       ID3D11ShaderResourceView** view) override;
    HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D11Resource* resource,
                                                        const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                                        ID3D11UnorderedAccessView** view) override;
    HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* resource,
                                                     const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                     ID3D11RenderTargetView** view) override;
    HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource* resource,
                                                     const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                                     ID3D11DepthStencilView** view) override;
    // Needs vertex shader bytecode, not a shader object, so a double that swaps the code in
    // CreateVertexShader may need to swap it here too.
    HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code,
                                                SIZE_T length, ID3D11InputLayout** layout) override;
    // Each shader stage has its own entry, so no single override catches all shader creation. On
    // success the caller owns one reference to the returned shader.
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                                 ID3D11VertexShader** shader) override;
    HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                                   ID3D11GeometryShader** shader) override;
    // A second way to make a geometry shader. It does not go through CreateGeometryShader, so an
    // override of that one leaves this path alone.
    HRESULT STDMETHODCALLTYPE CreateGeometryShaderWithStreamOutput(const void* code, SIZE_T length,
                                                                   const D3D11_SO_DECLARATION_ENTRY* entries,
                                                                   UINT entryCount, const UINT* strides,
                                                                   UINT strideCount, UINT rasterizedStream,
                                                                   ID3D11ClassLinkage* linkage,
                                                                   ID3D11GeometryShader** shader) override;
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                                ID3D11PixelShader** shader) override;
    HRESULT STDMETHODCALLTYPE CreateHullShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                               ID3D11HullShader** shader) override;
    HRESULT STDMETHODCALLTYPE CreateDomainShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                                 ID3D11DomainShader** shader) override;
    HRESULT STDMETHODCALLTYPE CreateComputeShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                                  ID3D11ComputeShader** shader) override;
    HRESULT STDMETHODCALLTYPE CreateClassLinkage(ID3D11ClassLinkage** linkage) override;
    // This and the next three calls make immutable state objects. Direct3D may return an existing
    // one, so a double that counts calls is not counting distinct objects.
    HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) override;
    HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc,
                                                      ID3D11DepthStencilState** state) override;
    HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc,
                                                    ID3D11RasterizerState** state) override;
    HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) override;
    // Returns a query whose results are read through a context, so faking a result takes a wrapped
    // query or context and not just this override.
    HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query) override;
    HRESULT STDMETHODCALLTYPE CreatePredicate(const D3D11_QUERY_DESC* desc, ID3D11Predicate** predicate) override;
    HRESULT STDMETHODCALLTYPE CreateCounter(const D3D11_COUNTER_DESC* desc, ID3D11Counter** counter) override;
    HRESULT STDMETHODCALLTYPE CreateDeferredContext(UINT flags, ID3D11DeviceContext** context) override;
    HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE handle, REFIID riid, void** resource) override;
    // The two support checks return an HRESULT and write the answer separately, so a double that
    // fakes an answer has to set both consistently.
    HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT format, UINT* support) override;
    HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount,
                                                            UINT* levels) override;
    // Returns nothing, so `info` is the only place a double can report through.
    void STDMETHODCALLTYPE CheckCounterInfo(D3D11_COUNTER_INFO* info) override;
    HRESULT STDMETHODCALLTYPE CheckCounter(const D3D11_COUNTER_DESC* desc, D3D11_COUNTER_TYPE* type,
                                           UINT* activeCounters, LPSTR name, UINT* nameLength, LPSTR units,
                                           UINT* unitsLength, LPSTR description, UINT* descriptionLength) override;
    // `size` must match the structure that belongs to `feature`; an override should look at
    // `feature` before treating `data` as a particular type.
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT size) override;
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* size, void* data) override;
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void* data) override;
    // The inner device keeps a reference to `data` while it is stored, so the object can outlive
    // the caller's own reference.
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* data) override;
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override;
    UINT STDMETHODCALLTYPE GetCreationFlags() override;
    // A double can return a failure here to act out a lost device, but the other calls go on
    // working unless they are overridden too.
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override;
    // A double that wants to watch drawing has to return a wrapped context from here, with a
    // reference added for the caller.
    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** context) override;
    HRESULT STDMETHODCALLTYPE SetExceptionMode(UINT flags) override;
    UINT STDMETHODCALLTYPE GetExceptionMode() override;
};
