// The registry under load and at its limits, with real processes: many partner
// processes churning, an announcing process for every partner the table holds, a
// full table that is reset, and a process that gets a departed partner's id. Load is
// bounded in count; only the arrival of callbacks is awaited, within generous bounds.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "partner_test_support.h"
#include "registry_layout.h"
#include "vantrel.h"

using partner_test::Actor;
using partner_test::ActorPartner;
using partner_test::Callbacks;
using partner_test::Heard;
using partner_test::RawRegistry;
using partner_test::Recorder;
using partner_test::StartActorPartner;
using partner_test::StartAnnouncer;

namespace {

// Bounds for waits under load: far beyond what a healthy registry needs, so only a
// callback that never comes fails.
const DWORD LoadWaitMs = 30000;

class RegistryAtItsLimits : public partner_test::FreshRegistryTest<::testing::Test> {
protected:
    Recorder& NewRecorder()
    {
        recorders.push_back(std::make_unique<Recorder>());
        return *recorders.back();
    }

    // Every texture a listener heard of and later lost, heard once each; the others
    // still live, heard once.
    static void ExpectBalancedBooks(Recorder& recorder, const std::set<uint64_t>& stillLive, const char* who)
    {
        std::multiset<uint64_t> shared, unshared;
        for (const Heard& e : recorder.Events()) (e.shared ? shared : unshared).insert(e.handle);
        for (SharedTextureHandle handle : std::set<uint64_t>(shared.begin(), shared.end())) {
            SCOPED_TRACE(std::string(who) + ", handle " + std::to_string(handle));
            EXPECT_EQ(shared.count(handle), 1u);
            EXPECT_EQ(unshared.count(handle), stillLive.count(handle) != 0 ? 0u : 1u);
        }
        for (SharedTextureHandle handle : unshared) {
            EXPECT_EQ(shared.count(handle), 1u) << who << ": an unshare without a share";
        }
    }

    std::vector<std::unique_ptr<Recorder>> recorders;
};

TEST_F(RegistryAtItsLimits, AJoinerHearsEveryStableTextureWhileFortyProcessesChurn)
{
    const int Churners = 40;
    const uint32_t Cycles = 4000;  // more than the test lasts; stopped at its end
    const std::set<uint64_t> stable = {1, 2, 3};
    ActorPartner announcer = StartAnnouncer("stable announcer", {1, 2, 3});
    ASSERT_GE(announcer.index, 0);
    ActorPartner doomed = StartAnnouncer("killed under load", {11});
    ASSERT_GE(doomed.index, 0);
    std::vector<Recorder*> present;
    for (int i = 0; i < 4; ++i) {
        present.push_back(&NewRecorder());
        ASSERT_NE(Join((L"present listener " + std::to_wstring(i)).c_str(), present.back()), 0u);
    }
    for (Recorder* listener : present) ASSERT_TRUE(listener->WaitForShared(11));

    std::vector<std::unique_ptr<Actor>> churners;
    for (int p = 0; p < Churners; ++p) {
        churners.push_back(Actor::Start());
        ASSERT_TRUE(churners.back()) << "churner " << p << " did not start";
        ASSERT_TRUE(churners.back()->StartChurn(Cycles, 100000u * static_cast<uint64_t>(p + 1)));
    }
    {
        // The traffic is under way once the registry has seen some hundreds of writes.
        RawRegistry raw(registryName);
        ASSERT_NE(raw.view, nullptr);
        uint32_t before = raw.Sequence();
        for (int i = 0; i < 300 && raw.Sequence() - before < 1000; ++i) Sleep(100);
        ASSERT_GE(raw.Sequence() - before, 1000u) << "the churn did not get going";
    }

    Recorder& joiner = NewRecorder();
    ASSERT_NE(Join(L"joins during the churn", &joiner), 0u) << "Create failed under load";
    for (SharedTextureHandle handle : stable) {
        EXPECT_TRUE(joiner.WaitForShared(handle, LoadWaitMs)) << "handle " << handle;
    }
    doomed->Kill();
    for (Recorder* listener : present) {
        EXPECT_TRUE(listener->WaitForUnshared(11, LoadWaitMs)) << "a killed sharer's unshare never came under load";
    }

    for (auto& churner : churners) ASSERT_TRUE(churner->StopChurn());
    for (size_t p = 0; p < churners.size(); ++p) {
        uint32_t cycles = 0, failures = 0;
        ASSERT_TRUE(churners[p]->WaitForChurnEnd(&cycles, &failures, LoadWaitMs)) << "churner " << p;
        EXPECT_GT(cycles, 0u) << "churner " << p << " starved";
        EXPECT_EQ(failures, 0u) << "churner " << p << ": calls failed under load";
    }
    // After the churn, a barrier: everything before it has been heard.
    PartnerHandle barrier = Join(L"barrier", nullptr);
    ASSERT_NE(barrier, 0u);
    ASSERT_EQ(ShareD3DTexture(barrier, 99, 8, 8, partner_test::TextureFormat, 1, L"barrier"), 0);
    std::set<uint64_t> live = stable;
    live.insert(99);
    ASSERT_TRUE(joiner.WaitForShared(99, LoadWaitMs));
    ExpectBalancedBooks(joiner, live, "joiner");
    for (Recorder* listener : present) {
        ASSERT_TRUE(listener->WaitForShared(99, LoadWaitMs));
        ExpectBalancedBooks(*listener, live, "present listener");
    }
}

TEST_F(RegistryAtItsLimits, AWatcherOfSixtyThreeAnnouncingProcessesIdlesWithoutTheLockAndHearsEveryEnd)
{
    // With this test's listener, as many partners as the table holds.
    const uint32_t Announcers = PartnerCapacity - 1;
    Recorder& listener = NewRecorder();
    ASSERT_NE(Join(L"watches them all", &listener), 0u);
    std::vector<ActorPartner> announcers;
    for (uint32_t i = 0; i < Announcers; ++i) {
        announcers.push_back(StartAnnouncer("announcer " + std::to_string(i), {1000u + i}));
        ASSERT_GE(announcers.back().index, 0) << "announcer " << i;
    }
    for (uint32_t i = 0; i < Announcers; ++i) {
        ASSERT_TRUE(listener.WaitForShared(1000u + i, LoadWaitMs)) << i;
    }

    {
        // Nothing happens now: no watcher takes the registry, which would write it.
        RawRegistry raw(registryName);
        ASSERT_NE(raw.view, nullptr);
        Sleep(500);
        uint32_t before = raw.Sequence();
        Sleep(3000);
        EXPECT_EQ(raw.Sequence(), before) << "an idle watcher took the registry";
    }

    // The last ones started first: those a single wait would have left out.
    for (uint32_t i = Announcers; i-- > 0;) announcers[i]->Kill();
    for (uint32_t i = 0; i < Announcers; ++i) {
        EXPECT_TRUE(listener.WaitForUnshared(1000u + i, LoadWaitMs)) << "announcer " << i;
    }
    ExpectBalancedBooks(listener, {}, "listener");
}

TEST_F(RegistryAtItsLimits, AResetOfAFullTableLosesNoPartnerForGood)
{
    const int Originals = static_cast<int>(PartnerCapacity) - 1;
    Recorder& listener = NewRecorder();
    ASSERT_NE(Join(L"listener", &listener), 0u);
    std::unique_ptr<Actor> originals = Actor::Start();
    ASSERT_TRUE(originals);
    for (int i = 0; i < Originals; ++i) {
        ASSERT_EQ(originals->Create("original " + std::to_string(i), Callbacks::None), i);
        ASSERT_EQ(originals->Share(i, 2000u + static_cast<uint64_t>(i)), 0);
    }
    for (int i = 0; i < Originals; ++i) ASSERT_TRUE(listener.WaitForShared(2000u + static_cast<uint64_t>(i)));

    RawRegistry raw(registryName);
    ASSERT_NE(raw.view, nullptr);
    raw.view->header.magic ^= 1;
    // The newcomer's Create resets the registry and takes a slot before every
    // original has put itself back; one of them finds the table full.
    ActorPartner newcomer = StartActorPartner("newcomer", Callbacks::None);
    for (int i = 0; i < 100 && raw.LivePartners() < PartnerCapacity; ++i) Sleep(100);
    if (newcomer.index >= 0) {
        EXPECT_EQ(newcomer->Destroy(newcomer.index), 0);
    }

    std::set<uint64_t> live;
    for (int i = 0; i < Originals; ++i) live.insert(2000u + static_cast<uint64_t>(i));
    auto allBack = [&] {
        return raw.LivePartners() == PartnerCapacity && raw.PartnerSlot(L"newcomer") == PartnerCapacity;
    };
    for (DWORD waited = 0; waited < LoadWaitMs && !allBack(); waited += 100) Sleep(100);
    EXPECT_TRUE(allBack()) << raw.LivePartners() << " partners registered once the newcomer had left";
    for (int i = 0; i < Originals; ++i) {
        std::wstring name = L"original " + std::to_wstring(i);
        EXPECT_LT(raw.PartnerSlot(name.c_str()), PartnerCapacity) << "original " << i << " is lost";
        EXPECT_EQ(raw.LiveAnnouncementsOf(2000u + static_cast<uint64_t>(i)), 1u) << "original " << i;
    }
    // Each texture is live for the listener once, however often it went and came back.
    ASSERT_TRUE(listener.WaitUntil(
        [&](const std::vector<Heard>& events) {
            for (SharedTextureHandle handle : live) {
                int net = 0;
                for (const Heard& e : events) net += e.handle == handle ? (e.shared ? 1 : -1) : 0;
                if (net != 1) return false;
            }
            return true;
        },
        LoadWaitMs));
}

// Ids of ended threads and processes go to the end of Wine's list of free ids and
// come back in that order. A thread that starts and ends at once takes the first id
// and puts it at the end: such threads walk the list until one gets the departed
// listener's id, which then lies right after the thread before it; walking on until
// that one comes back leaves the departed id next, for the next process. Other
// processes of the session take ids too; a try that missed is repeated.
DWORD WINAPI EndAtOnce(void*)
{
    return 0;
}

DWORD BurnThreadId()
{
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, EndAtOnce, nullptr, 0, &id);
    if (thread == nullptr) return 0;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return id;
}

bool MakeIdNext(DWORD wanted)
{
    const int MaxBurns = 100000;
    DWORD previous = 0;
    int burned = 0;
    for (DWORD id = 0; id != wanted; ++burned) {
        if (burned == MaxBurns) return false;
        previous = id;
        id = BurnThreadId();
    }
    if (previous == 0) return false;
    for (burned = 0; BurnThreadId() != previous; ++burned) {
        if (burned == MaxBurns) return false;
    }
    return true;
}

TEST_F(RegistryAtItsLimits, AProcessThatGetsADepartedListenersIdCreatesItsPartner)
{
    ActorPartner announcer = StartActorPartner("announces once", Callbacks::None);
    ASSERT_GE(announcer.index, 0);
    int reused = 0;
    for (int attempt = 0; attempt < 6 && reused < 2; ++attempt) {
        ActorPartner departed = StartActorPartner("departs", Callbacks::Both);
        ASSERT_GE(departed.index, 0);
        DWORD departedId = departed->ProcessId();
        // The announcement wakes the listener, so the announcer opens its wake event.
        SharedTextureHandle handle = 5000u + static_cast<SharedTextureHandle>(attempt);
        ASSERT_EQ(announcer->Share(announcer.index, handle), 0);
        ASSERT_TRUE(departed->WaitForShared(departed.index, handle));
        ASSERT_TRUE(departed->Exit());
        ASSERT_TRUE(departed->WaitForExit(partner_test::WaitMs));
        departed.actor.reset();
        if (!MakeIdNext(departedId)) continue;
        ActorPartner newcomer = StartActorPartner("gets the departed id", Callbacks::Both);
        ASSERT_TRUE(newcomer.actor);
        if (newcomer->ProcessId() != departedId) continue;
        ++reused;
        EXPECT_GE(newcomer.index, 0) << "Create failed in a process with a departed listener's id " << departedId;
    }
    if (reused == 0) GTEST_SKIP() << "no process got a departed listener's id back in 6 tries";
}

}  // namespace
