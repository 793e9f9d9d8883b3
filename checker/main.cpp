// vantrel-check: checks an installation of Vantrel.dll and VantrelUtils.dll for
// what the test programs rely on, each check in a child process of its own.
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "checks.h"
#include "child_process.h"

namespace {

const char* const kUsage = "usage: vantrel-check [--dir FOLDER] [--json] [--only CHECK[,CHECK...]]\n"
                           "Checks Vantrel.dll and VantrelUtils.dll in FOLDER (default: this program's folder).\n"
                           "Exit code: 0 when every required check passes, 1 when one does not, 2 for bad\n"
                           "arguments or a library that cannot be loaded.\n";

struct Options {
    std::wstring folder;
    bool json = false;
    std::vector<const CheckInfo*> checks;
    std::string role;
    std::string check;
};

struct Row {
    const CheckInfo* info;
    Outcome outcome;
};

std::wstring ProgramFolder()
{
    const std::wstring path = ThisExecutable();
    return path.substr(0, path.find_last_of(L"\\/"));
}

// A trailing backslash would escape the quote the folder is passed in.
std::wstring WithoutTrailingSeparator(std::wstring folder)
{
    while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    if (folder.size() == 2 && folder[1] == L':') folder += L"\\.";
    return folder;
}

const CheckInfo* FindCheck(const std::string& id)
{
    for (size_t i = 0; i < CheckCount; ++i) {
        if (id == Checks[i].id) return &Checks[i];
    }
    return nullptr;
}

// Empty on success, else what is wrong with the arguments.
std::string ParseArguments(int count, wchar_t** arguments, Options* options)
{
    for (int i = 1; i < count; ++i) {
        const std::wstring argument = arguments[i];
        const bool hasValue = i + 1 < count;
        if (argument == L"--json") {
            options->json = true;
        } else if (argument == L"--dir" || argument == L"--only" || argument == L"--role" || argument == L"--check") {
            if (!hasValue) return ToUtf8(argument) + " needs a value";
            const std::wstring value = arguments[++i];
            if (argument == L"--dir") options->folder = value;
            if (argument == L"--role") options->role = ToUtf8(value);
            if (argument == L"--check") options->check = ToUtf8(value);
            if (argument == L"--only") {
                std::string list = ToUtf8(value) + ",";
                for (size_t start = 0, comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1) {
                    const std::string id = list.substr(start, comma - start);
                    const CheckInfo* info = FindCheck(id);
                    if (!info) return "no check named \"" + id + "\"";
                    options->checks.push_back(info);
                }
            }
        } else {
            return "unknown argument \"" + ToUtf8(argument) + "\"";
        }
    }
    if (options->folder.empty()) options->folder = ProgramFolder();
    // Children and LoadLibraryEx both need the folder as a full path.
    wchar_t full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameW(options->folder.c_str(), MAX_PATH * 4, full, nullptr);
    if (length > 0 && length < MAX_PATH * 4) options->folder = full;
    options->folder = WithoutTrailingSeparator(options->folder);
    if (options->checks.empty()) {
        for (size_t i = 0; i < CheckCount; ++i) options->checks.push_back(&Checks[i]);
    }
    return std::string();
}

// Every process of a check, its announcers included, ends with the job.
HANDLE CreateCheckJob()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    return job;
}

Outcome RunInChild(const CheckInfo& info, const std::wstring& folder)
{
    HANDLE job = CreateCheckJob();
    ChildProcess child;
    const std::wstring arguments = L"--role check --check " + ToWide(info.id) + L" --dir \"" + folder + L"\"";
    if (!child.Start(arguments, job)) {
        if (job) CloseHandle(job);
        return {Result::Fail,
                "the check's process could not be started (error " + std::to_string(GetLastError()) + ")"};
    }
    std::string line;
    Outcome outcome;
    if (child.Expect("result", info.boundMs, &line)) {
        const size_t first = line.find('\t');
        const size_t second = line.find('\t', first + 1);
        const std::string result = line.substr(first + 1, second - first - 1);
        outcome.result = result == "pass" ? Result::Pass : result == "skipped" ? Result::Skipped : Result::Fail;
        outcome.detail = second == std::string::npos ? std::string() : line.substr(second + 1);
    } else if (child.Ended()) {
        WaitForSingleObject(child.Process(), 5000);
        DWORD code = 0;
        GetExitCodeProcess(child.Process(), &code);
        outcome = {Result::Fail, "the check's process ended with code " + Hex(code) + " before it had a result"};
    } else {
        outcome = {Result::Fail, "no result within " + std::to_string(info.boundMs / 1000) + " s"};
    }
    if (job) {
        TerminateJobObject(job, 1);
        CloseHandle(job);
    }
    child.Kill();
    return outcome;
}

const char* KindName(CheckKind kind)
{
    return kind == CheckKind::Required ? "required" : "expected";
}

// The interop check is the one required check that may be skipped: where the
// platform itself gives no shared handle, and only there.
bool Holds(const Row& row)
{
    if (row.outcome.result == Result::Pass) return true;
    return row.outcome.result == Result::Skipped && std::string(row.info->id) == "interop";
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void PrintTable(const std::vector<Row>& rows)
{
    size_t width = 5;
    for (const Row& row : rows) width = std::max(width, strlen(row.info->id));
    const int w = static_cast<int>(width);
    printf("%-*s  %-8s  %-7s  %s\n", w, "check", "kind", "result", "figure or reason");
    for (const Row& row : rows)
        printf("%-*s  %-8s  %-7s  %s\n", w, row.info->id, KindName(row.info->kind), ResultName(row.outcome.result),
               row.outcome.detail.c_str());
}

void PrintJson(const std::wstring& folder, const std::vector<Row>& rows, int exitCode)
{
    printf("{\n  \"folder\": %s,\n  \"checks\": [\n", JsonString(ToUtf8(folder)).c_str());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        printf("    {\"check\": %s, \"kind\": \"%s\", \"result\": \"%s\", \"detail\": %s}%s\n",
               JsonString(row.info->id).c_str(), KindName(row.info->kind), ResultName(row.outcome.result),
               JsonString(row.outcome.detail).c_str(), i + 1 < rows.size() ? "," : "");
    }
    printf("  ],\n  \"exit_code\": %d\n}\n", exitCode);
}

int CheckInstallation(const Options& options)
{
    // Both libraries must load with all their exports before any check runs.
    VantrelLibrary vantrel;
    VantrelUtilsLibrary utils;
    std::string error = LoadVantrel(options.folder, &vantrel);
    if (error.empty()) error = LoadVantrelUtils(options.folder, &utils);
    if (!error.empty()) {
        fprintf(stderr, "vantrel-check: %s\n", error.c_str());
        return 2;
    }
    FreeLibrary(utils.module);
    FreeLibrary(vantrel.module);

    std::vector<Row> rows;
    bool allHold = true;
    for (const CheckInfo* info : options.checks) {
        rows.push_back({info, RunInChild(*info, options.folder)});
        if (info->kind == CheckKind::Required && !Holds(rows.back())) allHold = false;
    }
    const int exitCode = allHold ? 0 : 1;
    if (options.json)
        PrintJson(options.folder, rows, exitCode);
    else
        PrintTable(rows);
    fflush(stdout);
    return exitCode;
}

}

int main()
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments) return 2;
    Options options;
    const std::string error = ParseArguments(count, arguments, &options);
    LocalFree(arguments);
    if (!error.empty()) {
        fprintf(stderr, "vantrel-check: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    // The roles this program plays in its own child processes.
    if (options.role == "check") {
        // The result goes to the parent alone; announcers get pipes of their own.
        SetHandleInformation(GetStdHandle(STD_OUTPUT_HANDLE), HANDLE_FLAG_INHERIT, 0);
        return RunCheck(options.check, options.folder);
    }
    if (options.role == "actor") return RunActor(options.folder);
    if (!options.role.empty()) {
        fprintf(stderr, "vantrel-check: unknown role \"%s\"\n%s", options.role.c_str(), kUsage);
        return 2;
    }
    return CheckInstallation(options);
}
