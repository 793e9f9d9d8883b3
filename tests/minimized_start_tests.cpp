// The finished programs started minimized, as a shortcut set to "Run: Minimized"
// or `start /min` starts them, and restored later by the user.
#include "program_names.h"
#include "test_support.h"
#include "table_rows.h"

#include <cmath>
#include <string>

namespace {

struct ProgramCase : NamedRow<ProgramCase> {
    const wchar_t* exe;
    const wchar_t* title;
    int clientWidth, clientHeight;
};

// The shell passes a shortcut's show command through the start-up information;
// the program's entry point receives it as its show command.
struct StartedProgram {
    // Zeroed so that the destructor can tell from a null hProcess that nothing was started.
    PROCESS_INFORMATION info = {};

    // Call it once per object: a second start would overwrite the handles of the first, and the
    // destructor could no longer close them.
    bool Start(const std::wstring& program, WORD showCommand)
    {
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        // Without this flag Windows ignores wShowWindow.
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = showCommand;
        // CreateProcessW may write into the command line, so it needs a buffer of its own; the
        // quotes keep a path with spaces one argument.
        std::wstring commandLine = L"\"" + program + L"\"";
        const std::wstring folder = ProgramFolder();
        return CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                              &startup, &info) != FALSE;
    }

    // Returns early with false as soon as the process ends; a wait of 0 just asks for its state
    // now.
    bool Running(DWORD waitMs) const { return WaitForSingleObject(info.hProcess, waitMs) == WAIT_TIMEOUT; }

    ~StartedProgram()
    {
        if (!info.hProcess) return;
        if (Running(0)) TerminateProcess(info.hProcess, 1);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
};

// What the screen shows of the window's client area.
TexelImage ScreenPicture(HWND window)
{
    TexelImage image;
    RECT client;
    GetClientRect(window, &client);
    // GetClientRect starts at (0, 0), so right and bottom are the width and height, and the corner
    // has to be turned into screen coordinates for the copy below.
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    if (client.right <= 0 || client.bottom <= 0) return image;

    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof(format.bmiHeader);
    format.bmiHeader.biWidth = client.right;
    format.bmiHeader.biHeight = -client.bottom;  // top row first
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC copy = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (copy && bitmap) {
        HGDIOBJ previous = SelectObject(copy, bitmap);
        if (BitBlt(copy, 0, 0, client.right, client.bottom, screen, origin.x, origin.y, SRCCOPY)) {
            // GDI may batch its calls, so the bits of a DIB section must not be read before the
            // batch is flushed.
            GdiFlush();
            image.format = DXGI_FORMAT_B8G8R8A8_UNORM;
            image.width = static_cast<UINT>(client.right);
            image.height = static_cast<UINT>(client.bottom);
            image.depth = 1;
            image.rowCount = image.height;
            // At 32 bits a pixel the rows carry no padding: 320 pixels make 1280 bytes, and 240
            // rows 307200.
            image.rowPitch = 4 * image.width;
            const uint8_t* bgra = static_cast<const uint8_t*>(bits);
            image.bytes.assign(bgra, bgra + static_cast<size_t>(image.rowPitch) * image.rowCount);
        }
        // A bitmap cannot be deleted while it is selected into a device context, so the old one
        // goes back first.
        SelectObject(copy, previous);
    }
    if (bitmap) DeleteObject(bitmap);
    if (copy) DeleteDC(copy);
    ReleaseDC(nullptr, screen);
    return image;
}

// Alpha is left out, as a copy of the screen carries no useful value there.
bool Near(Rgba got, Rgba expected, float tolerance)
{
    return std::fabs(got.r - expected.r) <= tolerance && std::fabs(got.g - expected.g) <= tolerance &&
           std::fabs(got.b - expected.b) <= tolerance;
}

struct Point {
    UINT x, y;
};

const Rgba Amber = {1.0f, 0.75f, 0.1f, 1.0f};
const Rgba ReceiverClearColour = {0.0f, 0.125f, 0.3f, 1.0f};

// The triangle reaches from (160, 60) down to (80, 180) and (240, 180) in the
// 320 x 240 picture; points near its corners show a picture drawn at full size.
const Point TrianglePoints[] = {{160, 120}, {160, 68}, {90, 176}, {230, 176}};
const Point SenderBackgroundPoints[] = {{5, 5}, {314, 5}, {5, 234}, {314, 234}, {160, 50}, {60, 176}, {260, 176}};

// The sender's background starts at (0, 0.125, 0.3) and climbs by a frame's step
// about once a second without a partner texture.
std::string CheckSenderPicture(const TexelImage& picture)
{
    const Rgba corner = picture.At(5, 5);
    // The range leaves room for the climb. With the 1 : 0.9 : 0.8 steps the sharing tests expect,
    // red at 0.06 goes with green at about 0.179 and blue at 0.348, both still accepted.
    if (corner.r > 0.06f || corner.g < 0.12f || corner.g > 0.18f || corner.b < 0.29f || corner.b > 0.36f)
        return "the background is not the sender's clear colour";
    for (const Point& p : SenderBackgroundPoints)
        if (!Near(picture.At(p.x, p.y), corner, 1.0f / 255))
            return "no background at (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
    for (const Point& p : TrianglePoints)
        if (!Near(picture.At(p.x, p.y), Amber, 0.03f))
            return "no triangle at (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
    return "";
}

// Around the cube the clear colour; in the middle the top face, which the turn
// about the vertical axis never moves.
const Point ReceiverBackgroundPoints[] = {{3, 3}, {636, 3}, {3, 476}, {636, 476}, {320, 100}, {60, 360}, {580, 360}};

std::string CheckReceiverPicture(const TexelImage& picture)
{
    for (const Point& p : ReceiverBackgroundPoints)
        if (!Near(picture.At(p.x, p.y), ReceiverClearColour, 2.0f / 255))
            return "no clear colour at (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
    // Any colour other than the clear colour passes for the cube here.
    if (Near(picture.At(320, 244), ReceiverClearColour, 2.0f / 255)) return "no cube in the middle";
    return "";
}

class MinimizedProgramTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(MinimizedProgramTest, KeepsRunningAndDrawsItsWholePictureOnceRestored)
{
    const ProgramCase& row = GetParam();
    StartedProgram program;
    ASSERT_TRUE(program.Start(ProgramFolder() + row.exe, SW_SHOWMINNOACTIVE));
    HWND window = WaitForWindow(program.info.dwProcessId, L"TutorialWindowClass", row.title, 30000);
    ASSERT_NE(window, nullptr);
    // The window exists a moment before the program shows it.
    for (int wait = 0; wait < 500 && !IsWindowVisible(window); ++wait) Sleep(20);
    EXPECT_TRUE(IsIconic(window)) << "started minimized";
    EXPECT_TRUE(program.Running(3000)) << "the program must not end while minimized";

    ShowWindow(window, SW_RESTORE);
    // The picture is read from the screen, so the window must lie in front and fully on it;
    // SWP_NOSIZE keeps the size the program chose.
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, row.clientWidth);
    EXPECT_EQ(client.bottom, row.clientHeight);

    // The width tells the rows apart, so another program 320 pixels wide would be checked as the
    // sender.
    const bool sender = row.clientWidth == 320;
    std::string problem = "no picture";
    // Polls for about 20 seconds at the least and stops at the first good picture; otherwise the
    // last problem found is what the test reports.
    for (int attempt = 0; attempt < 100 && !problem.empty(); ++attempt) {
        Sleep(200);
        const TexelImage picture = ScreenPicture(window);
        // A picture of another size is not sampled, since the check points are laid out for the
        // full client area.
        if (picture.width != static_cast<UINT>(row.clientWidth) ||
            picture.height != static_cast<UINT>(row.clientHeight))
            continue;
        problem = sender ? CheckSenderPicture(picture) : CheckReceiverPicture(picture);
    }
    EXPECT_EQ(problem, "") << "on screen after restoring";

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(program.Running(30000));
    // A value other than 0, so that a failed query cannot pass for a clean exit.
    DWORD exitCode = 1234;
    GetExitCodeProcess(program.info.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 0u);
}

const ProgramCase Programs[] = {
    {"Sender", L"sender-test.exe", OwnProgramNames.senderWindowTitle, 320, 240},
    {"Receiver", L"receiver-test.exe", OwnProgramNames.receiverWindowTitle, 640, 480},
};

INSTANTIATE_TEST_SUITE_P(Programs, MinimizedProgramTest, ::testing::ValuesIn(Programs), RowName());

}  // namespace
