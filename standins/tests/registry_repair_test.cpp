// Writes by another process that leave every record plausible: a partner's serial,
// name, creation time or reserved field changed, or a twin of its record given another
// process's id. The owner puts its own record back as it was, listeners keep what they
// heard (no unshare, no second share), and nothing of the owner's is left behind.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "partner_test_support.h"
#include "registry_layout.h"
#include "table_rows.h"
#include "vantrel.h"

using partner_test::Actor;
using partner_test::ActorPartner;
using partner_test::Callbacks;
using partner_test::RawRegistry;
using partner_test::Recorder;
using partner_test::StartActorPartner;
using partner_test::StartAnnouncer;
using partner_test::WaitMs;

namespace {

const uint64_t BarrierHandle = 990;

uint64_t CreationTimeOf(HANDLE process)
{
    FILETIME creation, ended, kernel, user;
    if (!GetProcessTimes(process, &creation, &ended, &kernel, &user)) return 0;
    return (static_cast<uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
}

// Sets a partner's wake event, as any partner of the registry may.
void WakePartner(const std::wstring& registryName, uint64_t wakeSerial)
{
    wchar_t name[ObjectNameChars];
    FormatWakeEventName(name, ObjectNameChars, registryName.c_str(), wakeSerial);
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    if (event == nullptr) return;
    SetEvent(event);
    CloseHandle(event);
}

bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = 2 * WaitMs)
{
    for (DWORD waited = 0; waited < timeoutMs && !done(); waited += 50) Sleep(50);
    return done();
}

bool SameRecord(const VantrelPartnerRecord& a, const VantrelPartnerRecord& b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

// A listener here and one in an actor of its own, and the announcer whose records
// are damaged; `handles` are its textures, heard by both listeners before the damage.
class RepairedRegistry : public partner_test::FreshRegistryTest<::testing::Test> {
protected:
    void StartOwnerAndListeners(const std::vector<uint64_t>& ownerHandles)
    {
        handles = ownerHandles;
        owner = StartAnnouncer("owner", handles);
        ASSERT_GE(owner.index, 0);
        ASSERT_NE(Join(L"listener here", &here), 0u);
        there = StartActorPartner("listener there", Callbacks::Both);
        ASSERT_GE(there.index, 0);
        for (SharedTextureHandle handle : handles) {
            ASSERT_TRUE(here.WaitForShared(handle)) << handle;
            ASSERT_TRUE(there->WaitForShared(there.index, handle)) << handle;
        }
    }

    // A partner that joins now and hears the barrier: everything before it was heard.
    void JoinAndPassABarrier()
    {
        ASSERT_NE(Join(L"joins afterwards", &later), 0u);
        PartnerHandle barrier = Join(L"barrier", nullptr);
        ASSERT_NE(barrier, 0u);
        ASSERT_EQ(ShareD3DTexture(barrier, BarrierHandle, 8, 8, partner_test::TextureFormat, partner_test::TextureUsage,
                                  L"barrier"),
                  0);
        for (Recorder* listener : {&here, &later}) ASSERT_TRUE(listener->WaitForShared(BarrierHandle));
        ASSERT_TRUE(there->WaitForShared(there.index, BarrierHandle));
    }

    // Every texture of the owner heard once by each listener, and never withdrawn.
    void ExpectEveryTextureHeardOnceAndKept()
    {
        for (SharedTextureHandle handle : handles) {
            SCOPED_TRACE("handle " + std::to_string(handle));
            EXPECT_EQ(here.CountShared(handle), 1u);
            EXPECT_EQ(here.CountUnshared(handle), 0u) << "a listener heard a withdrawal nobody made";
            EXPECT_EQ(there->CountShared(there.index, handle), 1u);
            EXPECT_EQ(there->CountUnshared(there.index, handle), 0u) << "a listener heard a withdrawal nobody made";
            EXPECT_EQ(later.CountShared(handle), 1u);
        }
    }

    std::vector<SharedTextureHandle> handles;
    ActorPartner owner, there;
    Recorder here, later;
};

struct SerialAlteration : NamedRow<SerialAlteration> {
    int times;
    DWORD everyMs;
};

const SerialAlteration SerialAlterations[] = {
    {"Once", 1, 0},
    {"Every100MsFor10s", 100, 100},
};

class AlteredSerial : public RepairedRegistry, public ::testing::WithParamInterface<SerialAlteration> {};

TEST_P(AlteredSerial, TheOwnerKeepsOneRecordAndListenersKeepEveryTexture)
{
    ActorPartner steady = StartAnnouncer("steady", {31, 32, 33});
    ASSERT_GE(steady.index, 0);
    StartOwnerAndListeners({21, 22, 23});
    handles.insert(handles.end(), {31, 32, 33});
    for (SharedTextureHandle handle : {31, 32, 33}) ASSERT_TRUE(here.WaitForShared(handle));

    RawRegistry raw(registryName);
    ASSERT_NE(raw.view, nullptr);
    const DWORD ownerId = owner->ProcessId();
    uint64_t altered = 0;
    for (int i = 0; i < GetParam().times; ++i) {
        uint32_t slot = raw.PartnerSlot(L"owner");
        if (slot < PartnerCapacity) {
            VantrelPartnerRecord* record = &raw.view->partners[slot];
            altered = raw.view->header.nextSerial + 1000 + static_cast<uint64_t>(i);
            record->serial = altered;
            WakePartner(registryName, record->wakeSerial);
        }
        Sleep(GetParam().everyMs);
    }

    // The owner registered again, its announcements name that registration, and
    // nothing else of its process is left.
    auto settled = [&] {
        uint32_t slot = raw.PartnerSlot(L"owner");
        if (slot == PartnerCapacity || raw.view->partners[slot].serial == altered) return false;
        for (SharedTextureHandle handle : {21, 22, 23}) {
            const VantrelAnnouncementRecord* announcement = raw.AnnouncementOf(handle);
            if (announcement == nullptr || raw.LiveAnnouncementsOf(handle) != 1) return false;
            if (announcement->partnerSlot != slot || announcement->partnerSerial != raw.view->partners[slot].serial)
                return false;
        }
        return raw.PartnersOfProcess(ownerId) == 1;
    };
    EXPECT_TRUE(WaitUntil(settled)) << raw.PartnersOfProcess(ownerId) << " records of the owner's process";
    EXPECT_LT(raw.LivePartners(), PartnerCapacity) << "the altered records filled the table";
    JoinAndPassABarrier();
    for (SharedTextureHandle handle : handles) {
        SCOPED_TRACE("handle " + std::to_string(handle));
        int most = 0, atEnd = 0;
        for (Recorder* listener : {&here, &later}) {
            partner_test::CountLive(listener->Events(), handle, &most, &atEnd);
            EXPECT_EQ(most, 1) << "live twice at once";
            EXPECT_EQ(atEnd, 1) << "a listener lost a texture";
        }
        EXPECT_EQ(there->CountShared(there.index, handle) - there->CountUnshared(there.index, handle), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, AlteredSerial, ::testing::ValuesIn(SerialAlterations),
                         [](const ::testing::TestParamInfo<SerialAlteration>& row) { return row.param.name; });

struct RecordAlteration : NamedRow<RecordAlteration> {
    std::function<void(VantrelPartnerRecord*)> apply;
};

const RecordAlteration RecordAlterations[] = {
    {"ReservedField", [](VantrelPartnerRecord* record) { record->reserved = 0x5A5A; }},
    {"Name", [](VantrelPartnerRecord* record) { wcscpy(record->name, L"impostor"); }},
    // Later than the process's own: no earlier process of that id can have made it.
    {"CreationTime", [](VantrelPartnerRecord* record) { record->processCreationTime += 1; }},
};

class AlteredPartnerRecord : public RepairedRegistry, public ::testing::WithParamInterface<RecordAlteration> {};

TEST_P(AlteredPartnerRecord, TheOwnerPutsItBackAndNoListenerHearsAWithdrawal)
{
    StartOwnerAndListeners({41, 42, 43});
    RawRegistry raw(registryName);
    ASSERT_NE(raw.view, nullptr);
    uint32_t slot = raw.PartnerSlot(L"owner");
    ASSERT_LT(slot, PartnerCapacity);
    const VantrelPartnerRecord written = raw.view->partners[slot];
    GetParam().apply(&raw.view->partners[slot]);

    // The newcomer's create looks for ended processes; the owner's recheck finds its record.
    JoinAndPassABarrier();
    EXPECT_TRUE(WaitUntil([&] { return SameRecord(raw.view->partners[slot], written); }))
        << "the owner did not put its record back as it was";
    EXPECT_EQ(raw.PartnersOfProcess(owner->ProcessId()), 1u);
    ExpectEveryTextureHeardOnceAndKept();
}

INSTANTIATE_TEST_SUITE_P(Damage, AlteredPartnerRecord, ::testing::ValuesIn(RecordAlterations),
                         [](const ::testing::TestParamInfo<RecordAlteration>& row) { return row.param.name; });

TEST_F(RepairedRegistry, ATwinGivenAnotherProcessesIdLeavesTheOwnersRecordInPlaceWhenThatProcessEnds)
{
    // The filler takes a slot below the owner's, and leaves it free for the twin.
    ActorPartner filler = StartActorPartner("filler", Callbacks::None);
    ASSERT_GE(filler.index, 0);
    StartOwnerAndListeners({51, 52, 53});
    ActorPartner other = StartActorPartner("other process", Callbacks::None);
    ASSERT_GE(other.index, 0);
    ASSERT_EQ(filler->Destroy(filler.index), 0);

    RawRegistry raw(registryName);
    ASSERT_NE(raw.view, nullptr);
    uint32_t ownerSlot = raw.PartnerSlot(L"owner");
    ASSERT_LT(ownerSlot, PartnerCapacity);
    uint32_t twinSlot = 0;
    while (twinSlot < ownerSlot && raw.view->partners[twinSlot].state != RecordFree) ++twinSlot;
    ASSERT_LT(twinSlot, ownerSlot) << "no free slot below the owner's";
    const VantrelPartnerRecord written = raw.view->partners[ownerSlot];
    VantrelPartnerRecord twin = written;
    twin.state = RecordFree;
    twin.processId = other->ProcessId();
    twin.processCreationTime = CreationTimeOf(other->Process());
    raw.view->partners[twinSlot] = twin;
    raw.view->partners[twinSlot].state = RecordLive;

    // The other process takes the registry once more as it leaves, and then ends.
    ASSERT_EQ(other->Destroy(other.index), 0);
    other->Kill();
    ASSERT_TRUE(other->WaitForExit(WaitMs));
    JoinAndPassABarrier();
    EXPECT_TRUE(SameRecord(raw.view->partners[ownerSlot], written)) << "the owner's record did not survive";
    EXPECT_TRUE(WaitUntil([&] { return raw.PartnersOfProcess(twin.processId) == 0; })) << "the twin stayed";
    ExpectEveryTextureHeardOnceAndKept();
}

}  // namespace
