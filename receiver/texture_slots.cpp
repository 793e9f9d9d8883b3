#include "receiver.h"

#include "device_objects.h"

ReceivedTextureSlotTable ReceivedTextureSlots = {};

namespace {

// Two locks, always taken in this order:
// - CallbackLock runs the callbacks (and the table's reset and release) one at a
//   time, so a scan and the slot it chose cannot be overtaken by another callback.
//   The frame never takes it, so the slow Direct3D work done under it (opening,
//   view creation, releases) never stalls a frame.
// - SlotLock guards only the short moments that publish or withdraw a slot, and the
//   frame's choice and binding of each face's view. A view that an unshare takes out
//   of its slot is therefore either not yet chosen, or already bound (and so
//   referenced by the context) before the unshare releases it.
// Handles are written with both locks held, so holding either one is enough to read them.
SRWLOCK CallbackLock = SRWLOCK_INIT;
SRWLOCK SlotLock = SRWLOCK_INIT;

// Face k of the cube shows slot FaceSlots[k]; the bottom face has none.
const int FaceSlots[CubeFaceCount] = {0, -1, 1, 2, 3, 4};

void OpenIntoFirstFreeSlot(SharedTextureHandle handle)
{
    int chosen = -1;
    for (int slot = 0; slot < ReceivedTextureSlotCount; ++slot) {
        // A zero handle equals the first empty slot's handle, so it is never opened.
        if (ReceivedTextureSlots.handles[slot] == handle) return;
        if (ReceivedTextureSlots.handles[slot] == 0) {
            chosen = slot;
            break;
        }
    }
    if (chosen < 0) return;

    ID3D11Texture2D* texture = nullptr;
    if (FAILED(OpenSharedTexture2D(ReceivedTextureSlots.device, handle, &texture))) return;
    ID3D11ShaderResourceView* view = nullptr;
    if (FAILED(ReceivedTextureSlots.device->CreateShaderResourceView(texture, nullptr, &view))) {
        texture->Release();
        return;
    }

    AcquireSRWLockExclusive(&SlotLock);
    ReceivedTextureSlots.textures[chosen] = texture;
    ReceivedTextureSlots.views[chosen] = view;
    ReceivedTextureSlots.handles[chosen] = handle;  // last: from here the slot is held
    ReleaseSRWLockExclusive(&SlotLock);
}

// Withdraws a held slot under SlotLock and releases its objects after it, so the
// frame never waits on a release.
void EmptySlot(int slot)
{
    AcquireSRWLockExclusive(&SlotLock);
    ReceivedTextureSlots.handles[slot] = 0;  // first: from here the slot is empty
    ID3D11Texture2D* texture = ReceivedTextureSlots.textures[slot];
    ID3D11ShaderResourceView* view = ReceivedTextureSlots.views[slot];
    ReceivedTextureSlots.textures[slot] = nullptr;
    ReceivedTextureSlots.views[slot] = nullptr;
    ReleaseSRWLockExclusive(&SlotLock);
    if (texture) texture->Release();
    if (view) view->Release();
}

}  // namespace

void ResetReceivedTextureSlots(ID3D11Device* device)
{
    AcquireSRWLockExclusive(&CallbackLock);
    AcquireSRWLockExclusive(&SlotLock);
    for (int slot = 0; slot < ReceivedTextureSlotCount; ++slot) ReceivedTextureSlots.handles[slot] = 0;
    ReceivedTextureSlots.device = device;
    ReleaseSRWLockExclusive(&SlotLock);
    ReleaseSRWLockExclusive(&CallbackLock);
}

int32_t OnTextureShared(void*, const wchar_t*, SharedTextureHandle handle, uint32_t, uint32_t, uint32_t, uint32_t,
                        const wchar_t*)
{
    AcquireSRWLockExclusive(&CallbackLock);
    OpenIntoFirstFreeSlot(handle);
    ReleaseSRWLockExclusive(&CallbackLock);
    return 0;
}

int32_t OnTextureUnshared(void*, const wchar_t*, SharedTextureHandle handle)
{
    AcquireSRWLockExclusive(&CallbackLock);
    // Zero marks an empty slot, so a zero handle matches nothing.
    if (handle != 0) {
        for (int slot = 0; slot < ReceivedTextureSlotCount; ++slot) {
            if (ReceivedTextureSlots.handles[slot] == handle) {
                EmptySlot(slot);
                break;
            }
        }
    }
    ReleaseSRWLockExclusive(&CallbackLock);
    return 0;
}

ID3D11ShaderResourceView* GetFaceTextureView(int face, ID3D11ShaderResourceView* fallbackView)
{
    const int slot = FaceSlots[face];
    if (slot < 0 || ReceivedTextureSlots.handles[slot] == 0) return fallbackView;
    return ReceivedTextureSlots.views[slot];
}

void LockReceivedTextureSlots()
{
    AcquireSRWLockExclusive(&SlotLock);
}

void UnlockReceivedTextureSlots()
{
    ReleaseSRWLockExclusive(&SlotLock);
}

void ReleaseReceivedTextures()
{
    AcquireSRWLockExclusive(&CallbackLock);
    for (int slot = 0; slot < ReceivedTextureSlotCount; ++slot) {
        if (ReceivedTextureSlots.handles[slot] != 0) EmptySlot(slot);
    }
    ReleaseSRWLockExclusive(&CallbackLock);
}
