// The two partner libraries of an installation, bound at run time so that the
// checker tests whatever DLLs sit in the folder it is given. Loaded only in the
// checker's bounded child processes, never in the process the user started.
#pragma once

#include <windows.h>

#include <string>

#include "vantrel.h"
#include "vantrel_utils.h"

// The calls of the two libraries, as bits (CheckRow::calls).
enum LibraryCall : unsigned {
    CallCreatePartner = 1u << 0,
    CallDestroyPartner = 1u << 1,
    CallShareTexture = 1u << 2,
    CallInitDX9Ex = 1u << 3,
    CallCreateDX9ExTexture = 1u << 4,
    CallReleaseDX9Ex = 1u << 5,
};
// As the libraries name it.
const char* CallName(LibraryCall call);
// The bit of a call named so; 0 for any other name.
unsigned LibraryCallNamed(const std::string& name);

// Called with a call's name before the library is entered and with null once it
// returns, so a crash or hang can be put down to the call that was running.
extern void (*NoteCall)(const char* call);
// Called on the calling thread when a call returned after more than CallMs.
extern void (*NoteSlowCall)(const char* call, DWORD ms);
// Called on the calling thread when a call returned with the thread's
// floating-point control changed, which the call's caller would never expect:
// `what` says how ("unmasked floating-point exceptions: division by zero (...)").
extern void (*NoteStateChange)(const char* call, const std::string& what);
// The call that last left this thread's floating-point control changed, null if
// none: for a crash handler, without lock or allocation.
const char* FloatingPointChangedBy();
// Called on the calling thread when a call took SlowishCallMs or longer, but no
// more than CallMs: such calls may add up over a run.
extern void (*NoteSlowishCall)(const char* call, DWORD ms);
// The call this thread is in, null when none: for a crash handler, without lock or
// allocation.
const char* CallOfThisThread();

// Marks one of the checker's callbacks while it runs, and once it has returned to
// the library: a crash on that thread after it returned, outside any module, is
// then put down to the library's code that called it.
const char* const SharedCallback = "TextureSharedCallback";
const char* const UnsharedCallback = "TextureUnsharedCallback";
class InCallback {
public:
    explicit InCallback(const char* callback);
    ~InCallback();
    InCallback(const InCallback&) = delete;
    InCallback& operator=(const InCallback&) = delete;
};
// The callback of the checker's that last returned on this thread, null if none or
// if one runs: for a crash handler, without lock or allocation.
const char* CallbackReturnedOnThisThread();

struct VantrelLibrary {
    HMODULE module = nullptr;
    decltype(&CreateVantrelPartner) create = nullptr;
    decltype(&DestroyVantrelPartner) destroy = nullptr;
    decltype(&ShareD3DTexture) share = nullptr;

    PartnerHandle Create(const wchar_t* name, void* context, TextureSharedCallback onShared,
                         TextureUnsharedCallback onUnshared) const;
    int32_t Destroy(PartnerHandle partner) const;
    int32_t Share(PartnerHandle partner, SharedTextureHandle handle, uint32_t width, uint32_t height, uint32_t format,
                  uint32_t usage, const wchar_t* description) const;
};

struct VantrelUtilsLibrary {
    HMODULE module = nullptr;
    decltype(&InitDX9Ex) init = nullptr;
    decltype(&CreateDX9ExTexture) createTexture = nullptr;
    decltype(&ReleaseDX9Ex) release = nullptr;

    int32_t Init() const;
    int32_t CreateTexture(uint32_t width, uint32_t height, uint32_t usage, uint32_t format, IDirect3DTexture9** texture,
                          SharedTextureHandle* handle) const;
    int32_t Release() const;
};

// Each returns an empty text on success, else a message that names the missing
// file, import or export, or why the file would not load.
std::string LoadVantrel(const std::wstring& folder, VantrelLibrary* library);
std::string LoadVantrelUtils(const std::wstring& folder, VantrelUtilsLibrary* library);

// The folder's file that loads as `name`.
std::wstring LibraryPath(const std::wstring& folder, const wchar_t* name);
