// The process library against real child processes under the platform.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "command_lines.h"
#include "text.h"
#include "wait.h"

namespace {

std::wstring Partner()
{
    const std::wstring self = ThisExecutable();
    return self.substr(0, self.find_last_of(L"\\/") + 1) + L"processes-line-partner.exe";
}

ChildStart PartnerStart(LineChannel lines)
{
    ChildStart start = ProgramStart(Partner(), L"", L"");
    start.lines = lines;
    start.collectOutput = true;
    start.keepHistory = true;
    start.creationFlags = CREATE_NO_WINDOW;
    return start;
}

enum class Order { Go, Stop };
const CommandForm<Order> OrderForms[] = {{Order::Go, "go", 3, "gone", 1}, {Order::Stop, "stop", 0, nullptr, 0}};
const CommandSet<Order> Orders(OrderForms);

struct CommandRow {
    const char* name;
    std::string line;
    std::string fault;
    std::vector<std::string> fields;
};

struct SplitRow {
    const char* name;
    std::string line;
    char separator;
    std::vector<std::string> fields;
};

}  // namespace

TEST(Text, SplitsFieldsKeepingEmptyOnes)
{
    const SplitRow rows[] = {
        {"one field", "create", '\t', {"create"}},
        {"empty line", "", '\t', {""}},
        {"inner and trailing empty fields", "a\t\tb\t", '\t', {"a", "", "b", ""}},
        {"commas", "create,shared", ',', {"create", "shared"}},
        {"trailing comma", "create,", ',', {"create", ""}},
    };
    for (const SplitRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SplitFields(row.line, row.separator), row.fields);
    }
}

TEST(Text, ConvertsBetweenUtf8AndUtf16BothWays)
{
    const std::wstring wide = L"Pr\u00fcfung \u03a9 \u753b\u9762 \U0001F600";
    const std::string utf8 = "Pr\xc3\xbc"
                             "fung \xce\xa9 \xe7\x94\xbb\xe9\x9d\xa2 \xf0\x9f\x98\x80";
    EXPECT_EQ(ToUtf8(wide), utf8);
    EXPECT_EQ(ToWide(utf8), wide);
    EXPECT_EQ(ToUtf8(L""), "");
}

// A line reads back only with as many fields as its form allows, and one that does
// not says what is wrong with it.
TEST(CommandLines, ReadALineOnlyWithTheFieldsItsFormAllows)
{
    const CommandRow rows[] = {
        {"optional field left out", "go\ta\tb", "", {"a", "b"}},
        {"optional field given", Orders.Line(Order::Go, {"a", "b", "c"}), "", {"a", "b", "c"}},
        {"too few", "go\ta", "\"go\" takes 2 to 3 fields, not 1: \"go\ta\"", {}},
        {"too many", "go\ta\tb\tc\td", "\"go\" takes 2 to 3 fields, not 4: \"go\ta\tb\tc\td\"", {}},
        {"none allowed", "stop\tnow", "\"stop\" takes 0 fields, not 1: \"stop\tnow\"", {}},
        {"no such command", "halt", "unknown command \"halt\" in \"halt\"", {}},
    };
    for (const CommandRow& row : rows) {
        SCOPED_TRACE(row.name);
        Order read = Order::Stop;
        std::vector<std::string> fields;
        EXPECT_EQ(Orders.Parse(row.line, &read, &fields), row.fault);
        EXPECT_EQ(fields, row.fields);
        if (row.fault.empty()) {
            EXPECT_EQ(read, Order::Go);
        }
    }
}

class LineChannels : public ::testing::TestWithParam<LineChannel> {};

// Lines both ways on either channel, without the CR of a CR LF end either way; on a
// channel of handles, what the child prints stays apart from its lines.
TEST_P(LineChannels, CarryLinesBothWaysAndKeepPrintedOutputApart)
{
    ChildProcess child;
    ASSERT_TRUE(child.Start(PartnerStart(GetParam()))) << GetLastError();
    std::string line;
    ASSERT_TRUE(child.Send("echo\tfirst"));
    ASSERT_TRUE(child.WaitForLine("echoed", 20000, &line));
    EXPECT_EQ(line, "echoed\tfirst");
    // Sent with CR LF and answered so: a CR kept on either side would come back.
    ASSERT_TRUE(child.Send("crlf\tended\r"));
    ASSERT_TRUE(WaitUntil(20000, [&] { return child.History().size() == 2; }));
    EXPECT_FALSE(child.Take("echo", &line)) << "a prefix is a whole first field";
    ASSERT_TRUE(child.Take("echoed", &line));
    EXPECT_EQ(line, "echoed\tended");
    if (GetParam() == LineChannel::Handles) {
        ASSERT_TRUE(child.Send("print\tnot a line of the channel"));
        ASSERT_TRUE(child.Send("echo\tsecond"));
        ASSERT_TRUE(child.WaitForLine("echoed", 20000, &line));
        EXPECT_EQ(line, "echoed\tsecond");
    }
    ASSERT_TRUE(child.Send("exit\t7"));
    DWORD code = 0;
    ASSERT_TRUE(child.WaitForExit(20000, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_FALSE(child.WaitForLine("echoed", 2000, &line)) << "a line taken once is gone";
    EXPECT_TRUE(child.LinesEnded());
    if (GetParam() == LineChannel::Handles) {
        EXPECT_EQ(child.History(), (std::vector<std::string>{"echoed\tfirst", "echoed\tended", "echoed\tsecond"}));
        EXPECT_EQ(child.Output(), "not a line of the channel");
    } else {
        EXPECT_EQ(child.History(), (std::vector<std::string>{"echoed\tfirst", "echoed\tended"}));
    }
}

// Only the child's own ends go along: a pipe that another thread made inheritable
// at the same moment, for a child of its own, stays out of this one.
TEST_P(LineChannels, LetNoOtherInheritableHandleReachTheChild)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    HANDLE otherRead = nullptr;
    HANDLE otherWrite = nullptr;
    ASSERT_TRUE(CreatePipe(&otherRead, &otherWrite, &inheritable, 0));
    ChildProcess child;
    ASSERT_TRUE(child.Start(PartnerStart(GetParam()))) << GetLastError();
    std::string line;
    ASSERT_TRUE(child.Send("echo\tup"));
    ASSERT_TRUE(child.WaitForLine("echoed", 20000, &line));
    // With the last write end gone, the pipe reads as broken; a copy in the child
    // would keep it open.
    CloseHandle(otherWrite);
    DWORD available = 0;
    const BOOL open = PeekNamedPipe(otherRead, nullptr, 0, nullptr, &available, nullptr);
    const DWORD error = GetLastError();
    EXPECT_FALSE(open) << "the child holds the write end of a pipe that was not its own";
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(otherRead);
    if (GetParam() == LineChannel::Handles) {
        // Nor does anything the child starts get the channel from it.
        ASSERT_TRUE(child.Send("inheritable"));
        ASSERT_TRUE(child.WaitForLine("inheritable", 20000, &line));
        EXPECT_EQ(line, "inheritable\t0\t0") << "the channel's input and output, in the child";
    }
    ASSERT_TRUE(child.Send("exit\t0"));
    DWORD code = 1;
    EXPECT_TRUE(child.WaitForExit(20000, &code));
}

INSTANTIATE_TEST_SUITE_P(Both, LineChannels, ::testing::Values(LineChannel::StandardStreams, LineChannel::Handles),
                         [](const ::testing::TestParamInfo<LineChannel>& info) {
                             return info.param == LineChannel::Handles ? "Handles" : "StandardStreams";
                         });

// A grandchild that inherits the child's output pipe and outlives the child must
// not keep the ChildProcess from going.
TEST(ChildProcess, GoesPromptlyWhileAGrandchildHoldsItsOutputPipe)
{
    HANDLE job = CreateKillOnCloseJob();
    ASSERT_NE(job, nullptr);
    ULONGLONG gone = 0;
    {
        ChildStart start = PartnerStart(LineChannel::Handles);
        start.job = job;
        ChildProcess child;
        ASSERT_TRUE(child.Start(start));
        std::string line;
        ASSERT_TRUE(child.Send("grandchild"));
        ASSERT_TRUE(child.WaitForLine("started", 20000, &line));
        const ULONGLONG before = GetTickCount64();
        child.Kill();
        // The destructor runs here.
        gone = before;
    }
    EXPECT_LT(GetTickCount64() - gone, 15000u) << "the grandchild sleeps for 120 s";
    // Ends the grandchild with the job.
    CloseHandle(job);
}

TEST(ChildProcess, ReportsAProgramThatCannotBeStarted)
{
    ChildProcess child;
    EXPECT_FALSE(child.Start(ProgramStart(L"Z:\\no\\such\\program.exe", L"", L"")));
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_FALSE(child.Started());
    std::string line;
    EXPECT_FALSE(child.WaitForLine("anything", 100, &line));
}
