// The partner registry as it lies in shared memory, and the names of its kernel
// objects. Every process of the session that uses Vantrel.dll maps the same block,
// so any of them may have left anything in it: readers validate every field.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

constexpr uint32_t RegistryMagic = 0x6C72746Eu;  // "ntrl"
constexpr uint32_t RegistryVersion = 3u;

constexpr uint32_t PartnerCapacity = 64u;
constexpr uint32_t AnnouncementCapacity = 256u;
constexpr uint32_t RecordTextChars = 64u;

constexpr uint32_t RecordFree = 0u;
constexpr uint32_t RecordLive = 1u;

// Serials at or past this are damage: far beyond what a clock-seeded counter reaches,
// and far enough below the wrap that a mended counter never gets there.
constexpr uint64_t SerialLimit = 1ull << 62;

// Test hook: names a registry of its own, so concurrent tests do not meet. Not part
// of the library's interface; a product never sets it.
constexpr const wchar_t RegistryNameVariable[] = L"VANTREL_REGISTRY_NAME";
// Test hook: when set (to anything), watchers made afterwards do not look again every
// few seconds by themselves, so a test sees what only a wake delivers. A product
// never sets it.
constexpr const wchar_t NoRecheckVariable[] = L"VANTREL_NO_RECHECK";
constexpr const wchar_t DefaultRegistryName[] = L"VantrelPartnerRegistry.3";
constexpr uint32_t MaxRegistryNameLength = 48u;
// "Local\" + registry name + ".wake." + 16 hex digits + terminator, with room to spare.
constexpr uint32_t ObjectNameChars = 96u;

struct VantrelRegistryHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t partnerCapacity;
    uint32_t announcementCapacity;
    uint32_t totalBytes;
    uint32_t sequence;    // odd while a holder of the mutex writes; readers without it compare
    uint64_t nextSerial;  // serials name partners and announcements; never zero, never repeated
};

struct VantrelPartnerRecord {
    uint32_t state;
    uint32_t processId;
    uint64_t processCreationTime;  // tells a reused process id from the owner
    uint64_t serial;
    uint64_t wakeSerial;  // names the wake event; a serial, so no later process meets the name
    uint32_t listening;   // non-zero: has callbacks, so wants to be woken on changes
    uint32_t reserved;
    wchar_t name[RecordTextChars];
};

struct VantrelAnnouncementRecord {
    uint32_t state;
    uint32_t partnerSlot;
    uint64_t partnerSerial;
    uint64_t serial;
    uint64_t handle;
    uint32_t width;
    uint32_t height;
    uint32_t d3d9Format;
    uint32_t d3d9Usage;
    wchar_t description[RecordTextChars];
};

struct VantrelRegistry {
    VantrelRegistryHeader header;
    VantrelPartnerRecord partners[PartnerCapacity];
    VantrelAnnouncementRecord announcements[AnnouncementCapacity];
};

static_assert(sizeof(wchar_t) == 2, "the shared layout stores UTF-16 text");
static_assert(sizeof(VantrelRegistryHeader) == 32, "shared layout");
static_assert(sizeof(VantrelPartnerRecord) == 168, "shared layout");
static_assert(sizeof(VantrelAnnouncementRecord) == 176, "shared layout");

// Kept apart from the registry, so that a reset of the registry does not lose it.
// Each discard of records ends the current generation and sets its event, which
// every partner waits on, so that each puts its own records back.
struct VantrelRegistryGeneration {
    uint32_t generation;
    uint32_t reserved;
};

// The mapping is "Local\<registry>", its mutex "Local\<registry>.lock", the generation
// "Local\<registry>.generation" with the event "Local\<registry>.generation-ended.<G in hex>" of
// generation G, and the wake event of a partner "Local\<registry>.wake.<wake serial in
// hex>": serials are never handed out twice, so a partner never meets a name that an
// ended partner's event, held open by someone else, still has (process ids come back).
inline void FormatRegistryObjectName(wchar_t* out, size_t capacity, const wchar_t* registryName, const wchar_t* suffix)
{
    swprintf(out, capacity, L"Local\\%ls%ls", registryName, suffix);
}

inline void FormatWakeEventName(wchar_t* out, size_t capacity, const wchar_t* registryName, uint64_t wakeSerial)
{
    swprintf(out, capacity, L"Local\\%ls.wake.%016llx", registryName, static_cast<unsigned long long>(wakeSerial));
}

inline void FormatGenerationEventName(wchar_t* out, size_t capacity, const wchar_t* registryName, uint32_t generation)
{
    swprintf(out, capacity, L"Local\\%ls.generation-ended.%08x", registryName, generation);
}
