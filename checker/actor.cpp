// The announcing side of a check: a partner in a process of its own, driven by
// tab-separated commands on standard input.
//
//   create <name>                    -> created <1|0>          (0: a zero handle)
//   share <handle> <width> <height> <format> <usage> <description>
//                                    -> shared <result> <time before the call>
//   destroy                          -> destroyed <result> <time before> <time after>
//   flood <first handle> <ms>        -> flooding; then, until stop or for at most
//                                       <ms>, partners that announce one texture
//                                       each and are destroyed
//   stop                             -> stopped <partners made>
//   exit                             ends the process normally, destroying nothing
// Times are QueryPerformanceCounter values, comparable across processes.
#include "checks.h"

#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

VantrelLibrary Library;
PartnerHandle Partner = 0;
std::atomic<bool> StopFlood{false};
std::mutex OutputLock;

void Reply(const std::string& line)
{
    std::lock_guard<std::mutex> hold(OutputLock);
    const std::string withEnd = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), withEnd.data(), static_cast<DWORD>(withEnd.size()), &written, nullptr);
}

bool ReadLine(std::string* line)
{
    line->clear();
    char c;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1) {
        if (c == '\n') return true;
        if (c != '\r') line->push_back(c);
    }
    return !line->empty();
}

std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

uint32_t Number(const std::string& text)
{
    return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
}

void Flood(SharedTextureHandle first, ULONGLONG limitMs, std::atomic<long>* made)
{
    // Bounded by itself too: a library that calls back on the checker's main
    // thread can keep that thread too busy to send the stop.
    const ULONGLONG end = GetTickCount64() + limitMs;
    for (SharedTextureHandle handle = first; !StopFlood && GetTickCount64() < end; ++handle) {
        const PartnerHandle partner = Library.create(L"vantrel-check-flood", nullptr, 0, 0, nullptr, nullptr);
        if (partner) {
            Library.share(partner, handle, 64, 64, 21, 0, L"flood");
            // Long enough for a slow watcher to find the texture still shared.
            Sleep(5);
            Library.destroy(partner);
            ++*made;
        }
        Sleep(1);
    }
}

}

int RunActor(const std::wstring& folder)
{
    if (!LoadVantrel(folder, &Library).empty()) return 3;
    std::thread flood;
    std::atomic<long> made{0};
    std::string line;
    while (ReadLine(&line)) {
        const std::vector<std::string> f = SplitTabs(line);
        const std::string& command = f[0];
        if (command == "create" && f.size() == 2) {
            Partner = Library.create(ToWide(f[1]).c_str(), nullptr, 0, 0, nullptr, nullptr);
            Reply(std::string("created\t") + (Partner ? "1" : "0"));
        } else if (command == "share" && f.size() == 7) {
            const SharedTextureHandle handle = _strtoui64(f[1].c_str(), nullptr, 10);
            const LONGLONG before = Now();
            const int32_t result = Library.share(Partner, handle, Number(f[2]), Number(f[3]), Number(f[4]),
                                                 Number(f[5]), ToWide(f[6]).c_str());
            Reply("shared\t" + std::to_string(result) + "\t" + std::to_string(before));
        } else if (command == "destroy") {
            const LONGLONG before = Now();
            const int32_t result = Library.destroy(Partner);
            const LONGLONG after = Now();
            Partner = 0;
            Reply("destroyed\t" + std::to_string(result) + "\t" + std::to_string(before) + "\t" +
                  std::to_string(after));
        } else if (command == "flood" && f.size() == 3 && !flood.joinable()) {
            StopFlood = false;
            flood = std::thread(Flood, _strtoui64(f[1].c_str(), nullptr, 10), Number(f[2]), &made);
            Reply("flooding");
        } else if (command == "stop") {
            StopFlood = true;
            if (flood.joinable()) flood.join();
            Reply("stopped\t" + std::to_string(made.load()));
        } else if (command == "exit") {
            break;
        }
    }
    // Ends without DestroyVantrelPartner: a normal end of the process is one of
    // the ends of sharing a library must notice.
    ExitProcess(0);
}
