// A crash of a child process, both sides: the child's report, made where the heap
// and every lock may be broken, and the parent's reading of it as a message.
#include "crash_report.h"

#include <atomic>

#include "bounds.h"
#include "call_lines.h"
#include "checker_channel.h"
#include "libraries.h"
#include "reporting.h"
#include "text.h"

namespace {

const char* const CrashedLine = "crashed";
// Whose code a crash was in, in a "crashed" line.
const char* const OwnCode = "own";
const char* const LibraryCode = "library";
// The checker's own code, trapping on floating-point state a call left changed.
const char* const AfterStateChange = "state";
// What a stack overflow leaves the thread for its report: the vectored handler runs
// on what is left of the faulting thread's stack.
const ULONG CrashStackBytes = 64 * 1024;
// The stack watch needs little; the main thread counts as overflowed this near its end.
const SIZE_T WatchThreadStackBytes = 64 * 1024;
const ULONG_PTR OverflowMarginBytes = 2 * 4096;

HANDLE MainThreadHandle = nullptr;
DWORD MainThreadId = 0;
// The lowest address of the main thread's stack.
ULONG_PTR MainStackBottom = 0;
std::atomic<const char*> MainThreadCall{nullptr};

// The path of the module holding `address` into `path` (MAX_PATH characters), and
// where its file name starts; false if no module holds it.
bool ModuleOf(const void* address, char* path, const char** file)
{
    // A null address would name the program itself: GetModuleHandleEx takes null
    // for the process's own image. No module lies in the first 64 KiB.
    if (reinterpret_cast<ULONG_PTR>(address) < 0x10000) return false;
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return false;
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    const char* name = path + length;
    while (name > path && name[-1] != '\\' && name[-1] != '/') --name;
    *file = name;
    return true;
}

// The file name of the module holding `address`, into `name`; empty if none.
void ModuleName(const void* address, char* name, DWORD size)
{
    name[0] = 0;
    char path[MAX_PATH];
    const char* file = nullptr;
    if (ModuleOf(address, path, &file)) lstrcpynA(name, file, static_cast<int>(size));
}

bool IsSystemModule(const char* path)
{
    char windows[MAX_PATH];
    const UINT length = GetWindowsDirectoryA(windows, MAX_PATH);
    return length > 0 && length < MAX_PATH &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path, static_cast<int>(length), windows,
                          static_cast<int>(length)) == CSTR_EQUAL;
}

// For a crash outside any module: the file name of the first module, neither the
// checker nor the system's, that a value on the thread's stack points into, as a
// return address into the code that went astray would; empty if none.
void NearestLibraryOnStack(const CONTEXT* context, const char* own, char* name, DWORD size)
{
    name[0] = 0;
#ifdef _WIN64
    const ULONG_PTR top = context->Rsp;
#else
    const ULONG_PTR top = context->Esp;
#endif
    // The committed pages above the stack pointer run up to the stack's base.
    MEMORY_BASIC_INFORMATION region;
    if (!VirtualQuery(reinterpret_cast<const void*>(top), &region, sizeof(region))) return;
    const ULONG_PTR bottom = reinterpret_cast<ULONG_PTR>(region.BaseAddress) + region.RegionSize;
    // Bounded: the nearest frames tell; a deep stack only costs time.
    const ULONG_PTR end = bottom - top > CrashStackScanBytes ? top + CrashStackScanBytes : bottom;
    for (ULONG_PTR at = top; at + sizeof(void*) <= end; at += sizeof(void*)) {
        const void* value = *reinterpret_cast<void* const*>(at);
        char path[MAX_PATH];
        const char* file = nullptr;
        if (!ModuleOf(value, path, &file) || IsSystemModule(path)) continue;
        if (lstrcmpiA(file, own) == 0) continue;
        lstrcpynA(name, file, static_cast<int>(size));
        return;
    }
}

// "0x1a2b" into `text`, which holds at least 19 characters.
void HexInto(ULONG_PTR value, char* text)
{
    char digits[17];
    int count = 0;
    do {
        digits[count++] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value);
    *text++ = '0';
    *text++ = 'x';
    while (count) *text++ = digits[--count];
    *text = 0;
}

bool IsFloatingPointException(DWORD code)
{
    switch (code) {
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case STATUS_FLOAT_MULTIPLE_FAULTS:
    case STATUS_FLOAT_MULTIPLE_TRAPS:
        return true;
    default:
        return false;
    }
}

// Tells the parent the exception, the module it came from and the call the thread
// was in, and ends at once: no debugger to wait for. Neither allocates nor locks,
// since the library may have left the heap or a lock broken.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception)
{
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    char where[MAX_PATH];
    char own[MAX_PATH];
    ModuleName(record->ExceptionAddress, where, MAX_PATH);
    ModuleName(reinterpret_cast<const void*>(&ReportCrash), own, MAX_PATH);
    const char* call = CallOfThisThread();
    const char* whose = lstrcmpiA(where, own) == 0 ? OwnCode : LibraryCode;
    // The checker's arithmetic traps only where a call of the library unmasked the trap.
    const char* changedBy = FloatingPointChangedBy();
    if (whose == OwnCode && changedBy && IsFloatingPointException(record->ExceptionCode)) {
        whose = AfterStateChange;
        call = changedBy;
    }
    // Outside any module: the code that jumped there, and what it had just called.
    char nearest[MAX_PATH] = "";
    char address[20] = "";
    const char* returned = call ? nullptr : CallbackReturnedOnThisThread();
    if (!where[0]) {
        NearestLibraryOnStack(exception->ContextRecord, own, nearest, MAX_PATH);
        HexInto(reinterpret_cast<ULONG_PTR>(record->ExceptionAddress), address);
    }
    char line[3 * MAX_PATH + 128];
    const int size = wsprintfA(line, "%s\t0x%lx\t%s\t%s\t%s\t%s\t%s\t%s\n", CrashedLine,
                               static_cast<unsigned long>(record->ExceptionCode), where, whose, call ? call : "",
                               nearest, returned ? returned : "", address);
    if (size > 0) CheckerChannel().WriteLineUnlocked(line, static_cast<size_t>(size));
    TerminateProcess(GetCurrentProcess(), record->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

void WriteCrashLine(DWORD code, const void* address, const char* call)
{
    char where[MAX_PATH] = "";
    if (address) ModuleName(address, where, MAX_PATH);
    char line[2 * MAX_PATH + 64];
    const int size = wsprintfA(line, "%s\t0x%lx\t%s\t%s\t%s\n", CrashedLine, static_cast<unsigned long>(code), where,
                               LibraryCode, call ? call : "");
    if (size > 0) CheckerChannel().WriteLineUnlocked(line, static_cast<size_t>(size));
}

// Wine leaves a thread whose stack overflows without running any handler when too
// little of the stack is left for the exception, and the process then looks hung.
// Watched from a thread of its own, the main thread inside a call that ended, or
// stands at the very end of its stack, is put down to a stack overflow.
DWORD WINAPI WatchMainStack(void*)
{
    for (;;) {
        Sleep(StackWatchPollMs);
        const char* call = MainThreadCall;
        if (!call) continue;
        const void* address = nullptr;
        bool overflowed = WaitForSingleObject(MainThreadHandle, 0) == WAIT_OBJECT_0;
        if (!overflowed && SuspendThread(MainThreadHandle) != static_cast<DWORD>(-1)) {
            CONTEXT context = {};
            context.ContextFlags = CONTEXT_CONTROL;
            if (GetThreadContext(MainThreadHandle, &context)) {
#ifdef _WIN64
                const ULONG_PTR stack = context.Rsp;
                address = reinterpret_cast<const void*>(context.Rip);
#else
                const ULONG_PTR stack = context.Esp;
                address = reinterpret_cast<const void*>(context.Eip);
#endif
                overflowed = stack < MainStackBottom + OverflowMarginBytes;
            }
            ResumeThread(MainThreadHandle);
        }
        if (!overflowed) continue;
        WriteCrashLine(EXCEPTION_STACK_OVERFLOW, address, call);
        TerminateProcess(GetCurrentProcess(), EXCEPTION_STACK_OVERFLOW);
    }
}

// The unhandled-exception filter would run on the overflowed stack, too late: a
// vectored handler runs first, on the stack SetThreadStackGuarantee kept.
LONG CALLBACK ReportStackOverflow(EXCEPTION_POINTERS* exception)
{
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
    return ReportCrash(exception);
}

}

void NoteRunningCall(const char* call)
{
    if (GetCurrentThreadId() == MainThreadId) MainThreadCall = call;
}

void ReportCrashes()
{
    MainThreadId = GetCurrentThreadId();
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &MainThreadHandle, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    MEMORY_BASIC_INFORMATION stack;
    if (VirtualQuery(&stack, &stack, sizeof(stack)))
        MainStackBottom = reinterpret_cast<ULONG_PTR>(stack.AllocationBase);
    const HANDLE watch = CreateThread(nullptr, WatchThreadStackBytes, WatchMainStack, nullptr, 0, nullptr);
    if (watch) CloseHandle(watch);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(ReportCrash);
    AddVectoredExceptionHandler(1, ReportStackOverflow);
    ReserveCrashStack();
}

void ReserveCrashStack()
{
    ULONG bytes = CrashStackBytes;
    SetThreadStackGuarantee(&bytes);
}

std::string DescribeCrash(ChildProcess& child, const std::string& process, Outcome* fault)
{
    std::string crash;
    if (!child.Take(CrashedLine, &crash)) return std::string();
    const std::vector<std::string> f = SplitFields(crash);
    const std::string code = f.size() > 1 ? f[1] : std::string();
    const bool own = f.size() > 3 && f[3] == OwnCode;
    const bool afterStateChange = f.size() > 3 && f[3] == AfterStateChange;
    std::string call = f.size() > 4 ? f[4] : std::string();
    // Outside any module: the library code that jumped there, and the checker's
    // callback that had just returned to it on that thread.
    const std::string nearest = f.size() > 5 ? f[5] : std::string();
    const std::string returned = f.size() > 6 ? f[6] : std::string();
    const std::string address = f.size() > 7 ? f[7] : std::string();
    const std::string running = LastCall(child);
    if (call.empty() && returned.empty()) call = running;
    const std::string during = call.empty() ? std::string() : " during " + call;
    const std::string what =
        code == Hex(EXCEPTION_STACK_OVERFLOW) ? "stack overflow: exception " + code : "exception " + code;
    if (afterStateChange) {
        fault->fault = CallFault::StateChanged;
        fault->call = call;
        return process + " crashed (" + what + ", a floating-point trap, in the checker's own arithmetic) after " +
               call + " changed the thread's floating-point control, which it must leave as it found it";
    }
    if (own)
        return "the checker's own code crashed (" + what + ")" + during +
               "; this is the checker's fault, not the library's";
    if (!call.empty()) {
        fault->fault = CallFault::Crashed;
        fault->call = call;
    }
    const std::string module = f.size() > 2 ? f[2] : std::string();
    std::string where = module.empty() ? std::string() : " in " + module;
    if (where.empty() && !address.empty()) {
        where = " at " + address + ", in no module";
        if (!nearest.empty()) where += "; the nearest code on the thread's stack is " + nearest + "'s";
    }
    std::string after;
    if (call.empty() && !returned.empty()) {
        const std::string to = !module.empty() ? module : !nearest.empty() ? nearest : std::string("the library");
        after = " after the checker's " + returned + " returned to " + to;
        // Where a callback that returned is followed by a jump into nowhere, the
        // caller's stack no longer held what it pushed.
        if (sizeof(void*) == 4 && module.empty())
            after += ", as when a 32-bit library calls a callback with the wrong calling convention (callbacks are "
                     "__cdecl)";
    }
    return process + " crashed (" + what + where + ")" + during + after;
}
