// The records of the shared registry: the checks that make them trustworthy and the
// changes every partner makes to them. Callers hold the registry mutex. The routines
// touch nothing but the block they are given, so they work on a copy as well; how
// processes are judged alive is in process_watch.h, how partners are woken in wake.h.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include "registry_layout.h"

namespace vantrel {

struct ProcessIdentity {
    uint32_t processId;
    uint64_t creationTime;
};

// Partners to wake, by the serial that names their wake event; each at most once.
// Whatever frees or changes records under the mutex adds the partners that must look
// again; the lock wakes them all on release (wake.h).
struct WakeList {
    uint32_t count;
    uint64_t serials[PartnerCapacity];

    void Add(uint64_t wakeSerial);
    bool Contains(uint64_t wakeSerial) const;
};

// Distinct process identities, as many as the partner table holds.
struct ProcessList {
    uint32_t count;
    ProcessIdentity identities[PartnerCapacity];

    void Add(ProcessIdentity identity);
    bool Contains(ProcessIdentity identity) const;
};

// A set of non-zero serials, as many as the registry holds records. Twice as many
// slots as records keep the probe sequences short.
struct SerialSet {
    static constexpr uint32_t Slots = 1024;
    uint64_t values[Slots];

    void Clear();
    bool Insert(uint64_t serial);  // false when it was there already
    bool Contains(uint64_t serial) const;

private:
    uint32_t Find(uint64_t serial) const;
};
static_assert(SerialSet::Slots >= 2 * (PartnerCapacity + AnnouncementCapacity), "room to probe");

bool SameIdentity(ProcessIdentity a, ProcessIdentity b);

// Copies at most capacity - 1 characters and always terminates, whatever the source holds.
void CopyTerminated(wchar_t* destination, const wchar_t* source, size_t capacity);
// The same, and says whether the source was terminated within capacity.
bool CopyWhole(wchar_t* destination, const wchar_t* source, size_t capacity);
bool IsTerminated(const wchar_t* text, size_t capacity);

void InitializeRegistry(VantrelRegistry* registry);
// Frees every record that does not hold together (serials that repeat or reach the
// limit included), or resets a registry whose header is not ours or whose serials
// are spent; returns whether any record was freed. The partners whose records went
// are added to `toWake`, so they can be told to put them back.
bool DiscardBrokenRecords(VantrelRegistry* registry, WakeList* toWake);
bool HeaderIsValid(const VantrelRegistryHeader& header);

// The sequence of the header: a holder of the mutex makes it odd before it writes and
// even, and new, when it is done, so a reader without the mutex that reads the same
// even value before and after its copy has copied a whole state.
void BeginWriting(VantrelRegistry* registry);
void EndWriting(VantrelRegistry* registry);
// The next serial, or 0 when they are spent (the next discard resets the registry).
uint64_t TakeSerial(VantrelRegistry* registry);
void RemovePartnerRecord(VantrelRegistry* registry, uint32_t slot);
// Frees every partner record of that serial and every announcement made under it,
// wherever they lie; returns whether it freed any.
bool RemoveRecordsOfSerial(VantrelRegistry* registry, uint64_t partnerSerial);

// The identities of the processes that own partner records, each once.
void CollectPartnerProcesses(const VantrelRegistry* registry, ProcessList* processes);
// Frees the records of partners of those processes, and adds them to `toWake`: a
// record that only looks ended (damage) belongs to a live partner that must hear it.
bool FreeRecordsOfProcesses(VantrelRegistry* registry, const ProcessList& ended, WakeList* toWake);
// Adds the partners of those processes to `toWake`; returns whether it added any.
bool AddPartnersOfProcesses(const VantrelRegistry* registry, const ProcessList& processes, WakeList* toWake);

void CollectListeners(const VantrelRegistry* registry, uint64_t exceptSerial, WakeList* toWake);
uint32_t FindFreeAnnouncement(const VantrelRegistry* registry);
uint32_t FindFreePartnerSlot(const VantrelRegistry* registry);
// Whether any live partner record other than the one in `exceptSlot` carries the serial.
bool PartnerSerialInUse(const VantrelRegistry* registry, uint64_t serial, uint32_t exceptSlot);

}  // namespace vantrel
