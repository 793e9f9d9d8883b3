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
#include "table_rows.h"
#include "vantrel.h"

namespace {

using vantrel::OwnIdentity;
using vantrel::ProcessIdentity;

// The block comes from calloc, so it has to go back through free; the default deleter would call
// delete on it.
struct FreeDeleter {
    void operator()(VantrelRegistry* registry) const { free(registry); }
};
using RegistryCopy = std::unique_ptr<VantrelRegistry, FreeDeleter>;

const uint32_t FirstSlot = 0;
const uint32_t SecondSlot = 5;
const uint32_t FirstAnnouncement = 0;
const uint32_t SecondAnnouncement = 9;
const uint64_t WakeSerialOffset = 1000;

void PutPartner(VantrelRegistry* registry, uint32_t slot, uint64_t serial, const wchar_t* name)
{
    ProcessIdentity own = OwnIdentity();
    VantrelPartnerRecord* record = &registry->partners[slot];
    record->processId = own.processId;
    record->processCreationTime = own.creationTime;
    record->serial = serial;
    record->wakeSerial = serial + WakeSerialOffset;
    record->listening = 1;
    wcsncpy(record->name, name, RecordTextChars);
    record->state = RecordLive;
}

void PutAnnouncement(VantrelRegistry* registry, uint32_t index, uint32_t partnerSlot, uint64_t serial,
                     SharedTextureHandle handle)
{
    VantrelAnnouncementRecord* record = &registry->announcements[index];
    record->partnerSlot = partnerSlot;
    record->partnerSerial = registry->partners[partnerSlot].serial;
    record->serial = serial;
    record->handle = handle;
    record->width = 8;
    record->height = 8;
    wcscpy(record->description, L"copy");
    record->state = RecordLive;
}

// Two partners, one announcement each, serials 100 to 103 and the next one 104.
RegistryCopy MakeRegistry()
{
    RegistryCopy registry(static_cast<VantrelRegistry*>(calloc(1, sizeof(VantrelRegistry))));
    vantrel::InitializeRegistry(registry.get());
    PutPartner(registry.get(), FirstSlot, 100, L"first");
    PutPartner(registry.get(), SecondSlot, 101, L"second");
    PutAnnouncement(registry.get(), FirstAnnouncement, FirstSlot, 102, 11);
    PutAnnouncement(registry.get(), SecondAnnouncement, SecondSlot, 103, 22);
    registry->header.nextSerial = 104;
    return registry;
}

bool PartnerLive(const VantrelRegistry* registry, uint32_t slot)
{
    return registry->partners[slot].state == RecordLive;
}

bool AnnouncementLive(const VantrelRegistry* registry, uint32_t index)
{
    return registry->announcements[index].state == RecordLive;
}

uint64_t LargestLiveSerial(const VantrelRegistry* registry)
{
    uint64_t largest = 0;
    for (const VantrelPartnerRecord& record : registry->partners) {
        if (record.state == RecordLive && record.serial > largest) largest = record.serial;
    }
    for (const VantrelAnnouncementRecord& record : registry->announcements) {
        if (record.state == RecordLive && record.serial > largest) largest = record.serial;
    }
    return largest;
}

struct Discard : NamedRow<Discard> {
    std::function<void(VantrelRegistry*)> damage;
    bool reset;  // the whole registry starts again
    // True where the record must still be live after the discard. A partner that goes takes its
    // announcement with it, so its flag and that of its announcement are false together.
    bool firstPartner, secondPartner, firstAnnouncement, secondAnnouncement;
};

const Discard Discards[] = {
    {"Undamaged", [](VantrelRegistry*) {}, false, true, true, true, true},
    {"WrongMagic", [](VantrelRegistry* r) { r->header.magic = 0; }, true, false, false, false, false},
    {"WrongVersion", [](VantrelRegistry* r) { r->header.version += 1; }, true, false, false, false, false},
    {"ImpossiblePartnerCapacity", [](VantrelRegistry* r) { r->header.partnerCapacity = 100000; }, true, false, false,
     false, false},
    {"WrongTotalSize", [](VantrelRegistry* r) { r->header.totalBytes -= 1; }, true, false, false, false, false},
    {"UnterminatedPartnerNameTakesItsAnnouncement",
     [](VantrelRegistry* r) {
         for (wchar_t& c : r->partners[FirstSlot].name) c = L'A';
     },
     false, false, true, false, true},
    {"EmptyPartnerName", [](VantrelRegistry* r) { r->partners[SecondSlot].name[0] = 0; }, false, true, false, true,
     false},
    {"PartnerWithZeroSerial", [](VantrelRegistry* r) { r->partners[SecondSlot].serial = 0; }, false, true, false, true,
     false},
    {"PartnerWithZeroProcess", [](VantrelRegistry* r) { r->partners[FirstSlot].processId = 0; }, false, false, true,
     false, true},
    {"PartnerWithUnknownState", [](VantrelRegistry* r) { r->partners[FirstSlot].state = 7; }, false, false, true, false,
     true},
    {"AnnouncementPastThePartnerTable",
     [](VantrelRegistry* r) { r->announcements[SecondAnnouncement].partnerSlot = PartnerCapacity; }, false, true, true,
     true, false},
    // One slot past the partner table lies the first announcement, whose serial sits
    // where a partner's would: a slot read past the table would find its "owner" there.
    {"AnnouncementPastThePartnerTableNamingWhatLiesThere",
     [](VantrelRegistry* r) {
         r->announcements[SecondAnnouncement].partnerSlot = PartnerCapacity;
         r->announcements[SecondAnnouncement].partnerSerial = r->announcements[FirstAnnouncement].serial;
     },
     false, true, true, true, false},
    {"AnnouncementOfAFreeSlot", [](VantrelRegistry* r) { r->announcements[FirstAnnouncement].partnerSlot = 1; }, false,
     true, true, false, true},
    {"AnnouncementOfAnotherOwnerSerial",
     [](VantrelRegistry* r) { r->announcements[FirstAnnouncement].partnerSerial = 101; }, false, true, true, false,
     true},
    {"AnnouncementWithZeroHandle", [](VantrelRegistry* r) { r->announcements[SecondAnnouncement].handle = 0; }, false,
     true, true, true, false},
    {"AnnouncementWithZeroSerial", [](VantrelRegistry* r) { r->announcements[FirstAnnouncement].serial = 0; }, false,
     true, true, false, true},
    {"UnterminatedDescription",
     [](VantrelRegistry* r) {
         for (wchar_t& c : r->announcements[SecondAnnouncement].description) c = L'D';
     },
     false, true, true, true, false},
    {"NextSerialRewound", [](VantrelRegistry* r) { r->header.nextSerial = 0; }, false, true, true, true, true},
    {"NextSerialBehindALiveOne", [](VantrelRegistry* r) { r->header.nextSerial = 101; }, false, true, true, true, true},
    {"NextSerialAtTheTop", [](VantrelRegistry* r) { r->header.nextSerial = UINT64_MAX; }, false, true, true, true,
     true},
    {"AnnouncementSerialAtTheTop", [](VantrelRegistry* r) { r->announcements[FirstAnnouncement].serial = UINT64_MAX; },
     false, true, true, false, true},
    {"TwoAnnouncementsWithOneSerial", [](VantrelRegistry* r) { r->announcements[SecondAnnouncement].serial = 102; },
     false, true, true, true, false},
    {"TwoPartnersWithOneSerialTakesTheLatersAnnouncement",
     [](VantrelRegistry* r) { r->partners[SecondSlot].serial = 100; }, false, true, false, true, false},
    {"AnnouncementWithAPartnersSerial", [](VantrelRegistry* r) { r->announcements[FirstAnnouncement].serial = 101; },
     false, true, true, false, true},
};

class RegistryDiscard : public ::testing::TestWithParam<Discard> {};

TEST_P(RegistryDiscard, KeepsWhatHoldsTogetherAndNothingElse)
{
    const Discard& row = GetParam();
    RegistryCopy registry = MakeRegistry();
    row.damage(registry.get());
    bool anythingFreed = !(row.firstPartner && row.secondPartner && row.firstAnnouncement && row.secondAnnouncement);
    vantrel::WakeList owners = {};
    bool changed = vantrel::DiscardBrokenRecords(registry.get(), &owners);
    EXPECT_EQ(changed, anythingFreed);
    // Whoever lost a record of theirs is among those to wake, so that they put it back.
    if (!row.firstPartner) {
        EXPECT_TRUE(owners.Contains(100 + WakeSerialOffset));
    }

    const VantrelRegistryHeader& header = registry->header;
    EXPECT_EQ(header.magic, RegistryMagic);
    EXPECT_EQ(header.version, RegistryVersion);
    EXPECT_EQ(header.partnerCapacity, PartnerCapacity);
    EXPECT_EQ(header.announcementCapacity, AnnouncementCapacity);
    EXPECT_EQ(header.totalBytes, sizeof(VantrelRegistry));
    EXPECT_EQ(PartnerLive(registry.get(), FirstSlot), row.firstPartner);
    EXPECT_EQ(PartnerLive(registry.get(), SecondSlot), row.secondPartner);
    EXPECT_EQ(AnnouncementLive(registry.get(), FirstAnnouncement), row.firstAnnouncement);
    EXPECT_EQ(AnnouncementLive(registry.get(), SecondAnnouncement), row.secondAnnouncement);
    EXPECT_GT(header.nextSerial, LargestLiveSerial(registry.get()));
    EXPECT_LT(header.nextSerial, SerialLimit);
    if (row.reset) {
        for (uint32_t i = 0; i < PartnerCapacity; ++i) EXPECT_FALSE(PartnerLive(registry.get(), i)) << i;
        for (uint32_t i = 0; i < AnnouncementCapacity; ++i) EXPECT_FALSE(AnnouncementLive(registry.get(), i)) << i;
    }

    // A second pass finds nothing more to discard.
    vantrel::WakeList again = {};
    EXPECT_FALSE(vantrel::DiscardBrokenRecords(registry.get(), &again));
    EXPECT_EQ(again.count, 0u);
}

INSTANTIATE_TEST_SUITE_P(Damage, RegistryDiscard, ::testing::ValuesIn(Discards),
                         [](const ::testing::TestParamInfo<Discard>& row) { return row.param.name; });

TEST(RegistryRecords, SerialsOfARegistryWhoseSerialsAreSpentStartAgain)
{
    RegistryCopy registry = MakeRegistry();
    registry->announcements[SecondAnnouncement].serial = SerialLimit - 1;
    vantrel::WakeList owners = {};
    EXPECT_TRUE(vantrel::DiscardBrokenRecords(registry.get(), &owners));
    EXPECT_TRUE(owners.Contains(100 + WakeSerialOffset)) << "the partners of a reset registry are not told";
    EXPECT_FALSE(PartnerLive(registry.get(), FirstSlot));
    EXPECT_LT(registry->header.nextSerial, SerialLimit);
    uint64_t first = vantrel::TakeSerial(registry.get());
    EXPECT_NE(first, 0u);
    EXPECT_EQ(vantrel::TakeSerial(registry.get()), first + 1);
    registry->header.nextSerial = SerialLimit;
    EXPECT_EQ(vantrel::TakeSerial(registry.get()), 0u) << "a spent counter hands out nothing";
}

TEST(RegistryRecords, ReapFreesThePartnersOfEndedProcessesWithTheirAnnouncements)
{
    RegistryCopy registry = MakeRegistry();
    registry->partners[SecondSlot].processId = 0x7FFFFFF0u;  // names no process
    vantrel::WakeList reaped = {};
    EXPECT_TRUE(vantrel::ReapEndedProcesses(registry.get(), &reaped));
    ASSERT_EQ(reaped.count, 1u);
    EXPECT_EQ(reaped.serials[0], registry->partners[SecondSlot].serial + WakeSerialOffset);
    EXPECT_TRUE(PartnerLive(registry.get(), FirstSlot));
    EXPECT_TRUE(AnnouncementLive(registry.get(), FirstAnnouncement));
    EXPECT_FALSE(PartnerLive(registry.get(), SecondSlot));
    EXPECT_FALSE(AnnouncementLive(registry.get(), SecondAnnouncement));
    EXPECT_FALSE(vantrel::ReapEndedProcesses(registry.get(), &reaped));
}

// The announcement table lies right behind the partner table, so a search that ran
// one slot past a full table would read an announcement's state as a partner's.
TEST(RegistryRecords, AFullTableHasNoFreeSlotWhateverFollowsIt)
{
    RegistryCopy registry = MakeRegistry();
    for (uint32_t slot = 0; slot < PartnerCapacity; ++slot) PutPartner(registry.get(), slot, 200 + slot, L"filler");
    for (uint32_t index = 0; index < AnnouncementCapacity; ++index)
        PutAnnouncement(registry.get(), index, index % PartnerCapacity, 400 + index, 0x1000 + index);
    EXPECT_EQ(vantrel::FindFreePartnerSlot(registry.get()), PartnerCapacity);
    EXPECT_EQ(vantrel::FindFreeAnnouncement(registry.get()), AnnouncementCapacity);
}

}  // namespace
