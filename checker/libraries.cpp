#include "libraries.h"

#include "bounds.h"
#include "load_failure.h"
#include "text.h"

void (*NoteCall)(const char* call) = nullptr;
void (*NoteSlowCall)(const char* call, DWORD ms) = nullptr;
void (*NoteSlowishCall)(const char* call, DWORD ms) = nullptr;

namespace {

const DWORD CallSlot = TlsAlloc();

const struct {
    LibraryCall call;
    const char* name;
} kCallNames[] = {
    {CallCreatePartner, "CreateVantrelPartner"},    {CallDestroyPartner, "DestroyVantrelPartner"},
    {CallShareTexture, "ShareD3DTexture"},          {CallInitDX9Ex, "InitDX9Ex"},
    {CallCreateDX9ExTexture, "CreateDX9ExTexture"}, {CallReleaseDX9Ex, "ReleaseDX9Ex"},
};

// Notes the call for as long as it runs, and when it took too long.
class Calling {
public:
    explicit Calling(const std::string& call) : call_(call), outer_(CallOfThisThread()), started_(GetTickCount64())
    {
        if (CallSlot != TLS_OUT_OF_INDEXES) TlsSetValue(CallSlot, const_cast<char*>(call_.c_str()));
        if (NoteCall) NoteCall(call_.c_str());
    }
    ~Calling()
    {
        const ULONGLONG took = GetTickCount64() - started_;
        if (took > kCallMs && NoteSlowCall) NoteSlowCall(call_.c_str(), static_cast<DWORD>(took));
        if (took >= kSlowishCallMs && took <= kCallMs && NoteSlowishCall)
            NoteSlowishCall(call_.c_str(), static_cast<DWORD>(took));
        if (CallSlot != TLS_OUT_OF_INDEXES) TlsSetValue(CallSlot, const_cast<char*>(outer_));
        if (NoteCall) NoteCall(nullptr);
    }
    Calling(const Calling&) = delete;
    Calling& operator=(const Calling&) = delete;

private:
    const std::string call_;
    const char* outer_;
    const ULONGLONG started_;
};

// Loads by full path, so a library of the same name elsewhere on the search path
// cannot stand in for the one being checked.
std::string LoadModule(const std::wstring& folder, const wchar_t* name, HMODULE* module)
{
    const std::wstring path = LibraryPath(folder, name);
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return ToUtf8(name) + " not found in " + ToUtf8(folder);
    // Before loading: Wine loads a library whose dependency lacks a function it
    // imports, and it crashes only once that is called.
    const std::string problem = FindLoadProblem(path);
    if (!problem.empty()) return problem;
    DWORD error = 0;
    {
        const Calling calling("LoadLibrary of " + ToUtf8(name) + " (its DllMain)");
        *module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        error = GetLastError();
    }
    if (!*module) return DescribeLoadFailure(path, error);
    return std::string();
}

template <typename Function>
std::string Bind(HMODULE module, const wchar_t* file, const char* name, Function* out)
{
    FARPROC address = GetProcAddress(module, name);
    if (!address) return ToUtf8(file) + " has no export " + name;
    *out = reinterpret_cast<Function>(reinterpret_cast<void*>(address));
    return std::string();
}

}

const char* CallName(LibraryCall call)
{
    for (const auto& each : kCallNames) {
        if (each.call == call) return each.name;
    }
    return "";
}

unsigned LibraryCallNamed(const std::string& name)
{
    for (const auto& each : kCallNames) {
        if (name == each.name) return each.call;
    }
    return 0;
}

const char* CallOfThisThread()
{
    return CallSlot == TLS_OUT_OF_INDEXES ? nullptr : static_cast<const char*>(TlsGetValue(CallSlot));
}

std::wstring LibraryPath(const std::wstring& folder, const wchar_t* name)
{
    if (folder.empty()) return name;
    const wchar_t last = folder.back();
    return folder + (last == L'\\' || last == L'/' ? L"" : L"\\") + name;
}

PartnerHandle VantrelLibrary::Create(const wchar_t* name, void* context, TextureSharedCallback onShared,
                                     TextureUnsharedCallback onUnshared) const
{
    const Calling calling(CallName(CallCreatePartner));
    return create(name, context, 0, 0, onShared, onUnshared);
}

int32_t VantrelLibrary::Destroy(PartnerHandle partner) const
{
    const Calling calling(CallName(CallDestroyPartner));
    return destroy(partner);
}

int32_t VantrelLibrary::Share(PartnerHandle partner, SharedTextureHandle handle, uint32_t width, uint32_t height,
                              uint32_t format, uint32_t usage, const wchar_t* description) const
{
    const Calling calling(CallName(CallShareTexture));
    return share(partner, handle, width, height, format, usage, description);
}

int32_t VantrelUtilsLibrary::Init() const
{
    const Calling calling(CallName(CallInitDX9Ex));
    return init();
}

int32_t VantrelUtilsLibrary::CreateTexture(uint32_t width, uint32_t height, uint32_t usage, uint32_t format,
                                           IDirect3DTexture9** texture, SharedTextureHandle* handle) const
{
    const Calling calling(CallName(CallCreateDX9ExTexture));
    return createTexture(width, height, usage, format, texture, handle);
}

int32_t VantrelUtilsLibrary::Release() const
{
    const Calling calling(CallName(CallReleaseDX9Ex));
    return release();
}

std::string LoadVantrel(const std::wstring& folder, VantrelLibrary* library)
{
    const wchar_t* file = L"Vantrel.dll";
    std::string error = LoadModule(folder, file, &library->module);
    if (error.empty()) error = Bind(library->module, file, CallName(CallCreatePartner), &library->create);
    if (error.empty()) error = Bind(library->module, file, CallName(CallDestroyPartner), &library->destroy);
    if (error.empty()) error = Bind(library->module, file, CallName(CallShareTexture), &library->share);
    return error;
}

std::string LoadVantrelUtils(const std::wstring& folder, VantrelUtilsLibrary* library)
{
    const wchar_t* file = L"VantrelUtils.dll";
    std::string error = LoadModule(folder, file, &library->module);
    if (error.empty()) error = Bind(library->module, file, CallName(CallInitDX9Ex), &library->init);
    if (error.empty()) error = Bind(library->module, file, CallName(CallCreateDX9ExTexture), &library->createTexture);
    if (error.empty()) error = Bind(library->module, file, CallName(CallReleaseDX9Ex), &library->release);
    return error;
}
