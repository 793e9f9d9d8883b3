#include "receiver.h"

#include "debug_line.h"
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

// Under CallbackLock; for the shutdown line that tells "never told" from "could not open".
int TexturesOffered = 0;

// Face k of the cube shows slot FaceSlots[k]; the bottom face has none.
const int FaceSlots[CubeFaceCount] = {0, -1, 1, 2, 3, 4};

// The face that shows each slot, for the debug lines.
const char* const SlotFaces[ReceivedTextureSlotCount] = {"top, y = +1", "x = -1", "x = +1", "z = -1", "z = +1"};

// What became of one offered texture, for its debug line.
struct OfferOutcome {
    char text[96];
};

OfferOutcome OpenIntoFirstFreeSlot(SharedTextureHandle handle)
{
    OfferOutcome outcome = {};
    int chosen = -1;
    for (int slot = 0; slot < ReceivedTextureSlotCount; ++slot) {
        // A zero handle equals the first empty slot's handle, so it is never opened.
        if (ReceivedTextureSlots.handles[slot] == handle) {
            if (handle == 0)
                snprintf(outcome.text, sizeof outcome.text, "not opened: a zero handle names no texture");
            else
                snprintf(outcome.text, sizeof outcome.text, "held already in slot %d; not opened again", slot);
            return outcome;
        }
        if (ReceivedTextureSlots.handles[slot] == 0) {
            chosen = slot;
            break;
        }
    }
    if (chosen < 0) {
        snprintf(outcome.text, sizeof outcome.text, "no slot: all %d hold other textures; not opened",
                 ReceivedTextureSlotCount);
        return outcome;
    }

    ID3D11Texture2D* texture = nullptr;
    const HRESULT openResult = OpenSharedTexture2D(ReceivedTextureSlots.device, handle, &texture);
    if (FAILED(openResult)) {
        snprintf(outcome.text, sizeof outcome.text, "opening it -> 0x%08lx; no slot taken",
                 static_cast<unsigned long>(openResult));
        return outcome;
    }
    ID3D11ShaderResourceView* view = nullptr;
    const HRESULT viewResult = ReceivedTextureSlots.device->CreateShaderResourceView(texture, nullptr, &view);
    if (FAILED(viewResult)) {
        texture->Release();
        snprintf(outcome.text, sizeof outcome.text, "opened; CreateShaderResourceView -> 0x%08lx; no slot taken",
                 static_cast<unsigned long>(viewResult));
        return outcome;
    }

    AcquireSRWLockExclusive(&SlotLock);
    ReceivedTextureSlots.textures[chosen] = texture;
    ReceivedTextureSlots.views[chosen] = view;
    ReceivedTextureSlots.handles[chosen] = handle;  // last: from here the slot is held
    ReleaseSRWLockExclusive(&SlotLock);
    snprintf(outcome.text, sizeof outcome.text, "opened into slot %d (face %s)", chosen, SlotFaces[chosen]);
    return outcome;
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
    TexturesOffered = 0;
    ReleaseSRWLockExclusive(&SlotLock);
    ReleaseSRWLockExclusive(&CallbackLock);
}

int32_t OnTextureShared(void*, const wchar_t* announcer, SharedTextureHandle handle, uint32_t width, uint32_t height,
                        uint32_t d3d9Format, uint32_t d3d9Usage, const wchar_t* description)
{
    AcquireSRWLockExclusive(&CallbackLock);
    const OfferOutcome outcome = OpenIntoFirstFreeSlot(handle);
    ++TexturesOffered;
    ReleaseSRWLockExclusive(&CallbackLock);
    WriteDebugLine("receiver-test: told of texture 0x%" PRIx64 " from \"%s\", %" PRIu32 " x %" PRIu32
                   ", format %" PRIu32 ", usage %" PRIu32 ", \"%s\": %s",
                   handle, DebugTextOf(announcer).text, width, height, d3d9Format, d3d9Usage,
                   DebugTextOf(description).text, outcome.text);
    return 0;
}

int32_t OnTextureUnshared(void*, const wchar_t* announcer, SharedTextureHandle handle)
{
    AcquireSRWLockExclusive(&CallbackLock);
    int emptied = -1;
    // Zero marks an empty slot, so a zero handle matches nothing.
    if (handle != 0) {
        for (int slot = 0; slot < ReceivedTextureSlotCount; ++slot) {
            if (ReceivedTextureSlots.handles[slot] == handle) {
                EmptySlot(slot);
                emptied = slot;
                break;
            }
        }
    }
    ReleaseSRWLockExclusive(&CallbackLock);
    if (emptied >= 0)
        WriteDebugLine("receiver-test: told texture 0x%" PRIx64 " from \"%s\" is no longer shared: slot %d emptied, "
                       "its face shows seafloor.dds",
                       handle, DebugTextOf(announcer).text, emptied);
    else
        WriteDebugLine("receiver-test: told texture 0x%" PRIx64 " from \"%s\" is no longer shared: no slot held it",
                       handle, DebugTextOf(announcer).text);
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
    int held = 0;
    for (int slot = 0; slot < ReceivedTextureSlotCount; ++slot) {
        if (ReceivedTextureSlots.handles[slot] != 0) {
            EmptySlot(slot);
            ++held;
        }
    }
    const int offered = TexturesOffered;
    ReleaseSRWLockExclusive(&CallbackLock);
    WriteDebugLine(
        "receiver-test: released the slot table: %d of %d slots held a texture; told of %d texture(s) in all", held,
        ReceivedTextureSlotCount, offered);
}
