// The other end for the process library's tests. Answers each line on its channel
// (standard streams, or the one named after --channel): "echo <text>" gives
// "echoed <text>", "crlf <text>" the same ended by CR LF, as a child writing in
// text mode would, "print <text>" writes text to standard output, "grandchild"
// starts a copy of itself that inherits every handle and sleeps, "inheritable" gives
// "inheritable <input> <output>", 1 or 0 for whether each channel handle would be
// inherited, "exit <code>" ends.
#include <windows.h>
#include <shellapi.h>

#include <stdlib.h>

#include <string>

#include "child_process.h"
#include "line_endpoint.h"
#include "text.h"

int main()
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::wstring channel;
    bool sleeper = false;
    for (int i = 1; i < count; ++i) {
        if (std::wstring(arguments[i]) == L"--channel" && i + 1 < count) channel = arguments[++i];
        if (std::wstring(arguments[i]) == L"--sleep") sleeper = true;
    }
    LocalFree(arguments);
    if (sleeper) {
        Sleep(120000);
        return 0;
    }
    LineEndpoint endpoint = channel.empty() ? LineEndpoint::StandardStreams() : LineEndpoint::FromArgument(channel);
    if (!endpoint.Valid()) return 2;
    std::string line;
    while (endpoint.ReadLine(&line)) {
        const std::vector<std::string> f = SplitFields(line);
        if (f[0] == "echo" && f.size() == 2) {
            endpoint.WriteLine("echoed\t" + f[1]);
        } else if (f[0] == "crlf" && f.size() == 2) {
            const std::string answer = "echoed\t" + f[1] + "\r\n";
            endpoint.WriteLineUnlocked(answer.data(), answer.size());
        } else if (f[0] == "print" && f.size() == 2) {
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), f[1].data(), static_cast<DWORD>(f[1].size()), &written, nullptr);
        } else if (f[0] == "grandchild") {
            // As a careless library would: every inheritable handle goes along.
            std::wstring commandLine = L"\"" + ThisExecutable() + L"\" --sleep";
            STARTUPINFOW startup = {};
            startup.cb = sizeof(startup);
            PROCESS_INFORMATION info = {};
            if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                               &info)) {
                CloseHandle(info.hThread);
                CloseHandle(info.hProcess);
            }
            endpoint.WriteLine("started");
        } else if (f[0] == "inheritable" && !channel.empty()) {
            const size_t comma = channel.find(L',');
            std::string answer = "inheritable";
            for (const wchar_t* value : {channel.c_str(), channel.c_str() + comma + 1}) {
                DWORD flags = 0;
                GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(_wcstoui64(value, nullptr, 10))),
                                     &flags);
                answer += (flags & HANDLE_FLAG_INHERIT) ? "\t1" : "\t0";
            }
            endpoint.WriteLine(answer);
        } else if (f[0] == "exit" && f.size() == 2) {
            return atoi(f[1].c_str());
        }
    }
    return 0;
}
