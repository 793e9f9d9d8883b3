#include "process_watch.h"

#include "scope_locks.h"

namespace vantrel {

namespace {

// A process found alive, kept open so that its end shows in one wait over all of them.
struct KnownProcess {
    ProcessIdentity identity;
    HANDLE process;
};

// At most one for each partner record, so one wait covers them all.
static_assert(PartnerCapacity <= MAXIMUM_WAIT_OBJECTS, "one wait over every known process");
SRWLOCK KnownLock = SRWLOCK_INIT;
KnownProcess Known[PartnerCapacity];
uint32_t KnownCount = 0;

// The caller holds KnownLock, as for everything below.
void Forget(uint32_t index)
{
    CloseHandle(Known[index].process);
    Known[index] = Known[--KnownCount];
}

bool IsKnown(ProcessIdentity identity)
{
    for (uint32_t i = 0; i < KnownCount; ++i) {
        if (SameIdentity(Known[i].identity, identity)) return true;
    }
    return false;
}

// A wait that fails is not an end: the next question looks again.
void TakeEndedKnown(ProcessList* ended)
{
    while (KnownCount > 0) {
        HANDLE handles[PartnerCapacity];
        for (uint32_t i = 0; i < KnownCount; ++i) handles[i] = Known[i].process;
        DWORD result = WaitForMultipleObjects(KnownCount, handles, FALSE, 0);
        if (result < WAIT_OBJECT_0 || result >= WAIT_OBJECT_0 + KnownCount) return;
        ended->Add(Known[result - WAIT_OBJECT_0].identity);
        Forget(result - WAIT_OBJECT_0);
    }
}

// Opens a process not known yet, and keeps it when it is alive.
void Probe(ProcessIdentity identity, ProcessVerdicts* verdicts)
{
    HANDLE process = OpenProcess(ProcessAccess, FALSE, identity.processId);
    if (process == nullptr) {
        if (GetLastError() == ERROR_INVALID_PARAMETER) verdicts->ended.Add(identity);
        return;
    }
    uint64_t creationTime = 0;
    bool timeKnown = QueryCreationTime(process, &creationTime);
    bool exited = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    if (exited || (timeKnown && IsEndedBy(identity, creationTime))) {
        CloseHandle(process);
        verdicts->ended.Add(identity);
        return;
    }
    if (timeKnown && IsWrittenOver(identity, creationTime)) verdicts->writtenOver.Add(identity);
    if (KnownCount < PartnerCapacity) {
        Known[KnownCount++] = {identity, process};
    } else {
        CloseHandle(process);
    }
}

}  // namespace

uint64_t FileTimeValue(FILETIME time)
{
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool QueryCreationTime(HANDLE process, uint64_t* creationTime)
{
    FILETIME creation, ended, kernel, user;
    if (!GetProcessTimes(process, &creation, &ended, &kernel, &user)) return false;
    *creationTime = FileTimeValue(creation);
    return true;
}

ProcessIdentity OwnIdentity()
{
    static const ProcessIdentity own = [] {
        ProcessIdentity identity = {GetCurrentProcessId(), 0};
        QueryCreationTime(GetCurrentProcess(), &identity.creationTime);
        return identity;
    }();
    return own;
}

bool IsEndedBy(ProcessIdentity named, uint64_t runningCreationTime)
{
    return named.creationTime < runningCreationTime;
}

bool IsWrittenOver(ProcessIdentity named, uint64_t runningCreationTime)
{
    return named.creationTime > runningCreationTime;
}

void FindEndedProcesses(const ProcessList& named, ProcessVerdicts* verdicts)
{
    ProcessList* ended = &verdicts->ended;
    const ProcessIdentity own = OwnIdentity();
    standin_locks::SrwLock hold(&KnownLock, standin_locks::LockMode::Exclusive);
    TakeEndedKnown(ended);
    // When full, processes no record names any more are let go; until then they stay
    // known, so that partners that come and go are not opened each time they come.
    if (KnownCount == PartnerCapacity) {
        for (uint32_t i = 0; i < KnownCount;) {
            if (named.Contains(Known[i].identity)) {
                ++i;
            } else {
                Forget(i);
            }
        }
    }
    for (uint32_t i = 0; i < named.count; ++i) {
        ProcessIdentity identity = named.identities[i];
        if (identity.processId == own.processId) {
            if (IsEndedBy(identity, own.creationTime)) ended->Add(identity);
            if (IsWrittenOver(identity, own.creationTime)) verdicts->writtenOver.Add(identity);
            continue;
        }
        if (ended->Contains(identity) || IsKnown(identity)) continue;
        Probe(identity, verdicts);
    }
}

void FindEndedPartnerProcesses(const VantrelRegistry* registry, ProcessVerdicts* verdicts)
{
    ProcessList named = {};
    for (uint32_t i = 0; i < PartnerCapacity; ++i) {
        const volatile VantrelPartnerRecord& record = registry->partners[i];
        if (record.state != RecordLive) continue;
        named.Add({record.processId, record.processCreationTime});
    }
    FindEndedProcesses(named, verdicts);
}

bool ApplyVerdicts(VantrelRegistry* registry, const ProcessVerdicts& verdicts, WakeList* toWake)
{
    bool changed = FreeRecordsOfProcesses(registry, verdicts.ended, toWake);
    if (AddPartnersOfProcesses(registry, verdicts.writtenOver, toWake)) changed = true;
    return changed;
}

bool ReapEndedProcesses(VantrelRegistry* registry, WakeList* toWake)
{
    ProcessList named = {};
    CollectPartnerProcesses(registry, &named);
    ProcessVerdicts verdicts = {};
    FindEndedProcesses(named, &verdicts);
    return ApplyVerdicts(registry, verdicts, toWake);
}

}  // namespace vantrel
