// Whether the processes named in partner records still run, found without the
// registry mutex: a process that is known alive is kept open, so that asking again
// costs one wait on all of them at once instead of opening each.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "registry_records.h"

namespace vantrel {

constexpr DWORD ProcessAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;

uint64_t FileTimeValue(FILETIME time);
bool QueryCreationTime(HANDLE process, uint64_t* creationTime);
ProcessIdentity OwnIdentity();

// A record names an ended process when its id names no process or one that has
// exited, or names a process created after the one the record names: the id came
// back. A creation time later than that of the live process of its id cannot be an
// earlier process's, so the record is a live partner's that was written over: its
// owner is woken to put it back. A process that exists but cannot be opened is taken
// as alive.
bool IsEndedBy(ProcessIdentity named, uint64_t runningCreationTime);
bool IsWrittenOver(ProcessIdentity named, uint64_t runningCreationTime);

struct ProcessVerdicts {
    ProcessList ended;
    ProcessList writtenOver;  // alive, under a creation time of its own that is earlier
};

// Judges each of `named`; safe on any thread, without the registry mutex, which it
// must not be called under where that can be helped.
void FindEndedProcesses(const ProcessList& named, ProcessVerdicts* verdicts);

// Judges the processes of the registry's partner records, read without the mutex:
// only identities are read, and a torn one is judged like any other, for what it
// names. The caller applies the verdicts under the mutex.
void FindEndedPartnerProcesses(const VantrelRegistry* registry, ProcessVerdicts* verdicts);

// Frees the records of ended processes and wakes the owners of records written over;
// returns whether it did either.
bool ApplyVerdicts(VantrelRegistry* registry, const ProcessVerdicts& verdicts, WakeList* toWake);

// Frees the records of partners whose process has ended: the judgement and the freeing
// together, for the few paths that need it under the mutex (an abandoned mutex, a full
// announcement table). The partners of freed records are added to `toWake`.
bool ReapEndedProcesses(VantrelRegistry* registry, WakeList* toWake);

}  // namespace vantrel
