// The child's side of a line channel.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

class LineEndpoint {
public:
    // Over the process's standard input and output.
    static LineEndpoint StandardStreams();
    // From the value after "--channel" that ChildProcess gave; the handles stop
    // being inheritable here, so nothing this process starts (or a library it loads
    // starts) can reach the channel. Invalid if the value is not such a pair.
    static LineEndpoint FromArgument(const std::wstring& value);

    LineEndpoint() = default;
    LineEndpoint(const LineEndpoint& other) : input_(other.input_), output_(other.output_) {}
    LineEndpoint& operator=(const LineEndpoint& other)
    {
        input_ = other.input_;
        output_ = other.output_;
        return *this;
    }

    bool Valid() const { return input_ != nullptr && output_ != nullptr; }
    // Without its end of line; false once the input has ended.
    bool ReadLine(std::string* line);
    // Whole lines, safe from several threads.
    bool WriteLine(const std::string& line);
    // One line, `line` with its end, written at once with neither lock nor
    // allocation: for a crash handler, whose heap or lock may be in any state.
    bool WriteLineUnlocked(const char* line, size_t size);

private:
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    std::mutex writeLock_;
};
