/*
 * Turns text of mixed origin into wrapped UTF-8 and writes it to a console or a redirected stream.
 * Say runs the full path: it repairs the encoding, splits at newlines, blanks control characters,
 * wraps, and removes the path marks just before writing. That order matters, because wrapping
 * counts characters by their UTF-8 lead bytes and needs the marks to keep paths whole. WriteRaw
 * skips the blanking and wrapping. The remaining functions build pieces of text for such messages.
 */
#include "console_text.h"

#include <windows.h>

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>

#include "text.h"

namespace {

// PathText's marks, control characters that no path holds: one opens the path, the
// other stands for a space inside it.
const char PathMark = '\x1e';
const char PathSpace = '\x1f';

// The length of the UTF-8 sequence at `at`, or 0 when none starts there.
size_t SequenceAt(const std::string& bytes, size_t at)
{
    const unsigned char lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) return 1;
    // The smallest value each length may carry: a smaller one is an overlong form.
    static const unsigned long Lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Leads 0xc0 and 0xc1 could only begin overlong forms, and 0x80 to 0xbf are continuation
    // bytes, so they all get length 0.
    const size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
    if (length == 0 || lead > 0xf4) return 0;
    const unsigned long lowest = Lowest[length];
    if (at + length > bytes.size()) return 0;
    // The shift leaves the lead's payload bits: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4. For e2
    // 82 ac the code goes from 0x2 to 0x82 to 0x20ac, which is above the 0x800 a three-byte form
    // needs.
    unsigned long code = lead & (0x7f >> length);
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(bytes[at + i]);
        if ((next & 0xc0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and values past Unicode are not text.
    if (code < lowest || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) return 0;
    return length;
}

std::string FromAnsiByte(char byte)
{
    wchar_t wide[2];
    // The flag makes a byte that is no character by itself fail instead of being mapped silently;
    // it then becomes U+FFFD.
    const int chars = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &byte, 1, wide, 2);
    return chars > 0 ? ToUtf8(std::wstring(wide, static_cast<size_t>(chars))) : std::string("\xef\xbf\xbd");
}

std::string ScreenSafe(const std::string& line)
{
    std::string out = line;
    for (char& c : out) {
        // Each control character, tab included, becomes one space, so none can move the cursor or
        // upset the column count. The path marks must survive until Wrap has seen them.
        if ((static_cast<unsigned char>(c) < 0x20 || c == 0x7f) && c != PathMark && c != PathSpace) c = ' ';
    }
    return out;
}

HANDLE HandleOf(Stream stream)
{
    return GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

void Write(Stream stream, const std::string& utf8)
{
    HANDLE handle = HandleOf(stream);
    if (!handle || handle == INVALID_HANDLE_VALUE || utf8.empty()) return;
    DWORD mode = 0;
    // Succeeds only for a console, which gets UTF-16 so that its code page plays no part. A file
    // or pipe gets the UTF-8 bytes as they are.
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = ToWide(utf8);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    // Straight to the handle, unbuffered: lines of both streams keep their order
    // in a file that takes both.
    size_t done = 0;
    while (done < utf8.size()) {
        DWORD written = 0;
        // A write may take only part of the data, hence the loop; one that takes nothing ends it,
        // as it would otherwise spin forever.
        if (!WriteFile(handle, utf8.data() + done, static_cast<DWORD>(utf8.size() - done), &written, nullptr) ||
            written == 0)
            return;
        done += written;
    }
}

}

std::string ValidUtf8(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = SequenceAt(bytes, at);
        if (length == 0) {
            out += FromAnsiByte(bytes[at]);
            // Moves on by a single byte, so valid text right after a bad byte is still recognised.
            ++at;
            continue;
        }
        out.append(bytes, at, length);
        at += length;
    }
    return out;
}

std::string PathText(const std::wstring& path)
{
    return PathText(ToUtf8(path));
}

// With its spaces replaced, "My Files" is a single word to Wrap, and the leading mark forbids
// cutting it. The result must pass through Unglued before anyone reads it.
std::string PathText(const std::string& path)
{
    std::string text = std::string(1, PathMark) + path;
    std::replace(text.begin(), text.end(), ' ', PathSpace);
    return text;
}

std::string Unglued(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c != PathMark) out += c == PathSpace ? ' ' : c;
    }
    return out;
}

// Counts code points by skipping continuation bytes. PathMark takes no column as it is removed
// later; PathSpace counts as the space it will become.
size_t Columns(const std::string& text)
{
    size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80 && c != PathMark ? 1 : 0;
    return count;
}

std::vector<std::string> Wrap(const std::string& text, size_t width)
{
    return Wrap(text, width, width);
}

std::vector<std::string> Wrap(const std::string& text, size_t firstWidth, size_t width)
{
    // The spaces the text begins with stay on its first line, as its indent.
    const size_t indent = std::min(text.find_first_not_of(' '), text.size());
    std::vector<std::string> lines;
    std::string line = text.substr(0, indent);
    bool fresh = true;
    size_t start = indent;
    const auto room = [&] { return lines.empty() ? firstWidth : width; };
    // The equality lets an empty last word through, which keeps a trailing space and ends the loop
    // for empty text.
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        if (!fresh && Columns(line) + 1 + Columns(word) > room()) {
            lines.push_back(line);
            line.clear();
            fresh = true;
        }
        // Cut at a character's first byte, never inside one; a path not at all.
        const bool path = word.find(PathMark) != std::string::npos;
        // Only a word that begins a line is cut, so one that would fit on the next line moves
        // there whole. With both widths 5, "abcdefgh" gives "abcde" and "fgh". `width` must be
        // above zero, or a cut would take nothing and the loop would not end.
        while (fresh && !path && Columns(line) + Columns(word) > room()) {
            size_t cut = 0;
            for (size_t columns = Columns(line); cut < word.size(); ++cut) {
                if ((static_cast<unsigned char>(word[cut]) & 0xc0) != 0x80 && columns++ == room()) break;
            }
            lines.push_back(line + word.substr(0, cut));
            line.clear();
            word.erase(0, cut);
        }
        line += (fresh ? "" : " ") + word;
        fresh = false;
        start = end + 1;
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

void WriteRaw(Stream stream, const std::string& text)
{
    Write(stream, Unglued(ValidUtf8(text)));
}

void Say(Stream stream, const std::string& text, size_t indent)
{
    // Testing before subtracting keeps the unsigned difference from wrapping around. Were
    // LineColumns 100, an indent of 30 would leave 70, and one of 90 would give the floor of 20.
    const size_t width = LineColumns > indent + 20 ? LineColumns - indent : 20;
    const std::vector<std::string> lines = SplitFields(ValidUtf8(text), '\n');
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Text that ends in '\n' leaves an empty last field that is no line.
        if (i + 1 == lines.size() && lines[i].empty()) break;
        // The first piece gets the full width because no indent is put before it; later pieces
        // lose the indent's columns.
        const std::vector<std::string> pieces = Wrap(ScreenSafe(lines[i]), LineColumns, width);
        for (size_t p = 0; p < pieces.size(); ++p) out += std::string(p == 0 ? 0 : indent, ' ') + pieces[p] + "\n";
    }
    Write(stream, Unglued(out));
}

std::string Counted(size_t count, const std::string& one, const std::string& many)
{
    return Grouped(count) + " " + (count == 1 ? one : many.empty() ? one + "s" : many);
}

std::string Grouped(size_t count)
{
    std::string digits = std::to_string(count);
    // Works from the right, so an insertion never shifts the places still to come: 1234567 becomes
    // 1234,567 and then 1,234,567.
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string Format(const char* format, ...)
{
    char fixed[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(fixed, sizeof fixed, format, arguments);
    va_end(arguments);
    if (length < 0) return std::string();
    // The length excludes the terminator, so 511 characters still fit the buffer and 512 take the
    // second pass.
    if (static_cast<size_t>(length) < sizeof fixed) return std::string(fixed, static_cast<size_t>(length));
    std::string out(static_cast<size_t>(length) + 1, '\0');
    // The first pass used up the argument list, so it has to be started again.
    va_start(arguments, format);
    vsnprintf(&out[0], out.size(), format, arguments);
    va_end(arguments);
    out.resize(static_cast<size_t>(length));
    return out;
}
