// What the checker prints, on a console or into a pipe or file: wide text for a
// console, which would read UTF-8 bytes in its own code page, UTF-8 elsewhere; no
// line wider than a console, and only valid UTF-8 whatever a library printed.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

// An 80-column console wraps a line of exactly 80 into a blank line after it.
constexpr size_t LineColumns = 79;

enum class Stream { Out, Error };

// `bytes` as valid UTF-8: a byte that starts no UTF-8 sequence is read in the
// system's ANSI code page, as a Windows program printing with printf means it.
std::string ValidUtf8(const std::string& bytes);

// A path as one word of a message: Wrap never breaks it, at its spaces or
// anywhere else, so it can be copied whole; a line holding it alone may be wider
// than LineColumns. The marks it carries are taken out as the text is written
// (Say, WriteRaw, Unglued).
std::string PathText(const std::wstring& path);
std::string PathText(const std::string& path);
// `text` as it is shown, without PathText's marks.
std::string Unglued(const std::string& text);

// Characters, not bytes, PathText's marks not counted.
size_t Columns(const std::string& text);

// Breaks `text` at spaces into lines of at most `width` characters; a word longer
// than that is cut at the width, but a path (PathText) goes whole on a line alone.
std::vector<std::string> Wrap(const std::string& text, size_t width);
// The same with the first line `firstWidth` wide and the others `width`.
std::vector<std::string> Wrap(const std::string& text, size_t firstWidth, size_t width);

// Writes `text` unchanged but for its bytes made valid: for JSON, whose lines are
// for machines.
void WriteRaw(Stream stream, const std::string& text);

// Writes each line of `text` (lines end in '\n'), broken to LineColumns with the
// lines after the first of each indented by `indent` spaces. Control characters
// become spaces, so a library's output cannot move the cursor.
void Say(Stream stream, const std::string& text, size_t indent = 2);

// "1 callback", "2 callbacks"; `many` where the plural is not `one` and an "s".
std::string Counted(size_t count, const std::string& one, const std::string& many = std::string());
// "26,700": a count as people read it.
std::string Grouped(size_t count);

// printf-style, into a string.
#if defined(__MINGW32__)
__attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#endif
std::string
Format(const char* format, ...);
