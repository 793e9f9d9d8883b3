// vantrel-check: checks an installation of Vantrel.dll and VantrelUtils.dll for
// what the test programs rely on. This process never loads either library: every
// load, the export check included, happens in a child process of its own that is
// ended, with everything it started, at its bound.
#include <windows.h>
#include <shellapi.h>

#include <conio.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "check_table.h"
#include "child_process.h"
#include "reporting.h"
#include "roles.h"
#include "text.h"

#ifndef VANTREL_CHECK_VERSION
#define VANTREL_CHECK_VERSION "unknown"
#endif

namespace {

const DWORD kLoadBoundMs = 30000;

struct Options {
    std::wstring folder;
    bool json = false;
    bool help = false;
    bool list = false;
    bool version = false;
    std::vector<const CheckRow*> checks;
    std::string role;
    std::string check;
    std::wstring channel;
    std::wstring otherChecker;
};

void PrintUsage(FILE* to)
{
    fprintf(to, "usage: vantrel-check [--dir FOLDER] [--json] [--only CHECK[,CHECK...]]\n"
                "                     [--other-checker PATH]\n"
                "       vantrel-check --list | --help | --version\n"
                "Checks Vantrel.dll and VantrelUtils.dll in FOLDER (default: this program's folder).\n"
                "--other-checker names the vantrel-check.exe of the other bitness (or its folder)\n"
                "for the other-bitness check; by default it is looked for in the folder beside\n"
                "this one's whose name has win32 for win64 (or the reverse).\n"
                "Exit code: 0 when every required check passes, 1 when one does not, 2 for bad\n"
                "arguments or a library that cannot be loaded.\n");
    if (to != stdout) return;
    fprintf(to, "Checks:\n");
    for (size_t i = 0; i < kCheckCount; ++i)
        fprintf(to, "  %-20s %-8s  %s\n", kChecks[i].id, KindName(kChecks[i].kind), kChecks[i].summary);
}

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

std::string ParseOnly(const std::string& value, Options* options)
{
    const std::vector<std::string> ids = SplitFields(value, ',');
    for (const std::string& id : ids) {
        if (id.empty()) return "--only has an empty check name in \"" + value + "\"; name checks with commas between";
        const CheckRow* row = FindCheck(id);
        if (!row) return "no check named \"" + id + "\" (--list lists them)";
        options->checks.push_back(row);
    }
    return std::string();
}

// Empty on success, else what is wrong with the arguments.
std::string ParseArguments(std::vector<std::wstring> arguments, Options* options)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == L"--json") {
            options->json = true;
        } else if (argument == L"--help" || argument == L"-h" || argument == L"/?") {
            options->help = true;
        } else if (argument == L"--list") {
            options->list = true;
        } else if (argument == L"--version") {
            options->version = true;
        } else if (argument == L"--dir" || argument == L"--only" || argument == L"--role" || argument == L"--check" ||
                   argument == L"--channel" || argument == L"--other-checker") {
            if (!hasValue) return ToUtf8(argument) + " needs a value";
            std::wstring value = arguments[++i];
            if (argument == L"--dir") {
                // From a batch file, "C:\Folder\" reaches us as C:\Folder" and the
                // rest of the line: the backslash escaped the closing quote.
                const size_t quote = value.find(L'"');
                if (quote != std::wstring::npos) {
                    std::vector<std::wstring> rest;
                    for (const std::string& word : SplitFields(ToUtf8(value.substr(quote + 1)), ' ')) {
                        if (!word.empty()) rest.push_back(ToWide(word));
                    }
                    arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, rest.begin(), rest.end());
                    value.resize(quote);
                }
                options->folder = value;
            }
            if (argument == L"--role") options->role = ToUtf8(value);
            if (argument == L"--check") options->check = ToUtf8(value);
            if (argument == L"--channel") options->channel = value;
            if (argument == L"--other-checker") options->otherChecker = value;
            if (argument == L"--only") {
                const std::string error = ParseOnly(ToUtf8(value), options);
                if (!error.empty()) return error;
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
    if (!options->otherChecker.empty()) {
        const DWORD otherLength = GetFullPathNameW(options->otherChecker.c_str(), MAX_PATH * 4, full, nullptr);
        if (otherLength > 0 && otherLength < MAX_PATH * 4) options->otherChecker = full;
        options->otherChecker = WithoutTrailingSeparator(options->otherChecker);
    }
    if (options->checks.empty()) {
        for (size_t i = 0; i < kCheckCount; ++i) options->checks.push_back(&kChecks[i]);
    }
    return std::string();
}

// What a bounded child said, or why it said nothing.
struct ChildAnswer {
    bool answered = false;
    std::string line;
    Outcome failure = Fail(std::string());
    std::string output;
};

// Runs this program as `arguments` in a job of its own and waits up to `boundMs`
// for a line starting with `answer`. Whatever happens, the child and everything it
// started have ended when this returns.
ChildAnswer RunBounded(const std::wstring& arguments, const std::string& answer, DWORD boundMs)
{
    ChildAnswer got;
    HANDLE job = CreateKillOnCloseJob();
    ChildProcess child;
    ChildStart start;
    start.program = ThisExecutable();
    start.arguments = arguments;
    start.lines = LineChannel::Handles;
    start.collectOutput = true;
    start.job = job;
    start.creationFlags = CREATE_NO_WINDOW;
    if (!child.Start(start)) {
        got.failure.detail = "the check's process could not be started (error " + std::to_string(GetLastError()) + ")";
    } else if (child.WaitForLine(answer, boundMs, &got.line)) {
        got.answered = true;
    } else {
        got.failure = WithoutOutcome(child, boundMs);
    }
    if (job) {
        TerminateJobObject(job, 1);
        CloseHandle(job);
    }
    child.Kill();
    got.output = child.Output();
    return got;
}

std::wstring FolderArgument(const std::wstring& folder)
{
    return L" --dir \"" + folder + L"\"";
}

Outcome RunInChild(const CheckRow& row, const Options& options, std::string* output)
{
    const std::wstring other =
        options.otherChecker.empty() ? std::wstring() : L" --other-checker \"" + options.otherChecker + L"\"";
    const ChildAnswer got = RunBounded(
        L"--role check --check " + ToWide(row.id) + FolderArgument(options.folder) + other, "result", row.boundMs);
    *output = got.output;
    if (!got.answered) return got.failure;
    return ParseOutcomeLine(got.line);
}

// Empty when both libraries load with all their exports, else why not.
std::string LoadInChild(const std::wstring& folder)
{
    const ChildAnswer got = RunBounded(L"--role load" + FolderArgument(folder), "loaded", kLoadBoundMs);
    if (!got.answered) return "loading the libraries failed: " + got.failure.detail;
    const std::vector<std::string> f = SplitFields(got.line);
    return f.size() > 1 ? f[1] : std::string();
}

// A required check holds when it passes, or when the platform itself stands in
// its way and its row allows for that.
bool Holds(const Row& row)
{
    if (row.outcome.result == Result::Pass) return true;
    return row.outcome.result == Result::Skipped && row.outcome.byPlatform &&
           row.check->platformSkip != PlatformSkip::Never;
}

void ShowLibraryOutput(const CheckRow& row, const std::string& output)
{
    if (output.empty()) return;
    fprintf(stderr, "vantrel-check: the library printed during %s:\n", row.id);
    for (const std::string& line : SplitFields(output, '\n')) {
        if (!line.empty()) fprintf(stderr, "  | %s\n", line.c_str());
    }
}

int Fatal(const Options& options, const std::string& error)
{
    fprintf(stderr, "vantrel-check: %s\n", error.c_str());
    if (options.json) PrintJson(options.folder, {}, 2, error);
    return 2;
}

int CheckInstallation(const Options& options)
{
    const DWORD attributes = GetFileAttributesW(options.folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Fatal(options, "folder not found: " + ToUtf8(options.folder));
    // Both libraries must load with all their exports before any check runs.
    const std::string error = LoadInChild(options.folder);
    if (!error.empty()) return Fatal(options, error);

    std::vector<Row> rows;
    KnownCallFaults known;
    bool allHold = true;
    for (size_t i = 0; i < options.checks.size(); ++i) {
        const CheckRow& check = *options.checks[i];
        fprintf(stderr, "vantrel-check: [%zu/%zu] %s: running (at most %lu s)\n", i + 1, options.checks.size(),
                check.id, static_cast<unsigned long>(check.boundMs / 1000));
        const ULONGLONG started = GetTickCount64();
        std::string output;
        Outcome outcome;
        if (!known.Prejudge(check, &outcome)) outcome = RunInChild(check, options, &output);
        known.Note(check, outcome);
        rows.push_back({&check, outcome, output});
        fprintf(stderr, "vantrel-check: [%zu/%zu] %s: %s after %.1f s\n", i + 1, options.checks.size(), check.id,
                ResultName(rows.back().outcome.result), static_cast<double>(GetTickCount64() - started) / 1000.0);
        ShowLibraryOutput(check, output);
        if (check.kind == CheckKind::Required && !Holds(rows.back())) allHold = false;
    }
    const int exitCode = allHold ? 0 : 1;
    if (options.json)
        PrintJson(options.folder, rows, exitCode, std::string());
    else
        PrintTable(rows);
    return exitCode;
}

// Started from Explorer, the console window is this program's own and closes
// with it: keep the results on screen until a key is pressed.
void WaitForKeyIfOwnConsole()
{
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1) return;
    // Only with the console for both input and output: never when either is redirected.
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return;
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return;
    printf("\nPress a key to close this window.\n");
    fflush(stdout);
    _getch();
}

int RunRole(const Options& options)
{
    LineEndpoint channel = LineEndpoint::FromArgument(options.channel);
    if (!channel.Valid()) {
        fprintf(stderr, "vantrel-check: the role \"%s\" needs the channel its parent names\n", options.role.c_str());
        return 2;
    }
    if (options.role == "check") {
        const CheckRow* check = FindCheck(options.check);
        if (!check) return 2;
        return RunCheck(*check, options.folder, options.otherChecker, channel);
    }
    if (options.role == "load") return RunLoad(options.folder, channel);
    if (options.role == "actor") return RunActor(options.folder, channel);
    fprintf(stderr, "vantrel-check: unknown role \"%s\"\n", options.role.c_str());
    return 2;
}

}

int main()
{
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) return 2;
    std::vector<std::wstring> arguments(argv + 1, argv + count);
    LocalFree(argv);
    Options options;
    const std::string error = ParseArguments(arguments, &options);
    if (!error.empty()) {
        fprintf(stderr, "vantrel-check: %s\n", error.c_str());
        PrintUsage(stderr);
        if (options.json) PrintJson(options.folder, {}, 2, error);
        return 2;
    }
    if (!options.role.empty()) return RunRole(options);
    int exitCode = 0;
    if (options.help) {
        PrintUsage(stdout);
    } else if (options.version) {
        printf("vantrel-check %s\n", VANTREL_CHECK_VERSION);
    } else if (options.list) {
        for (size_t i = 0; i < kCheckCount; ++i)
            printf("%-20s %-8s  %s\n", kChecks[i].id, KindName(kChecks[i].kind), kChecks[i].summary);
    } else {
        exitCode = CheckInstallation(options);
    }
    fflush(stdout);
    WaitForKeyIfOwnConsole();
    return exitCode;
}
