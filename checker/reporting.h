// Times, figures and the two forms of the results: the table for people, JSON for
// machines.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "check_table.h"

// QueryPerformanceCounter, which every process of the machine reads alike.
LONGLONG Now();
double Milliseconds(LONGLONG from, LONGLONG to);
// A time measured, as messages show it: "0.25 ms", "12 ms"; and a longer one in
// seconds: "8.3 s".
std::string FormatMs(double ms);
std::string FormatSeconds(double ms);
std::string Hex(uint64_t value);
const char* ResultName(Result result);
const char* KindName(CheckKind kind);

struct Row {
    const CheckRow* check;
    Outcome outcome;
    // What the library printed while the check ran.
    std::string libraryOutput;
};

// What a library printed, as shown: its first lines, each cut short where it is
// long, and how many lines more it printed.
struct ShownOutput {
    std::vector<std::string> lines;
    size_t moreLines = 0;
};
ShownOutput ShowOutput(const std::string& output);
// The same as one text, for JSON: the lines, then "... and 26,700 more lines".
std::string ShownOutputText(const std::string& output);

// A required check holds when it passes, or when the platform itself stands in
// its way and its row allows for that.
bool Holds(const Row& row);

enum class VerdictKind { Conforms, DoesNotConform, CouldNotRun };

// What a run comes to, in words: the last line of every run.
struct Verdict {
    VerdictKind kind = VerdictKind::CouldNotRun;
    // Required checks that failed, or were not judged for want of what another should have given.
    std::vector<std::string> failed;
    std::vector<std::string> notJudged;
    // Required checks the platform, not the library, made stand aside.
    std::vector<std::string> skippedForPlatform;
    std::vector<std::string> expectedFailed;
    // What a user of the programs sees of each expected check that failed.
    std::vector<std::string> expectedSeen;
    // Only some checks ran (--only).
    bool someChecks = false;
    // Why the checks could not run.
    std::string reason;
};

Verdict Judge(const std::vector<Row>& rows, bool someChecks);
Verdict CouldNotRun(const std::string& reason);
int ExitCode(const Verdict& verdict);
enum class Wording { Full, Short };
// Begins "Verdict:"; the short wording fits one line and points to the full one.
std::string VerdictText(const Verdict& verdict, Wording wording);

void PrintTable(const std::vector<Row>& rows);
// The verdict as one line at most LineColumns wide, last on standard output;
// when the full wording is longer, it goes on the lines before.
void PrintVerdict(const Verdict& verdict);
std::string JsonString(const std::string& text);
void PrintJson(const std::wstring& folder, const std::vector<Row>& rows, const Verdict& verdict);
