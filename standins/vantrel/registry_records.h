// The records of the shared registry: the checks that make them trustworthy and the
// changes every partner makes to them. Callers hold the registry mutex. The routines
// touch nothing but the block they are given, so they work on a copy as well.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include "registry_layout.h"

namespace vantrel {

constexpr DWORD kProcessAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;

struct ProcessIdentity {
    uint32_t processId;
    uint64_t creationTime;
};

struct ListenerList {
    uint32_t count;
    uint64_t serials[VANTREL_PARTNER_CAPACITY];
};

uint64_t FileTimeValue(FILETIME time);
bool QueryCreationTime(HANDLE process, uint64_t* creationTime);
ProcessIdentity OwnIdentity();
bool SameIdentity(ProcessIdentity a, ProcessIdentity b);

// Copies at most capacity - 1 characters and always terminates, whatever the source holds.
void CopyTerminated(wchar_t* destination, const wchar_t* source, size_t capacity);
bool IsTerminated(const wchar_t* text, size_t capacity);

void InitializeRegistry(VantrelRegistry* registry);
// Frees every record that does not hold together, or resets a registry whose header
// is not ours; returns whether anything changed.
bool SanitizeRegistry(VantrelRegistry* registry);
void RemovePartnerRecord(VantrelRegistry* registry, uint32_t slot);

// A process counts as ended when its id names no process, names a later process
// (another creation time), or names one that has exited. One that exists but cannot
// be opened is taken as alive.
bool ProcessIsAlive(ProcessIdentity identity, ProcessIdentity own);
// Frees the records of partners whose process has ended.
bool ReapEndedProcesses(VantrelRegistry* registry);

void CollectListeners(const VantrelRegistry* registry, uint64_t exceptSerial, ListenerList* listeners);
uint32_t FindFreeAnnouncement(const VantrelRegistry* registry);
bool IsAnnouncedBy(const VantrelRegistry* registry, uint64_t partnerSerial, uint64_t handle);

}  // namespace vantrel
