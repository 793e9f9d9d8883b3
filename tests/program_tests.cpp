// The finished programs, started as a user would start them.
#include "program_names.h"
#include "registry_layout.h"
#include "test_support.h"
#include "vantrel.h"

#include <string>
#include <vector>

namespace {

// Starts the sender executable as a separate process and judges it from outside, by its message
// box, window, exit code and records in a shared partner registry. One test runs a copy in a
// folder that lacks the effect file, the others run it in the program folder and end it with
// WM_CLOSE. The registry test also creates a partner in the test process, then compares snapshots
// taken while the sender runs and after it has exited.
const wchar_t ErrorBoxText[] =
    L"The FX file cannot be compiled.  Please run this executable from the directory that contains the FX file.";

struct Program {
    const wchar_t* exe;
    const wchar_t* title;
    int clientWidth, clientHeight;
    const wchar_t* const* neededFiles;  // what the folder must hold besides the effect file
};

// The closing nullptr ends the list; CopyProgram has no count and walks until it meets it.
const wchar_t* const SenderFiles[] = {L"Vantrel.dll", L"VantrelUtils.dll", nullptr};
const Program Sender = {L"sender-test.exe", OwnProgramNames.senderWindowTitle, 320, 240, SenderFiles};

// A folder with the program and its libraries, without any media.
void CopyProgram(const TempFolder& folder, const Program& program)
{
    folder.CopyFrom(ProgramFolder() + program.exe, program.exe);
    for (const wchar_t* const* file = program.neededFiles; *file; ++file)
        folder.CopyFrom(ProgramFolder() + *file, *file);
}

}  // namespace

TEST(SenderProgram, WithoutTheEffectFileShowsTheBoxOnceAndExitsWithZero)
{
    TempFolder folder;
    CopyProgram(folder, Sender);
    ChildProcess program;
    ASSERT_TRUE(program.Start(ProgramStart(folder.File(Sender.exe), L"", folder.Path())));
    // Built after the start because it needs the process id, and before the wait because the
    // program ends only once its box is closed.
    MessageBoxCloser closer(L"Error", program.ProcessId());
    // Starts at a value other than the expected 0, so an exit code that was never filled in cannot
    // pass the check.
    DWORD exitCode = 1234;
    ASSERT_TRUE(program.WaitForExit(30000, &exitCode)) << "the program must end once the box is closed";
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(closer.BoxesSeen(), 1);
    EXPECT_EQ(closer.LastText(), ErrorBoxText);
}

TEST(SenderProgram, RunsInItsOwnFolderAndExitsWithZeroWhenClosed)
{
    ChildProcess program;
    ASSERT_TRUE(program.Start(ProgramStart(ProgramFolder() + Sender.exe, L"", ProgramFolder())));
    HWND window = WaitForWindow(program.ProcessId(), L"TutorialWindowClass", Sender.title, 30000);
    ASSERT_NE(window, nullptr);
    RECT client;
    // A client rectangle has its origin at 0,0, so right and bottom are the width and height, here
    // 320 and 240.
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

namespace {

struct RegisteredPartner {
    DWORD processId;
    std::wstring name;
    bool listening;
};

// The live partners of the named registry, read as any partner process could.
std::vector<RegisteredPartner> ReadRegisteredPartners(const std::wstring& registry)
{
    // Stays empty when the lock or mapping cannot be opened or the lock is not obtained within 5
    // seconds, so an empty result does not prove that the registry has no partners.
    std::vector<RegisteredPartner> partners;
    wchar_t name[ObjectNameChars];
    FormatRegistryObjectName(name, ObjectNameChars, registry.c_str(), L".lock");
    HANDLE lock = OpenMutexW(SYNCHRONIZE, FALSE, name);
    FormatRegistryObjectName(name, ObjectNameChars, registry.c_str(), L"");
    // Opens an existing mapping and never creates one, so reading cannot bring a registry into
    // being.
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
    const VantrelRegistry* view =
        mapping
            ? static_cast<const VantrelRegistry*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(VantrelRegistry)))
            : nullptr;
    if (lock && view && WaitForSingleObject(lock, 5000) == WAIT_OBJECT_0) {
        for (const VantrelPartnerRecord& record : view->partners) {
            if (record.state != RecordLive) continue;
            // The length is bounded because a name may fill its array without a terminator. The
            // text is copied, so the result outlives the view.
            partners.push_back({record.processId, std::wstring(record.name, wcsnlen(record.name, RecordTextChars)),
                                record.listening != 0});
        }
        ReleaseMutex(lock);
    }
    if (view) UnmapViewOfFile(view);
    if (mapping) CloseHandle(mapping);
    if (lock) CloseHandle(lock);
    return partners;
}

bool HasPartner(const std::vector<RegisteredPartner>& partners, DWORD processId, const wchar_t* name)
{
    for (const RegisteredPartner& partner : partners)
        if (partner.processId == processId && partner.name == name) return true;
    return false;
}

int32_t IgnoreShared(void*, const wchar_t*, SharedTextureHandle, uint32_t, uint32_t, uint32_t, uint32_t, const wchar_t*)
{
    return 0;
}

int32_t IgnoreUnshared(void*, const wchar_t*, SharedTextureHandle)
{
    return 0;
}

}  // namespace

TEST(SenderProgram, JoinsThePartnerRegistryBesideAnotherPartnerAndLeavesItWhenClosed)
{
    // A registry of this test's own, which the started program inherits.
    const std::wstring registry = L"program-test-" + std::to_wstring(GetCurrentProcessId());
    // Must precede both the partner's creation and the program's start, since a child process
    // receives its environment when it is created.
    SetEnvironmentVariableW(RegistryNameVariable, registry.c_str());
    PartnerHandle partner = CreateVantrelPartner(L"program test partner", nullptr, 0, 0, IgnoreShared, IgnoreUnshared);
    ASSERT_NE(partner, 0u);

    ChildProcess program;
    ASSERT_TRUE(program.Start(ProgramStart(ProgramFolder() + Sender.exe, L"", ProgramFolder())));
    HWND window = WaitForWindow(program.ProcessId(), L"TutorialWindowClass", Sender.title, 30000);
    ASSERT_NE(window, nullptr);
    // The window comes first and the partner right after the scene; allow it a moment.
    std::vector<RegisteredPartner> partners;
    // The list starts empty, so at least one read takes place. The pauses add up to at most 100 ×
    // 50 ms, or 5 seconds; running out is not a failure here, the expectation after the loop
    // decides.
    for (int i = 0; i < 100 && !HasPartner(partners, program.ProcessId(), OwnProgramNames.senderPartnerName); ++i) {
        Sleep(50);
        partners = ReadRegisteredPartners(registry);
    }
    EXPECT_TRUE(HasPartner(partners, program.ProcessId(), OwnProgramNames.senderPartnerName));
    EXPECT_TRUE(HasPartner(partners, GetCurrentProcessId(), L"program test partner"));
    for (const RegisteredPartner& each : partners) {
        // The test's own partner is in the list too and was created with callbacks, so the check
        // is limited to the sender's process.
        if (each.processId == program.ProcessId()) {
            EXPECT_FALSE(each.listening) << "the sender registers no callbacks";
        }
    }

    PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD exitCode = 1234;
    ASSERT_TRUE(program.WaitForExit(30000, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    // One read is enough, as the process has already ended. Records are selected by their state
    // and not by whether their process still runs, so one left live would still show up.
    partners = ReadRegisteredPartners(registry);
    EXPECT_FALSE(HasPartner(partners, program.ProcessId(), OwnProgramNames.senderPartnerName))
        << "closing the sender destroys its partner";
    // Also proves that the second read worked: a failed read would give an empty list, and the
    // sender's absence would then mean nothing.
    EXPECT_TRUE(HasPartner(partners, GetCurrentProcessId(), L"program test partner"));
    DestroyVantrelPartner(partner);
}
