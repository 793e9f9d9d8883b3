// The checks of an installation and the roles this program plays in its own
// child processes.
#pragma once

#include <windows.h>

#include <string>

#include "libraries.h"

enum class CheckKind { Required, Expected };
enum class Result { Pass, Fail, Skipped };

struct Outcome {
    Result result;
    std::string detail;
};

struct CheckInfo {
    const char* id;
    CheckKind kind;
    // The longest the check's process may take before it is ended and failed.
    DWORD boundMs;
};

extern const CheckInfo Checks[];
extern const size_t CheckCount;

// Child roles. A check writes one line "result <pass|fail|skipped> <detail>".
int RunCheck(const std::string& id, const std::wstring& folder);
int RunActor(const std::wstring& folder);

Outcome CheckInterop(const std::wstring& folder);
Outcome CheckInteropTexels(const std::wstring& folder);

// QueryPerformanceCounter, which every process of the machine reads alike.
LONGLONG Now();
double Milliseconds(LONGLONG from, LONGLONG to);
std::string FormatMs(double ms);
std::string Hex(uint64_t value);
const char* ResultName(Result result);
