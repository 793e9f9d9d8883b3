// The child side of a check: it tells its parent each call it makes into the
// library and, if it crashes, where, so that a hang or crash is put down to the
// call that was running.
#include <algorithm>
#include <string>

#include "reporting.h"
#include "roles.h"
#include "text.h"

namespace {

LineEndpoint* Channel = nullptr;

void NoteOnChannel(const char* call)
{
    Channel->WriteLine(call ? std::string("at\t") + call : std::string("at"));
}

std::wstring ModuleOf(const void* address)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return std::wstring();
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    const std::wstring full(path, length);
    return full.substr(full.find_last_of(L"\\/") + 1);
}

// Tells the parent the exception and the module it came from, and ends at once:
// no debugger to wait for, and a damaged heap must not deadlock the end.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception)
{
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    const bool own = ModuleOf(record->ExceptionAddress) == ModuleOf(reinterpret_cast<const void*>(&ReportCrash));
    Channel->WriteLine("crashed\t" + Hex(record->ExceptionCode) + "\t" + ToUtf8(ModuleOf(record->ExceptionAddress)) +
                       "\t" + (own ? "own" : "library"));
    TerminateProcess(GetCurrentProcess(), record->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

void Prepare(LineEndpoint& channel)
{
    Channel = &channel;
    NoteCall = NoteOnChannel;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(ReportCrash);
    // A library that overruns its heap fails here and now instead of later, somewhere.
    HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0);
}

}

int RunCheck(const CheckRow& check, const std::wstring& folder, LineEndpoint& channel)
{
    Prepare(channel);
    CheckContext context;
    context.folder = folder;
    Outcome outcome;
    const std::string error = check.needs == Needs::Vantrel ? LoadVantrel(folder, &context.vantrel) : std::string();
    outcome = error.empty() ? check.run(context) : Fail(error);
    std::string detail = outcome.detail;
    std::replace(detail.begin(), detail.end(), '\n', ' ');
    channel.WriteLine(std::string("result\t") + ResultName(outcome.result) + "\t" + detail);
    // Ends at once: a broken library's threads must not hold the result back.
    ExitProcess(0);
}

int RunLoad(const std::wstring& folder, LineEndpoint& channel)
{
    Prepare(channel);
    VantrelLibrary vantrel;
    VantrelUtilsLibrary utils;
    std::string error = LoadVantrel(folder, &vantrel);
    if (error.empty()) error = LoadVantrelUtils(folder, &utils);
    channel.WriteLine(error.empty() ? std::string("loaded") : "loaded\t" + error);
    ExitProcess(0);
}
