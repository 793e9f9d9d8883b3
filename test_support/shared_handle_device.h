// A Direct3D 11 device that forwards to a real one, except where Wine lacks what
// Windows has (opening shared handles) or where a test needs a failure that no
// real device gives on demand. Test-only.
#pragma once

#include "forwarding_device.h"

#include <atomic>
#include <map>
#include <mutex>
#include <stdint.h>

class SharedHandleDevice final : public ForwardingDevice {
public:
    // Takes a reference to `inner`.
    explicit SharedHandleDevice(ID3D11Device* inner) : ForwardingDevice(inner) {}

    // Makes `resource` openable under a new handle value, holding a reference to it.
    uint64_t Share(ID3D11Resource* resource);
    // The same under a handle value of the test's choosing, in its 64-bit form.
    void ShareAs(ID3D11Resource* resource, uint64_t handle);
    // Forgets a handle, as the system does once no process holds the texture.
    void Forget(uint64_t handle);

    // Failures on request: the next `count` calls of the kind fail with `result`.
    void FailOpens(int count, HRESULT result)
    {
        failOpens_ = count;
        openFailure_ = result;
    }
    void FailShaderResourceViews(int count) { failViews_ = count; }
    void FailRenderTargetViews(int count) { failRenderTargetViews_ = count; }
    void FailTextureCreations(int count) { failTextures_ = count; }
    void ReportFeatureLevel(D3D_FEATURE_LEVEL level) { featureLevel_ = level; }

    int OpenCalls() const { return openCalls_.load(); }
    int TextureCreations() const { return textureCreations_.load(); }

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
    ~SharedHandleDevice() override;
    static bool TakeFailure(std::atomic<int>& counter);

    std::mutex lock_;
    std::map<uint64_t, ID3D11Resource*> shared_;
    uint64_t nextHandle_ = 0x4000;
    std::atomic<int> failOpens_{0};
    HRESULT openFailure_ = E_NOTIMPL;
    std::atomic<int> failViews_{0};
    std::atomic<int> failRenderTargetViews_{0};
    std::atomic<int> failTextures_{0};
    std::atomic<int> openCalls_{0};
    std::atomic<int> textureCreations_{0};
    std::atomic<D3D_FEATURE_LEVEL> featureLevel_{static_cast<D3D_FEATURE_LEVEL>(0)};
};
