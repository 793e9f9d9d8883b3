// The check role: a child process that runs one check (or only loads the
// libraries) and sends its outcome, and the parent's reading of that outcome.
// Both sides of the "result" line are here, so they cannot drift apart.
#include "check_child.h"

#include <algorithm>
#include <string>

#include "bounds.h"
#include "call_lines.h"
#include "checker_channel.h"
#include "crash_report.h"
#include "libraries.h"
#include "partner_process.h"
#include "program_loop.h"
#include "reporting.h"
#include "text.h"

const char* const FinishLine = "finish";
const char* const AsideLine = "aside";
const char* const ResultLine = "result";

namespace {

const char* const PlatformMark = "platform";

// The check tells the calls of all its threads; the crash watch keeps only the main thread's.
void NoteOnChannel(const char* call)
{
    NoteRunningCall(call);
    TellRunningCall(call);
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
    CheckerChannel().WriteLine(OutcomeLine(changed));
    TerminateProcess(GetCurrentProcess(), 0);
}

// A slow call is reported as the check's outcome at once: waiting for the rest of
// the check would cost that call again and again.
void ReportSlowCall(const char* call, DWORD ms)
{
    Outcome slow = Fail(SlowCallMessage(call, ms, "the check's process"));
    slow.fault = CallFault::Slow;
    slow.call = call;
    CheckerChannel().WriteLine(OutcomeLine(slow));
    TerminateProcess(GetCurrentProcess(), 0);
}

void Prepare()
{
    NoteCall = NoteOnChannel;
    NoteSlowCall = ReportSlowCall;
    NoteSlowishCall = TellCallTime;
    ReportCrashes();
    // A library that overruns its heap fails here and now instead of later, somewhere.
    HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0);
}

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

int RunCheck(const CheckRow& check, const std::wstring& folder, const std::wstring& otherChecker)
{
    LineEndpoint& channel = CheckerChannel();
    Prepare();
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

int RunLoad(const std::wstring& folder)
{
    Prepare();
    VantrelLibrary vantrel;
    VantrelUtilsLibrary utils;
    std::string error = LoadVantrel(folder, &vantrel);
    if (error.empty()) error = LoadVantrelUtils(folder, &utils);
    CheckerChannel().WriteLine(error.empty() ? std::string("loaded") : "loaded\t" + error);
    ExitProcess(0);
}
