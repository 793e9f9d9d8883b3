// One line of debugger output for each partner-library call and its result, so a
// user whose picture shows no shared texture can see why (a debug-output viewer or
// a debugger on Windows; WINEDEBUG=+debugstr under Wine).
#pragma once

#include <windows.h>

#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>

// Longer lines are cut; a stack buffer, so no line allocates.
constexpr int DebugLineLength = 400;

#if defined(__MINGW32__)
__attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#endif
inline void
WriteDebugLine(const char* format, ...)
{
    char line[DebugLineLength];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    if (length > static_cast<int>(sizeof line) - 2) length = static_cast<int>(sizeof line) - 2;
    line[length] = '\n';
    line[length + 1] = '\0';
    // The A form: Wine 8 shows only it on its debugstr channel.
    OutputDebugStringA(line);
}

// A partner-library string (announcer, description) as UTF-8 for a debug line.
struct DebugText {
    char text[4 * 64 + 4];
};

inline DebugText DebugTextOf(const wchar_t* text)
{
    DebugText result = {};
    if (!text) return result;
    const int written = WideCharToMultiByte(CP_UTF8, 0, text, -1, result.text, sizeof result.text, nullptr, nullptr);
    // Names and descriptions are at most 63 characters, so this is only a bad string.
    if (written == 0) result.text[0] = '\0';
    return result;
}
