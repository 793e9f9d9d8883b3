// Partners of the two bitnesses in one session: this test program's partners and
// actor processes of the other bitness (the other tree's vantrel-partner-actor.exe)
// share one registry through the stand-in of each bitness. The same tests run in
// both trees, so each direction is seen from both sides.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "partner_test_support.h"
#include "text.h"
#include "program_names.h"
#include "registry_layout.h"
#include "vantrel.h"

using partner_test::Actor;
using partner_test::ActorHeard;
using partner_test::ActorPartner;
using partner_test::Announce;
using partner_test::Callbacks;
using partner_test::Delivery;
using partner_test::Heard;
using partner_test::Recorder;
using partner_test::WaitMs;

namespace {

// Handles above 2^31 as a 32-bit partner announces them (sign-extended), and one
// that a zero extension would have given.
const uint64_t HandleA = 0xFFFFFFFF80001234ull;
const uint64_t HandleB = 0xFFFFFFFF80005678ull;
const uint64_t HandleC = 0x0000000080009ABCull;

std::wstring OwnFolder()
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.erase(folder.find_last_of(L"\\/") + 1);
}

// VANTREL_OTHER_BITNESS_BIN names the other tree's program folder; by default the
// sibling tree beside this one (build\mingw\bin and build\mingw32\bin).
std::wstring OtherBitnessFolder()
{
    wchar_t named[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"VANTREL_OTHER_BITNESS_BIN", named, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        std::wstring folder(named, length);
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        return folder;
    }
    std::wstring folder = OwnFolder();
    const std::wstring own = sizeof(void*) == 8 ? L"\\mingw\\bin\\" : L"\\mingw32\\bin\\";
    const std::wstring other = sizeof(void*) == 8 ? L"\\mingw32\\bin\\" : L"\\mingw\\bin\\";
    size_t at = folder.rfind(own);
    if (at == std::wstring::npos || at + own.size() != folder.size()) return std::wstring();
    return folder.replace(at, own.size(), other);
}

bool IsWow64(HANDLE process)
{
    BOOL wow64 = FALSE;
    return IsWow64Process(process, &wow64) && wow64;
}

// Waits until the actor's partners have heard `kind` of the
// handle `times` times; gives the last such callback.
bool WaitForHeard(Actor* actor, Delivery kind, SharedTextureHandle handle, size_t times, ActorHeard* last = nullptr)
{
    return actor->WaitUntilHeard([&](const std::vector<ActorHeard>& heard) {
        size_t seen = 0;
        for (const ActorHeard& h : heard) {
            if (h.shared != (kind == Delivery::Shared) || h.handle != handle) continue;
            if (last != nullptr) *last = h;
            ++seen;
        }
        return seen >= times;
    });
}

// What the sender announces, from an actor.
int ShareAsSender(Actor* actor, int index, SharedTextureHandle handle, const char* description)
{
    return actor->Share(index, handle, 320, 240, partner_test::TextureFormat, partner_test::TextureUsage, description);
}

// A fresh registry, this process's partners, and actors of both bitnesses.
class CrossBitness : public ::testing::Test {
protected:
    void SetUp() override
    {
        registryName_ = partner_test::UseFreshRegistry();
        const std::wstring otherFolder = OtherBitnessFolder();
        otherActorPath_ = otherFolder + L"vantrel-partner-actor.exe";
        if (otherFolder.empty() || GetFileAttributesW(otherActorPath_.c_str()) == INVALID_FILE_ATTRIBUTES) {
            GTEST_SKIP() << "no actor of the other bitness at '" << ToUtf8(otherActorPath_)
                         << "': build the other Windows tree (presets mingw and mingw32) or set "
                            "VANTREL_OTHER_BITNESS_BIN";
        }
    }

    void TearDown() override
    {
        for (PartnerHandle partner : partners_) DestroyVantrelPartner(partner);
    }

    // An actor of the other bitness, checked to be one.
    std::unique_ptr<Actor> StartOther()
    {
        std::unique_ptr<Actor> actor = Actor::StartAt(otherActorPath_);
        EXPECT_TRUE(actor) << "could not start " << ToUtf8(otherActorPath_);
        if (actor) {
            EXPECT_NE(IsWow64(actor->Process()), IsWow64(GetCurrentProcess()))
                << "the actor is of this program's bitness";
        }
        return actor;
    }

    std::unique_ptr<Actor> StartSame()
    {
        std::unique_ptr<Actor> actor = Actor::StartAt(OwnFolder() + L"vantrel-partner-actor.exe");
        EXPECT_TRUE(actor);
        return actor;
    }

    // A sender and a receiver on each side, each sender's texture heard by the other
    // side's receiver: the opening of the tests that then end the sharing.
    struct SharedBothWays {
        std::unique_ptr<Actor> other;
        int sender = -1;
        PartnerHandle ownSender = 0;
    };
    void ShareBothWays(SharedBothWays* both)
    {
        both->other = StartOther();
        ASSERT_TRUE(both->other);
        Actor* other = both->other.get();
        both->sender = other->Create(ToUtf8(OtherBitnessProgramNames.senderPartnerName), Callbacks::None);
        ASSERT_GE(both->sender, 0);
        ASSERT_GE(other->Create(ToUtf8(OtherBitnessProgramNames.receiverPartnerName), Callbacks::Both), 0);
        ASSERT_NE(Join(OwnProgramNames.receiverPartnerName, &recorder_), 0u);
        both->ownSender = Join(OwnProgramNames.senderPartnerName, nullptr);
        ASSERT_NE(both->ownSender, 0u);
        ASSERT_EQ(ShareAsSender(other, both->sender, HandleA, "screen output"), 0);
        ASSERT_EQ(ShareD3DTexture(both->ownSender, HandleB, 320, 240, 116, 1, L"screen output"), 0);
        ASSERT_TRUE(recorder_.WaitForShared(HandleA));
        ASSERT_TRUE(WaitForHeard(other, Delivery::Shared, HandleB, 1));
    }

    PartnerHandle Join(const wchar_t* name, Recorder* recorder)
    {
        PartnerHandle partner = CreateVantrelPartner(name, recorder, 0, 0, recorder ? Recorder::OnShared : nullptr,
                                                     recorder ? Recorder::OnUnshared : nullptr);
        if (partner != 0) partners_.push_back(partner);
        return partner;
    }

    void Leave(PartnerHandle partner)
    {
        EXPECT_EQ(DestroyVantrelPartner(partner), 0);
        partners_.erase(std::find(partners_.begin(), partners_.end(), partner));
    }

    std::wstring registryName_;
    std::wstring otherActorPath_;
    std::vector<PartnerHandle> partners_;
    Recorder recorder_, lateRecorder_;  // outlive the partners destroyed in TearDown
};

TEST_F(CrossBitness, AnAnnouncerOfTheOtherBitnessIsHeardWithEveryArgumentAndTheReverse)
{
    std::unique_ptr<Actor> other = StartOther();
    ASSERT_TRUE(other);
    int sender = other->Create(ToUtf8(OtherBitnessProgramNames.senderPartnerName), Callbacks::None);
    int listener = other->Create(ToUtf8(OtherBitnessProgramNames.receiverPartnerName), Callbacks::Both);
    ASSERT_GE(sender, 0);
    ASSERT_GE(listener, 0);
    ASSERT_NE(Join(OwnProgramNames.receiverPartnerName, &recorder_), 0u);
    PartnerHandle ownSender = Join(OwnProgramNames.senderPartnerName, nullptr);
    ASSERT_NE(ownSender, 0u);

    ASSERT_EQ(ShareAsSender(other.get(), sender, HandleA, "screen output"), 0);
    ASSERT_TRUE(recorder_.WaitForShared(HandleA)) << "this process did not hear the other bitness";
    for (const Heard& e : recorder_.Events()) {
        if (e.handle != HandleA) continue;
        EXPECT_EQ(e.announcer, OtherBitnessProgramNames.senderPartnerName);
        EXPECT_EQ(e.width, 320u);
        EXPECT_EQ(e.height, 240u);
        EXPECT_EQ(e.format, 116u);
        EXPECT_EQ(e.usage, 1u);
        EXPECT_EQ(e.description, L"screen output");
    }

    ASSERT_EQ(ShareD3DTexture(ownSender, HandleB, 320, 240, 116, 1, L"screen output"), 0);
    ActorHeard heard;
    ASSERT_TRUE(WaitForHeard(other.get(), Delivery::Shared, HandleB, 1, &heard))
        << "the other bitness did not hear this process";
    EXPECT_EQ(heard.announcer, ToUtf8(OwnProgramNames.senderPartnerName));
    EXPECT_EQ(std::to_string(heard.width) + " " + std::to_string(heard.height) + " " + std::to_string(heard.format) +
                  " " + std::to_string(heard.usage) + " " + heard.description,
              "320 240 116 1 screen output");

    // Values whose top half is not the sign of the low half pass unchanged too: the
    // registry carries 64 bits, and only the programs narrow.
    ASSERT_EQ(ShareAsSender(other.get(), sender, HandleC, "zero-extended"), 0);
    EXPECT_TRUE(recorder_.WaitForShared(HandleC));
    EXPECT_EQ(recorder_.CountShared(HandleA), 1u);
}

TEST_F(CrossBitness, LateJoinersOfEitherBitnessHearEarlierAnnouncements)
{
    ActorPartner other = Announce(StartOther(), ToUtf8(OtherBitnessProgramNames.senderPartnerName), {HandleA});
    ASSERT_GE(other.index, 0);
    PartnerHandle ownSender = Join(OwnProgramNames.senderPartnerName, nullptr);
    ASSERT_NE(ownSender, 0u);
    ASSERT_EQ(ShareD3DTexture(ownSender, HandleB, 320, 240, 116, 1, L"screen output"), 0);

    ASSERT_NE(Join(OwnProgramNames.receiverPartnerName, &recorder_), 0u);
    EXPECT_TRUE(recorder_.WaitForShared(HandleA)) << "a late joiner here missed the other bitness's announcement";
    int listener = other->Create(ToUtf8(OtherBitnessProgramNames.receiverPartnerName), Callbacks::Both);
    ASSERT_GE(listener, 0);
    EXPECT_TRUE(WaitForHeard(other.actor.get(), Delivery::Shared, HandleB, 1))
        << "a late joiner there missed this process's one";
}

TEST_F(CrossBitness, DestroyingAnAnnouncerUnsharesAcrossBitness)
{
    SharedBothWays both;
    ASSERT_NO_FATAL_FAILURE(ShareBothWays(&both));
    Actor* other = both.other.get();
    const int sender = both.sender;
    const PartnerHandle ownSender = both.ownSender;

    EXPECT_EQ(other->Destroy(sender), 0);
    EXPECT_TRUE(recorder_.WaitForUnshared(HandleA)) << "no unshare here after the other bitness's destroy";
    Leave(ownSender);
    EXPECT_TRUE(WaitForHeard(other, Delivery::Unshared, HandleB, 1)) << "no unshare there after this destroy";
    EXPECT_EQ(recorder_.CountUnshared(HandleA), 1u);
}

// An announcer whose process is killed, of the other bitness heard here, and of this
// bitness heard by a listener of the other.
TEST_F(CrossBitness, AKilledAnnouncerIsUnsharedAcrossBitness)
{
    std::unique_ptr<Actor> other = StartOther();
    std::unique_ptr<Actor> same = StartSame();
    std::unique_ptr<Actor> otherListener = StartOther();
    ASSERT_TRUE(other && same && otherListener);
    int otherSender = other->Create(ToUtf8(OtherBitnessProgramNames.senderPartnerName), Callbacks::None);
    int sameSender = same->Create(ToUtf8(OwnProgramNames.senderPartnerName), Callbacks::None);
    int listener = otherListener->Create(ToUtf8(OtherBitnessProgramNames.receiverPartnerName), Callbacks::Both);
    ASSERT_GE(otherSender, 0);
    ASSERT_GE(sameSender, 0);
    ASSERT_GE(listener, 0);
    ASSERT_NE(Join(OwnProgramNames.receiverPartnerName, &recorder_), 0u);
    ASSERT_EQ(ShareAsSender(other.get(), otherSender, HandleA, "screen output"), 0);
    ASSERT_EQ(ShareAsSender(same.get(), sameSender, HandleB, "screen output"), 0);
    ASSERT_TRUE(recorder_.WaitForShared(HandleA));
    ASSERT_TRUE(WaitForHeard(otherListener.get(), Delivery::Shared, HandleB, 1));

    other->Kill();
    same->Kill();
    EXPECT_TRUE(recorder_.WaitForUnshared(HandleA)) << "no unshare here for the killed other-bitness announcer";
    EXPECT_TRUE(WaitForHeard(otherListener.get(), Delivery::Unshared, HandleB, 1))
        << "no unshare there for the killed announcer of this bitness";
}

// The registry damaged with one side of the other bitness: a lock abandoned mid-write
// by it, and a reset that both sides recover from by putting their records back.
TEST_F(CrossBitness, ALockAbandonedByTheOtherBitnessNeitherWedgesNorLeaks)
{
    ActorPartner announcer = Announce(StartOther(), ToUtf8(OtherBitnessProgramNames.senderPartnerName), {HandleA});
    ASSERT_GE(announcer.index, 0);
    ASSERT_NE(Join(L"earlier receiver", &recorder_), 0u);
    ASSERT_TRUE(recorder_.WaitForShared(HandleA));

    std::unique_ptr<Actor> dying = StartOther();
    ASSERT_TRUE(dying);
    ASSERT_TRUE(dying->HoldLockAndExit(registryName_));
    ASSERT_EQ(WaitForSingleObject(dying->Process(), WaitMs), WAIT_OBJECT_0);

    ASSERT_NE(Join(L"later receiver", &lateRecorder_), 0u) << "the abandoned lock wedged the registry";
    EXPECT_TRUE(lateRecorder_.WaitForShared(HandleA));
    ASSERT_EQ(ShareAsSender(announcer.actor.get(), announcer.index, HandleB, "after"), 0);
    EXPECT_TRUE(recorder_.WaitForShared(HandleB));
    EXPECT_TRUE(lateRecorder_.WaitForShared(HandleB));
    EXPECT_EQ(recorder_.CountShared(0xBAD), 0u) << "the half-written record was passed on";
    EXPECT_EQ(lateRecorder_.CountShared(0xBAD), 0u) << "the half-written record was passed on";
}

TEST_F(CrossBitness, AfterAResetEachSidePutsBackItsAnnouncementsForTheOther)
{
    SharedBothWays both;
    ASSERT_NO_FATAL_FAILURE(ShareBothWays(&both));
    Actor* other = both.other.get();
    const int sender = both.sender;
    const PartnerHandle ownSender = both.ownSender;

    {
        // A header that is not the registry's: the next pass resets the whole registry.
        wchar_t name[ObjectNameChars];
        FormatRegistryObjectName(name, ObjectNameChars, registryName_.c_str(), L"");
        HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
        ASSERT_NE(mapping, nullptr);
        auto* registry = static_cast<VantrelRegistry*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
        ASSERT_NE(registry, nullptr);
        registry->header.magic ^= 1;
        UnmapViewOfFile(registry);
        CloseHandle(mapping);
    }
    // A partner joining makes the first pass over the damage.
    ASSERT_NE(Join(L"later receiver", &lateRecorder_), 0u);

    EXPECT_TRUE(lateRecorder_.WaitForShared(HandleA)) << "the other bitness did not put its announcement back";
    EXPECT_TRUE(lateRecorder_.WaitForShared(HandleB)) << "this process did not put its announcement back";
    EXPECT_TRUE(recorder_.WaitUntil([](const std::vector<Heard>& events) {
        size_t shares = 0;
        for (const Heard& e : events) shares += e.shared && e.handle == HandleA ? 1 : 0;
        return shares == 2;
    })) << "this side did not hear the other bitness's announcement again";
    EXPECT_TRUE(WaitForHeard(other, Delivery::Shared, HandleB, 2)) << "the other side did not hear this one again";

    // Both go on announcing to each other after the reset.
    ASSERT_EQ(ShareAsSender(other, sender, HandleC, "after the reset"), 0);
    EXPECT_TRUE(recorder_.WaitForShared(HandleC));
    ASSERT_EQ(ShareD3DTexture(ownSender, HandleC + 4, 320, 240, 116, 1, L"after the reset"), 0);
    EXPECT_TRUE(WaitForHeard(other, Delivery::Shared, HandleC + 4, 1));
}

}  // namespace
