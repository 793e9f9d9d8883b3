// vantrel-check: checks an installation of Vantrel.dll and VantrelUtils.dll for
// what the test programs rely on. This process never loads either library: every
// load, the export check included, happens in a child process of its own that is
// ended, with everything it started, at its bound.
#include <windows.h>
#include <shellapi.h>

#include <conio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "actor.h"
#include "bounds.h"
#include "call_lines.h"
#include "check_child.h"
#include "check_table.h"
#include "checker_channel.h"
#include "child_process.h"
#include "console_text.h"
#include "reporting.h"
#include "text.h"
#include "wait.h"
#include "watch.h"

#ifndef VANTREL_CHECK_VERSION
#define VANTREL_CHECK_VERSION "unknown"
#endif

namespace {

struct Options {
    std::wstring folder;
    bool json = false;
    bool help = false;
    bool list = false;
    bool version = false;
    bool watch = false;
    // How long --watch watches; 0: until Ctrl-C or a key.
    double watchSeconds = 0;
    // Some checks only (--only).
    bool someChecks = false;
    std::vector<const CheckRow*> checks;
    std::string role;
    std::string check;
    std::wstring channel;
    std::wstring otherChecker;
};

const char* const UsageText = "usage: vantrel-check [--dir FOLDER] [--json] [--only CHECK[,CHECK...]]\n"
                              "                     [--other-checker PATH]\n"
                              "       vantrel-check --watch [SECONDS] [--dir FOLDER]\n"
                              "       vantrel-check --list | --help | --version\n"
                              "Checks Vantrel.dll and VantrelUtils.dll in FOLDER (default: this program's\n"
                              "folder). --other-checker names the vantrel-check.exe of the other bitness (or\n"
                              "its folder) for the other-bitness check; by default it is looked for beside\n"
                              "this one's folder, in the folder whose name has win32 for win64 (or the\n"
                              "reverse), as the release zips unpack.\n"
                              "--watch lists each texture the installation's partners share and withdraw,\n"
                              "as it happens, until Ctrl-C, a key or SECONDS, then sums up.\n"
                              "Exit code: 0 when every required check passes, 1 when one does not, 2 for bad\n"
                              "arguments or a library that cannot be loaded.\n";

// One check a line, its summary wrapped under its own column.
std::string CheckList(size_t indent)
{
    std::string out;
    for (size_t i = 0; i < CheckCount; ++i) {
        const std::string head =
            std::string(indent, ' ') + Format("%-20s %-8s  ", CheckRows[i].id, KindName(CheckRows[i].kind));
        const std::vector<std::string> lines = Wrap(CheckRows[i].summary, LineColumns - head.size());
        out += head + lines[0] + "\n";
        for (size_t l = 1; l < lines.size(); ++l) out += std::string(head.size(), ' ') + lines[l] + "\n";
    }
    return out;
}

std::string ChecksAsJson()
{
    std::string out = "[\n";
    for (size_t i = 0; i < CheckCount; ++i) {
        out += "    {\"check\": " + JsonString(CheckRows[i].id) + ", \"kind\": \"" + KindName(CheckRows[i].kind) +
               "\", \"summary\": " + JsonString(CheckRows[i].summary) + "}" + (i + 1 < CheckCount ? "," : "") + "\n";
    }
    return out + "  ]";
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

// From a batch file, "C:\Folder\" reaches us as C:\Folder" and the rest of the
// line: the backslash escaped the closing quote. The rest goes back in as the
// arguments it was meant to be.
void RepairEscapedQuote(std::vector<std::wstring>& arguments, size_t at, std::wstring* value)
{
    const size_t quote = value->find(L'"');
    if (quote == std::wstring::npos) return;
    std::vector<std::wstring> rest;
    for (const std::string& word : SplitFields(ToUtf8(value->substr(quote + 1)), ' ')) {
        if (!word.empty()) rest.push_back(ToWide(word));
    }
    arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(at) + 1, rest.begin(), rest.end());
    value->resize(quote);
}

// "--watch 30": the seconds are optional, so only a number is taken as them.
bool ParseSeconds(const std::wstring& text, double* seconds)
{
    if (text.empty() || text.size() > 9) return false;
    wchar_t* end = nullptr;
    const double value = wcstod(text.c_str(), &end);
    if (*end != 0 || !(value > 0)) return false;
    *seconds = value;
    return true;
}

std::wstring FullPath(const std::wstring& path)
{
    wchar_t full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
    return WithoutTrailingSeparator(length > 0 && length < MAX_PATH * 4 ? std::wstring(full) : path);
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

bool TakesValue(const std::wstring& argument)
{
    return argument == L"--dir" || argument == L"--only" || argument == L"--role" || argument == L"--check" ||
           argument == L"--channel" || argument == L"--other-checker";
}

// Empty on success, else what is wrong with the value.
std::string TakeValue(const std::wstring& argument, std::wstring value, Options* options)
{
    if (argument == L"--dir") options->folder = value;
    if (argument == L"--other-checker") options->otherChecker = value;
    if (argument == L"--role") options->role = ToUtf8(value);
    if (argument == L"--check") options->check = ToUtf8(value);
    if (argument == L"--channel") options->channel = value;
    if (argument == L"--only") {
        options->someChecks = true;
        return ParseOnly(ToUtf8(value), options);
    }
    return std::string();
}

// Empty on success, else what is wrong with the arguments.
std::string ParseArguments(std::vector<std::wstring> arguments, Options* options)
{
    // An error before --json is still told as JSON.
    for (const std::wstring& argument : arguments) options->json = options->json || argument == L"--json";
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring argument = arguments[i];
        if (argument == L"--json") {
            // Also when it came out of a repaired quote.
            options->json = true;
        } else if (argument == L"--help" || argument == L"-h" || argument == L"/?") {
            options->help = true;
        } else if (argument == L"--list") {
            options->list = true;
        } else if (argument == L"--version") {
            options->version = true;
        } else if (argument == L"--watch") {
            options->watch = true;
            if (i + 1 < arguments.size() && ParseSeconds(arguments[i + 1], &options->watchSeconds)) ++i;
        } else if (TakesValue(argument)) {
            if (i + 1 >= arguments.size()) return ToUtf8(argument) + " needs a value";
            std::wstring value = arguments[++i];
            if (argument == L"--dir" || argument == L"--other-checker") RepairEscapedQuote(arguments, i, &value);
            const std::string error = TakeValue(argument, value, options);
            if (!error.empty()) return error;
        } else {
            return "unknown argument \"" + ToUtf8(argument) + "\"";
        }
    }
    // Children and LoadLibraryEx both need the folder as a full path.
    options->folder = FullPath(options->folder.empty() ? ProgramFolder() : options->folder);
    if (!options->otherChecker.empty()) options->otherChecker = FullPath(options->otherChecker);
    if (options->checks.empty()) {
        for (size_t i = 0; i < CheckCount; ++i) options->checks.push_back(&CheckRows[i]);
    }
    return std::string();
}

// What a bounded child said, or why it said nothing.
struct ChildAnswer {
    bool answered = false;
    std::string line;
    Outcome failure = Fail(std::string());
    std::string output;
    std::vector<CallTime> callTimes;
};

// This program as `arguments` in a job of its own. Whatever happens, the child and
// everything it started have ended once Wait has returned.
class BoundedChild {
public:
    explicit BoundedChild(const std::wstring& arguments)
    {
        job_ = CreateKillOnCloseJob();
        ChildStart start;
        start.program = ThisExecutable();
        start.arguments = arguments;
        start.lines = LineChannel::Handles;
        start.collectOutput = true;
        start.job = job_;
        start.creationFlags = CREATE_NO_WINDOW;
        started_ = child_.Start(start);
        error_ = GetLastError();
    }
    ~BoundedChild() { End(); }
    BoundedChild(const BoundedChild&) = delete;
    BoundedChild& operator=(const BoundedChild&) = delete;

    void Send(const std::string& line)
    {
        if (started_) child_.Send(line);
    }
    // Waits up to `boundMs` for a line starting with `answer`; true as soon as the
    // child says it goes on aside instead (see AsideLine), and it is left running.
    bool WaitOrAside(DWORD boundMs)
    {
        if (!started_) return false;
        bool aside = false;
        WaitUntil(boundMs, [&] {
            std::string line;
            aside = aside || child_.Take(AsideLine, &line);
            answered_ = answered_ || child_.Take(ResultLine, &answer_);
            return aside || answered_ || child_.LinesEnded();
        });
        return aside;
    }
    // Waits up to `boundMs` for a line starting with `answer`; a failure quotes
    // `toldMs`, the bound of the whole wait, when it began earlier.
    ChildAnswer Wait(const std::string& answer, DWORD boundMs, DWORD toldMs = 0)
    {
        ChildAnswer got;
        if (!started_) {
            got.failure.detail = "the check's process could not be started (error " + std::to_string(error_) + ")";
        } else if (answered_ || child_.WaitForLine(answer, boundMs, &answer_)) {
            got.answered = true;
            got.line = answer_;
        } else {
            got.failure = WithoutOutcome(child_, toldMs ? toldMs : boundMs);
        }
        got.callTimes = TakeCallTimes(child_);
        End();
        got.output = child_.Output();
        return got;
    }

private:
    void End()
    {
        if (job_) {
            TerminateJobObject(job_, 1);
            CloseHandle(job_);
            job_ = nullptr;
        }
        child_.Kill();
    }

    HANDLE job_ = nullptr;
    ChildProcess child_;
    bool started_ = false;
    DWORD error_ = 0;
    // The answer, once it came.
    bool answered_ = false;
    std::string answer_;
};

ChildAnswer RunBounded(const std::wstring& arguments, const std::string& answer, DWORD boundMs)
{
    BoundedChild child(arguments);
    return child.Wait(answer, boundMs);
}

std::wstring FolderArgument(const std::wstring& folder)
{
    return L" --dir \"" + folder + L"\"";
}

std::wstring CheckArguments(const CheckRow& row, const Options& options)
{
    const std::wstring other =
        options.otherChecker.empty() ? std::wstring() : L" --other-checker \"" + options.otherChecker + L"\"";
    return L"--role check --check " + ToWide(row.id) + FolderArgument(options.folder) + other;
}

Outcome OutcomeOf(const ChildAnswer& got)
{
    return got.answered ? ParseOutcomeLine(got.line) : got.failure;
}

// Empty when both libraries load with all their exports, else why not.
std::string LoadInChild(const std::wstring& folder)
{
    const ChildAnswer got = RunBounded(L"--role load" + FolderArgument(folder), "loaded", LoadMs);
    if (!got.answered) return "loading the libraries failed: " + got.failure.detail;
    const std::vector<std::string> f = SplitFields(got.line);
    return f.size() > 1 ? f[1] : std::string();
}

// The slowish calls of the run so far, by call: many calls that each return in
// time can still keep a program, or the run, waiting.
class CallTimes {
public:
    // True, with `outcome` made a failure that names them, when the calls of one
    // kind have added up past SlowCallsMs with those of `times`.
    bool AddUp(const std::vector<CallTime>& times, Outcome* outcome)
    {
        std::string over;
        for (const CallTime& t : times) {
            Tally& tally = tallies_[t.call];
            tally.times.push_back(t.ms);
            tally.total += t.ms;
            if (tally.total >= SlowCallsMs && !tally.told && over.empty()) {
                tally.told = true;
                over = t.call;
            }
        }
        if (over.empty()) return false;
        const Tally& tally = tallies_[over];
        std::string list;
        for (size_t i = 0; i < tally.times.size() && i < SlowCallsListed; ++i)
            list += (i ? ", " : "") + FormatSeconds(static_cast<double>(tally.times[i]));
        if (tally.times.size() > SlowCallsListed) list += ", ...";
        Outcome slow = Fail(over + " took " + list + Format(" (%zu calls, ", tally.times.size()) +
                            FormatSeconds(static_cast<double>(tally.total)) + " in all; a call should take well " +
                            "under " + Bound(SlowishCallMs) + "): a program waits that long in each call, its window " +
                            "frozen; try the library's own release build or ask its maker");
        slow.fault = CallFault::Slow;
        slow.call = over;
        *outcome = slow;
        return true;
    }

private:
    struct Tally {
        std::vector<DWORD> times;
        ULONGLONG total = 0;
        bool told = false;
    };
    std::map<std::string, Tally> tallies_;
};

void ShowLibraryOutput(const CheckRow& row, const std::string& output)
{
    if (output.empty()) return;
    std::string text = Format("vantrel-check: the library printed during %s:\n", row.id);
    const ShownOutput shown = ShowOutput(output);
    for (const std::string& line : shown.lines) text += "  | " + line + "\n";
    if (shown.moreLines) text += "  ... and " + Counted(shown.moreLines, "more line") + "\n";
    Say(Stream::Error, text, 4);
}

// The run ends with its verdict, as a table's last line or in the JSON.
int Conclude(const Options& options, const std::vector<Row>& rows, const Verdict& verdict)
{
    if (options.json) {
        PrintJson(options.folder, rows, verdict);
    } else {
        if (!rows.empty()) PrintTable(rows);
        PrintVerdict(verdict);
    }
    return ExitCode(verdict);
}

int Fatal(const Options& options, const std::string& error)
{
    Say(Stream::Error, "vantrel-check: " + error + "\n");
    return Conclude(options, {}, CouldNotRun(error));
}

int CheckInstallation(const Options& options)
{
    const DWORD attributes = GetFileAttributesW(options.folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Fatal(options, "folder not found: " + PathText(options.folder));
    // Both libraries must load with all their exports before any check runs.
    const ULONGLONG runStarted = GetTickCount64();
    const std::string error = LoadInChild(options.folder);
    if (!error.empty()) return Fatal(options, error);

    auto leftOfRun = [&](DWORD beyond) {
        const ULONGLONG spent = GetTickCount64() - runStarted;
        return spent < RunMs + beyond ? static_cast<DWORD>(RunMs + beyond - spent) : 0;
    };
    // The check that watches the whole run starts first and is told when the others are done.
    const CheckRow* wholeRun = nullptr;
    std::unique_ptr<BoundedChild> watching;
    for (const CheckRow* check : options.checks) {
        if (check->run == CheckWholeRun) wholeRun = check;
    }
    if (wholeRun) {
        Say(Stream::Error, Format("vantrel-check: %s: running beside the other checks (at most %lu s)\n", wholeRun->id,
                                  static_cast<unsigned long>(wholeRun->boundMs / 1000)));
        watching = std::make_unique<BoundedChild>(CheckArguments(*wholeRun, options));
        // Its texture is live before the first other check starts (or it failed).
        watching->WaitOrAside(WholeRunLiveMs);
    }
    std::vector<Row> rows;
    KnownCallFaults known;
    CallTimes callTimes;
    // Checks that went on aside, watching without disturbing the next: their row,
    // child and start.
    struct Aside {
        size_t row;
        std::unique_ptr<BoundedChild> child;
        ULONGLONG started;
    };
    std::vector<Aside> aside;
    auto conclude = [&](size_t at, BoundedChild& child, DWORD boundMs, DWORD toldMs) {
        const ChildAnswer got = child.Wait(ResultLine, boundMs, toldMs);
        Outcome outcome = OutcomeOf(got);
        if (outcome.fault == CallFault::None) callTimes.AddUp(got.callTimes, &outcome);
        known.Note(*rows[at].check, outcome);
        rows[at].outcome = outcome;
        rows[at].libraryOutput = got.output;
        return got.output;
    };
    for (size_t i = 0; i < options.checks.size(); ++i) {
        const CheckRow& check = *options.checks[i];
        rows.push_back({&check, Outcome(), std::string()});
        if (&check == wholeRun) continue;
        const DWORD bound = std::min(check.boundMs, leftOfRun(0));
        Say(Stream::Error, Format("vantrel-check: [%zu/%zu] %s: running (at most %lu s)\n", i + 1,
                                  options.checks.size(), check.id, static_cast<unsigned long>((bound + 999) / 1000)));
        const ULONGLONG started = GetTickCount64();
        Outcome outcome;
        std::string output;
        if (known.Prejudge(check, &outcome)) {
            rows[i].outcome = outcome;
        } else if (bound < LeastCheckMs) {
            rows[i].outcome = Skip("not judged: the run's " + Bound(RunMs) + " were used up by the checks before it");
        } else {
            auto child = std::make_unique<BoundedChild>(CheckArguments(check, options));
            if (child->WaitOrAside(bound)) {
                Say(Stream::Error, Format("vantrel-check: [%zu/%zu] %s: goes on beside the next checks\n", i + 1,
                                          options.checks.size(), check.id));
                aside.push_back({i, std::move(child), started});
                continue;
            }
            output = conclude(i, *child, 0, bound);
        }
        Say(Stream::Error, Format("vantrel-check: [%zu/%zu] %s: %s after ", i + 1, options.checks.size(), check.id,
                                  ResultName(rows[i].outcome.result)) +
                               FormatSeconds(static_cast<double>(GetTickCount64() - started)) + "\n");
        ShowLibraryOutput(check, output);
    }
    for (Aside& a : aside) {
        const CheckRow& check = *rows[a.row].check;
        const ULONGLONG spent = GetTickCount64() - a.started;
        const DWORD bound = spent < check.boundMs ? static_cast<DWORD>(check.boundMs - spent) : 0;
        const std::string output = conclude(a.row, *a.child, std::min(bound, leftOfRun(ConcludeMs)), check.boundMs);
        Say(Stream::Error, Format("vantrel-check: %s, beside the others: %s after ", check.id,
                                  ResultName(rows[a.row].outcome.result)) +
                               FormatSeconds(static_cast<double>(GetTickCount64() - a.started)) + "\n");
        ShowLibraryOutput(check, output);
    }
    if (watching) {
        watching->Send(FinishLine);
        size_t at = 0;
        while (rows[at].check != wholeRun) ++at;
        const std::string output =
            conclude(at, *watching, std::min(leftOfRun(ConcludeMs), wholeRun->boundMs), wholeRun->boundMs);
        Say(Stream::Error, Format("vantrel-check: %s, beside the others: %s after ", wholeRun->id,
                                  ResultName(rows[at].outcome.result)) +
                               FormatSeconds(static_cast<double>(GetTickCount64() - runStarted)) + "\n");
        ShowLibraryOutput(*wholeRun, output);
    }
    return Conclude(options, rows, Judge(rows, options.someChecks));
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
    Say(Stream::Out, "\nPress a key to close this window.\n");
    _getch();
}

int RunRole(const Options& options)
{
    if (!OpenCheckerChannel(options.channel)) {
        Say(Stream::Error, "vantrel-check: the role \"" + options.role + "\" needs the channel its parent names\n");
        return 2;
    }
    if (options.role == "check") {
        const CheckRow* check = FindCheck(options.check);
        if (!check) return 2;
        return RunCheck(*check, options.folder, options.otherChecker);
    }
    if (options.role == "load") return RunLoad(options.folder);
    if (options.role == "actor") return RunActor(options.folder);
    if (options.role == "watch") return RunWatchRole(options.folder);
    Say(Stream::Error, "vantrel-check: unknown role \"" + options.role + "\"\n");
    return 2;
}

// --help, --version and --list, as text or JSON.
int Inform(const Options& options)
{
    if (options.json) {
        std::string json = "{\n";
        if (options.help) json += "  \"usage\": " + JsonString(UsageText) + ",\n";
        if (options.version) json += "  \"version\": " + JsonString(VANTREL_CHECK_VERSION) + ",\n";
        if (options.help || options.list) json += "  \"checks\": " + ChecksAsJson() + ",\n";
        WriteRaw(Stream::Out, json + "  \"exit_code\": 0\n}\n");
    } else if (options.help) {
        Say(Stream::Out, std::string(UsageText) + "Checks:\n" + CheckList(2));
    } else if (options.version) {
        Say(Stream::Out, std::string("vantrel-check ") + VANTREL_CHECK_VERSION + "\n");
    } else {
        Say(Stream::Out, CheckList(0));
    }
    return 0;
}

int ArgumentError(const Options& options, const std::string& error)
{
    Say(Stream::Error, "vantrel-check: " + error + "\n" + UsageText);
    return Conclude(options, {}, CouldNotRun(error));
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
    if (!options.role.empty() && error.empty()) return RunRole(options);
    int exitCode = 0;
    if (!error.empty()) {
        exitCode = ArgumentError(options, error);
    } else if (options.help || options.version || options.list) {
        exitCode = Inform(options);
    } else if (options.watch) {
        exitCode = Watch(options.folder, options.watchSeconds, options.json);
    } else {
        exitCode = CheckInstallation(options);
    }
    WaitForKeyIfOwnConsole();
    return exitCode;
}
