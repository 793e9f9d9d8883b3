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

// The file name of the module holding `address`, into `name`; empty if none.
void ModuleName(const void* address, char* name, DWORD size)
{
    name[0] = 0;
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return;
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    const char* file = path + length;
    while (file > path && file[-1] != '\\' && file[-1] != '/') --file;
    lstrcpynA(name, file, static_cast<int>(size));
}

// Tells the parent the exception and the module it came from, and ends at once:
// no debugger to wait for. Neither allocates nor locks, since the library may have
// left the heap or a lock broken.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception)
{
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    char where[MAX_PATH];
    char own[MAX_PATH];
    ModuleName(record->ExceptionAddress, where, MAX_PATH);
    ModuleName(reinterpret_cast<const void*>(&ReportCrash), own, MAX_PATH);
    char line[MAX_PATH + 64];
    const int size = wsprintfA(line, "crashed\t0x%lx\t%s\t%s\n", static_cast<unsigned long>(record->ExceptionCode),
                               where, lstrcmpiA(where, own) == 0 ? "own" : "library");
    if (size > 0) Channel->WriteLineUnlocked(line, static_cast<size_t>(size));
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

int RunCheck(const CheckRow& check, const std::wstring& folder, const std::wstring& otherChecker, LineEndpoint& channel)
{
    Prepare(channel);
    CheckContext context;
    context.folder = folder;
    context.otherChecker = otherChecker;
    Outcome outcome;
    const std::string error = check.needs == Needs::Vantrel ? LoadVantrel(folder, &context.vantrel) : std::string();
    outcome = error.empty() ? check.run(context) : Fail(error);
    std::string detail = outcome.detail;
    std::replace(detail.begin(), detail.end(), '\n', ' ');
    channel.WriteLine(std::string("result\t") + ResultName(outcome.result) + "\t" +
                      (outcome.byPlatform ? "platform" : "-") + "\t" + detail);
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
