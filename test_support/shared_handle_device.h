// A Direct3D 11 device that forwards to a real one, except where Wine lacks what
// Windows has (opening shared handles) or where a test needs a failure that no
// real device gives on demand. It records what it was asked to create. Test-only.
#pragma once

#include "forwarding_device.h"

#include <wrl/client.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <ostream>
#include <stdint.h>
#include <vector>

#include "vantrel.h"

// What a texture creation asked for; of its data, the pitches of the first entry
// (zero without data).
struct TextureRequest {
    D3D11_RESOURCE_DIMENSION dimension;
    UINT width, height, depth, mipLevels, arraySize;
    UINT firstRowPitch, firstSlicePitch;
};
bool operator==(const TextureRequest& a, const TextureRequest& b);
void PrintTo(const TextureRequest& request, std::ostream* out);

class SharedHandleDevice final : public ForwardingDevice {
public:
    // A new device over `inner`, holding a reference to it.
    static Microsoft::WRL::ComPtr<SharedHandleDevice> Over(ID3D11Device* inner);

    // Makes `resource` openable under a new handle value, holding a reference to it.
    SharedTextureHandle Share(ID3D11Resource* resource);
    // The same under a handle value of the test's choosing, in its 64-bit form.
    void ShareAs(ID3D11Resource* resource, SharedTextureHandle handle);

    // Failures on request: the next calls of the kind give these results in turn, a
    // failure instead of the real call, S_OK the real call; then the real call again.
    void FailOpens(std::vector<HRESULT> results) { Script(opens_, results); }
    void FailShaderResourceViews(std::vector<HRESULT> results) { Script(views_, results); }
    void FailRenderTargetViews(std::vector<HRESULT> results) { Script(renderTargetViews_, results); }
    void FailTextureCreations(std::vector<HRESULT> results) { Script(textures_, results); }
    // The feature level GetFeatureLevel reports instead of the real device's.
    void ReportFeatureLevel(D3D_FEATURE_LEVEL level) { featureLevel_ = level; }

    int OpenCalls() const { return openCalls_.load(); }
    int ShaderResourceViewCalls() const { return viewCalls_.load(); }
    int FeatureLevelQueries() const { return featureLevelQueries_.load(); }
    std::vector<TextureRequest> TextureRequests() const;

    HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                              ID3D11Texture1D** texture) override;
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                              ID3D11Texture2D** texture) override;
    HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                              ID3D11Texture3D** texture) override;
    HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* resource,
                                                       const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                       ID3D11ShaderResourceView** view) override;
    HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* resource,
                                                     const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                     ID3D11RenderTargetView** view) override;
    HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE handle, REFIID riid, void** resource) override;
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override;

private:
    explicit SharedHandleDevice(ID3D11Device* inner) : ForwardingDevice(inner) {}
    ~SharedHandleDevice() override = default;

    void Script(std::deque<HRESULT>& script, const std::vector<HRESULT>& results);
    // The scripted result of the next call of a kind; S_OK once the script is used up.
    HRESULT TakeResult(std::deque<HRESULT>& script);
    HRESULT RecordTexture(const TextureRequest& request);

    // Callbacks on the partner library's thread open and create while the test's
    // thread scripts and reads, so every field below is under this lock.
    mutable std::mutex lock_;
    std::map<SharedTextureHandle, Microsoft::WRL::ComPtr<ID3D11Resource>> shared_;
    SharedTextureHandle nextHandle_ = 0x4000;
    std::deque<HRESULT> opens_;
    std::deque<HRESULT> views_;
    std::deque<HRESULT> renderTargetViews_;
    std::deque<HRESULT> textures_;
    std::vector<TextureRequest> textureRequests_;

    std::atomic<int> openCalls_{0};
    std::atomic<int> viewCalls_{0};
    std::atomic<int> featureLevelQueries_{0};
    std::atomic<D3D_FEATURE_LEVEL> featureLevel_{static_cast<D3D_FEATURE_LEVEL>(0)};
};
