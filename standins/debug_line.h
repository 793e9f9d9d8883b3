// One short line of debugger output from a stand-in library, so that a user whose
// receiver shows no shared texture can see what the libraries were asked and what
// they gave (a debug-output viewer or a debugger on Windows; WINEDEBUG=+debugstr
// under Wine). The programs themselves log nothing.
#pragma once

#include <windows.h>

#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <wchar.h>

namespace standin_lines {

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

// A name or description as UTF-8, at most its first 63 characters and "..." after
// them, so a caller's overlong or unterminated text still gives a short line.
struct DebugText {
    char text[4 * 64 + 8];
};

inline DebugText DebugTextOf(const wchar_t* text)
{
    const size_t Shown = 63;
    DebugText result = {};
    if (text == nullptr) return result;
    const size_t length = wcsnlen(text, Shown + 1);
    const int chars = static_cast<int>(length > Shown ? Shown : length);
    int written = WideCharToMultiByte(CP_UTF8, 0, text, chars, result.text, static_cast<int>(sizeof result.text) - 4,
                                      nullptr, nullptr);
    if (length > Shown) {
        result.text[written++] = '.';
        result.text[written++] = '.';
        result.text[written++] = '.';
    }
    result.text[written] = '\0';
    return result;
}

// What came of a CreateDX9ExTexture call, for the two outcomes that the demo's
// explanation tells apart: a handle, or none because the platform gives none.
// scripts/debug_lines.sh reads these by name, so each stays a plain literal on one line.
constexpr char TextureSharedText[] = "shared; held until ReleaseDX9Ex";
constexpr char NoSharedHandleText[] = "the platform gave no shared handle; nothing held";

// An HRESULT as the platform's headers write it.
inline unsigned long ResultBits(long result)
{
    return static_cast<unsigned long>(result);
}

}  // namespace standin_lines
