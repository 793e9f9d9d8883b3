// The record routines on a registry block of the test's own, on the heap: each row
// damages a registry that holds two partners of this process with an announcement
// each, and checks what the discard keeps.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <wchar.h>

#include <functional>
#include <memory>

#include "process_watch.h"
#include "registry_layout.h"
#include "registry_records.h"

namespace {

using vantrel::OwnIdentity;
using vantrel::ProcessIdentity;

// The block comes from calloc, so it has to go back through free; the default deleter would call
// delete on it.
struct FreeDeleter {
    void operator()(VantrelRegistry* registry) const { free(registry); }
};
using RegistryCopy = std::unique_ptr<VantrelRegistry, FreeDeleter>;

// The two partners sit in slots 0 and 5 with free slots between them: the row for an announcement
// of a free slot points at slot 1, which therefore has to stay empty.
const uint32_t kFirstSlot = 0;
const uint32_t kSecondSlot = 5;
const uint32_t kFirstAnnouncement = 0;
const uint32_t kSecondAnnouncement = 9;
// Keeps wake serials apart from record serials: partner 100 wakes on 1100 and partner 101 on 1101.
// A wake list filled with record serials by mistake would not pass the checks, and a row that
// damages a serial leaves the wake serial intact.
const uint64_t kWakeSerialOffset = 1000;

// Writes a live, listening partner with the identity of the running test process, so a search for
// ended processes has no reason to free it. The slot is overwritten without a look at its state,
// and the header's next serial is not moved.
void PutPartner(VantrelRegistry* registry, uint32_t slot, uint64_t serial, const wchar_t* name)
{
    ProcessIdentity own = OwnIdentity();
    VantrelPartnerRecord* record = &registry->partners[slot];
    record->processId = own.processId;
    record->processCreationTime = own.creationTime;
    record->serial = serial;
    record->wakeSerial = serial + kWakeSerialOffset;
    record->listening = 1;
    // wcsncpy fills the rest of the field with zeros but adds no terminator to a name as long as
    // the field, so names given here must be shorter.
    wcsncpy(record->name, name, VANTREL_RECORD_TEXT_CHARS);
    record->state = VANTREL_RECORD_LIVE;
}

// Copies the owner's serial out of the partner table, so the partner has to be put in its slot
// first; otherwise the announcement would name an owner serial that doesn't match.
void PutAnnouncement(VantrelRegistry* registry, uint32_t index, uint32_t partnerSlot, uint64_t serial, uint64_t handle)
{
    VantrelAnnouncementRecord* record = &registry->announcements[index];
    record->partnerSlot = partnerSlot;
    record->partnerSerial = registry->partners[partnerSlot].serial;
    record->serial = serial;
    record->handle = handle;
    record->width = 8;
    record->height = 8;
    wcscpy(record->description, L"copy");
    record->state = VANTREL_RECORD_LIVE;
}

// Two partners, one announcement each, serials 100 to 103 and the next one 104.
RegistryCopy MakeRegistry()
{
    RegistryCopy registry(static_cast<VantrelRegistry*>(calloc(1, sizeof(VantrelRegistry))));
    vantrel::InitializeRegistry(registry.get());
    PutPartner(registry.get(), kFirstSlot, 100, L"first");
    PutPartner(registry.get(), kSecondSlot, 101, L"second");
    PutAnnouncement(registry.get(), kFirstAnnouncement, kFirstSlot, 102, 11);
    PutAnnouncement(registry.get(), kSecondAnnouncement, kSecondSlot, 103, 22);
    // The helpers take serials as arguments and bypass the counter, so it is set by hand to one
    // above the largest serial in use, 103.
    registry->header.nextSerial = 104;
    return registry;
}

// Tests for the live state rather than for "not free", so a partner with an unknown state such as
// 7 counts as gone even before the discard. For that row it is the return value, the wake list and
// the second pass that show the discard acted.
bool PartnerLive(const VantrelRegistry* registry, uint32_t slot)
{
    return registry->partners[slot].state == VANTREL_RECORD_LIVE;
}

bool AnnouncementLive(const VantrelRegistry* registry, uint32_t index)
{
    return registry->announcements[index].state == VANTREL_RECORD_LIVE;
}

// Looks through both tables because partners and announcements draw on one series of serials.
// Gives 0 when nothing is live, so after a reset the next serial is only required to be at least
// 1.
uint64_t LargestLiveSerial(const VantrelRegistry* registry)
{
    uint64_t largest = 0;
    for (const VantrelPartnerRecord& record : registry->partners) {
        if (record.state == VANTREL_RECORD_LIVE && record.serial > largest) largest = record.serial;
    }
    for (const VantrelAnnouncementRecord& record : registry->announcements) {
        if (record.state == VANTREL_RECORD_LIVE && record.serial > largest) largest = record.serial;
    }
    return largest;
}

// One row: the damage done to a fresh registry and what must remain afterwards. A reset row has
// all four record flags false.
struct Discard {
    const char* name;
    std::function<void(VantrelRegistry*)> damage;
    bool reset;  // the whole registry starts again
    // True where the record must still be live after the discard. A partner that goes takes its
    // announcement with it, so its flag and that of its announcement are false together.
    bool firstPartner, secondPartner, firstAnnouncement, secondAnnouncement;
};

// Where two records share a serial, the first partner or announcement stays and the later one
// goes; between a partner and an announcement, the announcement goes. With the second partner's
// serial set to 100, slot 5 is freed, and announcement 9, which still names owner serial 101, goes
// too. The rows that damage only the next serial lose no record.
const Discard kDiscards[] = {
    {"Undamaged", [](VantrelRegistry*) {}, false, true, true, true, true},
    {"WrongMagic", [](VantrelRegistry* r) { r->header.magic = 0; }, true, false, false, false, false},
    {"WrongVersion", [](VantrelRegistry* r) { r->header.version += 1; }, true, false, false, false, false},
    {"ImpossiblePartnerCapacity", [](VantrelRegistry* r) { r->header.partnerCapacity = 100000; }, true, false, false,
     false, false},
    {"WrongTotalSize", [](VantrelRegistry* r) { r->header.totalBytes -= 1; }, true, false, false, false, false},
    {"UnterminatedPartnerNameTakesItsAnnouncement",
     [](VantrelRegistry* r) {
         // Overwrites every character including the terminator, so a reader looking for the end of
         // the name would run on into the next field.
         for (wchar_t& c : r->partners[kFirstSlot].name) c = L'A';
     },
     false, false, true, false, true},
    {"EmptyPartnerName", [](VantrelRegistry* r) { r->partners[kSecondSlot].name[0] = 0; }, false, true, false, true,
     false},
    {"PartnerWithZeroSerial", [](VantrelRegistry* r) { r->partners[kSecondSlot].serial = 0; }, false, true, false, true,
     false},
    {"PartnerWithZeroProcess", [](VantrelRegistry* r) { r->partners[kFirstSlot].processId = 0; }, false, false, true,
     false, true},
    {"PartnerWithUnknownState", [](VantrelRegistry* r) { r->partners[kFirstSlot].state = 7; }, false, false, true,
     false, true},
    {"AnnouncementPastThePartnerTable",
     [](VantrelRegistry* r) { r->announcements[kSecondAnnouncement].partnerSlot = VANTREL_PARTNER_CAPACITY; }, false,
     true, true, true, false},
    {"AnnouncementOfAFreeSlot", [](VantrelRegistry* r) { r->announcements[kFirstAnnouncement].partnerSlot = 1; }, false,
     true, true, false, true},
    {"AnnouncementOfAnotherOwnerSerial",
     [](VantrelRegistry* r) { r->announcements[kFirstAnnouncement].partnerSerial = 101; }, false, true, true, false,
     true},
    {"AnnouncementWithZeroHandle", [](VantrelRegistry* r) { r->announcements[kSecondAnnouncement].handle = 0; }, false,
     true, true, true, false},
    {"AnnouncementWithZeroSerial", [](VantrelRegistry* r) { r->announcements[kFirstAnnouncement].serial = 0; }, false,
     true, true, false, true},
    {"UnterminatedDescription",
     [](VantrelRegistry* r) {
         for (wchar_t& c : r->announcements[kSecondAnnouncement].description) c = L'D';
     },
     false, true, true, true, false},
    {"NextSerialRewound", [](VantrelRegistry* r) { r->header.nextSerial = 0; }, false, true, true, true, true},
    {"NextSerialBehindALiveOne", [](VantrelRegistry* r) { r->header.nextSerial = 101; }, false, true, true, true, true},
    {"NextSerialAtTheTop", [](VantrelRegistry* r) { r->header.nextSerial = UINT64_MAX; }, false, true, true, true,
     true},
    {"AnnouncementSerialAtTheTop", [](VantrelRegistry* r) { r->announcements[kFirstAnnouncement].serial = UINT64_MAX; },
     false, true, true, false, true},
    {"TwoAnnouncementsWithOneSerial", [](VantrelRegistry* r) { r->announcements[kSecondAnnouncement].serial = 102; },
     false, true, true, true, false},
    {"TwoPartnersWithOneSerialTakesTheLatersAnnouncement",
     [](VantrelRegistry* r) { r->partners[kSecondSlot].serial = 100; }, false, true, false, true, false},
    {"AnnouncementWithAPartnersSerial", [](VantrelRegistry* r) { r->announcements[kFirstAnnouncement].serial = 101; },
     false, true, true, false, true},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Discard;
// failures then show the row's name instead of the struct's raw bytes.
void PrintTo(const Discard& discard, std::ostream* out)
{
    *out << discard.name;
}

class RegistryDiscard : public ::testing::TestWithParam<Discard> {};

// Each row gets its own registry, so damage never carries over from one row to the next.
TEST_P(RegistryDiscard, KeepsWhatHoldsTogetherAndNothingElse)
{
    const Discard& row = GetParam();
    RegistryCopy registry = MakeRegistry();
    row.damage(registry.get());
    // Only a lost record counts as a change. A rewound next serial is put right as well, yet all
    // four records stay and the discard is expected to return false.
    bool anythingFreed = !(row.firstPartner && row.secondPartner && row.firstAnnouncement && row.secondAnnouncement);
    vantrel::WakeList owners = {};
    bool changed = vantrel::DiscardBrokenRecords(registry.get(), &owners);
    EXPECT_EQ(changed, anythingFreed);
    // Whoever lost a record of theirs is among those to wake, so that they put it back.
    if (!row.firstPartner) {
        // The list holds wake serials, so the first partner is looked up as 1100. This covers the
        // reset rows too: the wake serials have to be collected before the tables are cleared.
        EXPECT_TRUE(owners.Contains(100 + kWakeSerialOffset));
    }

    const VantrelRegistryHeader& header = registry->header;
    EXPECT_EQ(header.magic, VANTREL_REGISTRY_MAGIC);
    EXPECT_EQ(header.version, VANTREL_REGISTRY_VERSION);
    EXPECT_EQ(header.partnerCapacity, VANTREL_PARTNER_CAPACITY);
    EXPECT_EQ(header.announcementCapacity, VANTREL_ANNOUNCEMENT_CAPACITY);
    EXPECT_EQ(header.totalBytes, sizeof(VantrelRegistry));
    EXPECT_EQ(PartnerLive(registry.get(), kFirstSlot), row.firstPartner);
    EXPECT_EQ(PartnerLive(registry.get(), kSecondSlot), row.secondPartner);
    EXPECT_EQ(AnnouncementLive(registry.get(), kFirstAnnouncement), row.firstAnnouncement);
    EXPECT_EQ(AnnouncementLive(registry.get(), kSecondAnnouncement), row.secondAnnouncement);
    // With the next serial set back to 101 while 103 is live, the counter must end above 103, or a
    // new record could be given a serial already in use.
    EXPECT_GT(header.nextSerial, LargestLiveSerial(registry.get()));
    EXPECT_LT(header.nextSerial, VANTREL_SERIAL_LIMIT);
    // The four flags cover only the known slots; a reset must leave every other slot empty as
    // well.
    if (row.reset) {
        for (uint32_t i = 0; i < VANTREL_PARTNER_CAPACITY; ++i) EXPECT_FALSE(PartnerLive(registry.get(), i)) << i;
        for (uint32_t i = 0; i < VANTREL_ANNOUNCEMENT_CAPACITY; ++i)
            EXPECT_FALSE(AnnouncementLive(registry.get(), i)) << i;
    }

    // A second pass finds nothing more to discard.
    vantrel::WakeList again = {};
    EXPECT_FALSE(vantrel::DiscardBrokenRecords(registry.get(), &again));
    EXPECT_EQ(again.count, 0u);
}

// The row's name becomes part of the test's name, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Damage, RegistryDiscard, ::testing::ValuesIn(kDiscards),
                         [](const ::testing::TestParamInfo<Discard>& row) { return row.param.name; });

TEST(RegistryRecords, SerialsOfARegistryWhoseSerialsAreSpentStartAgain)
{
    RegistryCopy registry = MakeRegistry();
    // This serial is still below the limit, but the next one would have to be above it and below
    // the limit at once, which is impossible. So the whole registry is reset, whereas a serial of
    // UINT64_MAX costs only its own record.
    registry->announcements[kSecondAnnouncement].serial = VANTREL_SERIAL_LIMIT - 1;
    vantrel::WakeList owners = {};
    EXPECT_TRUE(vantrel::DiscardBrokenRecords(registry.get(), &owners));
    EXPECT_TRUE(owners.Contains(100 + kWakeSerialOffset)) << "the partners of a reset registry are not told";
    EXPECT_FALSE(PartnerLive(registry.get(), kFirstSlot));
    EXPECT_LT(registry->header.nextSerial, VANTREL_SERIAL_LIMIT);
    uint64_t first = vantrel::TakeSerial(registry.get());
    EXPECT_NE(first, 0u);
    EXPECT_EQ(vantrel::TakeSerial(registry.get()), first + 1);
    // Zero is the answer for "no serial left", which is why a live record with serial 0 is treated
    // as broken.
    registry->header.nextSerial = VANTREL_SERIAL_LIMIT;
    EXPECT_EQ(vantrel::TakeSerial(registry.get()), 0u) << "a spent counter hands out nothing";
}

// The first partner belongs to the running test process and must stay, which shows that reaping
// goes by process and not by slot.
TEST(RegistryRecords, ReapFreesThePartnersOfEndedProcessesWithTheirAnnouncements)
{
    RegistryCopy registry = MakeRegistry();
    registry->partners[kSecondSlot].processId = 0x7FFFFFF0u;  // names no process
    vantrel::WakeList reaped = {};
    EXPECT_TRUE(vantrel::ReapEndedProcesses(registry.get(), &reaped));
    // One entry for the partner; its announcement is freed along with it but adds none of its own.
    ASSERT_EQ(reaped.count, 1u);
    // Reads the serial from a slot already freed, so reaping must leave that field as it was: 101
    // + 1000 gives 1101.
    EXPECT_EQ(reaped.serials[0], registry->partners[kSecondSlot].serial + kWakeSerialOffset);
    EXPECT_TRUE(PartnerLive(registry.get(), kFirstSlot));
    EXPECT_TRUE(AnnouncementLive(registry.get(), kFirstAnnouncement));
    EXPECT_FALSE(PartnerLive(registry.get(), kSecondSlot));
    EXPECT_FALSE(AnnouncementLive(registry.get(), kSecondAnnouncement));
    // The list still holds the first pass's entry, so only the return value tells that nothing
    // more was reaped.
    EXPECT_FALSE(vantrel::ReapEndedProcesses(registry.get(), &reaped));
}

}  // namespace
