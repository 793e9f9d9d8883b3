#include "libraries.h"

#include <vector>

#include "bounds.h"
#include "console_text.h"
#include "load_failure.h"
#include "text.h"

void (*NoteCall)(const char* call) = nullptr;
void (*NoteSlowCall)(const char* call, DWORD ms) = nullptr;
void (*NoteStateChange)(const char* call, const std::string& what) = nullptr;
void (*NoteSlowishCall)(const char* call, DWORD ms) = nullptr;

namespace {

const DWORD CallSlot = TlsAlloc();
// The checker's callback running on the thread, or the one that last ran, and
// whether it has returned.
const DWORD CallbackSlot = TlsAlloc();
const DWORD ReturnedSlot = TlsAlloc();

const struct {
    LibraryCall call;
    const char* name;
} CallNames[] = {
    {CallCreatePartner, "CreateVantrelPartner"},    {CallDestroyPartner, "DestroyVantrelPartner"},
    {CallShareTexture, "ShareD3DTexture"},          {CallInitDX9Ex, "InitDX9Ex"},
    {CallCreateDX9ExTexture, "CreateDX9ExTexture"}, {CallReleaseDX9Ex, "ReleaseDX9Ex"},
};

// The thread's floating-point control: the x87 control word and the SSE control
// register without its flags, which record results rather than settings.
struct FloatingPointControl {
    unsigned x87;
    unsigned sse;
    bool operator==(const FloatingPointControl& other) const { return x87 == other.x87 && sse == other.sse; }
};

FloatingPointControl ReadFloatingPointControl()
{
    unsigned short x87 = 0;
    unsigned sse = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(x87));
    __asm__ __volatile__("stmxcsr %0" : "=m"(sse));
    return {x87, sse & ~0x3fu};
}

// The exceptions each mask bit holds back, in the order of both registers' bits.
const char* const FloatingPointExceptions[] = {"invalid operation", "denormal operand", "division by zero",
                                               "overflow",          "underflow",        "inexact result"};

std::string DescribeChange(const FloatingPointControl& before, const FloatingPointControl& after)
{
    std::vector<std::string> what;
    // Masks: x87 bits 0-5, SSE bits 7-12; a cleared mask lets the exception trap.
    std::string unmasked;
    for (unsigned bit = 0; bit < 6; ++bit) {
        const bool x87 = (before.x87 >> bit & 1) && !(after.x87 >> bit & 1);
        const bool sse = (before.sse >> (bit + 7) & 1) && !(after.sse >> (bit + 7) & 1);
        if (x87 || sse) unmasked += (unmasked.empty() ? "" : ", ") + std::string(FloatingPointExceptions[bit]);
    }
    if (!unmasked.empty()) what.push_back("unmasked floating-point exceptions: " + unmasked);
    if ((before.x87 ^ after.x87) & 0xc00 || (before.sse ^ after.sse) & 0x6000)
        what.push_back("changed the floating-point rounding");
    if ((before.x87 ^ after.x87) & 0x300) what.push_back("changed the x87 precision");
    if ((before.sse ^ after.sse) & 0x8040) what.push_back("changed how denormals are treated");
    if (what.empty()) what.push_back("changed the floating-point control");
    std::string text;
    for (size_t i = 0; i < what.size(); ++i) text += (i == 0 ? "" : " and ") + what[i];
    char figures[96];
    wsprintfA(figures, " (x87 control 0x%x to 0x%x, SSE 0x%x to 0x%x)", before.x87, after.x87, before.sse, after.sse);
    return text + figures;
}

// Written where a crash handler can read it: which call changed the state, on which thread.
char StateChangedBy[64] = "";
DWORD StateChangedOn = 0;

// Notes the call for as long as it runs, when it took too long, and when it left
// the thread's floating-point control otherwise than it found it.
class Calling {
public:
    explicit Calling(const std::string& call)
        : call_(call), outer_(CallOfThisThread()), started_(GetTickCount64()), control_(ReadFloatingPointControl())
    {
        if (CallSlot != TLS_OUT_OF_INDEXES) TlsSetValue(CallSlot, const_cast<char*>(call_.c_str()));
        if (NoteCall) NoteCall(call_.c_str());
    }
    ~Calling()
    {
        const ULONGLONG took = GetTickCount64() - started_;
        if (took > CallMs && NoteSlowCall) NoteSlowCall(call_.c_str(), static_cast<DWORD>(took));
        if (took >= SlowishCallMs && took <= CallMs && NoteSlowishCall)
            NoteSlowishCall(call_.c_str(), static_cast<DWORD>(took));
        const FloatingPointControl after = ReadFloatingPointControl();
        if (!(after == control_)) {
            lstrcpynA(StateChangedBy, call_.c_str(), sizeof StateChangedBy);
            StateChangedOn = GetCurrentThreadId();
            if (NoteStateChange) NoteStateChange(call_.c_str(), DescribeChange(control_, after));
        }
        if (CallSlot != TLS_OUT_OF_INDEXES) TlsSetValue(CallSlot, const_cast<char*>(outer_));
        if (NoteCall) NoteCall(nullptr);
    }
    Calling(const Calling&) = delete;
    Calling& operator=(const Calling&) = delete;

private:
    const std::string call_;
    const char* outer_;
    const ULONGLONG started_;
    const FloatingPointControl control_;
};

// A library that does not load, or lacks an export, keeps the programs that
// import it from starting at all; `what` is why, `remedy` what to try.
std::string Unusable(const std::string& what, const wchar_t* file, const char* remedy)
{
    const bool senderOnly = wcscmp(file, L"VantrelUtils.dll") == 0;
    return what + ": " +
           (senderOnly ? "sender-test would not start with it"
                       : "neither sender-test nor receiver-test would start with it") +
           "; " + remedy;
}

const char* const PutItThere = "put it there, or name the folder that holds it with --dir";
const char* const AnotherCopy =
    "try another copy of it, of the programs' bitness and with the DLLs it needs beside it, or tell its maker";
const char* const AnotherVersion = "try another version of it, or tell its maker";

// Loads by full path, so a library of the same name elsewhere on the search path
// cannot stand in for the one being checked.
std::string LoadModule(const std::wstring& folder, const wchar_t* name, HMODULE* module)
{
    const std::wstring path = LibraryPath(folder, name);
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return Unusable(ToUtf8(name) + " not found in " + PathText(folder), name, PutItThere);
    // Before loading: Wine loads a library whose dependency lacks a function it
    // imports, and it crashes only once that is called.
    const std::string problem = FindLoadProblem(path);
    if (!problem.empty()) return Unusable(problem, name, AnotherCopy);
    DWORD error = 0;
    {
        const Calling calling("LoadLibrary of " + ToUtf8(name) + " (its DllMain)");
        *module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        error = GetLastError();
    }
    if (!*module) return Unusable(DescribeLoadFailure(path, error), name, AnotherCopy);
    return std::string();
}

template <typename Function>
std::string Bind(HMODULE module, const std::wstring& folder, const wchar_t* file, const char* name, Function* out)
{
    FARPROC address = GetProcAddress(module, name);
    if (!address) return Unusable(DescribeMissingExport(LibraryPath(folder, file), name), file, AnotherVersion);
    *out = reinterpret_cast<Function>(reinterpret_cast<void*>(address));
    return std::string();
}

}

const char* CallName(LibraryCall call)
{
    for (const auto& each : CallNames) {
        if (each.call == call) return each.name;
    }
    return "";
}

unsigned LibraryCallNamed(const std::string& name)
{
    for (const auto& each : CallNames) {
        if (name == each.name) return each.call;
    }
    return 0;
}

InCallback::InCallback(const char* callback)
{
    if (CallbackSlot == TLS_OUT_OF_INDEXES || ReturnedSlot == TLS_OUT_OF_INDEXES) return;
    TlsSetValue(CallbackSlot, const_cast<char*>(callback));
    TlsSetValue(ReturnedSlot, nullptr);
}

InCallback::~InCallback()
{
    if (ReturnedSlot != TLS_OUT_OF_INDEXES) TlsSetValue(ReturnedSlot, reinterpret_cast<void*>(uintptr_t{1}));
}

const char* CallbackReturnedOnThisThread()
{
    if (CallbackSlot == TLS_OUT_OF_INDEXES || ReturnedSlot == TLS_OUT_OF_INDEXES) return nullptr;
    return TlsGetValue(ReturnedSlot) ? static_cast<const char*>(TlsGetValue(CallbackSlot)) : nullptr;
}

const char* FloatingPointChangedBy()
{
    return StateChangedOn == GetCurrentThreadId() && StateChangedBy[0] ? StateChangedBy : nullptr;
}

const char* CallOfThisThread()
{
    // A thread that has made no call yet also gets null, the initial value of a slot.
    return CallSlot == TLS_OUT_OF_INDEXES ? nullptr : static_cast<const char*>(TlsGetValue(CallSlot));
}

std::wstring LibraryPath(const std::wstring& folder, const wchar_t* name)
{
    if (folder.empty()) return name;
    // back() needs the folder to be non-empty, as ensured above. A folder with or without a
    // closing separator gives the same path.
    const wchar_t last = folder.back();
    return folder + (last == L'\\' || last == L'/' ? L"" : L"\\") + name;
}

PartnerHandle VantrelLibrary::Create(const wchar_t* name, void* context, TextureSharedCallback onShared,
                                     TextureUnsharedCallback onUnshared) const
{
    // Lives until the library has returned, so the call in the return statement runs under this
    // name. The other wrappers rely on the same.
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
    if (error.empty()) error = Bind(library->module, folder, file, CallName(CallCreatePartner), &library->create);
    if (error.empty()) error = Bind(library->module, folder, file, CallName(CallDestroyPartner), &library->destroy);
    if (error.empty()) error = Bind(library->module, folder, file, CallName(CallShareTexture), &library->share);
    return error;
}

std::string LoadVantrelUtils(const std::wstring& folder, VantrelUtilsLibrary* library)
{
    const wchar_t* file = L"VantrelUtils.dll";
    std::string error = LoadModule(folder, file, &library->module);
    if (error.empty()) error = Bind(library->module, folder, file, CallName(CallInitDX9Ex), &library->init);
    if (error.empty())
        error = Bind(library->module, folder, file, CallName(CallCreateDX9ExTexture), &library->createTexture);
    if (error.empty()) error = Bind(library->module, folder, file, CallName(CallReleaseDX9Ex), &library->release);
    return error;
}
