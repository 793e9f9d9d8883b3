// The actor's exchange as the partner tests read it: replies by kind, in order, and
// the callbacks its partners heard, all from one record of what the actor wrote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "partner_test_support.h"

using partner_test::ActorPartner;
using partner_test::Callbacks;
using partner_test::StartActorPartner;
using partner_test::StartAnnouncer;
using partner_test::WaitMs;

namespace {

class PartnerActor : public partner_test::FreshRegistryTest<::testing::Test> {};

TEST_F(PartnerActor, RepliesOfAKindAreReadInOrderOnceEachAndACallbackIsNoReply)
{
    ActorPartner announcer = StartAnnouncer("announcer", {7});
    ASSERT_GE(announcer.index, 0);
    ActorPartner listener = StartActorPartner("listener", Callbacks::Both);
    ASSERT_GE(listener.index, 0);
    // A second "created" is read, not the first one again.
    EXPECT_EQ(listener->Create("second listener", Callbacks::Both), listener.index + 1);
    ASSERT_TRUE(listener->WaitForShared(listener.index, 7));
    ASSERT_TRUE(listener->WaitForShared(listener.index + 1, 7));
    EXPECT_EQ(listener->CountShared(listener.index, 7), 1u);

    std::vector<std::string> reply;
    EXPECT_FALSE(listener->WaitForReply("shared", &reply, 200)) << "a callback heard was read as a reply";
    ASSERT_TRUE(listener->Send("no such command"));
    ASSERT_TRUE(listener->WaitForReply("unknown-command", &reply));
    EXPECT_EQ(reply, std::vector<std::string>{"unknown-command"});
}

TEST_F(PartnerActor, AWaitForAReplyEndsWithTheActorsOutput)
{
    ActorPartner actor = StartActorPartner("leaves", Callbacks::None);
    ASSERT_GE(actor.index, 0);
    ASSERT_TRUE(actor->Send("no such command"));
    ASSERT_TRUE(actor->Exit());
    ASSERT_TRUE(actor->WaitForExit(WaitMs));

    std::vector<std::string> reply;
    // Without a bound only the end of the actor's output can end these waits.
    EXPECT_TRUE(actor->WaitForReply("unknown-command", &reply, INFINITE)) << "a reply written before the end was lost";
    EXPECT_FALSE(actor->WaitForReply("unknown-command", &reply, INFINITE));
}

}  // namespace
