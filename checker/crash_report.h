// A crash of one of the checker's child processes, a stack overflow included: the
// child ends at once with a "crashed" line on the checker's channel that names the
// exception, the module and the call, and the parent makes it a message.
#pragma once

#include <string>

#include "check_table.h"
#include "child_process.h"

// Makes a crash of this process end it at once with its "crashed" line; the thread
// that calls it is the main thread, whose running call NoteRunningCall tells.
void ReportCrashes();
// Tells ReportCrashes's watch which call the main thread is in; null once it
// returned. Calls on other threads are not its.
void NoteRunningCall(const char* call);
// Keeps stack for that report on the calling thread; ReportCrashes does it for its own.
void ReserveCrashStack();

// A crash that `child` reported, as a message about `process` ("the check's
// process"); empty if it reported none. `fault` gets the call it crashed in.
std::string DescribeCrash(ChildProcess& child, const std::string& process, Outcome* fault);
