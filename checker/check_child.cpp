// The child side of a check: it tells its parent each call it makes into the
// library and, if it crashes or a call is slow, where, so that a hang, crash or
// slow call is put down to the call that was running. The parent reads it all back
// here too, so both sides of these lines are in one place.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "actor_protocol.h"
#include "bounds.h"
#include "partner_process.h"
#include "program_loop.h"
#include "reporting.h"
#include "roles.h"
#include "text.h"

const char* const FinishLine = "finish";
const char* const AsideLine = "aside";
const char* const ResultLine = "result";

namespace {

const char* const CrashedLine = "crashed";
const char* const PlatformMark = "platform";
// Whose code a crash was in, in a "crashed" line.
const char* const OwnCode = "own";
const char* const LibraryCode = "library";
// The checker's own code, trapping on floating-point state a call left changed.
const char* const AfterStateChange = "state";
// What a stack overflow leaves the thread for its report: the vectored handler runs
// on what is left of the faulting thread's stack.
const ULONG CrashStackBytes = 64 * 1024;

LineEndpoint* Channel = nullptr;
HANDLE MainThread = nullptr;
DWORD MainThreadId = 0;
// The lowest address of the main thread's stack.
ULONG_PTR MainStackBottom = 0;
std::atomic<const char*> MainThreadCall{nullptr};

void NoteOnChannel(const char* call)
{
    if (GetCurrentThreadId() == MainThreadId) NoteRunningCall(call);
    Channel->WriteLine(call ? std::string(AtLine) + "\t" + call : std::string(AtLine));
}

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
    const ULONG_PTR end = bottom - top > 64 * 1024 ? top + 64 * 1024 : bottom;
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
    if (size > 0) Channel->WriteLineUnlocked(line, static_cast<size_t>(size));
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
    if (size > 0) Channel->WriteLineUnlocked(line, static_cast<size_t>(size));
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
        bool overflowed = WaitForSingleObject(MainThread, 0) == WAIT_OBJECT_0;
        if (!overflowed && SuspendThread(MainThread) != static_cast<DWORD>(-1)) {
            CONTEXT context = {};
            context.ContextFlags = CONTEXT_CONTROL;
            if (GetThreadContext(MainThread, &context)) {
#ifdef _WIN64
                const ULONG_PTR stack = context.Rsp;
                address = reinterpret_cast<const void*>(context.Rip);
#else
                const ULONG_PTR stack = context.Esp;
                address = reinterpret_cast<const void*>(context.Eip);
#endif
                overflowed = stack < MainStackBottom + 2 * 4096;
            }
            ResumeThread(MainThread);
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

std::string Seconds(DWORD ms)
{
    char text[32];
    snprintf(text, sizeof(text), "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

// A call that left the thread's floating-point control changed is reported at
// once: a program's own arithmetic after that call would trap or compute otherwise.
void ReportStateChange(const char* call, const std::string& what)
{
    Outcome changed = Fail(std::string(call) + " " + what + " and returned so: a program's own arithmetic " +
                           "after the call would trap or give other results (a library must restore the " +
                           "floating-point control before it returns)");
    changed.fault = CallFault::StateChanged;
    changed.call = call;
    Channel->WriteLine(OutcomeLine(changed));
    TerminateProcess(GetCurrentProcess(), 0);
}

// A slow call is reported as the check's outcome at once: waiting for the rest of
// the check would cost that call again and again.
void ReportSlowCall(const char* call, DWORD ms)
{
    Outcome slow = Fail(std::string(call) + " took " + Seconds(ms) + " to return in the check's process (" +
                        "a call must return within " + Bound(CallMs) + ")");
    slow.fault = CallFault::Slow;
    slow.call = call;
    Channel->WriteLine(OutcomeLine(slow));
    TerminateProcess(GetCurrentProcess(), 0);
}

void TellCallTime(const char* call, DWORD ms)
{
    Channel->WriteLine(TookLine(call, ms));
}

void Prepare(LineEndpoint& channel)
{
    NoteCall = NoteOnChannel;
    NoteSlowCall = ReportSlowCall;
    NoteSlowishCall = TellCallTime;
    ReportCrashes(channel);
    // A library that overruns its heap fails here and now instead of later, somewhere.
    HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0);
}

}

std::vector<CallTime> TakeCallTimes(ChildProcess& child)
{
    std::vector<CallTime> times;
    std::string line;
    while (child.Take(TookLinePrefix, &line)) {
        const std::vector<std::string> f = SplitFields(line);
        if (f.size() > 2) times.push_back({f[1], static_cast<DWORD>(strtoul(f[2].c_str(), nullptr, 10))});
    }
    return times;
}

std::string LastCall(ChildProcess& child)
{
    std::string at;
    std::string running;
    while (child.Take(AtLine, &at)) {
        const std::vector<std::string> fields = SplitFields(at);
        running = fields.size() > 1 ? fields[1] : std::string();
    }
    return running;
}

void NoteRunningCall(const char* call)
{
    MainThreadCall = call;
}

void ReportCrashes(LineEndpoint& channel)
{
    Channel = &channel;
    MainThreadId = GetCurrentThreadId();
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &MainThread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    MEMORY_BASIC_INFORMATION stack;
    if (VirtualQuery(&stack, &stack, sizeof(stack)))
        MainStackBottom = reinterpret_cast<ULONG_PTR>(stack.AllocationBase);
    const HANDLE watch = CreateThread(nullptr, 64 * 1024, WatchMainStack, nullptr, 0, nullptr);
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

std::string OutcomeLine(const Outcome& outcome)
{
    std::string detail = outcome.detail;
    std::replace(detail.begin(), detail.end(), '\n', ' ');
    const std::string marks = outcome.byPlatform                 ? std::string(PlatformMark)
                              : outcome.fault == CallFault::None ? std::string("-")
                                                                 : WordsFor(outcome.fault).mark + (":" + outcome.call);
    return std::string(ResultLine) + "\t" + ResultName(outcome.result) + "\t" + marks + "\t" + detail;
}

Outcome ParseOutcomeLine(const std::string& line)
{
    const std::vector<std::string> f = SplitFields(line);
    if (f.size() < 4 || f[0] != ResultLine) return Fail("the check's process sent a malformed result");
    Outcome outcome;
    outcome.result = f[1] == ResultName(Result::Pass)      ? Result::Pass
                     : f[1] == ResultName(Result::Skipped) ? Result::Skipped
                                                           : Result::Fail;
    outcome.byPlatform = f[2] == PlatformMark;
    for (const CallFault fault :
         {CallFault::Hung, CallFault::Crashed, CallFault::Slow, CallFault::StateChanged, CallFault::Failed}) {
        const std::string mark = std::string(WordsFor(fault).mark) + ":";
        if (f[2].compare(0, mark.size(), mark) != 0) continue;
        outcome.fault = fault;
        outcome.call = f[2].substr(mark.size());
    }
    // The detail is the rest of the line, tabs and all.
    size_t start = 0;
    for (int i = 0; i < 3; ++i) start = line.find('\t', start) + 1;
    outcome.detail = line.substr(start);
    return outcome;
}

Outcome WithoutOutcome(ChildProcess& child, DWORD boundMs)
{
    Outcome outcome = Fail(std::string());
    outcome.detail = DescribeCrash(child, "the check's process", &outcome);
    if (!outcome.detail.empty()) return outcome;
    const std::string running = LastCall(child);
    const std::string during = running.empty() ? std::string() : " during " + running;
    DWORD code = 0;
    if (child.LinesEnded() && child.WaitForExit(CheckExitMs, &code))
        return Fail("the check's process ended with code " + Hex(code) + " before it had a result" + during);
    outcome.detail =
        "no result within " + Bound(boundMs) + (running.empty() ? std::string() : " (hung in " + running + ")");
    if (!running.empty()) {
        outcome.fault = CallFault::Hung;
        outcome.call = running;
    }
    return outcome;
}

int RunCheck(const CheckRow& check, const std::wstring& folder, const std::wstring& otherChecker, LineEndpoint& channel)
{
    Prepare(channel);
    // Only here: the load's own role answers with "loaded" alone, and every check
    // loads the library again and so reports a DllMain that changed it.
    NoteStateChange = ReportStateChange;
    CheckContext context;
    context.folder = folder;
    context.otherChecker = otherChecker;
    context.channel = &channel;
    const std::string error = check.needs == Needs::Vantrel ? LoadVantrel(folder, &context.vantrel) : std::string();
    Outcome outcome = Fail(error);
    // The check waits as it likes on a thread of its own; the partners it makes
    // are made by the main thread, which lives as the programs' does.
    if (error.empty()) RunBesideProgramLoop([&] { outcome = check.run(context); });
    // A partner process's call that went wrong is what this check met.
    if (outcome.result != Result::Pass && outcome.fault == CallFault::None)
        outcome.fault = FirstPartnerFault(&outcome.call);
    // The slowish calls of its partner processes count like its own.
    for (const std::string& took : PartnerCallTimes()) channel.WriteLine(took);
    channel.WriteLine(OutcomeLine(outcome));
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
