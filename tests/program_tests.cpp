// The finished programs, started as a user would start them.
#include "test_support.h"

#include <string>

namespace {

const wchar_t ErrorBoxText[] =
    L"The FX file cannot be compiled.  Please run this executable from the directory that contains the FX file.";

struct Program {
    const wchar_t* exe;
    const wchar_t* title;
    int clientWidth, clientHeight;
    const wchar_t* const* neededFiles; // what the folder must hold besides the effect file
};

const wchar_t* const SenderFiles[] = {L"Vantrel.dll", L"VantrelUtils.dll", nullptr};
const Program Sender = {L"sender-test.exe", L"Vantrel SENDER test 64bit", 320, 240, SenderFiles};

// A folder with the program and its libraries, without any media.
void CopyProgram(const TempFolder& folder, const Program& program)
{
    folder.CopyFrom(ProgramFolder() + program.exe, program.exe);
    for (const wchar_t* const* file = program.neededFiles; *file; ++file)
        folder.CopyFrom(ProgramFolder() + *file, *file);
}

} // namespace

TEST(SenderProgram, WithoutTheEffectFileShowsTheBoxOnceAndExitsWithZero)
{
    TempFolder folder;
    CopyProgram(folder, Sender);
    ChildProcess program(folder.File(Sender.exe), L"", folder.Path());
    ASSERT_TRUE(program.Started());
    MessageBoxCloser closer(L"Error", program.ProcessId());
    DWORD exitCode = 1234;
    ASSERT_TRUE(program.WaitForExit(30000, &exitCode)) << "the program must end once the box is closed";
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(closer.BoxesSeen(), 1);
    EXPECT_EQ(closer.LastText(), ErrorBoxText);
}

TEST(SenderProgram, RunsInItsOwnFolderAndExitsWithZeroWhenClosed)
{
    ChildProcess program(ProgramFolder() + Sender.exe, L"", ProgramFolder());
    ASSERT_TRUE(program.Started());
    HWND window = WaitForWindow(program.ProcessId(), L"TutorialWindowClass", Sender.title, 30000);
    ASSERT_NE(window, nullptr);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, Sender.clientWidth);
    EXPECT_EQ(client.bottom, Sender.clientHeight);
    // Still running a while later: frames go on without a partner texture.
    DWORD exitCode = 1234;
    EXPECT_FALSE(program.WaitForExit(2500, &exitCode));
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(program.WaitForExit(30000, &exitCode));
    EXPECT_EQ(exitCode, 0u);
}
