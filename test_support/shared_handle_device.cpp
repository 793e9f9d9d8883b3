/*
 * Stands between a test and a real Direct3D 11 device. The creating and opening calls first take
 * the next result from a script the test has set, and a failure there ends the call. Otherwise
 * creation goes on to the inner device, while opening looks the handle up in a map that Share and
 * ShareAs fill. The scripts, the map and the recorded requests share one non-recursive mutex, so a
 * method holding it must not call another that locks it. The counters and the reported feature
 * level are atomics instead.
 */
#include "shared_handle_device.h"

#include "shared_handle.h"

namespace {

UINT FirstPitch(const D3D11_SUBRESOURCE_DATA* data)
{
    // Direct3D allows null initial data, which is recorded as a pitch of 0.
    return data ? data[0].SysMemPitch : 0;
}

UINT FirstSlicePitch(const D3D11_SUBRESOURCE_DATA* data)
{
    return data ? data[0].SysMemSlicePitch : 0;
}

const char* DimensionName(D3D11_RESOURCE_DIMENSION dimension)
{
    switch (dimension) {
    case D3D11_RESOURCE_DIMENSION_TEXTURE1D:
        return "1D";
    case D3D11_RESOURCE_DIMENSION_TEXTURE2D:
        return "2D";
    case D3D11_RESOURCE_DIMENSION_TEXTURE3D:
        return "3D";
    default:
        return "other";
    }
}

}  // namespace

// Compares all eight fields; a field added to the struct has to be added here and in PrintTo, or a
// difference in it goes unnoticed.
bool operator==(const TextureRequest& a, const TextureRequest& b)
{
    return a.dimension == b.dimension && a.width == b.width && a.height == b.height && a.depth == b.depth &&
           a.mipLevels == b.mipLevels && a.arraySize == b.arraySize && a.firstRowPitch == b.firstRowPitch &&
           a.firstSlicePitch == b.firstSlicePitch;
}

void PrintTo(const TextureRequest& request, std::ostream* out)
{
    *out << DimensionName(request.dimension) << " " << request.width << " x " << request.height << " x "
         << request.depth << ", " << request.mipLevels << " levels, " << request.arraySize << " items, first pitches "
         << request.firstRowPitch << " / " << request.firstSlicePitch;
}

Microsoft::WRL::ComPtr<SharedHandleDevice> SharedHandleDevice::Over(ID3D11Device* inner)
{
    // Takes over the reference the object starts with; mingw-w64's Attach would add one.
    Microsoft::WRL::ComPtr<SharedHandleDevice> device;
    *device.GetAddressOf() = new SharedHandleDevice(inner);
    return device;
}

SharedTextureHandle SharedHandleDevice::Share(ID3D11Resource* resource)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Steps before use, so the first handle is 0x4004 and the next 0x4008.
    nextHandle_ += 4;
    shared_[nextHandle_] = resource;
    return nextHandle_;
}

void SharedHandleDevice::ShareAs(ID3D11Resource* resource, SharedTextureHandle handle)
{
    std::lock_guard<std::mutex> hold(lock_);
    // A resource already under this handle is replaced and its reference released.
    shared_[handle] = resource;
}

std::vector<TextureRequest> SharedHandleDevice::TextureRequests() const
{
    std::lock_guard<std::mutex> hold(lock_);
    // The copy is made under the lock, so the caller can walk it while other threads go on
    // creating textures.
    return textureRequests_;
}

void SharedHandleDevice::Script(std::deque<HRESULT>& script, const std::vector<HRESULT>& results)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Replaces whatever is left of an earlier script instead of adding to it.
    script.assign(results.begin(), results.end());
}

// With a script of E_FAIL, S_OK, E_OUTOFMEMORY, the first and third calls fail, and the second and
// all from the fourth on go through.
HRESULT SharedHandleDevice::TakeResult(std::deque<HRESULT>& script)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (script.empty()) return S_OK;
    const HRESULT next = script.front();
    script.pop_front();
    return next;
}

HRESULT SharedHandleDevice::RecordTexture(const TextureRequest& request)
{
    {
        // The inner block gives the lock back before TakeResult takes it again; holding it across
        // that call would lock the same mutex twice on one thread.
        std::lock_guard<std::mutex> hold(lock_);
        textureRequests_.push_back(request);
    }
    return TakeResult(textures_);
}

HRESULT SharedHandleDevice::OpenSharedResource(HANDLE handle, REFIID riid, void** resource)
{
    // Counted before the script is read, so failed opens count too.
    ++openCalls_;
    *resource = nullptr;
    const HRESULT scripted = TakeResult(opens_);
    if (FAILED(scripted)) return scripted;
    std::lock_guard<std::mutex> hold(lock_);
    auto entry = shared_.find(WidenSharedHandle(handle));
    if (entry == shared_.end()) return E_INVALIDARG;
    // QueryInterface adds the caller's own reference, and its failure is returned when the
    // resource lacks the interface asked for.
    return entry->second->QueryInterface(riid, resource);
}

HRESULT SharedHandleDevice::CreateShaderResourceView(ID3D11Resource* resource,
                                                     const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                     ID3D11ShaderResourceView** view)
{
    ++viewCalls_;
    const HRESULT scripted = TakeResult(views_);
    if (FAILED(scripted)) {
        // Direct3D accepts a null `view` when the caller wants the parameters checked and nothing
        // made.
        if (view) *view = nullptr;
        return scripted;
    }
    return Inner()->CreateShaderResourceView(resource, desc, view);
}

HRESULT SharedHandleDevice::CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                   ID3D11RenderTargetView** view)
{
    const HRESULT scripted = TakeResult(renderTargetViews_);
    if (FAILED(scripted)) {
        if (view) *view = nullptr;
        return scripted;
    }
    return Inner()->CreateRenderTargetView(resource, desc, view);
}

HRESULT SharedHandleDevice::CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                            ID3D11Texture1D** texture)
{
    // The description is read here, before the real device can check it, so `desc` must not be
    // null. Sizes a 1D texture lacks are recorded as 1, and a MipLevels of 0 (a full chain) stays
    // 0.
    const HRESULT scripted = RecordTexture({D3D11_RESOURCE_DIMENSION_TEXTURE1D, desc->Width, 1, 1, desc->MipLevels,
                                            desc->ArraySize, FirstPitch(data), FirstSlicePitch(data)});
    return FAILED(scripted) ? scripted : Inner()->CreateTexture1D(desc, data, texture);
}

HRESULT SharedHandleDevice::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                            ID3D11Texture2D** texture)
{
    const HRESULT scripted = RecordTexture({D3D11_RESOURCE_DIMENSION_TEXTURE2D, desc->Width, desc->Height, 1,
                                            desc->MipLevels, desc->ArraySize, FirstPitch(data), FirstSlicePitch(data)});
    return FAILED(scripted) ? scripted : Inner()->CreateTexture2D(desc, data, texture);
}

HRESULT SharedHandleDevice::CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                            ID3D11Texture3D** texture)
{
    const HRESULT scripted = RecordTexture({D3D11_RESOURCE_DIMENSION_TEXTURE3D, desc->Width, desc->Height, desc->Depth,
                                            desc->MipLevels, 1, FirstPitch(data), FirstSlicePitch(data)});
    return FAILED(scripted) ? scripted : Inner()->CreateTexture3D(desc, data, texture);
}

D3D_FEATURE_LEVEL SharedHandleDevice::GetFeatureLevel()
{
    ++featureLevelQueries_;
    // Zero means no level was set, as no real feature level is 0. One load serves both the test
    // and the return.
    const D3D_FEATURE_LEVEL reported = featureLevel_.load();
    return reported ? reported : Inner()->GetFeatureLevel();
}
