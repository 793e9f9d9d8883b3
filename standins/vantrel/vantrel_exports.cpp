// Stand-in for the partner library: a registry of partners and their announced
// textures in named shared memory of the session, guarded by a named mutex. This
// file holds the exported calls; a partner's lifetime is in partner_lifetime.cpp, its
// own records in own_records.cpp, the handle table in partner_table.cpp, this
// process's partners in process_partners.cpp, the connection to the registry's
// objects in registry_connection.cpp, the records' rules in registry_records.cpp, how
// processes are judged alive in process_watch.cpp, the waking of partners in wake.cpp
// and the watcher in watcher.cpp.
#include <windows.h>

#include <string.h>
#include <wchar.h>

#include "debug_line.h"
#include "own_records.h"
#include "partner.h"
#include "partner_lifetime.h"
#include "partner_table.h"
#include "process_watch.h"
#include "registry_layout.h"
#include "registry_lock.h"
#include "registry_records.h"
#include "vantrel.h"
#include "watcher.h"

using namespace vantrel;
using standin_lines::DebugText;
using standin_lines::DebugTextOf;
using standin_lines::WriteDebugLine;

namespace {

// No process holds more than half the announcement table, so one that announces
// without end leaves room for the others; a program announces a texture or a few.
const uint32_t ProcessAnnouncementLimit = AnnouncementCapacity / 2;

// This process's live announcements, whichever of its partners made them.
uint32_t CountAnnouncementsOfThisProcess(const VantrelRegistry* registry)
{
    const ProcessIdentity own = OwnIdentity();
    uint32_t count = 0;
    for (const VantrelAnnouncementRecord& record : registry->announcements) {
        if (record.state != RecordLive || record.partnerSlot >= PartnerCapacity) continue;
        const VantrelPartnerRecord& owner = registry->partners[record.partnerSlot];
        if (owner.state != RecordLive || owner.serial != record.partnerSerial) continue;
        if (SameIdentity({owner.processId, owner.processCreationTime}, own)) ++count;
    }
    return count;
}

// A full table may hold what ended processes left behind.
uint32_t FindRoomForAnnouncement(Partner* partner, RegistryLock* lock)
{
    uint32_t index = FindFreeAnnouncement(partner->registry);
    if (index == AnnouncementCapacity && ReapEndedProcesses(partner->registry, lock->ToWake())) {
        lock->MarkChanged();
        index = FindFreeAnnouncement(partner->registry);
    }
    return index;
}

bool FindOwnAnnouncement(const Partner* partner, SharedTextureHandle handle)
{
    for (uint32_t i = 0; i < partner->ownCount; ++i) {
        if (partner->own[i].record.handle == handle) return true;
    }
    return false;
}

// `announcedBefore` is set when the texture was announced already and nothing changed.
const char* Announce(Partner* partner, SharedTextureHandle handle, uint32_t width, uint32_t height, uint32_t d3d9Format,
                     uint32_t d3d9Usage, const wchar_t* description, bool* announcedBefore)
{
    RegistryLock lock(partner, RegistryLockTimeoutMs);
    if (!lock.Held()) return RegistryBusyText;
    // A destroy is under way: nothing is written after its withdrawal.
    if (StopRequested(partner) || partner->withdrawn) return "the partner is being destroyed";
    if (RestoreOwnRecords(partner)) lock.MarkChanged();
    if (!OwnPartnerRecordIntact(partner)) return "the partner's registration could not be put back";
    *announcedBefore = FindOwnAnnouncement(partner, handle);
    if (*announcedBefore) return nullptr;
    if (partner->ownCount == AnnouncementCapacity) return "the partner announces 256 textures already";
    if (CountAnnouncementsOfThisProcess(partner->registry) >= ProcessAnnouncementLimit)
        return "this process announces 128 textures already, half the table";
    uint32_t index = FindRoomForAnnouncement(partner, &lock);
    if (index == AnnouncementCapacity) return "the registry's announcement table is full (256)";
    OwnAnnouncement* own = &partner->own[partner->ownCount];
    memset(own, 0, sizeof(*own));
    own->record.handle = handle;
    own->record.width = width;
    own->record.height = height;
    own->record.d3d9Format = d3d9Format;
    own->record.d3d9Usage = d3d9Usage;
    CopyTerminated(own->record.description, description != nullptr ? description : L"", RecordTextChars);
    if (!WriteAnnouncementRecord(partner, own, index)) return "the registry has no serial left";
    ++partner->ownCount;
    lock.MarkChanged();
    return nullptr;
}

// CreateVantrelPartner but for its line.
const char* CreatePartner(const wchar_t* name, void* context, uint32_t reserved1, uintptr_t reserved2,
                          TextureSharedCallback onShared, TextureUnsharedCallback onUnshared, PartnerHandle* made)
{
    if (name == nullptr) return "no name";
    size_t nameLength = wcsnlen(name, VANTREL_MAX_NAME_LENGTH + 1);
    if (nameLength == 0) return "the name is empty";
    if (nameLength > VANTREL_MAX_NAME_LENGTH) return "the name is longer than 63 characters";
    if (reserved1 != 0) return "reserved1 is not 0";
    if (reserved2 != 0) return "reserved2 is not 0";

    uint32_t index = 0;
    if (!ReserveTableEntry(&index)) return "this process has 64 partners already";
    Partner* partner = nullptr;
    const char* refused = MakePartner(name, context, onShared, onUnshared, &partner);
    if (refused != nullptr) {
        CancelTableEntry(index);
        return refused;
    }
    // The table's reference and the watcher's.
    partner->references = 2;
    // Every partner has a thread: it keeps the partner's records in place when
    // something took them, and runs the callbacks of a partner that has them.
    partner->thread.Reset(CreateThread(nullptr, 0, RunWatcher, partner, 0, &partner->threadId));
    if (!partner->thread.Valid()) {
        WithdrawPartner(partner, RegistryLockTimeoutMs);
        FreePartner(partner);
        CancelTableEntry(index);
        return "no watcher thread could be started";
    }
    *made = PublishTableEntry(index, partner);
    return nullptr;
}

// Outcomes that more than one line of the calls below writes.
const char NoLivePartnerText[] = "no live partner has that handle";
const char WithdrawnLaterText[] = ": the registry was busy; withdrawn once it is free";

const char* CallbacksText(TextureSharedCallback onShared, TextureUnsharedCallback onUnshared)
{
    if (onShared != nullptr && onUnshared != nullptr) return "both callbacks";
    if (onShared != nullptr) return "shared callback only";
    if (onUnshared != nullptr) return "unshared callback only";
    return "no callbacks";
}

// Read before the destroyer lets the partner go: by then the watcher runs no more
// callbacks, or the destroyer is the watcher itself.
void WriteDestroyLine(PartnerHandle partner, const Partner* live, int32_t result, const char* why)
{
    const DebugText name = DebugTextOf(live->name);
    WriteDebugLine("Vantrel: DestroyVantrelPartner(0x%" PRIxPTR " \"%s\") -> %d%s; it was told of %u texture(s) and "
                   "%u unshare(s)",
                   partner, name.text, static_cast<int>(result), why, live->toldShared, live->toldUnshared);
}

}  // namespace

extern "C" {

PartnerHandle CreateVantrelPartner(const wchar_t* name, void* context, uint32_t reserved1, uintptr_t reserved2,
                                   TextureSharedCallback onShared, TextureUnsharedCallback onUnshared)
{
    PartnerHandle partner = 0;
    const char* why = CreatePartner(name, context, reserved1, reserved2, onShared, onUnshared, &partner);
    const DebugText text = DebugTextOf(name);
    if (why == nullptr) {
        WriteDebugLine("Vantrel: CreateVantrelPartner(\"%s\", %s) -> partner 0x%" PRIxPTR, text.text,
                       CallbacksText(onShared, onUnshared), partner);
    } else {
        WriteDebugLine("Vantrel: CreateVantrelPartner(\"%s\", %s) -> 0: %s", text.text,
                       CallbacksText(onShared, onUnshared), why);
    }
    return partner;
}

int32_t DestroyVantrelPartner(PartnerHandle partner)
{
    Partner* live = DetachTablePartner(partner);
    if (live == nullptr) {
        WriteDebugLine("Vantrel: DestroyVantrelPartner(0x%" PRIxPTR ") -> -1: %s", partner, NoLivePartnerText);
        return -1;
    }
    // Stop first, so the watcher starts no callback for what the withdrawal changes.
    InterlockedExchange(&live->stopping, 1);
    SetEvent(live->stop.Get());
    SetEvent(live->wake.Get());
    bool withdrawn = WithdrawPartner(live, RegistryLockTimeoutMs);
    if (GetCurrentThreadId() == live->threadId) {
        // Inside one of its own callbacks: the watcher ends, finishes a withdrawal
        // that could not be done now, and lets the partner go once that callback returns.
        live->destroyedInOwnCallback = true;
        live->withdrawalPending = !withdrawn;
        WriteDestroyLine(partner, live, withdrawn ? 0 : -1,
                         withdrawn ? " (from its own callback)" : WithdrawnLaterText);
        ReleasePartnerReference(live);
        return withdrawn ? 0 : -1;
    }
    if (!withdrawn) {
        // Another process holds the registry. The watcher withdraws the records as
        // soon as it can have it; no callback runs after this.
        WaitForSingleObject(live->loopEnded.Get(), INFINITE);
        live->withdrawalPending = true;
        WriteDestroyLine(partner, live, -1, WithdrawnLaterText);
        SetEvent(live->handoff.Get());
        ReleasePartnerReference(live);
        return -1;
    }
    SetEvent(live->handoff.Get());
    WaitForSingleObject(live->thread.Get(), INFINITE);
    WriteDestroyLine(partner, live, 0, "");
    ReleasePartnerReference(live);
    return 0;
}

int32_t ShareD3DTexture(PartnerHandle partner, SharedTextureHandle handle, uint32_t width, uint32_t height,
                        uint32_t d3d9Format, uint32_t d3d9Usage, const wchar_t* description)
{
    const DebugText text = DebugTextOf(description);
    if (handle == 0) {
        WriteDebugLine("Vantrel: ShareD3DTexture(0x%" PRIxPTR ", handle 0x0, %u x %u, format %u, usage %u, \"%s\") -> "
                       "-1: the handle is 0",
                       partner, width, height, d3d9Format, d3d9Usage, text.text);
        return -1;
    }
    // A reference, not the table's lock, keeps the partner while the call waits for
    // the registry, so other threads' calls do not wait behind it.
    Partner* live = AcquireTablePartner(partner);
    if (live == nullptr) {
        WriteDebugLine("Vantrel: ShareD3DTexture(0x%" PRIxPTR ", handle 0x%" PRIx64 ", %u x %u, format %u, usage %u, "
                       "\"%s\") -> -1: %s",
                       partner, handle, width, height, d3d9Format, d3d9Usage, text.text, NoLivePartnerText);
        return -1;
    }
    bool announcedBefore = false;
    const char* why = Announce(live, handle, width, height, d3d9Format, d3d9Usage, description, &announcedBefore);
    int32_t result = why != nullptr ? -1 : 0;
    if (why == nullptr) why = announcedBefore ? "announced already; nothing changed" : "announced";
    const DebugText announcer = DebugTextOf(live->name);
    WriteDebugLine("Vantrel: ShareD3DTexture(\"%s\", handle 0x%" PRIx64 ", %u x %u, format %u, usage %u, \"%s\") -> "
                   "%d: %s",
                   announcer.text, handle, width, height, d3d9Format, d3d9Usage, text.text, static_cast<int>(result),
                   why);
    ReleasePartnerReference(live);
    return result;
}

}  // extern "C"
