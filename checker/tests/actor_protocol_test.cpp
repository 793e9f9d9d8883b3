// The lines between a check and its partner processes: every command as one side
// writes it is what the other reads, and a real partner process refuses, by name,
// a line it cannot carry out, which the check's side reports.
#include <gtest/gtest.h>

#include <string>

#include "actor_protocol.h"
#include "child_process.h"
#include "partner_process.h"

namespace {

std::wstring CheckerBeside()
{
    const std::wstring self = ThisExecutable();
    return self.substr(0, self.find_last_of(L"\\/") + 1) + L"vantrel-check.exe";
}

std::wstring FolderOfChecker()
{
    const std::wstring checker = CheckerBeside();
    return checker.substr(0, checker.find_last_of(L"\\/"));
}

class ActorProtocol : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A registry of the test's own, which the partner process inherits.
        SetEnvironmentVariableW(L"VANTREL_REGISTRY_NAME", L"vc.actor_protocol_test");
    }
};

TEST_F(ActorProtocol, EveryCommandReadsBackAsWritten)
{
    const struct {
        ActorCommand command;
        std::vector<std::string> fields;
    } rows[] = {
        {ActorCommand::Create, {"a name with spaces"}},
        {ActorCommand::Share, {"1", "320", "240", "116", "1", "screen output"}},
        {ActorCommand::Destroy, {}},
        {ActorCommand::Flood, {"7", "3000"}},
        {ActorCommand::Stop, {}},
        {ActorCommand::Listen, {"listener"}},
        {ActorCommand::Leave, {}},
        {ActorCommand::Exit, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(FormOf(row.command).word);
        EXPECT_EQ(row.fields.size(), FormOf(row.command).fields);
        ActorCommand read = ActorCommand::Exit;
        std::vector<std::string> fields;
        EXPECT_EQ("", ParseCommand(CommandLine(row.command, row.fields), &read, &fields));
        EXPECT_EQ(row.command, read);
        EXPECT_EQ(row.fields, fields);
    }
}

TEST_F(ActorProtocol, APartnerProcessRefusesWhatItCannotCarryOutByName)
{
    const struct {
        const char* line;
        const char* reply;
        const char* refusal;
    } rows[] = {
        {"frobnicate\t1", "frobnicated", "refused a command: unknown command \"frobnicate\" in \"frobnicate\t1\""},
        {"", "created", "unknown command \"\""},
        {"create", "created", "\"create\" takes 1 field, not 0"},
        {"share\t1\t320", "shared", "\"share\" takes 6 fields, not 2"},
        {"destroy\tnow", "destroyed", "\"destroy\" takes 0 fields, not 1"},
        {"share\t1\t320\t240\t116\t1\tscreen output", "shared", "\"share\" before \"create\" made a partner"},
        {"destroy", "destroyed", "\"destroy\" before \"create\" made a partner"},
    };
    PartnerProcess partner(FolderOfChecker(), CheckerBeside());
    ASSERT_EQ("", partner.Start());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        const std::string error = partner.SendRaw(row.line, row.reply);
        EXPECT_NE(std::string::npos, error.find(row.refusal)) << error;
    }
    // Still there, and still carrying out what it can.
    EXPECT_EQ("", partner.Create());
    EXPECT_EQ("", partner.Destroy());
}

// Wine now and then fails a new process before any of its code runs; the partner
// process that never took a command is started once more and takes it.
TEST_F(ActorProtocol, APartnerProcessThatFailedBeforeItRanIsStartedOnceMore)
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring marker = std::wstring(folder) + L"fails-first-start." + std::to_wstring(GetCurrentProcessId());
    DeleteFileW(marker.c_str());
    SetEnvironmentVariableW(L"FAILS_FIRST_START_MARKER", marker.c_str());
    PartnerProcess partner(FolderOfChecker(), FolderOfChecker() + L"\\fails-first-start.exe");
    ASSERT_EQ("", partner.Start());
    EXPECT_EQ("", partner.Create());
    EXPECT_EQ("", partner.Destroy());
    EXPECT_TRUE(partner.Exit());
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(marker.c_str())) << "the first start did not fail";
    DeleteFileW(marker.c_str());
}

TEST_F(ActorProtocol, ASecondFloodIsRefusedAndReported)
{
    PartnerProcess partner(FolderOfChecker(), CheckerBeside());
    ASSERT_EQ("", partner.Start());
    ASSERT_EQ("", partner.Flood(3000));
    const std::string error = partner.Flood(3000);
    EXPECT_EQ("the process making partners one after another refused a command: a second \"flood\" while one runs",
              error);
    EXPECT_EQ("", partner.StopFlood());
}

}
