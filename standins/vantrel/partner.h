// A partner of this process, shared by the exported calls and its watcher thread.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "registry_layout.h"
#include "registry_records.h"
#include "vantrel.h"

namespace vantrel {

// A process that holds the registry longer than this is taken as hung; the call fails.
constexpr DWORD kRegistryLockTimeoutMs = 5000;
// The watcher's wait holds its wake event and the repair event besides the processes.
constexpr uint32_t kMaxWatchedProcesses = MAXIMUM_WAIT_OBJECTS - 2;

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

// An announcement a watcher has reported, kept so the unshare can be paired with it;
// serial 0 when none.
struct ReportedAnnouncement {
    uint64_t serial;
    uint64_t handle;
    wchar_t announcer[VANTREL_RECORD_TEXT_CHARS];
};

struct WatchedProcess {
    ProcessIdentity identity;
    HANDLE process;
};

// A texture this partner announced, kept so that it can be put back after a repair:
// its record as last written, and where.
struct OwnAnnouncement {
    uint32_t index;
    VantrelAnnouncementRecord record;
};

// A listener's wake event, kept open between announcements.
struct OpenWake {
    WakeName name;
    HANDLE event;
};

// Who writes each field, and what guards it. The creator is the thread in
// CreateVantrelPartner, before the partner is in the handle table (the table's lock
// publishes it); the destroyer the thread in DestroyVantrelPartner, once it has taken
// the partner out of the table. A partner in the table is never freed under a
// caller: ShareD3DTexture holds the table's lock shared for its whole call.
struct Partner {
    // Written by the creator; read-only afterwards.
    wchar_t registryName[VANTREL_MAX_REGISTRY_NAME_LENGTH + 1];
    wchar_t name[VANTREL_RECORD_TEXT_CHARS];
    void* context;
    TextureSharedCallback onShared;
    TextureUnsharedCallback onUnshared;
    HANDLE mapping;
    VantrelRegistry* registry;  // the block is guarded by the registry mutex
    HANDLE generationMapping;
    VantrelRegistryGeneration* generation;  // guarded by the registry mutex
    HANDLE mutex;
    HANDLE wake;       // auto-reset; other partners' changes and the destroyer set it
    HANDLE loopEnded;  // set by the watcher once it runs no more callbacks
    HANDLE handoff;    // set by the destroyer once it has decided who frees the partner
    HANDLE thread;
    DWORD threadId;
    uint32_t wakeId;

    // Written by whichever thread of this partner holds the registry mutex (a caller
    // of ShareD3DTexture, the watcher, the destroyer) and read under it. The watcher
    // also reads `serial` without the mutex, inside a sequence check that fails when
    // anyone wrote meanwhile.
    uint32_t slot;
    volatile uint64_t serial;
    bool withdrawn;  // set once, by the withdrawal; nothing is put back after it
    uint32_t ownCount;
    OwnAnnouncement own[VANTREL_ANNOUNCEMENT_CAPACITY];
    uint32_t openWakeCount;
    OpenWake openWakes[VANTREL_PARTNER_CAPACITY];

    // Set by the destroyer, read by the watcher between steps; interlocked.
    volatile LONG stopping;
    // Written by the destroyer on the watcher thread itself (a destroy from a
    // callback), then read by the watcher once that callback has returned; or by the
    // destroyer before it sets `handoff`, and read by the watcher after it.
    bool destroyedInOwnCallback;
    bool withdrawalPending;

    // Watcher thread only; no lock.
    HANDLE repaired;  // the event of the generation last seen
    uint32_t repairedGeneration;
    bool reapNeeded;
    bool overflow;
    AnnouncementCopy live[VANTREL_ANNOUNCEMENT_CAPACITY];          // by record
    ReportedAnnouncement reported[VANTREL_ANNOUNCEMENT_CAPACITY];  // by record
    uint32_t ownerCount;
    ProcessIdentity owners[VANTREL_PARTNER_CAPACITY];
    uint32_t watchedCount;
    WatchedProcess watched[kMaxWatchedProcesses];
};

// Takes the registry mutex, waiting at most `timeoutMs`, and makes the registry
// trustworthy; `changed` says whether listeners should look again.
bool LockRegistry(Partner* partner, DWORD timeoutMs, bool* changed);
// For a caller whose own wait ended with the mutex (`abandoned`: left by a process
// that died holding it).
void TakeOverRegistry(Partner* partner, bool abandoned, bool* changed);
// Ends the write, sets the listeners' wake events and releases the mutex.
void UnlockRegistry(Partner* partner, const ListenerList& listeners);
// Puts back this partner's registration and announcements where a repair took them;
// returns whether it wrote any. The caller holds the registry mutex.
bool RestoreOwnRecords(Partner* partner);
// Withdraws the partner's records and wakes the listeners: false when the registry
// could not be had within `timeoutMs`.
bool WithdrawPartner(Partner* partner, DWORD timeoutMs);
bool StopRequested(Partner* partner);
void FreePartner(Partner* partner);

// The partner's thread: callbacks, if it has any, and its records kept in place.
DWORD WINAPI RunWatcher(void* parameter);

}  // namespace vantrel
