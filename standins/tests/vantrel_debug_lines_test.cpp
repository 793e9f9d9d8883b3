// The stand-in partner library's debug lines, read in this process while actor
// processes are the partners on the other side.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "debug_line_capture.h"
#include "partner_test_support.h"
#include "registry_layout.h"
#include "table_rows.h"
#include "vantrel.h"

using partner_test::Actor;
using partner_test::ActorPartner;
using partner_test::Callbacks;
using partner_test::Heard;
using partner_test::Recorder;
using partner_test::RegistryHold;
using partner_test::StartActorPartner;
using partner_test::StartAnnouncer;

namespace {

// Compares the exact text of the debug lines written by the partner library in this process with
// expected lists, while probe processes act as partners on the other side. A test opens a
// DebugLineCapture, makes the create, share and destroy calls, then reads back the lines marked
// "Vantrel: "; where the capture is opened decides which calls show up in the list. Partner
// handles are known only at run time, so they are formatted into the expected text with Hex. A
// test that destroys a joined partner itself empties the fixture's partners first, so that
// teardown does not destroy the same handle again.
class PartnerLines : public partner_test::FreshRegistryTest<::testing::Test> {};

// Gives lower-case digits without padding, so 0x4242 becomes "0x4242". The prefix is plain text,
// and std::hex affects just the number after it.
std::string Hex(uint64_t value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// The library's own lines, without those of anything else in the process.
std::vector<std::string> VantrelLines(const DebugLineCapture& capture)
{
    // The tests compare whole lists and line counts, so a single foreign line would make them
    // fail.
    return capture.LinesWith("Vantrel: ");
}

TEST_F(PartnerLines, AListenerSaysWhatItWasToldOf)
{
    DebugLineCapture capture;
    Recorder recorder;
    const PartnerHandle listener = Join(L"debug-line listener", &recorder);
    ASSERT_NE(listener, 0u);

    ActorPartner announcer = StartAnnouncer("debug-line announcer", {0x4242});
    ASSERT_GE(announcer.index, 0) << "vantrel-partner-actor.exe did not start or could not announce";
    ASSERT_TRUE(recorder.WaitForShared(0x4242));
    ASSERT_EQ(announcer->Destroy(announcer.index), 0);
    ASSERT_TRUE(recorder.WaitForUnshared(0x4242));
    partners.clear();
    ASSERT_EQ(DestroyVantrelPartner(listener), 0);

    const std::vector<std::string> expected = {
        "Vantrel: CreateVantrelPartner(\"debug-line listener\", both callbacks) -> partner " + Hex(listener),
        "Vantrel: told \"debug-line listener\" of texture 0x4242 from \"debug-line announcer\", 320 x 240, format "
        "116, usage 1, \"screen output\"",
        "Vantrel: told \"debug-line listener\" that texture 0x4242 from \"debug-line announcer\" is no longer "
        "shared",
        "Vantrel: DestroyVantrelPartner(" + Hex(listener) +
            " \"debug-line listener\") -> 0; it was told of 1 texture(s) and 1 unshare(s)",
    };
    EXPECT_EQ(VantrelLines(capture), expected);
}

TEST_F(PartnerLines, AnAnnouncerSaysWhatItShared)
{
    ActorPartner actor = StartActorPartner("debug-line listener", Callbacks::Both);
    ASSERT_GE(actor.index, 0) << "vantrel-partner-actor.exe did not start or made no partner";
    DebugLineCapture capture;
    const PartnerHandle sender = Join(L"Vantrel sender test 64 BIT", nullptr);
    ASSERT_NE(sender, 0u);
    ASSERT_EQ(ShareD3DTexture(sender, 0x4242, 320, 240, 116, 1, L"screen output"), 0);
    ASSERT_TRUE(actor->WaitForShared(actor.index, 0x4242));
    ASSERT_EQ(ShareD3DTexture(sender, 0x4242, 320, 240, 116, 1, L"screen output"), 0);

    const std::string share =
        "Vantrel: ShareD3DTexture(\"Vantrel sender test 64 BIT\", handle 0x4242, 320 x 240, format 116, usage 1, "
        "\"screen output\") -> 0: ";
    const std::vector<std::string> expected = {
        "Vantrel: CreateVantrelPartner(\"Vantrel sender test 64 BIT\", no callbacks) -> partner " + Hex(sender),
        share + "announced",
        share + "announced already; nothing changed",
    };
    EXPECT_EQ(VantrelLines(capture), expected);
}

TEST_F(PartnerLines, ARefusedCallSaysWhy)
{
    DebugLineCapture capture;
    const PartnerHandle partner = Join(L"debug-line partner", nullptr);
    ASSERT_NE(partner, 0u);
    // 64 characters, one more than the 63 the refusal names.
    const std::wstring longName(64, L'n');
    // The calls are plain function pointers, which lambdas with captures cannot convert to, so the
    // partner and the long name are passed in as arguments.
    struct Row {
        const char* name;
        int32_t (*call)(PartnerHandle partner, const std::wstring& longName);
        int32_t result;
        const char* line;  // "%p" stands for the partner's handle
    } rows[] = {
        {"no name",
         [](PartnerHandle, const std::wstring&) {
             // A null name and an empty one are both shown as "", so just the reason at the end of
             // the line tells the two refusals apart.
             return static_cast<int32_t>(CreateVantrelPartner(nullptr, nullptr, 0, 0, nullptr, nullptr));
         },
         0, "Vantrel: CreateVantrelPartner(\"\", no callbacks) -> 0: no name"},
        {"empty name",
         [](PartnerHandle, const std::wstring&) {
             return static_cast<int32_t>(CreateVantrelPartner(L"", nullptr, 0, 0, nullptr, nullptr));
         },
         0, "Vantrel: CreateVantrelPartner(\"\", no callbacks) -> 0: the name is empty"},
        {"long name",
         [](PartnerHandle, const std::wstring& name) {
             return static_cast<int32_t>(CreateVantrelPartner(name.c_str(), nullptr, 0, 0, nullptr, nullptr));
         },
         0,
         "Vantrel: CreateVantrelPartner(\"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn...\", no "
         "callbacks) -> 0: the name is longer than 63 characters"},
        {"reserved",
         [](PartnerHandle, const std::wstring&) {
             // The name is valid here, so the refusal comes from the fourth argument. Passing one
             // callback also checks how a lone unshared callback is described.
             return static_cast<int32_t>(CreateVantrelPartner(L"x", nullptr, 0, 1, nullptr, Recorder::OnUnshared));
         },
         0, "Vantrel: CreateVantrelPartner(\"x\", unshared callback only) -> 0: reserved2 is not 0"},
        {"zero texture",
         [](PartnerHandle p, const std::wstring&) { return ShareD3DTexture(p, 0, 8, 8, 21, 0, nullptr); }, -1,
         "Vantrel: ShareD3DTexture(%p, handle 0x0, 8 x 8, format 21, usage 0, \"\") -> -1: the handle is 0"},
        {"unknown partner",
         [](PartnerHandle p, const std::wstring&) { return ShareD3DTexture(p + 1, 7, 8, 8, 21, 0, L"d"); }, -1,
         "Vantrel: ShareD3DTexture(%p+1, handle 0x7, 8 x 8, format 21, usage 0, \"d\") -> -1: no live partner has "
         "that handle"},
        {"destroy unknown", [](PartnerHandle p, const std::wstring&) { return DestroyVantrelPartner(p + 1); }, -1,
         "Vantrel: DestroyVantrelPartner(%p+1) -> -1: no live partner has that handle"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The capture already holds the creation line and those of earlier rows, so a row is
        // judged by the one line it adds.
        const size_t before = VantrelLines(capture).size();
        EXPECT_EQ(row.call(partner, longName), row.result);
        std::vector<std::string> lines = VantrelLines(capture);
        ASSERT_EQ(lines.size(), before + 1) << capture.Text();
        std::string expected = row.line;
        const size_t at = expected.find("%p");
        if (at != std::string::npos) {
            // "%p+1" has to be replaced as four characters, or a stray "+1" would remain. With a
            // handle of 0x100, "%p" becomes 0x100 and "%p+1" becomes 0x101; rows without a
            // placeholder are compared as written.
            const bool next = expected.compare(at, 4, "%p+1") == 0;
            expected.replace(at, next ? 4 : 2, Hex(partner + (next ? 1 : 0)));
        }
        EXPECT_EQ(lines.back(), expected);
    }
}

TEST_F(PartnerLines, ABusyRegistryIsNamed)
{
    const PartnerHandle partner = Join(L"debug-line partner", nullptr);
    ASSERT_NE(partner, 0u);
    DebugLineCapture capture;
    // Taken after the Join above, which needs the registry itself. The three calls that follow all
    // meet a held registry.
    RegistryHold hold(registryName);
    ASSERT_TRUE(hold.Held());
    EXPECT_EQ(CreateVantrelPartner(L"debug-line latecomer", nullptr, 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(ShareD3DTexture(partner, 0x4242, 320, 240, 116, 1, L"screen output"), -1);
    partners.clear();
    // Destroy returns -1 here, yet its line says the partner will be withdrawn once the registry
    // is free, so the result does not mean that the partner stays.
    EXPECT_EQ(DestroyVantrelPartner(partner), -1);
    hold.Release();

    const std::vector<std::string> expected = {
        "Vantrel: CreateVantrelPartner(\"debug-line latecomer\", no callbacks) -> 0: another process held the registry "
        "for 5 s",
        "Vantrel: ShareD3DTexture(\"debug-line partner\", handle 0x4242, 320 x 240, format 116, usage 1, \"screen "
        "output\") -> -1: another process held the registry for 5 s",
        "Vantrel: DestroyVantrelPartner(" + Hex(partner) +
            " \"debug-line partner\") -> -1: the registry was busy; withdrawn once it is free; it was told of 0 "
            "texture(s) and 0 unshare(s)",
    };
    EXPECT_EQ(VantrelLines(capture), expected);
}

TEST_F(PartnerLines, AFullRegistryIsNamed)
{
    const PartnerHandle partner = Join(L"debug-line partner", nullptr);
    ASSERT_NE(partner, 0u);
    for (SharedTextureHandle handle = 1; handle <= AnnouncementCapacity / 2; ++handle) {
        ASSERT_EQ(ShareD3DTexture(partner, handle, 8, 8, 21, 0, L"d"), 0);
    }
    std::unique_ptr<Actor> actor = Actor::Start();
    ASSERT_TRUE(actor) << "vantrel-partner-actor.exe did not start";
    for (int i = 0; i < static_cast<int>(PartnerCapacity) - 1; ++i) {
        ASSERT_EQ(actor->Create("partner " + std::to_string(i), Callbacks::None), i);
    }
    DebugLineCapture capture;
    EXPECT_EQ(ShareD3DTexture(partner, 0x4141, 8, 8, 21, 0, L"d"), -1);
    EXPECT_EQ(CreateVantrelPartner(L"debug-line latecomer", nullptr, 0, 0, nullptr, nullptr), 0u);
    const std::vector<std::string> expected = {
        "Vantrel: ShareD3DTexture(\"debug-line partner\", handle 0x4141, 8 x 8, format 21, usage 0, \"d\") -> -1: this "
        "process announces 128 textures already, half the table",
        "Vantrel: CreateVantrelPartner(\"debug-line latecomer\", no callbacks) -> 0: the registry's partner table is "
        "full (64 partners)",
    };
    EXPECT_EQ(VantrelLines(capture), expected);
}

}  // namespace
