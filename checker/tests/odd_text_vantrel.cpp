// A Vantrel.dll that keeps every promise but hands out odd text, chosen when it is
// built (ODD_TEXT): it prints bytes that are not UTF-8, on one long line, or it
// hands the shared callback a description with no terminating zero. The calls go on
// to the stand-in copied beside it as vantrel_base.dll.
#include <windows.h>

#include <string.h>

#include "vantrel_base.h"
#include "vantrel.h"

enum OddText { OddTextRawBytes, OddTextUnterminated };
constexpr OddText ChosenOddText = ODD_TEXT;

namespace {

// Latin-1 and bytes no text encoding has, then a line far wider than a console.
[[maybe_unused]] void PrintRawBytes()
{
    char line[320] = "caf\xe9 \xff\xfe\x80 ";
    size_t length = strlen(line);
    while (length < sizeof(line) - 1) line[length++] = 'y';
    line[length - 1] = '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
}

// Characters up to the end of a page, after which nothing is readable.
[[maybe_unused]] const wchar_t* Unterminated()
{
    static wchar_t* text = [] {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        char* pages =
            static_cast<char*>(VirtualAlloc(nullptr, system.dwPageSize * 2, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        VirtualProtect(pages + system.dwPageSize, system.dwPageSize, PAGE_NOACCESS, &old);
        wchar_t* start = reinterpret_cast<wchar_t*>(pages);
        for (size_t i = 0; i < system.dwPageSize / sizeof(wchar_t); ++i) start[i] = L'x';
        return start;
    }();
    return text;
}

// The caller's callbacks and context, handed to the stand-in as its context.
struct Caller {
    void* context;
    TextureSharedCallback onShared;
    TextureUnsharedCallback onUnshared;
};

[[maybe_unused]] int32_t SharedTrampoline(void* context, const wchar_t* announcer, SharedTextureHandle handle,
                                          uint32_t width, uint32_t height, uint32_t format, uint32_t usage,
                                          const wchar_t*)
{
    const Caller* caller = static_cast<const Caller*>(context);
    return caller->onShared(caller->context, announcer, handle, width, height, format, usage, Unterminated());
}

[[maybe_unused]] int32_t UnsharedTrampoline(void* context, const wchar_t* announcer, SharedTextureHandle handle)
{
    const Caller* caller = static_cast<const Caller*>(context);
    return caller->onUnshared(caller->context, announcer, handle);
}

}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if constexpr (ChosenOddText == OddTextRawBytes) {
        if (reason == DLL_PROCESS_ATTACH) PrintRawBytes();
    }
    return TRUE;
}

PartnerHandle CreateVantrelPartner(const wchar_t* name, void* context, uint32_t reserved1, uintptr_t reserved2,
                                   TextureSharedCallback onShared, TextureUnsharedCallback onUnshared)
{
    if constexpr (ChosenOddText == OddTextRawBytes) PrintRawBytes();
    if (ChosenOddText == OddTextUnterminated && onShared) {
        // Lives as long as the process: a late callback must still find it.
        Caller* caller = new Caller{context, onShared, onUnshared};
        return TheBase().create(name, caller, reserved1, reserved2, SharedTrampoline,
                                onUnshared ? UnsharedTrampoline : nullptr);
    }
    return TheBase().create(name, context, reserved1, reserved2, onShared, onUnshared);
}

int32_t DestroyVantrelPartner(PartnerHandle partner)
{
    return TheBase().destroy(partner);
}

int32_t ShareD3DTexture(PartnerHandle partner, SharedTextureHandle handle, uint32_t width, uint32_t height,
                        uint32_t format, uint32_t usage, const wchar_t* description)
{
    return TheBase().share(partner, handle, width, height, format, usage, description);
}
