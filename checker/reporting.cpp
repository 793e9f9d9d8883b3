#include "reporting.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "text.h"

LONGLONG Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

double Milliseconds(LONGLONG from, LONGLONG to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to - from) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

std::string FormatMs(double ms)
{
    char text[32];
    snprintf(text, sizeof(text), ms < 10.0 ? "%.2f ms" : "%.0f ms", ms < 0.0 ? 0.0 : ms);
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

const size_t kTableWidth = 80;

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

// Counts UTF-8 characters, not bytes, so a wrapped line fits on screen.
size_t Characters(const std::string& text)
{
    size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
    return count;
}

// Breaks `text` at spaces into lines of at most `width` characters (a longer word
// stands alone).
std::vector<std::string> Wrap(const std::string& text, size_t width)
{
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!line.empty() && Characters(line) + 1 + Characters(word) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

}

// A reason too long for the row's line goes on under its column, so the table
// fits 80 columns.
void PrintTable(const std::vector<Row>& rows)
{
    size_t width = 5;
    for (const Row& row : rows) width = std::max(width, strlen(row.check->id));
    const int w = static_cast<int>(width);
    const size_t indent = width + 2 + 8 + 2 + 7 + 2;
    const size_t room = kTableWidth > indent + 20 ? kTableWidth - indent : 20;
    printf("%-*s  %-8s  %-7s  %s\n", w, "check", "kind", "result", "figure or reason");
    for (const Row& row : rows) {
        const std::vector<std::string> lines = Wrap(row.outcome.detail, room);
        printf("%-*s  %-8s  %-7s  %s\n", w, row.check->id, KindName(row.check->kind), ResultName(row.outcome.result),
               lines[0].c_str());
        for (size_t i = 1; i < lines.size(); ++i) printf("%*s%s\n", static_cast<int>(indent), "", lines[i].c_str());
    }
}

void PrintJson(const std::wstring& folder, const std::vector<Row>& rows, int exitCode, const std::string& error)
{
    printf("{\n  \"folder\": %s,\n", JsonString(ToUtf8(folder)).c_str());
    if (!error.empty()) printf("  \"error\": %s,\n", JsonString(error).c_str());
    printf("  \"checks\": [\n");
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const std::string output =
            row.libraryOutput.empty() ? std::string() : ", \"library_output\": " + JsonString(row.libraryOutput);
        printf("    {\"check\": %s, \"kind\": \"%s\", \"result\": \"%s\", \"detail\": %s%s}%s\n",
               JsonString(row.check->id).c_str(), KindName(row.check->kind), ResultName(row.outcome.result),
               JsonString(row.outcome.detail).c_str(), output.c_str(), i + 1 < rows.size() ? "," : "");
    }
    printf("  ],\n  \"exit_code\": %d\n}\n", exitCode);
}
