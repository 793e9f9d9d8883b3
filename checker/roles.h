// The roles this program plays in its own child processes. Each answers on the
// channel its parent named, never on standard output, which belongs to whatever
// the libraries under test print.
#pragma once

#include <string>
#include <vector>

#include "check_table.h"
#include "child_process.h"
#include "line_endpoint.h"

// What the checker sends a check that runs for the whole run once the others are done.
extern const char* const FinishLine;
// What a check sends once it goes on only watching, disturbing no other check, so
// that the next may start beside it; and the line of its outcome.
extern const char* const AsideLine;
extern const char* const ResultLine;

// Runs one check and sends its outcome as OutcomeLine gives it.
int RunCheck(const CheckRow& check, const std::wstring& folder, const std::wstring& otherChecker,
             LineEndpoint& channel);
// Loads both libraries and binds their exports; sends "loaded", with a message if one failed.
int RunLoad(const std::wstring& folder, LineEndpoint& channel);
// A partner process for the checks (actor.cpp).
int RunActor(const std::wstring& folder, LineEndpoint& channel);

// Makes a crash of this process, a stack overflow included, end it at once with a
// "crashed" line on `channel` that names the exception, the module and the call.
void ReportCrashes(LineEndpoint& channel);
// Tells ReportCrashes's watch which call the main thread is in; null once it returned.
void NoteRunningCall(const char* call);
// Keeps stack for that report on the calling thread; ReportCrashes does it for its own.
void ReserveCrashStack();
// A crash that `child` reported, as a message about `process` ("the check's
// process"); empty if it reported none. `fault` gets the call it crashed in.
std::string DescribeCrash(ChildProcess& child, const std::string& process, Outcome* fault);

struct CallTime {
    std::string call;
    DWORD ms;
};
// The slowish calls `child` told of (its "took" lines), taking them.
std::vector<CallTime> TakeCallTimes(ChildProcess& child);

// The last call `child` said it was in, taking its "at" lines; empty if none.
std::string LastCall(ChildProcess& child);

// "result <pass|fail|skipped> <marks> <detail>": marks are "platform" when the
// platform made the check stand aside, "<hung|crashed|slow>:<call>" when a call of
// the library did, else "-".
std::string OutcomeLine(const Outcome& outcome);
// The outcome a check's process sent.
Outcome ParseOutcomeLine(const std::string& line);
// Why a check's process, which ran for `boundMs`, sent no outcome: a crash, an end
// without one, or a hang, with the call it was in.
Outcome WithoutOutcome(ChildProcess& child, DWORD boundMs);
