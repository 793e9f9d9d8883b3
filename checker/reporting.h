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
std::string FormatMs(double ms);
std::string Hex(uint64_t value);
const char* ResultName(Result result);
const char* KindName(CheckKind kind);

struct Row {
    const CheckRow* check;
    Outcome outcome;
    // What the library printed while the check ran.
    std::string libraryOutput;
};

void PrintTable(const std::vector<Row>& rows);
void PrintJson(const std::wstring& folder, const std::vector<Row>& rows, int exitCode, const std::string& error);
