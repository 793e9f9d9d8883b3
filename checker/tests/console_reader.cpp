// Runs a program with a console screen buffer as its standard output and error,
// then prints what the buffer shows, row by row, as UTF-8: what a person reads in
// a Windows console, whatever bytes the program wrote.
//   console_reader [--key-after MS] PROGRAM [ARGUMENTS...]
// exits with the program's exit code; --key-after presses a key in the console
// MS milliseconds after the start, as a person at the keyboard would.
#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

#include <string>

namespace {

const SHORT ConsoleColumns = 80;
const SHORT ConsoleRows = 400;
const DWORD BoundMs = 300000;

std::wstring Quoted(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

void PressKey(HANDLE input)
{
    INPUT_RECORD records[2] = {};
    for (int i = 0; i < 2; ++i) {
        records[i].EventType = KEY_EVENT;
        records[i].Event.KeyEvent.bKeyDown = i == 0;
        records[i].Event.KeyEvent.wRepeatCount = 1;
        records[i].Event.KeyEvent.wVirtualKeyCode = 'Q';
        records[i].Event.KeyEvent.uChar.UnicodeChar = L'q';
    }
    DWORD written = 0;
    WriteConsoleInputW(input, records, 2, &written);
}

void WriteUtf8(HANDLE to, const std::wstring& text)
{
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return;
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], bytes, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(to, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

}

int wmain(int argc, wchar_t** argv)
{
    int first = 1;
    DWORD keyAfterMs = INFINITE;
    if (argc > 3 && wcscmp(argv[1], L"--key-after") == 0) {
        keyAfterMs = wcstoul(argv[2], nullptr, 10);
        first = 3;
    }
    if (argc <= first) return 3;
    // Our own output stays the pipe it is; the console is the program's.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    FreeConsole();
    if (!AllocConsole()) return 4;
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              &inheritable, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (screen == INVALID_HANDLE_VALUE) return 5;
    SetConsoleScreenBufferSize(screen, {ConsoleColumns, ConsoleRows});
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, OPEN_EXISTING, 0, nullptr);

    std::wstring command = Quoted(argv[first]);
    for (int i = first + 1; i < argc; ++i) command += L" " + Quoted(argv[i]);
    STARTUPINFOW start = {};
    start.cb = sizeof(start);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = input;
    start.hStdOutput = screen;
    start.hStdError = screen;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process)) return 6;
    DWORD code = 7;
    if (keyAfterMs != INFINITE && WaitForSingleObject(process.hProcess, keyAfterMs) == WAIT_TIMEOUT) PressKey(input);
    if (WaitForSingleObject(process.hProcess, BoundMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen, &info)) return 8;
    for (SHORT row = 0; row <= info.dwCursorPosition.Y && row < info.dwSize.Y; ++row) {
        std::wstring text(static_cast<size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, &text[0], static_cast<DWORD>(text.size()), {0, row}, &read);
        text.resize(read);
        text.erase(text.find_last_not_of(L' ') + 1);
        WriteUtf8(output, text + L"\n");
    }
    return static_cast<int>(code);
}
