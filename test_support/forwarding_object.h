// The part every forwarding test double shares: it holds the real object, counts
// its own references and answers QueryInterface for what it is. Test-only.
#pragma once

#include <unknwn.h>
#include <wrl/client.h>

#include <atomic>
#include <initializer_list>

template <typename Interface>
class ForwardingObject : public Interface {
public:
    // Takes a reference to `inner`, given back when the last reference to this goes.
    explicit ForwardingObject(Interface* inner) : inner_(inner) {}
    ForwardingObject(const ForwardingObject&) = delete;
    ForwardingObject& operator=(const ForwardingObject&) = delete;

    Interface* Inner() const { return inner_.Get(); }

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    // Made with new; the last Release deletes it.
    virtual ~ForwardingObject() = default;

    // This object for the interfaces in `own`, the real object's answer for the rest.
    HRESULT QueryOwnOrInner(REFIID riid, void** object, std::initializer_list<IID> own)
    {
        if (!object) return E_POINTER;
        for (const IID& id : own) {
            if (riid == id) {
                *object = static_cast<Interface*>(this);
                AddRef();
                return S_OK;
            }
        }
        return inner_->QueryInterface(riid, object);
    }

private:
    Microsoft::WRL::ComPtr<Interface> inner_;
    std::atomic<ULONG> references_{1};
};
