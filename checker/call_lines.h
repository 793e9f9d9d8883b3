// The lines in which a child process tells the checker of its calls into the
// library, both sides: the call it is in ("at"), so that a hang or crash is put
// down to that call, and each slowish one ("took"), since such calls add up.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "child_process.h"

// The child's side, on the checker's channel; null `call` once it returned.
void TellRunningCall(const char* call);
void TellCallTime(const char* call, DWORD ms);
// What a call that took `ms`, more than CallMs, in `process` ("the check's
// process") comes to, whichever process tells it.
std::string SlowCallMessage(const std::string& call, double ms, const std::string& process);

// The last call `child` said it was in, taking its "at" lines; empty if none.
std::string LastCall(ChildProcess& child);

struct CallTime {
    std::string call;
    DWORD ms;
};
// The slowish calls `child` told of (its "took" lines), taking them.
std::vector<CallTime> TakeCallTimes(ChildProcess& child);
