/*
 * Judges the rows of a check run and writes them out as a console table, a verdict line or one
 * JSON object, with small helpers for times and numbers. Judge sorts the ids of the rows into the
 * lists of a Verdict, from which the wordings and the exit code are built. The console wording has
 * a short form that relies on the full one being printed above it. Output of the library is cut to
 * a bounded number of lines and characters before it is shown.
 */
#include "reporting.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "bounds.h"
#include "console_text.h"
#include "text.h"

LONGLONG Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// Takes two readings of Now. At 10,000,000 ticks a second, 25,000 ticks are 25,000 * 1000 /
// 10,000,000 = 2.5 ms.
double Milliseconds(LONGLONG from, LONGLONG to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to - from) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// Two decimals below 10 ms, none from there on: 3.456 gives "3.46 ms" and 12.6 gives "13 ms". A
// negative time is shown as "0.00 ms".
std::string FormatMs(double ms)
{
    char text[32];
    snprintf(text, sizeof(text), ms < 10.0 ? "%.2f ms" : "%.0f ms", ms < 0.0 ? 0.0 : ms);
    return text;
}

std::string FormatSeconds(double ms)
{
    char text[32];
    snprintf(text, sizeof(text), "%.1f s", ms / 1000.0);
    return text;
}

std::string Hex(uint64_t value)
{
    char text[24];
    snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

const char* ResultName(Result result)
{
    return result == Result::Pass ? "pass" : result == Result::Skipped ? "skipped" : "fail";
}

const char* KindName(CheckKind kind)
{
    return kind == CheckKind::Required ? "required" : "expected";
}

namespace {

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& names)
{
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return out;
}

std::string JsonList(const std::vector<std::string>& names)
{
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + JsonString(names[i]);
    return out + "]";
}

const char* StateName(VerdictKind kind)
{
    return kind == VerdictKind::Conforms         ? "conforms"
           : kind == VerdictKind::DoesNotConform ? "does-not-conform"
                                                 : "could-not-run";
}

std::string SkippedForPlatform(const std::vector<std::string>& names)
{
    return Listed(names) + (names.size() > 1 ? " were" : " was") + " skipped for the platform";
}

std::string FullVerdict(const Verdict& v)
{
    if (v.kind == VerdictKind::CouldNotRun) return "Verdict: could not run: " + v.reason;
    std::string text;
    if (v.kind == VerdictKind::Conforms) {
        text = v.someChecks ? "Verdict: conforms in the checks run" : "Verdict: conforms";
        text += v.skippedForPlatform.empty() ? ": every required check passed"
                                             : ", but " + SkippedForPlatform(v.skippedForPlatform);
    } else {
        text = "Verdict: does not conform:";
        if (!v.failed.empty()) text += " " + Listed(v.failed) + " failed";
        // The semicolon stands only between two lists: "does not conform: a failed; b not judged".
        if (!v.failed.empty() && !v.notJudged.empty()) text += ";";
        if (!v.notJudged.empty()) text += " " + Listed(v.notJudged) + " not judged";
        if (!v.skippedForPlatform.empty()) text += "; " + SkippedForPlatform(v.skippedForPlatform);
    }
    // Named whether the verdict conforms or not, as failures of expected checks do not change its
    // kind.
    if (!v.expectedFailed.empty()) {
        // Each in the programs' words too.
        std::vector<std::string> seen = v.expectedFailed;
        // Bounded by both lists, so an id without a matching entry in expectedSeen stands without
        // words in brackets.
        for (size_t i = 0; i < seen.size() && i < v.expectedSeen.size(); ++i)
            if (!v.expectedSeen[i].empty()) seen[i] += " (" + v.expectedSeen[i] + ")";
        text += "; expected but failed: " + Listed(seen);
    }
    return text;
}

// The first of `wordings` that fits a line, else the last.
std::string FirstThatFits(const std::vector<std::string>& wordings)
{
    for (const std::string& wording : wordings) {
        if (Columns(wording) <= LineColumns) return wording;
    }
    // Returned even if it is too wide, so the shortest wording belongs last, and the list must not
    // be empty.
    return wordings.back();
}

// Each wording points to a text above it, so it makes sense only after the full one has been
// printed, as PrintVerdict does. Expected failures and a run of only some checks are left to that
// full text.
std::string ShortVerdict(const Verdict& v)
{
    const std::string above = " (in full above)";
    if (v.kind == VerdictKind::CouldNotRun) return "Verdict: could not run (why is said above)";
    if (v.kind == VerdictKind::Conforms) {
        const size_t skipped = v.skippedForPlatform.size();
        if (skipped == 0) return "Verdict: conforms" + above;
        return FirstThatFits({"Verdict: conforms, but " + SkippedForPlatform(v.skippedForPlatform) + above,
                              "Verdict: conforms, but " + Counted(skipped, "required check") +
                                  (skipped == 1 ? " was" : " were") + " skipped for the platform" + above});
    }
    std::string named;
    if (!v.failed.empty()) named += " " + Listed(v.failed) + " failed";
    if (!v.failed.empty() && !v.notJudged.empty()) named += ";";
    if (!v.notJudged.empty()) named += " " + Listed(v.notJudged) + " not judged";
    return FirstThatFits(
        {"Verdict: does not conform:" + named + above,
         "Verdict: does not conform: " + Counted(v.failed.size() + v.notJudged.size(), "required check") +
             " did not pass" + above});
}

}

ShownOutput ShowOutput(const std::string& output)
{
    ShownOutput shown;
    // Made valid UTF-8 before anything else, because the cut below finds the characters by their
    // lead bytes.
    for (std::string line : SplitFields(ValidUtf8(output), '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // No control character, the marks of a path's words among them, comes through.
        for (char& c : line) c = static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        // Empty lines were dropped before this, so they use up none of the allowed lines and are
        // not counted as more lines.
        if (shown.lines.size() == LibraryOutputLines) {
            ++shown.moreLines;
            continue;
        }
        const size_t columns = Columns(line);
        if (columns > LibraryOutputLineCharacters) {
            // Cut at a character's first byte.
            size_t cut = 0;
            for (size_t seen = 0; cut < line.size(); ++cut) {
                // Bytes of the form 10xxxxxx continue a character and do not raise `seen`. With a
                // limit of 3, "aébc" has its lead bytes at 0, 1, 3 and 4; the fourth one stops the
                // loop at cut = 4, which keeps "aéb" with both bytes of the é.
                if ((static_cast<unsigned char>(line[cut]) & 0xc0) != 0x80 && seen++ == LibraryOutputLineCharacters)
                    break;
            }
            line =
                line.substr(0, cut) + " ... (" + Counted(columns - LibraryOutputLineCharacters, "more character") + ")";
        }
        shown.lines.push_back(line);
    }
    return shown;
}

std::string ShownOutputText(const std::string& output)
{
    const ShownOutput shown = ShowOutput(output);
    std::string text;
    for (const std::string& line : shown.lines) text += (text.empty() ? "" : "\n") + line;
    if (shown.moreLines) text += "\n... and " + Counted(shown.moreLines, "more line");
    return text;
}

// A skip holds only if the outcome blames the platform and the check allows such a skip; either
// one alone is not enough.
bool Holds(const Row& row)
{
    if (row.outcome.result == Result::Pass) return true;
    return row.outcome.result == Result::Skipped && row.outcome.byPlatform &&
           row.check->platformSkip != PlatformSkip::Never;
}

// A required row that neither failed nor holds, such as one skipped for a reason other than the
// platform, goes to notJudged and spoils the verdict just as a failure does. Rows of expected
// checks are noted only when they failed. With no rows the kind is Conforms.
Verdict Judge(const std::vector<Row>& rows, bool someChecks)
{
    Verdict v;
    v.someChecks = someChecks;
    for (const Row& row : rows) {
        const std::string id = row.check->id;
        if (row.check->kind == CheckKind::Expected) {
            if (row.outcome.result == Result::Fail) {
                v.expectedFailed.push_back(id);
                // Pushed even when there are no words, so that the entry at each index belongs to
                // the id at the same index of expectedFailed.
                v.expectedSeen.push_back(row.check->userSees ? row.check->userSees : "");
            }
        } else if (row.outcome.result == Result::Fail) {
            v.failed.push_back(id);
        } else if (!Holds(row)) {
            v.notJudged.push_back(id);
        } else if (row.outcome.result == Result::Skipped) {
            v.skippedForPlatform.push_back(id);
        }
    }
    v.kind = v.failed.empty() && v.notJudged.empty() ? VerdictKind::Conforms : VerdictKind::DoesNotConform;
    return v;
}

Verdict CouldNotRun(const std::string& reason)
{
    Verdict v;
    v.reason = reason;
    // The kind is not set here: this counts on a new Verdict starting out as CouldNotRun.
    return v;
}

int ExitCode(const Verdict& verdict)
{
    return verdict.kind == VerdictKind::Conforms ? 0 : verdict.kind == VerdictKind::DoesNotConform ? 1 : 2;
}

std::string VerdictText(const Verdict& verdict, Wording wording)
{
    const std::string full = FullVerdict(verdict);
    if (wording == Wording::Full || Columns(full) <= LineColumns) return full;
    return ShortVerdict(verdict);
}

// The short line comes last, so the output ends with a line that begins with "Verdict:". If the
// full wording fits the console, both are equal and it is printed once.
void PrintVerdict(const Verdict& verdict)
{
    const std::string line = VerdictText(verdict, Wording::Short);
    const std::string full = VerdictText(verdict, Wording::Full);
    // The full wording, which may run over several lines, without the word the
    // last line alone begins with.
    if (line != full) Say(Stream::Out, "In full:" + full.substr(full.find(':') + 1) + "\n");
    Say(Stream::Out, line + "\n");
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : Unglued(ValidUtf8(text))) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += Format("\\u%04x", static_cast<unsigned>(c));
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A reason too long for the row's line goes on under its column, so the table
// fits the console.
void PrintTable(const std::vector<Row>& rows)
{
    // Five is the length of the heading "check", the least width of that column.
    size_t width = 5;
    for (const Row& row : rows) width = std::max(width, strlen(row.check->id));
    const int w = static_cast<int>(width);
    // The widths of the columns and their gaps, which must match the formats below: 8 for
    // "required" and "expected", 7 for "skipped". With the least width it is 5 + 2 + 8 + 2 + 7 + 2
    // = 26.
    const size_t indent = width + 2 + 8 + 2 + 7 + 2;
    // Compared before subtracting, since an unsigned difference would wrap round to a huge width
    // when the ids are long. The last column keeps at least 20.
    const size_t room = LineColumns > indent + 20 ? LineColumns - indent : 20;
    std::string table = Format("%-*s  %-8s  %-7s  %s\n", w, "check", "kind", "result", "figure or reason");
    for (const Row& row : rows) {
        // Needs at least one line back even for an empty detail, as lines[0] is read unchecked.
        std::vector<std::string> lines = Wrap(row.outcome.detail, room);
        // A path wider than the column goes on a line of its own, under the column.
        if (Columns(lines[0]) > room) lines.insert(lines.begin(), std::string());
        table += Format("%-*s  %-8s  %-7s  %s\n", w, row.check->id, KindName(row.check->kind),
                        ResultName(row.outcome.result), lines[0].c_str());
        for (size_t i = 1; i < lines.size(); ++i) table += std::string(indent, ' ') + lines[i] + "\n";
    }
    Say(Stream::Out, table);
}

// Builds the whole object before writing it. The "error" key is there only when the checks could
// not run, and "library_output" only in rows whose library wrote something; empty lists of the
// verdict still appear, as [].
void PrintJson(const std::wstring& folder, const std::vector<Row>& rows, const Verdict& verdict)
{
    std::string json = "{\n  \"folder\": " + JsonString(ToUtf8(folder)) + ",\n";
    if (verdict.kind == VerdictKind::CouldNotRun) json += "  \"error\": " + JsonString(verdict.reason) + ",\n";
    json += "  \"checks\": [\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const std::string output = row.libraryOutput.empty()
                                       ? std::string()
                                       : ", \"library_output\": " + JsonString(ShownOutputText(row.libraryOutput));
        json += "    {\"check\": " + JsonString(row.check->id) + ", \"kind\": \"" + KindName(row.check->kind) +
                "\", \"result\": \"" + ResultName(row.outcome.result) +
                "\", \"detail\": " + JsonString(row.outcome.detail) + output + "}" + (i + 1 < rows.size() ? "," : "") +
                "\n";
    }
    json += "  ],\n  \"verdict\": {\"state\": \"" + std::string(StateName(verdict.kind)) +
            "\", \"failed\": " + JsonList(verdict.failed) + ", \"not_judged\": " + JsonList(verdict.notJudged) +
            ", \"skipped_for_platform\": " + JsonList(verdict.skippedForPlatform) +
            ", \"text\": " + JsonString(VerdictText(verdict, Wording::Full)) + "},\n";
    // Taken from ExitCode rather than worked out again, so the number cannot drift from the
    // verdict's state.
    json += "  \"exit_code\": " + std::to_string(ExitCode(verdict)) + "\n}\n";
    WriteRaw(Stream::Out, json);
}
