// The stand-in partner registry across real processes: this test process is one
// partner (or several), vantrel-partner-actor.exe processes are the others.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "partner_test_support.h"
#include "registry_layout.h"
#include "table_rows.h"
#include "vantrel.h"

using partner_test::Actor;
using partner_test::ActorHeard;
using partner_test::ActorPartner;
using partner_test::Callbacks;
using partner_test::HandlesFrom;
using partner_test::Heard;
using partner_test::Recorder;
using partner_test::StartActorPartner;
using partner_test::StartAnnouncer;
using partner_test::TextureFormat;
using partner_test::TextureUsage;
using partner_test::WaitMs;

namespace {

// The announcements one process may hold: half the table.
const uint32_t ProcessShare = AnnouncementCapacity / 2;
const size_t ProcessesToFill = AnnouncementCapacity / ProcessShare;

// Without the watchers' recheck, what a wake does not deliver is never heard: a lost
// wake fails these tests instead of arriving a little later.
class PartnerRegistry : public partner_test::FreshRegistryTest<::testing::Test> {
protected:
    void SetUp() override
    {
        FreshRegistryTest::SetUp();
        SetEnvironmentVariableW(NoRecheckVariable, L"1");
    }

    void TearDown() override
    {
        FreshRegistryTest::TearDown();
        SetEnvironmentVariableW(NoRecheckVariable, nullptr);
    }

    // Takes the handle off the fixture's list before destroying it, so teardown does not destroy
    // it a second time. The result is that of the destroy call, for the test to check.
    int32_t Leave(PartnerHandle partner)
    {
        for (size_t i = 0; i < partners.size(); ++i) {
            if (partners[i] == partner) partners.erase(partners.begin() + static_cast<ptrdiff_t>(i));
        }
        return DestroyVantrelPartner(partner);
    }

    std::unique_ptr<Actor> StartActor()
    {
        std::unique_ptr<Actor> actor = Actor::Start();
        EXPECT_NE(actor, nullptr) << "vantrel-partner-actor.exe did not start";
        return actor;
    }

    // Recorders outlive TearDown, which destroys the partners that call into them.
    Recorder& NewRecorder()
    {
        // Each recorder has its own heap allocation, so its address, which Join passes on, stays
        // the same when the vector grows.
        recorders.push_back(std::make_unique<Recorder>());
        return *recorders.back();
    }

    // An actor whose partner has announced its process's share, from `base` on; null
    // when any step failed.
    std::unique_ptr<Actor> StartFiller(SharedTextureHandle base)
    {
        ActorPartner filler = StartAnnouncer("filler", HandlesFrom(base, ProcessShare), {8, 8, "fills the table"});
        if (filler.index < 0) return nullptr;
        return std::move(filler.actor);
    }

    std::vector<std::unique_ptr<Recorder>> recorders;
};

const Heard* FindShared(const std::vector<Heard>& events, SharedTextureHandle handle)
{
    for (const Heard& e : events) {
        if (e.shared && e.handle == handle) return &e;
    }
    return nullptr;
}

TEST_F(PartnerRegistry, LateJoinersHearEarlierAnnouncementsWithAllTheirArguments)
{
    ActorPartner sender = StartActorPartner("sender in another process", Callbacks::None);
    ASSERT_GE(sender.index, 0) << "vantrel-partner-actor.exe did not start or made no partner";
    int announcer = sender.index;
    ASSERT_EQ(sender->Share(announcer, 101, 320, 240, TextureFormat, TextureUsage, "screen output"), 0);
    ASSERT_EQ(sender->Share(announcer, 102, 64, 32, 21, 0, "second"), 0);

    // Joined after both announcements, in this process and in a third one.
    Recorder& recorder = NewRecorder();
    ASSERT_NE(Join(L"late receiver", &recorder), 0u);
    ActorPartner receiver = StartActorPartner("late receiver in an actor", Callbacks::Both);
    ASSERT_GE(receiver.index, 0) << "vantrel-partner-actor.exe did not start or made no partner";
    int listener = receiver.index;

    ASSERT_TRUE(recorder.WaitForShared(101));
    ASSERT_TRUE(recorder.WaitForShared(102));
    std::vector<Heard> events = recorder.Events();
    const Heard* first = FindShared(events, 101);
    EXPECT_EQ(first->announcer, L"sender in another process");
    EXPECT_EQ(first->width, 320u);
    EXPECT_EQ(first->height, 240u);
    EXPECT_EQ(first->format, TextureFormat);
    EXPECT_EQ(first->usage, TextureUsage);
    EXPECT_EQ(first->description, L"screen output");
    const Heard* second = FindShared(events, 102);
    EXPECT_EQ(second->width, 64u);
    EXPECT_EQ(second->height, 32u);
    EXPECT_EQ(second->format, 21u);
    EXPECT_EQ(second->usage, 0u);
    EXPECT_EQ(second->description, L"second");

    ASSERT_TRUE(receiver->WaitForShared(listener, 101));
    ASSERT_TRUE(receiver->WaitForShared(listener, 102));
    for (const ActorHeard& heard : receiver->Heard()) {
        EXPECT_EQ(heard.announcer, "sender in another process");
        if (heard.handle != 101) continue;
        EXPECT_EQ(heard.width, 320u);
        EXPECT_EQ(heard.height, 240u);
        EXPECT_EQ(heard.format, TextureFormat);
        EXPECT_EQ(heard.usage, TextureUsage);
        EXPECT_EQ(heard.description, "screen output");
    }
}

TEST_F(PartnerRegistry, DestroyingTheAnnouncerUnsharesEachTextureOnce)
{
    ActorPartner sender = StartActorPartner("sender", Callbacks::None);
    ASSERT_GE(sender.index, 0) << "vantrel-partner-actor.exe did not start or made no partner";
    int announcer = sender.index;
    Recorder& recorder = NewRecorder();
    ASSERT_NE(Join(L"receiver", &recorder), 0u);
    for (SharedTextureHandle handle = 1; handle <= 3; ++handle) {
        ASSERT_EQ(sender->Share(announcer, handle, 8, 8, TextureFormat, TextureUsage, "t"), 0);
    }
    for (SharedTextureHandle handle = 1; handle <= 3; ++handle) ASSERT_TRUE(recorder.WaitForShared(handle));

    ASSERT_EQ(sender->Destroy(announcer), 0);
    for (SharedTextureHandle handle = 1; handle <= 3; ++handle) ASSERT_TRUE(recorder.WaitForUnshared(handle));

    // A later announcement is heard after anything still pending for the old ones.
    int other = sender->Create("second sender", Callbacks::None);
    ASSERT_GE(other, 0);
    ASSERT_EQ(sender->Share(other, 99, 8, 8, TextureFormat, TextureUsage, "barrier"), 0);
    ASSERT_TRUE(recorder.WaitForShared(99));
    for (SharedTextureHandle handle = 1; handle <= 3; ++handle) {
        EXPECT_EQ(recorder.CountShared(handle), 1u) << "handle " << handle;
        EXPECT_EQ(recorder.CountUnshared(handle), 1u) << "handle " << handle;
    }
    for (const Heard& e : recorder.Events()) {
        if (!e.shared && e.handle <= 3) {
            EXPECT_EQ(e.announcer, L"sender");
        }
    }
    EXPECT_EQ(recorder.overlaps.load(), 0) << "callbacks of one partner overlapped";
}

// A process that ends without destroying its partners, killed or exiting.
// How an announcer's process ends without destroying its partner.
enum class End { Killed, ExitedWithoutDestroy };

class EndedAnnouncer : public PartnerRegistry, public ::testing::WithParamInterface<End> {};

TEST_P(EndedAnnouncer, TexturesAreUnsharedInEveryOtherProcess)
{
    ActorPartner sender = StartAnnouncer("doomed sender", {41, 42});
    ASSERT_GE(sender.index, 0) << "vantrel-partner-actor.exe did not start or its partner did not announce";
    Recorder& recorder = NewRecorder();
    ASSERT_NE(Join(L"receiver", &recorder), 0u);
    ActorPartner watcher = StartActorPartner("receiver in an actor", Callbacks::Both);
    ASSERT_GE(watcher.index, 0) << "vantrel-partner-actor.exe did not start or made no partner";
    int listener = watcher.index;
    ASSERT_TRUE(recorder.WaitForShared(41));
    ASSERT_TRUE(recorder.WaitForShared(42));
    ASSERT_TRUE(watcher->WaitForShared(listener, 41));
    ASSERT_TRUE(watcher->WaitForShared(listener, 42));

    if (GetParam() == End::Killed) {
        sender->Kill();
    } else {
        ASSERT_TRUE(sender->Exit());
        ASSERT_TRUE(sender->WaitForExit(WaitMs));
    }

    EXPECT_TRUE(recorder.WaitForUnshared(41)) << "no unshare within " << WaitMs << " ms";
    EXPECT_TRUE(recorder.WaitForUnshared(42)) << "no unshare within " << WaitMs << " ms";
    EXPECT_TRUE(watcher->WaitForUnshared(listener, 41) && watcher->WaitForUnshared(listener, 42))
        << "the actor's watcher heard no unshare";
    for (SharedTextureHandle handle : {41, 42}) {
        EXPECT_EQ(watcher->CountShared(listener, handle), 1u) << "handle " << handle;
        EXPECT_EQ(watcher->CountUnshared(listener, handle), 1u) << "handle " << handle;
    }
}

INSTANTIATE_TEST_SUITE_P(KilledOrExited, EndedAnnouncer, ::testing::Values(End::Killed, End::ExitedWithoutDestroy),
                         [](const ::testing::TestParamInfo<End>& row) {
                             return row.param == End::Killed ? "Killed" : "ExitedWithoutDestroy";
                         });

TEST_F(PartnerRegistry, NoPartnerHearsItselfButHearsPartnersOfItsOwnProcess)
{
    Recorder& heardByX = NewRecorder();
    Recorder& heardByY = NewRecorder();
    PartnerHandle x = Join(L"x", &heardByX);
    PartnerHandle y = Join(L"y", &heardByY);
    ASSERT_NE(x, 0u);
    ASSERT_NE(y, 0u);
    ActorPartner actor = StartActorPartner("z", Callbacks::Both);
    ASSERT_GE(actor.index, 0) << "vantrel-partner-actor.exe did not start or made no partner";
    int z = actor.index;

    ASSERT_EQ(ShareD3DTexture(x, 1, 8, 8, TextureFormat, TextureUsage, L"from x"), 0);
    ASSERT_EQ(ShareD3DTexture(y, 2, 8, 8, TextureFormat, TextureUsage, L"from y"), 0);
    ASSERT_EQ(actor->Share(z, 3, 8, 8, TextureFormat, TextureUsage, "from z"), 0);
    // Each of these was announced after the partner's own texture, so the scan that
    // delivered it saw the partner's own announcement too.
    ASSERT_TRUE(heardByX.WaitForShared(2));
    ASSERT_TRUE(heardByX.WaitForShared(3));
    ASSERT_TRUE(heardByY.WaitForShared(1));
    ASSERT_TRUE(heardByY.WaitForShared(3));
    ASSERT_EQ(ShareD3DTexture(x, 4, 8, 8, TextureFormat, TextureUsage, L"after z"), 0);
    for (SharedTextureHandle handle : {1, 2, 4}) {
        ASSERT_TRUE(actor->WaitForShared(z, handle)) << handle;
    }

    EXPECT_EQ(heardByX.CountShared(1), 0u) << "x heard its own texture";
    EXPECT_EQ(heardByY.CountShared(2), 0u) << "y heard its own texture";
    EXPECT_EQ(actor->CountShared(z, 3), 0u) << "z heard its own texture";
    for (SharedTextureHandle handle : {1, 2, 4}) {
        EXPECT_EQ(actor->CountShared(z, handle), 1u) << "handle " << handle;
    }
}

// A listener slow in its callbacks, such as a receiver that opens each texture, and
// announcers that destroy their partners while it is inside one: it hears nothing of a
// texture that was withdrawn before its callback would have begun, or its share and
// then its unshare, never a share after the destroy returned.
struct SlowListener : NamedRow<SlowListener> {
    DWORD callbackMs;
    int announcers;
    uint64_t before;  // textures each announces before the listener joins
    uint64_t after;   // and once it is inside its first callback
};

const SlowListener SlowListeners[] = {
    {"TwoSecondCallbacks", 2000, 1, 3, 3},
    {"TwentyMsCallbacksFourAnnouncers", 20, 4, 10, 2},
};

class SlowListenerRegistry : public PartnerRegistry, public ::testing::WithParamInterface<SlowListener> {};

TEST_P(SlowListenerRegistry, HearsNoTextureWithdrawnBeforeItsCallbackBegan)
{
    const SlowListener& row = GetParam();
    std::vector<ActorPartner> announcers;
    for (int a = 0; a < row.announcers; ++a) {
        announcers.push_back(StartActorPartner("announcer " + std::to_string(a), Callbacks::None));
        ASSERT_GE(announcers.back().index, 0);
        for (uint64_t t = 1; t <= row.before; ++t) ASSERT_EQ(announcers.back()->Share(0, 100u * (a + 1) + t), 0);
    }
    std::unique_ptr<Actor> listener = StartActor();
    ASSERT_TRUE(listener);
    ASSERT_EQ(listener->Create("slow listener", Callbacks::Both, row.callbackMs), 0);
    ASSERT_TRUE(listener->WaitUntilHeard([](const std::vector<ActorHeard>& heard) { return !heard.empty(); }));

    std::vector<long long> destroyedAt;
    for (int a = 0; a < row.announcers; ++a) {
        for (uint64_t t = row.before + 1; t <= row.before + row.after; ++t)
            ASSERT_EQ(announcers[a]->Share(0, 100u * (a + 1) + t), 0);
        destroyedAt.push_back(0);
        ASSERT_EQ(announcers[a]->Destroy(0, &destroyedAt.back()), 0);
    }
    // Announced after every withdrawal: once it is heard, nothing of the others is pending.
    ActorPartner barrier = partner_test::StartAnnouncer("barrier", {99});
    ASSERT_GE(barrier.index, 0);
    ASSERT_TRUE(listener->WaitForShared(0, 99, 3 * WaitMs));

    std::vector<ActorHeard> heard = listener->Heard();
    int ghosts = 0;
    for (size_t i = 0; i < heard.size(); ++i) {
        const ActorHeard& h = heard[i];
        if (!h.shared || h.handle == 99) continue;
        int a = static_cast<int>(h.handle / 100) - 1;
        ASSERT_TRUE(a >= 0 && a < row.announcers) << h.handle;
        if (h.began > destroyedAt[static_cast<size_t>(a)]) ++ghosts;
        bool unsharedLater = false;
        for (size_t k = i + 1; k < heard.size(); ++k) unsharedLater |= !heard[k].shared && heard[k].handle == h.handle;
        EXPECT_TRUE(unsharedLater) << "handle " << h.handle << " was shared and never withdrawn";
    }
    EXPECT_EQ(ghosts, 0) << "shares told after their announcer's destroy had returned";
    for (int a = 0; a < row.announcers; ++a) {
        for (uint64_t t = 1; t <= row.before + row.after; ++t) {
            SharedTextureHandle handle = 100u * (a + 1) + t;
            EXPECT_LE(listener->CountShared(0, handle), 1u) << handle;
            EXPECT_EQ(listener->CountUnshared(0, handle), listener->CountShared(0, handle)) << handle;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Slow, SlowListenerRegistry, ::testing::ValuesIn(SlowListeners),
                         [](const ::testing::TestParamInfo<SlowListener>& row) { return row.param.name; });

TEST_F(PartnerRegistry, NoCallbackRunsOnceDestroyHasReturned)
{
    Recorder& doomed = NewRecorder();
    doomed.during = [](const Heard&) { Sleep(20); };  // keeps the watcher inside callbacks
    PartnerHandle receiver = Join(L"doomed receiver", &doomed);
    ASSERT_NE(receiver, 0u);
    Recorder& witness = NewRecorder();
    ASSERT_NE(Join(L"witness", &witness), 0u);
    ActorPartner sender = StartAnnouncer("sender", HandlesFrom(1, 30), {8, 8, "t"});
    ASSERT_GE(sender.index, 0) << "vantrel-partner-actor.exe did not start or its partner did not announce";
    int announcer = sender.index;
    ASSERT_TRUE(doomed.WaitUntil([](const std::vector<Heard>& events) { return !events.empty(); }));

    ASSERT_EQ(Leave(receiver), 0);
    EXPECT_EQ(doomed.active.load(), 0) << "a callback was still running when destroy returned";
    size_t heardAtDestroy = doomed.Events().size();

    // Everything that follows reaches the witness; the destroyed partner hears none of it.
    ASSERT_EQ(sender->Destroy(announcer), 0);
    int again = sender->Create("sender again", Callbacks::None);
    ASSERT_GE(again, 0);
    ASSERT_EQ(sender->Share(again, 77, 8, 8, TextureFormat, TextureUsage, "t"), 0);
    ASSERT_TRUE(witness.WaitForUnshared(30));
    ASSERT_TRUE(witness.WaitForShared(77));
    EXPECT_EQ(doomed.Events().size(), heardAtDestroy);
    EXPECT_EQ(DestroyVantrelPartner(receiver), -1);
}

// State shared between the test thread and the callback, hence the atomics. self stays 0 until
// creation has returned the handle, and result starts at 1, which is neither of the destroy
// results 0 and -1, so it marks that destroy has not been called yet.
struct SelfDestroying {
    Recorder recorder;
    std::atomic<PartnerHandle> self{0};
    std::atomic<int32_t> result{1};
    std::atomic<bool> returned{false};
};

TEST_F(PartnerRegistry, DestroyFromItsOwnCallbackReturnsAndEndsTheCallbacks)
{
    ActorPartner sender = StartAnnouncer("sender", {1, 2, 3});
    ASSERT_GE(sender.index, 0) << "vantrel-partner-actor.exe did not start or its partner did not announce";
    int announcer = sender.index;
    SelfDestroying state;
    state.recorder.during = [&state](const Heard&) {
        for (int i = 0; i < 1000 && state.self.load() == 0; ++i) Sleep(5);  // until Create has returned
        if (state.result.load() != 1) return;
        state.result = DestroyVantrelPartner(state.self.load());
        state.returned = true;
    };
    PartnerHandle partner =
        CreateVantrelPartner(L"self destroying", &state.recorder, 0, 0, Recorder::OnShared, Recorder::OnUnshared);
    ASSERT_NE(partner, 0u);
    state.self = partner;
    ASSERT_TRUE(state.recorder.WaitUntil([&](const std::vector<Heard>& events) { return !events.empty(); }));
    ASSERT_TRUE(state.returned.load());
    EXPECT_EQ(state.result.load(), 0);

    Recorder& witness = NewRecorder();
    ASSERT_NE(Join(L"witness", &witness), 0u);
    for (SharedTextureHandle handle = 1; handle <= 3; ++handle) ASSERT_TRUE(witness.WaitForShared(handle));
    ASSERT_EQ(sender->Destroy(announcer), 0);
    for (SharedTextureHandle handle = 1; handle <= 3; ++handle) ASSERT_TRUE(witness.WaitForUnshared(handle));
    EXPECT_EQ(state.recorder.Events().size(), 1u) << "callbacks went on after the partner destroyed itself";
    EXPECT_EQ(DestroyVantrelPartner(partner), -1);
}

TEST_F(PartnerRegistry, ManyPartnersInManyProcessesWithManyTextures)
{
    const int Processes = 8;
    const int PartnersEach = 2;
    const int TexturesEach = 8;
    Recorder& recorder = NewRecorder();
    ASSERT_NE(Join(L"receiver", &recorder), 0u);
    ActorPartner watcher = StartActorPartner("receiver in an actor", Callbacks::Both);
    ASSERT_GE(watcher.index, 0) << "vantrel-partner-actor.exe did not start or made no partner";
    int listener = watcher.index;

    std::vector<std::unique_ptr<Actor>> senders;
    std::set<SharedTextureHandle> handles;
    for (int p = 0; p < Processes; ++p) {
        senders.push_back(StartActor());
        ASSERT_TRUE(senders.back());
        for (int k = 0; k < PartnersEach; ++k) {
            std::string name = "sender " + std::to_string(p) + "." + std::to_string(k);
            int index = senders.back()->Create(name, Callbacks::None);
            ASSERT_EQ(index, k);
            for (int t = 0; t < TexturesEach; ++t) {
                SharedTextureHandle handle =
                    1000u * static_cast<uint64_t>(p + 1) + 100u * static_cast<uint64_t>(k) + static_cast<uint64_t>(t);
                ASSERT_EQ(senders.back()->Share(index, handle, 16, 16, TextureFormat, TextureUsage, name), 0);
                handles.insert(handle);
            }
        }
    }
    const size_t total = handles.size();
    ASSERT_TRUE(recorder.WaitUntil([&](const std::vector<Heard>& events) { return events.size() >= total; }));
    ASSERT_TRUE(watcher->WaitUntilHeard([&](const std::vector<ActorHeard>& heard) { return heard.size() >= total; }));
    for (const Heard& e : recorder.Events()) {
        std::wstring expected =
            L"sender " + std::to_wstring(e.handle / 1000 - 1) + L"." + std::to_wstring(e.handle % 1000 / 100);
        EXPECT_EQ(e.announcer, expected) << "handle " << e.handle;
        EXPECT_EQ(e.description, expected) << "handle " << e.handle;
    }

    // Half the processes are killed, the other half destroy their partners.
    for (int p = 0; p < Processes; ++p) {
        if (p % 2 == 0) {
            senders[static_cast<size_t>(p)]->Kill();
            continue;
        }
        for (int k = 0; k < PartnersEach; ++k) ASSERT_EQ(senders[static_cast<size_t>(p)]->Destroy(k), 0);
    }
    ASSERT_TRUE(recorder.WaitUntil([&](const std::vector<Heard>& events) { return events.size() >= 2 * total; }));
    ASSERT_TRUE(
        watcher->WaitUntilHeard([&](const std::vector<ActorHeard>& heard) { return heard.size() >= 2 * total; }));
    for (SharedTextureHandle handle : handles) {
        EXPECT_EQ(recorder.CountShared(handle), 1u) << "handle " << handle;
        EXPECT_EQ(recorder.CountUnshared(handle), 1u) << "handle " << handle;
        EXPECT_EQ(watcher->CountShared(listener, handle), 1u) << "handle " << handle;
        EXPECT_EQ(watcher->CountUnshared(listener, handle), 1u) << "handle " << handle;
    }
    EXPECT_EQ(recorder.Events().size(), 2 * total);
}

TEST_F(PartnerRegistry, CreateRejectsBadArguments)
{
    // Both strings must outlive the table below, whose rows keep pointers to their characters.
    // They sit on either side of the limit: the longest length is accepted, one more is refused.
    std::wstring longest(VANTREL_MAX_NAME_LENGTH, L'n');
    std::wstring tooLong(VANTREL_MAX_NAME_LENGTH + 1, L'n');
    struct Row {
        const char* what;
        const wchar_t* name;
        uint32_t reserved1;
        uintptr_t reserved2;
        bool accepted;
    } rows[] = {
        {"null name", nullptr, 0, 0, false},
        {"empty name", L"", 0, 0, false},
        {"name one too long", tooLong.c_str(), 0, 0, false},
        {"first reserved value set", L"p", 1, 0, false},
        {"second reserved value set", L"p", 0, 1, false},
        {"name of the longest length", longest.c_str(), 0, 0, true},
    };
    for (const Row& row : rows) {
        PartnerHandle partner = CreateVantrelPartner(row.name, nullptr, row.reserved1, row.reserved2, nullptr, nullptr);
        EXPECT_EQ(partner != 0, row.accepted) << row.what;
        // An accepted partner is destroyed at once, since teardown does not know of it.
        if (partner != 0) {
            EXPECT_EQ(DestroyVantrelPartner(partner), 0) << row.what;
        }
    }
}

TEST_F(PartnerRegistry, HandlesThatNameNoLivePartnerAreRefused)
{
    PartnerHandle destroyed = CreateVantrelPartner(L"gone", nullptr, 0, 0, nullptr, nullptr);
    ASSERT_NE(destroyed, 0u);
    ASSERT_EQ(DestroyVantrelPartner(destroyed), 0);
    PartnerHandle live = Join(L"live", nullptr);
    ASSERT_NE(live, 0u);
    struct Row {
        const char* what;
        PartnerHandle partner;
    } rows[] = {
        {"zero", 0},
        {"destroyed", destroyed},
        {"a live slot with another generation", live + 0x100},
        {"a live generation with another slot", live + 1},
        {"slot past the table", 0x1FF},
        {"all bits set", ~static_cast<PartnerHandle>(0)},
        {"a pointer-like value", static_cast<PartnerHandle>(0x7FF612340000ull)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ShareD3DTexture(row.partner, 5, 8, 8, TextureFormat, TextureUsage, L"t"), -1) << row.what;
        EXPECT_EQ(DestroyVantrelPartner(row.partner), -1) << row.what;
    }
    // The live partner was not touched by any of them.
    EXPECT_EQ(ShareD3DTexture(live, 5, 8, 8, TextureFormat, TextureUsage, L"t"), 0);
}

TEST_F(PartnerRegistry, ShareHandlesItsArgumentsAsDocumented)
{
    Recorder& recorder = NewRecorder();
    ASSERT_NE(Join(L"receiver", &recorder), 0u);
    PartnerHandle sender = Join(L"sender", nullptr);
    ASSERT_NE(sender, 0u);
    std::wstring longest(VANTREL_MAX_DESCRIPTION_LENGTH, L'd');
    std::wstring tooLong = longest + L"cut";

    EXPECT_EQ(ShareD3DTexture(sender, 0, 8, 8, TextureFormat, TextureUsage, L"zero handle"), -1);
    EXPECT_EQ(ShareD3DTexture(sender, 1, 8, 8, TextureFormat, TextureUsage, nullptr), 0);
    EXPECT_EQ(ShareD3DTexture(sender, 2, 8, 8, TextureFormat, TextureUsage, tooLong.c_str()), 0);
    EXPECT_EQ(ShareD3DTexture(sender, 3, 0, 0, 0, 0, L""), 0);
    // Announcing a handle again changes nothing.
    EXPECT_EQ(ShareD3DTexture(sender, 1, 99, 99, 1, 1, L"again"), 0);
    ASSERT_EQ(ShareD3DTexture(sender, 4, 8, 8, TextureFormat, TextureUsage, L"barrier"), 0);
    ASSERT_TRUE(recorder.WaitForShared(4));

    std::vector<Heard> events = recorder.Events();
    EXPECT_EQ(recorder.CountShared(0), 0u);
    EXPECT_EQ(recorder.CountShared(1), 1u);
    ASSERT_NE(FindShared(events, 1), nullptr);
    EXPECT_EQ(FindShared(events, 1)->description, L"");
    EXPECT_EQ(FindShared(events, 1)->width, 8u);
    ASSERT_NE(FindShared(events, 2), nullptr);
    EXPECT_EQ(FindShared(events, 2)->description, longest);
    ASSERT_NE(FindShared(events, 3), nullptr);
}

TEST_F(PartnerRegistry, AFullPartnerTableRefusesUntilASlotFrees)
{
    std::vector<PartnerHandle> all;
    for (uint32_t i = 0; i < PartnerCapacity; ++i) {
        PartnerHandle partner = Join((L"p" + std::to_wstring(i)).c_str(), nullptr);
        ASSERT_NE(partner, 0u) << "partner " << i;
        all.push_back(partner);
    }
    EXPECT_EQ(Join(L"one too many", nullptr), 0u);
    ASSERT_EQ(Leave(all[10]), 0);
    EXPECT_NE(Join(L"takes the freed slot", nullptr), 0u);
    EXPECT_EQ(Join(L"one too many again", nullptr), 0u);
}

TEST_F(PartnerRegistry, SlotsOfAKilledProcessAreReapedWhenNeeded)
{
    ActorPartner actor = StartAnnouncer("announcer", HandlesFrom(1, ProcessShare), {8, 8, "fills the table"});
    ASSERT_EQ(actor.index, 0) << "vantrel-partner-actor.exe did not start or its partner did not announce";
    const int ActorPartners = 40;
    for (int i = 1; i < ActorPartners; ++i) ASSERT_EQ(actor->Create("p" + std::to_string(i), Callbacks::None), i);
    std::vector<std::unique_ptr<Actor>> fillers;
    for (SharedTextureHandle base = 1000; fillers.size() < ProcessesToFill - 1; base += 1000) {
        fillers.push_back(StartFiller(base));
        ASSERT_TRUE(fillers.back());
    }
    PartnerHandle local = Join(L"local", nullptr);
    ASSERT_NE(local, 0u);
    EXPECT_EQ(ShareD3DTexture(local, 9999, 8, 8, TextureFormat, TextureUsage, L"no room"), -1);
    actor->Kill();

    // No watcher runs here; the full tables themselves find the dead owner.
    EXPECT_EQ(ShareD3DTexture(local, 9999, 8, 8, TextureFormat, TextureUsage, L"room again"), 0);
    for (uint32_t i = 1; i < PartnerCapacity - fillers.size(); ++i) {
        ASSERT_NE(Join((L"p" + std::to_wstring(i)).c_str(), nullptr), 0u) << "partner " << i;
    }
}

// A process that announces without end gets its share and no more, so the others'
// announcements find room; the table, full of the shares of two, refuses until one leaves.
TEST_F(PartnerRegistry, NoProcessTakesMoreThanItsShareOfTheAnnouncementTable)
{
    PartnerHandle flooder = Join(L"flooder", nullptr);
    PartnerHandle neighbour = Join(L"of the same process", nullptr);
    ASSERT_NE(flooder, 0u);
    ASSERT_NE(neighbour, 0u);
    int refused = 0;
    for (SharedTextureHandle handle = 1; handle <= 1000; ++handle) {
        refused += ShareD3DTexture(flooder, handle, 8, 8, TextureFormat, TextureUsage, L"t") != 0 ? 1 : 0;
    }
    EXPECT_EQ(refused, 1000 - static_cast<int>(ProcessShare));
    EXPECT_EQ(ShareD3DTexture(neighbour, 5000, 8, 8, TextureFormat, TextureUsage, L"t"), -1)
        << "the share is the process's";
    EXPECT_EQ(ShareD3DTexture(flooder, 1, 8, 8, TextureFormat, TextureUsage, L"already announced"), 0);

    std::vector<std::unique_ptr<Actor>> others;
    for (SharedTextureHandle base = 10000; others.size() < ProcessesToFill - 1; base += 1000) {
        others.push_back(StartFiller(base));
        ASSERT_TRUE(others.back()) << "another process's shares were refused";
    }
    ActorPartner late = StartActorPartner("late", Callbacks::None);
    ASSERT_GE(late.index, 0);
    EXPECT_EQ(late->Share(late.index, 99999), -1) << "a full table took one more";
    ASSERT_EQ(Leave(flooder), 0);
    EXPECT_EQ(late->Share(late.index, 99999), 0);
    EXPECT_EQ(ShareD3DTexture(neighbour, 5000, 8, 8, TextureFormat, TextureUsage, L"t"), 0);
}

TEST_F(PartnerRegistry, ConcurrentCallsFromManyThreadsKeepSharesAndUnsharesPaired)
{
    Recorder& recorder = NewRecorder();
    ASSERT_NE(Join(L"steady receiver", &recorder), 0u);
    const int Threads = 8;
    const int Rounds = 15;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t, &failures] {
            Recorder own;  // its partners are destroyed within the thread
            for (int round = 0; round < Rounds; ++round) {
                bool listen = (t + round) % 2 == 0;
                PartnerHandle partner =
                    CreateVantrelPartner(L"churn", &own, 0, 0, listen ? Recorder::OnShared : nullptr, nullptr);
                if (partner == 0) {
                    failures++;
                    continue;
                }
                for (uint64_t k = 1; k <= 3; ++k) {
                    if (ShareD3DTexture(partner,
                                        100000u * static_cast<uint64_t>(t + 1) + 10u * static_cast<uint64_t>(round) + k,
                                        8, 8, TextureFormat, TextureUsage, L"t") != 0)
                        failures++;
                }
                // Two threads race to destroy one partner: exactly one may succeed.
                std::atomic<int> successes{0};
                std::thread rival([&] { successes += DestroyVantrelPartner(partner) == 0 ? 1 : 0; });
                successes += DestroyVantrelPartner(partner) == 0 ? 1 : 0;
                rival.join();
                if (successes.load() != 1) failures++;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);

    // Whatever the steady receiver heard of, it also heard the end of, exactly once.
    PartnerHandle barrier = Join(L"barrier", nullptr);
    ASSERT_NE(barrier, 0u);
    ASSERT_EQ(ShareD3DTexture(barrier, 1, 8, 8, TextureFormat, TextureUsage, L"barrier"), 0);
    ASSERT_TRUE(recorder.WaitForShared(1));
    std::multiset<uint64_t> shared, unshared;
    for (const Heard& e : recorder.Events()) (e.shared ? shared : unshared).insert(e.handle);
    shared.erase(1);
    EXPECT_EQ(shared, unshared);
    for (SharedTextureHandle handle : shared) EXPECT_EQ(shared.count(handle), 1u) << "handle " << handle;
    EXPECT_EQ(recorder.overlaps.load(), 0);
}

}  // namespace
