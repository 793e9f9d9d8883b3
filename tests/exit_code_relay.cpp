// exit-code-relay PROGRAM [ARGUMENTS...]: starts PROGRAM in the working folder, waits
// for it and prints "exit code N" with its Windows exit code before ending with N.
//
// Why: under Wine the wineserver sends SIGKILL to a Wine process whose Unix side is
// still there about half a second after its Windows side ended. The programs that
// draw end with Mesa's threads and library destructors on their Unix side, which on a
// busy machine sometimes take that long, and the shell would then see 137 for a
// program that had exited with 0. This relay draws nothing, and its line is written
// before it ends, so it holds whatever happens to either process afterwards.
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        fwprintf(stderr, L"usage: exit-code-relay PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    // Arguments are passed on as given; none of the callers needs quoting.
    std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
    for (int i = 2; i < argc; ++i) commandLine += L" " + std::wstring(argv[i]);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        fwprintf(stderr, L"exit-code-relay: cannot start %ls (error %lu)\n", argv[1], GetLastError());
        return 2;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    printf("exit code %lu\n", exitCode);
    fflush(stdout);
    return static_cast<int>(exitCode);
}
