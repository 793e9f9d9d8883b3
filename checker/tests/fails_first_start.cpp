// Stands in for vantrel-check.exe as a partner process that Wine failed to start:
// its first start (no marker file yet) ends as a process whose system DLLs failed
// to start; a later one hands its command line, and the handles it inherited, on
// to the checker beside it.
#include <windows.h>

#include <string>

int wmain()
{
    wchar_t marker[MAX_PATH];
    if (!GetEnvironmentVariableW(L"FAILS_FIRST_START_MARKER", marker, MAX_PATH)) return 2;
    const HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        ExitProcess(0xC0000142);
    }
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring checker(self, length);
    checker.resize(checker.find_last_of(L"\\/") + 1);
    checker += L"vantrel-check.exe";
    std::wstring commandLine = GetCommandLineW();
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(checker.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info))
        return 3;
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    return static_cast<int>(code);
}
