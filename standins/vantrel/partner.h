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
constexpr uint32_t kMaxWatchedProcesses = MAXIMUM_WAIT_OBJECTS - 1;

// What a watcher copied out of one announcement, with its texts terminated.
struct AnnouncementCopy {
    uint64_t serial;
    uint64_t handle;
    uint32_t width;
    uint32_t height;
    uint32_t d3d9Format;
    uint32_t d3d9Usage;
    wchar_t announcer[VANTREL_RECORD_TEXT_CHARS];
    wchar_t description[VANTREL_RECORD_TEXT_CHARS];
};

// An announcement a watcher has reported, kept so the unshare can be paired with it.
struct ReportedAnnouncement {
    uint64_t serial;
    uint64_t handle;
    wchar_t announcer[VANTREL_RECORD_TEXT_CHARS];
};

struct WatchedProcess {
    ProcessIdentity identity;
    HANDLE process;
};

// Who writes each field, and what guards it. "Creator" is the thread in
// CreateVantrelPartner, before the partner is published in the handle table (the
// table's lock publishes it); "destroyer" the thread in DestroyVantrelPartner, after
// it has taken the partner out of the table. A partner in the table is never freed
// under a caller: ShareD3DTexture holds the table's lock shared for its whole call.
struct Partner {
    // Written by the creator only; read-only afterwards, by every thread.
    wchar_t registryName[VANTREL_MAX_REGISTRY_NAME_LENGTH + 1];
    wchar_t name[VANTREL_RECORD_TEXT_CHARS];
    void* context;
    TextureSharedCallback onShared;
    TextureUnsharedCallback onUnshared;
    HANDLE mapping;
    VantrelRegistry* registry;  // the block itself is guarded by the registry mutex
    HANDLE mutex;
    HANDLE wake;
    HANDLE thread;
    DWORD threadId;
    uint32_t slot;
    uint64_t serial;

    // Set by the destroyer, read by the watcher between steps; interlocked.
    volatile LONG stopping;
    // Written by the destroyer on the watcher thread itself (a destroy from a
    // callback), then read by the watcher once that callback has returned.
    bool destroyedInOwnCallback;

    // Watcher thread only; no lock.
    bool reapNeeded;
    bool overflow;
    uint32_t liveCount;
    AnnouncementCopy live[VANTREL_ANNOUNCEMENT_CAPACITY];
    uint32_t reportedCount;
    ReportedAnnouncement reported[VANTREL_ANNOUNCEMENT_CAPACITY];
    uint32_t ownerCount;
    ProcessIdentity owners[VANTREL_PARTNER_CAPACITY];
    uint32_t watchedCount;
    WatchedProcess watched[kMaxWatchedProcesses];
};

// Takes the registry mutex and makes its contents trustworthy; false after the timeout.
bool LockRegistry(Partner* partner, bool* changed);
void UnlockRegistry(Partner* partner);
// Called after the registry mutex is released, so woken watchers find it free.
void WakeListeners(const wchar_t* registryName, const ListenerList& listeners);
bool StopRequested(Partner* partner);
void FreePartner(Partner* partner);

// The watcher thread of a partner with callbacks.
DWORD WINAPI RunWatcher(void* parameter);

}  // namespace vantrel
