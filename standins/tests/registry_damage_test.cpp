// What other processes may leave in the shared registry: garbage, half-written
// records, a lock abandoned by a process that died holding it, objects of the
// registry's names made by someone else. Partners must neither crash nor pass on
// anything that does not hold together.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "partner_test_support.h"
#include "text.h"
#include "registry_layout.h"
#include "table_rows.h"
#include "vantrel.h"

using partner_test::Actor;
using partner_test::ActorPartner;
using partner_test::Callbacks;
using partner_test::HandlesFrom;
using partner_test::Heard;
using partner_test::RawRegistry;
using partner_test::Recorder;
using partner_test::RegistryHold;
using partner_test::StartAnnouncer;
using partner_test::TextureFormat;
using partner_test::TextureUsage;
using partner_test::WaitMs;

namespace {

// The sender's own texture, sound in itself. The planted records use other handles, so a test can
// count this one apart from them.
const uint64_t ValidHandle = 7;
// Announced after the damage or the release, so a listener that has heard it has read the registry
// since. Checks that something was not heard come after waiting for it, when a count of zero means
// more than that the listener was slow.
const uint64_t BarrierHandle = 900;

// Joins the two 32-bit halves of the FILETIME into one number, the form the partner records hold:
// a high part of 1 and a low part of 2 give 0x100000002. Windows reuses process ids, so a record
// needs this time beside the id to name one process.
uint64_t OwnCreationTime()
{
    FILETIME creation, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &creation, &ended, &kernel, &user);
    return (static_cast<uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
}

// Writes into the mapped view without taking the registry's mutex, as a misbehaving process would.
// The table must still have a free record. The caller picks the state, the owner's slot and the
// owner's serial, so each row can make one of them wrong and leave the rest plausible.
void AddAnnouncement(RawRegistry& raw, uint32_t state, uint32_t partnerSlot, uint64_t partnerSerial,
                     SharedTextureHandle handle)
{
    VantrelAnnouncementRecord* record = raw.FreeAnnouncement();
    record->partnerSlot = partnerSlot;
    record->partnerSerial = partnerSerial;
    // Gives planted records of different handles different serials: handle 667 (0x29B) gets
    // 0x529B.
    record->serial = 0x5000 + handle;
    record->handle = handle;
    record->width = 8;
    record->height = 8;
    wcscpy(record->description, L"planted");
    // The state comes last, after the fields it vouches for.
    record->state = state;
}

// Fills a partner slot the caller has chosen, again without the mutex. The id and the creation
// time are separate arguments so that a row can pair a running process's id with a time that is
// not its own.
void AddPartner(RawRegistry& raw, uint32_t slot, uint32_t processId, uint64_t creationTime, uint64_t serial,
                const wchar_t* name)
{
    VantrelPartnerRecord* record = &raw.view->partners[slot];
    record->processId = processId;
    record->processCreationTime = creationTime;
    record->serial = serial;
    record->listening = 0;
    // wcsncpy pads a short name with zeros to the end of the field, which clears whatever an
    // earlier partner left there. It adds no terminator to a name that fills the field, so names
    // passed here must be shorter than RecordTextChars.
    wcsncpy(record->name, name, RecordTextChars);
    record->state = RecordLive;
}

// The texture is announced at the default 320 by 240. A failed start shows as an index of -1,
// which each test checks before it uses the actor.
ActorPartner StartSender(const char* name)
{
    return StartAnnouncer(name, {ValidHandle});
}

struct Damage : NamedRow<Damage> {
    bool validTextureSurvives;                        // false: the registry is reset as a whole
    std::vector<SharedTextureHandle> plantedHandles;  // must never be delivered
    // Runs once while the sender's texture is announced. The slot is the sender's, for rows that
    // hang a bad announcement on a real owner; the others ignore it.
    std::function<void(RawRegistry&, uint32_t announcerSlot)> apply;
};

// Each planted record has a handle no other row uses, so a failure that names the handle also
// names the row. The rows that expect a reset damage the header, alone or with everything else;
// the others leave the magic and the capacities as they were.
const Damage Damages[] = {
    {"RandomBytesEverywhere",
     false,
     {},
     [](RawRegistry& raw, uint32_t) {
         // A generator with a fixed seed makes the same garbage in each run, so a failure can be
         // repeated. Bits 16 to 23 of the state are taken because the low bits of such a generator
         // repeat after a short period; the first byte comes out as 0xDC.
         uint32_t state = 12345;
         auto* bytes = reinterpret_cast<unsigned char*>(raw.view);
         for (size_t i = 0; i < sizeof(VantrelRegistry); ++i) {
             state = state * 1103515245u + 12345u;
             bytes[i] = static_cast<unsigned char>(state >> 16);
         }
     }},
    {"WrongMagic", false, {}, [](RawRegistry& raw, uint32_t) { raw.view->header.magic ^= 1; }},
    {"WrongCapacity", false, {}, [](RawRegistry& raw, uint32_t) { raw.view->header.announcementCapacity = 100000; }},
    {"PartnerWithUnterminatedName",
     true,
     {666},
     [](RawRegistry& raw, uint32_t) {
         // The partner names this very process with its true creation time, and its announcement
         // carries the matching serial, so the row is not decided by a dead owner or a mismatch
         // between the two records.
         uint32_t slot = raw.FreePartnerSlot();
         AddPartner(raw, slot, GetCurrentProcessId(), OwnCreationTime(), 0x7000, L"");
         // Overwrites the whole field, terminator included, so reading the name as a plain string
         // would run on into the fields behind it.
         for (wchar_t& c : raw.view->partners[slot].name) c = L'A';
         AddAnnouncement(raw, RecordLive, slot, 0x7000, 666);
     }},
    {"AnnouncementPastThePartnerTable",
     true,
     {667},
     [](RawRegistry& raw, uint32_t) { AddAnnouncement(raw, RecordLive, 0xFFFFFFFFu, 1, 667); }},
    {"AnnouncementWithUnknownState",
     true,
     {668},
     [](RawRegistry& raw, uint32_t slot) { AddAnnouncement(raw, 7, slot, raw.view->partners[slot].serial, 668); }},
    {"AnnouncementWithUnterminatedDescription",
     true,
     {669},
     [](RawRegistry& raw, uint32_t slot) {
         // The owner's slot and serial are the sender's real ones, which leaves the description as
         // the damage.
         AddAnnouncement(raw, RecordLive, slot, raw.view->partners[slot].serial, 669);
         // AddAnnouncement does not say which record it filled, so the record is found again by
         // its handle.
         for (VantrelAnnouncementRecord& record : raw.view->announcements) {
             if (record.handle != 669) continue;
             for (wchar_t& c : record.description) c = L'D';
         }
     }},
    {"AnnouncementOfAnotherOwnerSerial",
     true,
     {670},
     [](RawRegistry& raw, uint32_t slot) {
         // The slot is live but its serial is one less than the announcement claims, as when a
         // slot has passed from one partner to another. A check of the slot number alone would
         // credit this texture to the sender.
         AddAnnouncement(raw, RecordLive, slot, raw.view->partners[slot].serial + 1, 670);
     }},
    {"PartnerOfAProcessThatDoesNotExist",
     true,
     {671},
     [](RawRegistry& raw, uint32_t) {
         // The partner and its announcement agree with each other on serial 0x7001; what does not
         // hold is the process they belong to.
         uint32_t slot = raw.FreePartnerSlot();
         AddPartner(raw, slot, 0x7FFFFFF0u, 1, 0x7001, L"ghost");
         AddAnnouncement(raw, RecordLive, slot, 0x7001, 671);
     }},
    {"PartnerOfAnEarlierProcessWithThisId",
     true,
     {672},
     [](RawRegistry& raw, uint32_t) {
         // The id is that of a running process, but the creation time is one FILETIME unit, 100
         // nanoseconds, too early. A check of the id alone would take this partner for a live one.
         uint32_t slot = raw.FreePartnerSlot();
         AddPartner(raw, slot, GetCurrentProcessId(), OwnCreationTime() - 1, 0x7002, L"predecessor");
         AddAnnouncement(raw, RecordLive, slot, 0x7002, 672);
     }},
    // The first serial past the sound ones: that record goes, not the whole registry.
    {"PartnerSerialAtTheLimit",
     true,
     {673},
     [](RawRegistry& raw, uint32_t) {
         uint32_t slot = raw.FreePartnerSlot();
         AddPartner(raw, slot, 0x7FFFFFF0u, 1, SerialLimit, L"at the limit");
         AddAnnouncement(raw, RecordLive, slot, SerialLimit, 673);
     }},
    {"LiveZeroHandle",
     true,
     {0},
     [](RawRegistry& raw, uint32_t slot) {
         // The owner is real and the record is live, so the zero handle itself has to be what
         // rules it out.
         AddAnnouncement(raw, RecordLive, slot, raw.view->partners[slot].serial, 0);
     }},
    {"NextSerialRewound", true, {}, [](RawRegistry& raw, uint32_t) { raw.view->header.nextSerial = 0; }},
};

class DamagedRegistry : public partner_test::FreshRegistryTest<::testing::TestWithParam<Damage>> {
protected:
    Recorder earlier, later;  // outlive the partners destroyed in TearDown
};

// Checks what reached the callbacks, not what lies in the registry. The lengths were measured with
// a bound of RecordTextChars, so text without a terminator shows as a length equal to the bound
// and fails the strict comparison.
void ExpectOnlyWholeRecords(const std::vector<Heard>& events, const std::vector<uint64_t>& planted, const char* who)
{
    for (const Heard& e : events) {
        EXPECT_LT(e.announcerLength, RecordTextChars) << who << ": unterminated announcer";
        // The withdrawal callback is given no description, so there is nothing to measure for it.
        if (e.shared) {
            EXPECT_LT(e.descriptionLength, RecordTextChars) << who << ": unterminated description";
        }
        EXPECT_NE(e.handle, 0u) << who;
        for (SharedTextureHandle handle : planted) EXPECT_NE(e.handle, handle) << who << " heard a planted record";
    }
}

// Damages the registry under a sender in another process and a receiver in this one, then lets new
// partners join. Rows that spare the header must leave the sender's texture announced throughout;
// rows that ruin it must end with the same texture announced again and the registry in working
// order.
TEST_P(DamagedRegistry, PartnersGoOnWithWhatHoldsTogether)
{
    const Damage& damage = GetParam();
    ActorPartner started = StartSender("sender");
    ASSERT_GE(started.index, 0);
    Actor* sender = started.actor.get();
    int announcer = started.index;
    // Joined first, so it is partners[0], which the reset branch shares from below.
    ASSERT_NE(Join(L"earlier receiver", &earlier), 0u);
    // The receiver must know the texture before the damage, or its later withdrawal and return
    // could not be told from a first hearing.
    ASSERT_TRUE(earlier.WaitForShared(ValidHandle));

    {
        RawRegistry raw(registryName);
        ASSERT_NE(raw.view, nullptr);
        // Looked up before the damage is applied, since a row may wipe out the name the slot is
        // found by.
        uint32_t announcerSlot = raw.PartnerSlot(L"sender");
        ASSERT_LT(announcerSlot, PartnerCapacity);
        damage.apply(raw, announcerSlot);
    }

    // A partner joining afterwards makes the first pass over the damage, and its
    // announcement wakes the earlier receiver into a pass of its own.
    ASSERT_NE(Join(L"later receiver", &later), 0u);
    PartnerHandle fresh = Join(L"fresh sender", nullptr);
    ASSERT_NE(fresh, 0u);
    ASSERT_EQ(ShareD3DTexture(fresh, BarrierHandle, 8, 8, TextureFormat, TextureUsage, L"barrier"), 0);
    ASSERT_TRUE(later.WaitForShared(BarrierHandle));
    // Having heard the barrier, the earlier receiver has read the damaged table, so a wrong
    // withdrawal of the sound texture would have had its chance to show.
    if (damage.validTextureSurvives) {
        ASSERT_TRUE(earlier.WaitForShared(BarrierHandle));
        EXPECT_EQ(earlier.CountUnshared(ValidHandle), 0u);
    } else {
        // A reset takes every record: each partner alive puts its own back, so the
        // later receiver hears the sender's texture, and the earlier one hears it
        // withdrawn and then again.
        EXPECT_TRUE(later.WaitForShared(ValidHandle));
        // The first share dates from before the damage and the second from the sender putting its
        // record back, so the count has to reach two.
        EXPECT_TRUE(earlier.WaitUntil([](const std::vector<Heard>& events) {
            size_t shares = 0;
            for (const Heard& e : events) shares += e.shared && e.handle == ValidHandle ? 1 : 0;
            return shares == 2;
        }));
        EXPECT_EQ(earlier.CountUnshared(ValidHandle), 1u);
        // Partners from before the reset must still be able to announce, both in this process and
        // in the sender's.
        EXPECT_EQ(ShareD3DTexture(partners[0], 901, 8, 8, TextureFormat, TextureUsage, L"after the reset"), 0);
        EXPECT_EQ(sender->Share(announcer, 902, 8, 8, TextureFormat, TextureUsage, "after the reset"), 0);
        EXPECT_TRUE(later.WaitForShared(901));
        EXPECT_TRUE(later.WaitForShared(902));
    }

    // The later receiver joined after the damage, so even where the registry was reset it has one
    // hearing of this texture to expect.
    EXPECT_EQ(later.CountShared(ValidHandle), 1u);
    ExpectOnlyWholeRecords(later.Events(), damage.plantedHandles, "later receiver");
    ExpectOnlyWholeRecords(earlier.Events(), damage.plantedHandles, "earlier receiver");

    // The repair must be in the shared memory itself, not just in what the partners make of it.
    // The serial check matters most for the row that set nextSerial to 0.
    RawRegistry raw(registryName);
    ASSERT_NE(raw.view, nullptr);
    EXPECT_EQ(raw.view->header.magic, RegistryMagic);
    EXPECT_NE(raw.view->header.nextSerial, 0u);
}

// GoogleTest builds each test's name from the row's name, so row names must be unique and consist
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Damage, DamagedRegistry, ::testing::ValuesIn(Damages),
                         [](const ::testing::TestParamInfo<Damage>& row) { return row.param.name; });

// Serials that wrap or repeat, written while a sender's two textures are announced.
struct SerialDamage : NamedRow<SerialDamage> {
    std::function<void(RawRegistry&)> apply;
};

const uint64_t SecondHandle = 8;
const uint64_t AfterDamageHandle = 10;

// Looks through partners and announcements together, because a serial must not repeat across the
// two tables either. Gives 0 when nothing is live. With a partner at 3 and announcements at 4 and
// 5 it returns 5, and a nextSerial set to that collides with the second announcement.
uint64_t LargestLiveSerial(const RawRegistry& raw)
{
    uint64_t largest = 0;
    for (const VantrelPartnerRecord& record : raw.view->partners) {
        if (record.state == RecordLive && record.serial > largest) largest = record.serial;
    }
    for (const VantrelAnnouncementRecord& record : raw.view->announcements) {
        if (record.state == RecordLive && record.serial > largest) largest = record.serial;
    }
    return largest;
}

// Serials of live records that another live record has too.
std::vector<uint64_t> RepeatedLiveSerials(const RawRegistry& raw)
{
    // A multiset keeps equal serials side by side, so comparing with the last one reported is
    // enough to list each repeat once: 3, 5, 5, 7 gives just 5.
    std::multiset<uint64_t> serials;
    for (const VantrelPartnerRecord& record : raw.view->partners) {
        if (record.state == RecordLive) serials.insert(record.serial);
    }
    for (const VantrelAnnouncementRecord& record : raw.view->announcements) {
        if (record.state == RecordLive) serials.insert(record.serial);
    }
    std::vector<uint64_t> repeated;
    for (uint64_t serial : serials) {
        if (serials.count(serial) > 1 && (repeated.empty() || repeated.back() != serial)) repeated.push_back(serial);
    }
    return repeated;
}

// The rows look announcements up by handle, so both of the sender's textures must be live when
// they run. At UINT64_MAX the danger is the next step: adding one wraps to 0.
const SerialDamage SerialDamages[] = {
    {"NextSerialAtTheTop", [](RawRegistry& raw) { raw.view->header.nextSerial = UINT64_MAX; }},
    {"AnnouncementSerialAtTheTop", [](RawRegistry& raw) { raw.AnnouncementOf(ValidHandle)->serial = UINT64_MAX; }},
    // The next one to be handed out is taken already.
    {"NextSerialIsTheLargestLive", [](RawRegistry& raw) { raw.view->header.nextSerial = LargestLiveSerial(raw); }},
    {"TwoAnnouncementsWithOneSerial",
     [](RawRegistry& raw) { raw.AnnouncementOf(SecondHandle)->serial = raw.AnnouncementOf(ValidHandle)->serial; }},
};

class DamagedSerials : public partner_test::FreshRegistryTest<::testing::TestWithParam<SerialDamage>> {
protected:
    Recorder first, second;
};

// After the damage, new records must get serials that no live record has. This is checked first in
// the tables and then by what listeners hear, since two records sharing a serial could pass for
// one and hide an announcement or a withdrawal.
TEST_P(DamagedSerials, NewPartnersAndAnnouncementsStayApart)
{
    ActorPartner sender = StartSender("sender");
    ASSERT_GE(sender.index, 0);
    // Gives the registry a second announcement, which the row that copies one serial onto another
    // needs.
    ASSERT_EQ(sender.actor->Share(sender.index, SecondHandle, 320, 240, TextureFormat, TextureUsage, "second output"),
              0);
    {
        RawRegistry raw(registryName);
        ASSERT_NE(raw.view, nullptr);
        GetParam().apply(raw);
    }
    // The first serial after the damage goes to a record.
    ASSERT_EQ(sender.actor->Share(sender.index, AfterDamageHandle, 8, 8, TextureFormat, TextureUsage, "after"), 0);
    {
        RawRegistry raw(registryName);
        ASSERT_NE(raw.view, nullptr);
        // Compared with an empty list rather than by size, so that a failure prints the serials
        // that repeat.
        EXPECT_EQ(RepeatedLiveSerials(raw), std::vector<uint64_t>{}) << "a serial was handed out twice";
    }

    ASSERT_NE(Join(L"first listener", &first), 0u);
    ASSERT_NE(Join(L"second listener", &second), 0u) << "its kernel objects met another partner's";
    // Handles 101 to 106. Several announcements made in a row draw several serials, so a clash a
    // little past the first new serial comes to light too.
    const std::vector<SharedTextureHandle> handles = HandlesFrom(101, 6);
    ActorPartner announcer = StartAnnouncer("announcer", handles, {8, 8, "six"});
    ASSERT_GE(announcer.index, 0);
    for (Recorder* listener : {&first, &second}) {
        for (SharedTextureHandle handle : handles) EXPECT_TRUE(listener->WaitForShared(handle)) << handle;
        EXPECT_TRUE(listener->WaitForShared(ValidHandle));
        EXPECT_TRUE(listener->WaitForShared(SecondHandle));
        EXPECT_TRUE(listener->WaitForShared(AfterDamageHandle));
    }
    // One destroy has to withdraw six textures, and each listener must hear each of them go
    // exactly once.
    ASSERT_EQ(announcer->Destroy(announcer.index), 0);
    for (Recorder* listener : {&first, &second}) {
        for (SharedTextureHandle handle : handles) {
            EXPECT_TRUE(listener->WaitForUnshared(handle)) << handle;
            EXPECT_EQ(listener->CountShared(handle), 1u) << handle;
            EXPECT_EQ(listener->CountUnshared(handle), 1u) << handle;
        }
        // The sender's own textures were announced throughout, so a second hearing would mean that
        // a listener had lost track of a record and taken it for a new one.
        EXPECT_EQ(listener->CountShared(ValidHandle), 1u);
        EXPECT_EQ(listener->CountShared(SecondHandle), 1u);
        EXPECT_EQ(listener->CountShared(AfterDamageHandle), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedSerials, ::testing::ValuesIn(SerialDamages),
                         [](const ::testing::TestParamInfo<SerialDamage>& row) { return row.param.name; });

class StuckRegistry : public partner_test::FreshRegistryTest<::testing::Test> {
protected:
    Recorder present, joining;
};

// Destroys a partner while another thread holds the registry's mutex. The call must report the
// failure, yet the texture must still be withdrawn once the lock is free, or listeners would go on
// holding an announcement whose partner is gone.
TEST_F(StuckRegistry, ADestroyThatCannotWithdrawSaysSoAndWithdrawsOnceTheRegistryIsFree)
{
    ActorPartner started = StartSender("doomed sender");
    ASSERT_GE(started.index, 0);
    Actor* sender = started.actor.get();
    int doomed = started.index;
    ASSERT_NE(Join(L"present listener", &present), 0u);
    ASSERT_TRUE(present.WaitForShared(ValidHandle));

    RegistryHold hold(registryName);
    ASSERT_TRUE(hold.Held());
    EXPECT_EQ(sender->Destroy(doomed), -1) << "a destroy that withdrew nothing reported success";
    EXPECT_EQ(sender->Create("during the hold", Callbacks::None), -1) << "calls during the hold fail after the timeout";
    // Nobody could write the registry during the hold, so hearing a withdrawal here would mean it
    // was made up.
    EXPECT_EQ(present.CountUnshared(ValidHandle), 0u);
    hold.Release();

    // The test makes no call between the release and this wait, so the withdrawal has to be
    // completed without another call to prompt it.
    EXPECT_TRUE(present.WaitForUnshared(ValidHandle)) << "the withdrawal was not completed after the release";
    ASSERT_NE(Join(L"joining listener", &joining), 0u);
    // Made in the same actor whose calls failed during the hold, which shows that those failures
    // did not leave its process unable to join.
    int barrier = sender->Create("barrier", Callbacks::None);
    ASSERT_GE(barrier, 0);
    ASSERT_EQ(sender->Share(barrier, BarrierHandle, 8, 8, TextureFormat, TextureUsage, "barrier"), 0);
    ASSERT_TRUE(joining.WaitForShared(BarrierHandle));
    EXPECT_EQ(joining.CountShared(ValidHandle), 0u) << "a listener joining after the release heard a ghost";
    EXPECT_EQ(present.CountUnshared(ValidHandle), 1u);
}

// One thread waits for the registry inside a share while this one makes calls that need just the
// process's own table. That table must not stay locked during the wait. The flag is read after
// each call: if it is still false, the call came back before the share did.
TEST_F(StuckRegistry, CallsOnOtherThreadsDoNotWaitBehindAShareThatWaitsForTheRegistry)
{
    PartnerHandle sharing = Join(L"shares while stuck", nullptr);
    ASSERT_NE(sharing, 0u);
    RegistryHold hold(registryName);
    ASSERT_TRUE(hold.Held());
    std::atomic<bool> shareReturned{false};
    std::thread sharer([&] {
        EXPECT_EQ(ShareD3DTexture(sharing, 5, 8, 8, TextureFormat, TextureUsage, L"t"), -1);
        shareReturned = true;
    });
    Sleep(500);  // the sharer waits for the registry by now, for up to 5 s
    ASSERT_FALSE(shareReturned.load());

    // Both take this process's table of partners and need no registry: neither may
    // wait for the sharer.
    EXPECT_EQ(DestroyVantrelPartner(0x1FF), -1);
    EXPECT_FALSE(shareReturned.load()) << "a destroy waited for a share on another thread";
    // An invalid registry name makes the create fail before it reaches the registry, so any delay
    // would come from the table. The real name is restored straight afterwards for later calls.
    SetEnvironmentVariableW(RegistryNameVariable, L"not a registry name");
    EXPECT_EQ(CreateVantrelPartner(L"p", nullptr, 0, 0, nullptr, nullptr), 0u);
    SetEnvironmentVariableW(RegistryNameVariable, registryName.c_str());
    EXPECT_FALSE(shareReturned.load()) << "a create waited for a share on another thread";
    // Joined before the release on purpose: the share must run into its own timeout. Releasing
    // first could let it succeed, and the -1 expected on that thread would fail.
    sharer.join();
    hold.Release();
    // The same handle again, to show that the failed share left nothing behind that stands in the
    // way of a new one.
    EXPECT_EQ(ShareD3DTexture(sharing, 5, 8, 8, TextureFormat, TextureUsage, L"t"), 0);
}

// Writes another process may make that leave every record looking sound, or that
// only touch the events: the owner of what they took puts it back, nobody hears an
// announcement twice, and nobody spins.
struct PlausibleDamage : NamedRow<PlausibleDamage> {
    std::function<void(RawRegistry&, const std::wstring& registryName)> apply;
};

const uint64_t ThirdHandle = 9;
// Longer than a watcher's period of comparing its own records, which reads without writing.
const DWORD QuietMs = 3000;

const PlausibleDamage PlausibleDamages[] = {
    {"CreationTimeOffByOneMakesTheNewcomerReapALivePartner",
     [](RawRegistry& raw, const std::wstring&) {
         // The id still matches the running sender but the time no longer does, so to anyone who
         // checks both the record belongs to a process that is gone.
         raw.view->partners[raw.PartnerSlot(L"sender")].processCreationTime += 1;
     }},
    {"AnnouncementGivenAnotherValidSerialThenADiscard",
     [](RawRegistry& raw, const std::wstring&) {
         // A serial well past the next one to be handed out is unique and looks sound. The planted
         // announcement beside it points outside the partner table, so whoever reads the registry
         // next also has a record to discard.
         raw.AnnouncementOf(ValidHandle)->serial = raw.view->header.nextSerial + 1000;
         AddAnnouncement(raw, RecordLive, 0xFFFFFFFFu, 1, 667);
     }},
    {"AnnouncementAlteredInPlace",
     [](RawRegistry& raw, const std::wstring&) { raw.AnnouncementOf(SecondHandle)->width = 1; }},
    {"PartnerRecordRenamed",
     [](RawRegistry& raw, const std::wstring&) {
         // The slot, serial and process stay right, so the sender can notice this only by
         // comparing the text with what it wrote.
         wcscpy(raw.view->partners[raw.PartnerSlot(L"sender")].name, L"impostor");
     }},
    // Sound by every rule but one: no partner of the process it names holds it.
    {"TwinWithAFreshSerialAndTheOwnersIdentity",
     [](RawRegistry& raw, const std::wstring&) {
         // Copying the whole record brings along the live state and the sender's process, and the
         // new serial then makes the twin distinct. It is caught in the test by counting the
         // partners of the sender's process, which must return to one.
         uint32_t slot = raw.FreePartnerSlot();
         raw.view->partners[slot] = raw.view->partners[raw.PartnerSlot(L"sender")];
         raw.view->partners[slot].serial = raw.view->header.nextSerial + 1000;
     }},
    {"CurrentGenerationsEventSet",
     [](RawRegistry& raw, const std::wstring& registryName) {
         wchar_t name[ObjectNameChars];
         // Signals the listeners although no record has changed. They have to wake, find nothing
         // new and go back to waiting. The handle is opened with EVENT_MODIFY_STATE, the right
         // SetEvent requires.
         FormatGenerationEventName(name, ObjectNameChars, registryName.c_str(), raw.generation->generation);
         HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
         ASSERT_NE(event, nullptr);
         SetEvent(event);
         CloseHandle(event);
     }},
    {"GenerationMovedOnThenAReset",
     [](RawRegistry& raw, const std::wstring&) {
         // The generation lives in a mapping of its own, apart from the tables. Here it jumps by
         // five while the flipped magic calls for a reset, so partners meet both changes at once.
         raw.generation->generation += 5;
         raw.view->header.magic ^= 1;
     }},
};

class PlausiblyDamagedRegistry : public partner_test::FreshRegistryTest<::testing::TestWithParam<PlausibleDamage>> {
protected:
    // They join before the damage, just after it and after the repair, so each sees a different
    // stretch of the same history.
    Recorder earlier, later, last;
};

// Here the damage passes for sound data, so the sender has to recognise that its records are no
// longer as it wrote them. The test waits for the tables to be restored, then checks what the
// three listeners heard, and finally that the writing stops.
TEST_P(PlausiblyDamagedRegistry, TheOwnerPutsItsRecordsBackAndNobodyHearsAnythingTwice)
{
    const SharedTextureHandle handles[] = {ValidHandle, SecondHandle, ThirdHandle};
    ActorPartner sender = StartAnnouncer("sender", {ValidHandle, SecondHandle, ThirdHandle});
    ASSERT_GE(sender.index, 0);
    ASSERT_NE(Join(L"earlier receiver", &earlier), 0u);
    for (SharedTextureHandle handle : handles) ASSERT_TRUE(earlier.WaitForShared(handle));

    // Stays mapped to the end of the test, since the repair and the sequence are both read through
    // it.
    RawRegistry raw(registryName);
    ASSERT_NE(raw.view, nullptr);
    ASSERT_NE(raw.generation, nullptr);
    GetParam().apply(raw, registryName);
    // A newcomer's Create makes the first locked pass over the damage.
    ASSERT_NE(Join(L"later receiver", &later), 0u);

    // Reads the tables without the lock, so it may catch a repair half done; the caller therefore
    // asks again until it holds. The count is tested before the width, so that a missing
    // announcement ends the check before its record is used. The width of 320 is the one the
    // sender gave.
    auto putBack = [&] {
        if (raw.PartnerSlot(L"sender") == PartnerCapacity) return false;
        if (raw.PartnersOfProcess(sender->ProcessId()) != 1) return false;
        for (SharedTextureHandle handle : handles) {
            if (raw.LiveAnnouncementsOf(handle) != 1 || raw.AnnouncementOf(handle)->width != 320) return false;
        }
        return true;
    };
    // Asks every 50 ms for up to 20 seconds, twice the usual wait, and stops as soon as the
    // records are back.
    for (DWORD waited = 0; waited < 2 * partner_test::WaitMs && !putBack(); waited += 50) Sleep(50);
    EXPECT_TRUE(putBack()) << "the sender's records were not put back as it wrote them, and only they";

    ASSERT_NE(Join(L"last receiver", &last), 0u);
    for (SharedTextureHandle handle : handles) {
        EXPECT_TRUE(last.WaitForShared(handle)) << "handle " << handle;
        EXPECT_TRUE(later.WaitForShared(handle)) << "handle " << handle;
    }
    // Must come before the barrier is announced: that one is 8 wide and comes from another
    // partner, so it would fail both checks.
    for (const Heard& e : last.Events()) {
        EXPECT_EQ(e.width, 320u);
        EXPECT_EQ(e.announcer, L"sender");
    }
    PartnerHandle fresh = Join(L"fresh sender", nullptr);
    ASSERT_NE(fresh, 0u);
    ASSERT_EQ(ShareD3DTexture(fresh, BarrierHandle, 8, 8, TextureFormat, TextureUsage, L"barrier"), 0);
    for (Recorder* listener : {&earlier, &later, &last}) {
        ASSERT_TRUE(listener->WaitForShared(BarrierHandle));
        for (SharedTextureHandle handle : handles) {
            int most = 0, atEnd = 0;
            // The number of shares is not fixed here, because a listener may rightly hear a
            // texture withdrawn and announced again. What counts is the order: share, unshare,
            // share keeps the peak at 1, while share, share, unshare reaches 2.
            partner_test::CountLive(listener->Events(), handle, &most, &atEnd);
            EXPECT_EQ(most, 1) << "handle " << handle << " was live twice at once";
            EXPECT_EQ(atEnd, 1) << "handle " << handle;
        }
    }

    // Nothing happens now: no partner takes the registry, which would write it.
    Sleep(500);
    // The half second before this lets work set off by the barrier die down. If partners kept
    // undoing or repeating one another's repairs, the sequence would go on moving through the
    // quiet period.
    uint32_t before = raw.Sequence();
    Sleep(QuietMs);
    EXPECT_EQ(raw.Sequence(), before) << "partners went on writing the registry with nothing to do";
}

INSTANTIATE_TEST_SUITE_P(Damage, PlausiblyDamagedRegistry, ::testing::ValuesIn(PlausibleDamages),
                         [](const ::testing::TestParamInfo<PlausibleDamage>& row) { return row.param.name; });

// These tests create partners directly instead of through Join, so each test destroys its own.
class RegistryObjects : public ::testing::Test {
protected:
    void SetUp() override { registryName = partner_test::UseFreshRegistry(); }
    std::wstring registryName;
};

TEST_F(RegistryObjects, NamesTakenByObjectsThatDoNotFitMakeCreateFail)
{
    struct Row {
        const char* what;
        const wchar_t* suffix;
        bool makeMapping;  // else an event, under the lock's name
    } rows[] = {
        {"a mapping smaller than the registry", L"", true},
        {"an event under the lock's name", L".lock", false},
    };
    for (const Row& row : rows) {
        // A fresh name for each row, so that objects from the row before cannot affect this one.
        registryName = partner_test::UseFreshRegistry();
        wchar_t name[ObjectNameChars];
        FormatRegistryObjectName(name, ObjectNameChars, registryName.c_str(), row.suffix);
        // Windows keeps mappings, events and mutexes in one namespace. Creating a mapping under a
        // taken name yields the existing one, here just 64 bytes long, and creating a mutex under
        // an event's name fails.
        HANDLE squatter = row.makeMapping
                              ? CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name)
                              : CreateEventW(nullptr, TRUE, FALSE, name);
        ASSERT_NE(squatter, nullptr) << row.what;
        EXPECT_EQ(CreateVantrelPartner(L"p", nullptr, 0, 0, nullptr, nullptr), 0u) << row.what;
        // A named object goes when its last handle is closed. Had the failed create kept a handle
        // to it, the name would still be taken and the next create would fail as well.
        CloseHandle(squatter);
        PartnerHandle partner = CreateVantrelPartner(L"p", nullptr, 0, 0, nullptr, nullptr);
        EXPECT_NE(partner, 0u) << row.what << ", once the object is gone";
        DestroyVantrelPartner(partner);
    }
}

TEST_F(RegistryObjects, ABadRegistryNameInTheTestHookFailsRatherThanJoiningTheSessionRegistry)
{
    // One character over the limit; the name built further down is exactly at it and has to be
    // accepted, which pins the limit from both sides.
    std::wstring tooLong(MaxRegistryNameLength + 1, L'r');
    const wchar_t* rows[] = {L"with\\backslash", L"with space", tooLong.c_str()};
    for (const wchar_t* name : rows) {
        SetEnvironmentVariableW(RegistryNameVariable, name);
        EXPECT_EQ(CreateVantrelPartner(L"p", nullptr, 0, 0, nullptr, nullptr), 0u)
            << "registry name of " << wcslen(name) << " characters";
    }
    std::wstring longest = registryName;  // still this test's own
    longest.resize(MaxRegistryNameLength, L'r');
    SetEnvironmentVariableW(RegistryNameVariable, longest.c_str());
    PartnerHandle partner = CreateVantrelPartner(L"p", nullptr, 0, 0, nullptr, nullptr);
    EXPECT_NE(partner, 0u);
    DestroyVantrelPartner(partner);
}

// An actor dies holding the mutex with an announcement half written. Windows hands such a mutex to
// the next waiter as abandoned, and that caller has to carry on, keep the sender's texture and let
// nobody hear the unfinished record.
TEST_F(RegistryObjects, ALockAbandonedMidWriteNeitherWedgesNorLeaks)
{
    Recorder earlier, later;
    ActorPartner started = StartSender("sender");
    ASSERT_GE(started.index, 0);
    Actor* sender = started.actor.get();
    int announcer = started.index;
    PartnerHandle waiting =
        CreateVantrelPartner(L"earlier receiver", &earlier, 0, 0, Recorder::OnShared, Recorder::OnUnshared);
    ASSERT_NE(waiting, 0u);
    ASSERT_TRUE(earlier.WaitForShared(ValidHandle));

    std::unique_ptr<Actor> dying = Actor::Start();
    ASSERT_TRUE(dying);
    ASSERT_TRUE(dying->HoldLockAndExit(registryName));
    // The mutex counts as abandoned once its holder has ended, so the next partner is not created
    // before then.
    ASSERT_TRUE(dying->WaitForExit(WaitMs));

    PartnerHandle joining =
        CreateVantrelPartner(L"later receiver", &later, 0, 0, Recorder::OnShared, Recorder::OnUnshared);
    ASSERT_NE(joining, 0u) << "the abandoned lock wedged the registry";
    EXPECT_TRUE(later.WaitForShared(ValidHandle));
    ASSERT_EQ(sender->Share(announcer, BarrierHandle, 8, 8, TextureFormat, TextureUsage, "barrier"), 0);
    EXPECT_TRUE(earlier.WaitForShared(BarrierHandle));
    EXPECT_TRUE(later.WaitForShared(BarrierHandle));
    // 0xBAD is the handle of the half-written announcement. Both listeners have heard the barrier
    // by now, so each has read the table since the crash.
    EXPECT_EQ(later.CountShared(0xBAD), 0u);
    EXPECT_EQ(earlier.CountShared(0xBAD), 0u);
    // Both partners call into recorders that are local to this test, so they are destroyed before
    // it returns.
    EXPECT_EQ(DestroyVantrelPartner(joining), 0);
    EXPECT_EQ(DestroyVantrelPartner(waiting), 0);
}

// The records of a process that died holding the lock are the next caller's to free,
// whatever that call is: here a share, which judges no process of its own accord, in a
// registry where no listener watches the dead one.
TEST_F(RegistryObjects, TheNextCallerAfterALockAbandonedByItsHolderFreesTheHoldersRecords)
{
    // Created before the other process dies, so that the share below is the first call to take the
    // abandoned lock.
    PartnerHandle sharer = CreateVantrelPartner(L"next caller", nullptr, 0, 0, nullptr, nullptr);
    ASSERT_NE(sharer, 0u);
    ActorPartner dying = StartAnnouncer("dies holding the lock", {0xD1E}, {8, 8, "t"});
    ASSERT_GE(dying.index, 0);
    const DWORD dyingId = dying->ProcessId();
    ASSERT_TRUE(dying->HoldLockAndExit(registryName));
    ASSERT_TRUE(dying->WaitForExit(WaitMs));

    RawRegistry raw(registryName);
    ASSERT_NE(raw.view, nullptr);
    // The raw view takes no lock, so looking does not set off the clean-up. One partner still
    // there shows that what follows is the share's doing.
    ASSERT_EQ(raw.PartnersOfProcess(dyingId), 1u) << "freed before anyone took the lock";
    EXPECT_EQ(ShareD3DTexture(sharer, 5, 8, 8, TextureFormat, TextureUsage, L"next"), 0);
    EXPECT_EQ(raw.PartnersOfProcess(dyingId), 0u) << "the call that took the abandoned lock left the holder's records";
    EXPECT_EQ(raw.LiveAnnouncementsOf(0xD1E), 0u);
    EXPECT_EQ(raw.LiveAnnouncementsOf(0xBAD), 0u) << "the half-written record stayed";
    EXPECT_EQ(DestroyVantrelPartner(sharer), 0);
}

// A reader that takes no lock meets writes under way as an odd sequence, which is what
// keeps it from trusting a half-written table: a reader of the raw registry beside a
// churning partner sees it.
TEST_F(RegistryObjects, AWriteUnderWayShowsItsMarkToAReaderWithoutTheLock)
{
    ActorPartner churner = partner_test::StartActorPartner("churner", Callbacks::None);
    ASSERT_GE(churner.index, 0);
    RawRegistry raw(registryName);
    ASSERT_NE(raw.view, nullptr);
    // Far more cycles than the loop below is expected to need; StopChurn ends them early.
    ASSERT_TRUE(churner->StartChurn(1000000, 100000));
    bool marked = false;
    uint32_t first = raw.Sequence(), last = first;
    const ULONGLONG until = GetTickCount64() + WaitMs;
    while (!marked && GetTickCount64() < until) {
        last = raw.Sequence();
        // An odd number means that a write is under way and an even one that the tables are at
        // rest. At 41 a reader without the lock must not trust what it reads; at 42 it may.
        marked = (last & 1) != 0;
    }
    ASSERT_TRUE(churner->StopChurn());
    uint32_t cycles = 0, failures = 0;
    // The churn reports its totals when it ends. The failures are checked because cycles that
    // failed would say little about ordinary writes.
    EXPECT_TRUE(churner->WaitForChurnEnd(&cycles, &failures));
    EXPECT_NE(last, first) << "nobody wrote";
    EXPECT_TRUE(marked) << "the sequence moved from " << first << " to " << last << " and was never odd";
    EXPECT_EQ(failures, 0u);
}

}  // namespace
