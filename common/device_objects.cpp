/*
 * Creates Direct3D 11 objects and hands them back through output pointers, with an HRESULT for the
 * caller to check. The functions keep no state between calls and do not depend on each other.
 * Intermediate objects, such as shader bytecode and the untyped resource behind a shared handle,
 * are released here once they have served, while the finished objects belong to the caller.
 */
#include "device_objects.h"

#include "graphics_device.h"
#include "shared_handle.h"

HRESULT CreateEffectShaders(ID3D11Device* device, ID3D11DeviceContext* context, const wchar_t* effectFile,
                            const D3D11_INPUT_ELEMENT_DESC* layout, UINT layoutElements,
                            ID3D11VertexShader** vertexShader, ID3D11InputLayout** inputLayout,
                            ID3D11PixelShader** pixelShader)
{
    ID3DBlob* vertexCode = nullptr;
    HRESULT hr = CompileEffectShader(effectFile, "VS", "vs_4_0", &vertexCode);
    if (FAILED(hr)) return hr;
    hr = device->CreateVertexShader(vertexCode->GetBufferPointer(), vertexCode->GetBufferSize(), nullptr, vertexShader);
    if (FAILED(hr)) {
        vertexCode->Release();
        return hr;
    }
    // The layout is checked against the input signature in the vertex shader's bytecode, so the
    // blob must stay alive until this call returns.
    hr = device->CreateInputLayout(layout, layoutElements, vertexCode->GetBufferPointer(), vertexCode->GetBufferSize(),
                                   inputLayout);
    vertexCode->Release();
    if (FAILED(hr)) return hr;
    // The context keeps its own reference to the bound layout, and the layout stays bound even if
    // the pixel shader fails below.
    context->IASetInputLayout(*inputLayout);

    ID3DBlob* pixelCode = nullptr;
    hr = CompileEffectShader(effectFile, "PS", "ps_4_0", &pixelCode);
    if (FAILED(hr)) return hr;
    hr = device->CreatePixelShader(pixelCode->GetBufferPointer(), pixelCode->GetBufferSize(), nullptr, pixelShader);
    pixelCode->Release();
    return hr;
}

HRESULT CreateDefaultBuffer(ID3D11Device* device, UINT byteWidth, UINT bindFlags, const void* initialData,
                            ID3D11Buffer** buffer)
{
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = byteWidth;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bindFlags;
    desc.CPUAccessFlags = 0;
    desc.MiscFlags = 0;
    desc.StructureByteStride = 0;
    D3D11_SUBRESOURCE_DATA data = {};
    data.pSysMem = initialData;
    // Without initial data the whole descriptor pointer is null, which leaves the buffer's
    // contents undefined until something writes to them.
    return device->CreateBuffer(&desc, initialData ? &data : nullptr, buffer);
}

HRESULT OpenSharedTexture2D(ID3D11Device* device, SharedTextureHandle handle, ID3D11Texture2D** texture)
{
    *texture = nullptr;
    ID3D11Resource* resource = nullptr;
    HRESULT hr = device->OpenSharedResource(NarrowSharedHandle(handle), __uuidof(ID3D11Resource),
                                            reinterpret_cast<void**>(&resource));
    // Judged by what was given back, not only by the code: a resource that came
    // back is released on every path.
    if (!resource) return FAILED(hr) ? hr : E_FAIL;
    // A successful query adds a reference, so releasing the resource next leaves the texture with
    // the single one the caller must release. A shared resource that is not a 2D texture ends here
    // with a null texture.
    hr = resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(texture));
    resource->Release();
    // A success code without a texture becomes E_NOINTERFACE, so the caller never sees success
    // with a null pointer.
    if (!*texture) return FAILED(hr) ? hr : E_NOINTERFACE;
    return S_OK;
}
