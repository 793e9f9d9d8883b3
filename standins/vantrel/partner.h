// A partner of this process, shared by the exported calls and its watcher thread.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "handle_owners.h"
#include "registry_layout.h"
#include "registry_records.h"
#include "vantrel.h"

namespace vantrel {

// A process that holds the registry longer than this is taken as hung; the call fails.
constexpr DWORD kRegistryLockTimeoutMs = 5000;
// How often a watcher compares its partner's own records with what it wrote, without
// the mutex: damage that wakes nobody is put back by then.
constexpr DWORD kOwnRecordRecheckMs = 2000;

// What a watcher copied out of one announcement record, with its texts terminated;
// serial 0 when the record holds none of another partner.
struct AnnouncementCopy {
    uint64_t serial;
    uint64_t partnerSerial;
    uint64_t handle;
    uint32_t width;
    uint32_t height;
    uint32_t d3d9Format;
    uint32_t d3d9Usage;
    wchar_t announcer[VANTREL_RECORD_TEXT_CHARS];
    wchar_t description[VANTREL_RECORD_TEXT_CHARS];
};

// An announcement a watcher has reported: a handle of one registration of a partner,
// whichever record holds it, so that a record written anew for it is not heard twice.
struct ReportedAnnouncement {
    uint64_t partnerSerial;
    uint64_t handle;
    uint32_t record;  // where it was last seen, looked at first
    wchar_t announcer[VANTREL_RECORD_TEXT_CHARS];
};

// A process that owns an announcement, watched by the thread pool, which sets the
// watcher's wake event when it ends; so any number of them cost no wait slot.
struct WatchedProcess {
    ProcessIdentity identity;
    UniqueHandle process;
    UniqueWait wait;  // released before the process handle closes
};

// A texture this partner announced, kept so that it can be put back: its record as
// last written (state included), and where.
struct OwnAnnouncement {
    uint32_t index;
    VantrelAnnouncementRecord record;
};

// A listener's wake event, kept open between announcements.
struct OpenWake {
    uint64_t wakeSerial;
    UniqueHandle event;
};

// Who writes each field, and what guards it. The creator is the thread in
// CreateVantrelPartner, before the partner is in the handle table (the table's lock
// publishes it); the destroyer the thread in DestroyVantrelPartner, once it has taken
// the partner out of the table. A partner is freed when its last reference goes: the
// table's (passed to the destroyer), the watcher's, and one for each call under way.
// Its owners release what it holds in the reverse of this order: the thread-pool waits
// (last below) first, so no callback of the pool runs once the events are closed.
struct Partner {
    // Written by the creator; read-only afterwards.
    wchar_t registryName[VANTREL_MAX_REGISTRY_NAME_LENGTH + 1];
    wchar_t name[VANTREL_RECORD_TEXT_CHARS];
    void* context;
    DWORD recheckMs;  // kOwnRecordRecheckMs, or INFINITE under the test hook
    TextureSharedCallback onShared;
    TextureUnsharedCallback onUnshared;
    // This process's connection to the registry (registry_connection.h), which keeps them.
    VantrelRegistry* registry;              // the block is guarded by the registry mutex
    VantrelRegistryGeneration* generation;  // guarded by the registry mutex
    HANDLE mutex;
    UniqueHandle wake;       // auto-reset; other partners' changes, ended processes and the destroyer set it
    UniqueHandle stop;       // manual-reset; set by the destroyer, so no wait for the mutex outlasts a destroy
    UniqueHandle loopEnded;  // set by the watcher once it runs no more callbacks
    UniqueHandle handoff;    // set by the destroyer once it has decided who frees the partner
    UniqueHandle thread;
    DWORD threadId;
    uint64_t wakeSerial;  // names `wake`; taken under the mutex by the creator

    // Interlocked.
    volatile LONG references;
    volatile LONG stopping;      // set by the destroyer, read between steps
    volatile LONG processEnded;  // set by the thread pool when a watched process ends

    // The thread that holds the registry mutex, for the debug check; written only by
    // that thread, so no other thread ever reads its own id here by mistake.
    volatile DWORD registryHolder;

    // Written by whichever thread of this partner holds the registry mutex (a caller
    // of ShareD3DTexture, the watcher, the destroyer) and read under it. The watcher
    // also reads them without the mutex, inside a sequence check that fails when
    // anyone wrote meanwhile: every write here falls inside an odd sequence.
    uint32_t slot;
    volatile uint64_t serial;
    VantrelPartnerRecord ownRecord;  // as last written, state included
    bool withdrawn;                  // set once, by the withdrawal; nothing is put back after it
    uint32_t ownCount;
    OwnAnnouncement own[VANTREL_ANNOUNCEMENT_CAPACITY];
    uint32_t openWakeCount;
    OpenWake openWakes[VANTREL_PARTNER_CAPACITY];

    // Written by the destroyer on the watcher thread itself (a destroy from a
    // callback), then read by the watcher once that callback has returned; or by the
    // destroyer before it sets `handoff`, and read by the watcher after it.
    bool destroyedInOwnCallback;
    bool withdrawalPending;

    // This process's partners, linked under the lock of partner_table.cpp.
    Partner* nextInProcess;

    // Watcher thread only; no lock.
    UniqueHandle generationEnded;  // the event of the generation last seen
    uint32_t watchedGeneration;
    bool reapNeeded;
    AnnouncementCopy live[VANTREL_ANNOUNCEMENT_CAPACITY];  // by record
    uint32_t reportedCount;
    ReportedAnnouncement reported[VANTREL_ANNOUNCEMENT_CAPACITY];
    // The processes whose partners own what `live` holds, each once.
    ProcessList announcingProcesses;
    // For the destroy's debug line, read once no callback runs.
    uint32_t toldShared;
    uint32_t toldUnshared;
    uint32_t watchedCount;
    WatchedProcess watched[VANTREL_PARTNER_CAPACITY];
};

// Stops a debug build where a thread touches the fields the registry mutex guards
// without holding it.
inline void AssertHoldsRegistry(const Partner* partner)
{
#ifndef NDEBUG
    if (partner->registryHolder != GetCurrentThreadId()) {
        OutputDebugStringA("Vantrel: registry fields touched without the registry mutex\n");
        abort();
    }
#else
    (void)partner;
#endif
}

// Puts back this partner's registration and announcements where they are missing or
// were altered, under the serial its listeners know them by wherever it can, and frees
// records that claim to be its own or this process's but are no partner's as written;
// returns whether it wrote any. The caller holds the registry mutex.
bool RestoreOwnRecords(Partner* partner);
// Whether the registry holds this partner's records exactly as it wrote them, no
// others in its name, and no partner record of its process that none of the process's
// partners holds; read-only, so a caller without the mutex may ask inside a
// sequence check.
bool OwnRecordsIntact(const Partner* partner);
// Withdraws the partner's records and wakes the listeners: false when the registry
// could not be had within `timeoutMs`.
bool WithdrawPartner(Partner* partner, DWORD timeoutMs);
bool StopRequested(Partner* partner);
void AddPartnerReference(Partner* partner);
// Frees the partner with its last reference.
void ReleasePartnerReference(Partner* partner);
// The partner's thread: callbacks, if it has any, and its records kept in place.
DWORD WINAPI RunWatcher(void* parameter);

}  // namespace vantrel
