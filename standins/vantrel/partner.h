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
constexpr DWORD RegistryLockTimeoutMs = 5000;
// Each step of an exported call returns why it refused, or null when it did its part;
// the call's debug line says it.
constexpr char RegistryBusyText[] = "another process held the registry for 5 s";
// How often a watcher compares its partner's own records with what it wrote, without
// the mutex: damage that wakes nobody is put back by then.
constexpr DWORD OwnRecordRecheckMs = 2000;

// What a watcher copied out of one announcement record, with its texts terminated;
// serial 0 when the record holds none of another partner.
struct AnnouncementCopy {
    uint64_t serial;
    uint64_t partnerSerial;
    SharedTextureHandle handle;
    uint32_t width;
    uint32_t height;
    uint32_t d3d9Format;
    uint32_t d3d9Usage;
    wchar_t announcer[RecordTextChars];
    wchar_t description[RecordTextChars];
};

// An announcement a watcher has reported: a handle of one registration of a partner,
// whichever record holds it, so that a record written anew for it is not heard twice.
struct ReportedAnnouncement {
    uint64_t partnerSerial;
    SharedTextureHandle handle;
    uint32_t record;  // where it was last seen, looked at first
    wchar_t announcer[RecordTextChars];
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
    wchar_t registryName[MaxRegistryNameLength + 1];
    wchar_t name[RecordTextChars];
    void* context;
    DWORD recheckMs;  // OwnRecordRecheckMs, or INFINITE under the test hook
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
    OwnAnnouncement own[AnnouncementCapacity];
    uint32_t openWakeCount;
    OpenWake openWakes[PartnerCapacity];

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
    AnnouncementCopy live[AnnouncementCapacity];  // by record
    uint32_t reportedCount;
    ReportedAnnouncement reported[AnnouncementCapacity];
    // The processes whose partners own what `live` holds, each once.
    ProcessList announcingProcesses;
    // For the destroy's debug line, read once no callback runs.
    uint32_t toldShared;
    uint32_t toldUnshared;
    uint32_t watchedCount;
    WatchedProcess watched[PartnerCapacity];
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

inline bool StopRequested(Partner* partner)
{
    return InterlockedCompareExchange(&partner->stopping, 0, 0) != 0;
}

}  // namespace vantrel
