/*
 * Exchanges newline-ended lines over two Win32 handles, taken from the standard streams or from a
 * pair of decimal handle values. The endpoint doesn't own its handles: nothing here closes them,
 * and copies share them while each has its own write lock.
 */
#include "line_endpoint.h"

#include <stdlib.h>

LineEndpoint LineEndpoint::StandardStreams()
{
    LineEndpoint endpoint;
    endpoint.input_ = GetStdHandle(STD_INPUT_HANDLE);
    endpoint.output_ = GetStdHandle(STD_OUTPUT_HANDLE);
    return endpoint;
}

LineEndpoint LineEndpoint::FromArgument(const std::wstring& value)
{
    LineEndpoint endpoint;
    const size_t comma = value.find(L',');
    if (comma == std::wstring::npos) return endpoint;
    // For "412,416" the first parse stops at the comma and gives 412; text that is no number gives
    // 0, refused below as null.
    HANDLE input = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(_wcstoui64(value.c_str(), nullptr, 10)));
    HANDLE output =
        reinterpret_cast<HANDLE>(static_cast<uintptr_t>(_wcstoui64(value.c_str() + comma + 1, nullptr, 10)));
    DWORD flags = 0;
    if (!input || !output || !GetHandleInformation(input, &flags) || !GetHandleInformation(output, &flags))
        return endpoint;
    SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
    endpoint.input_ = input;
    endpoint.output_ = output;
    return endpoint;
}

bool LineEndpoint::ReadLine(std::string* line)
{
    line->clear();
    char c;
    DWORD got = 0;
    // One byte at a time, since bytes read past the newline would have nowhere to wait for the
    // next call.
    while (ReadFile(input_, &c, 1, &got, nullptr) && got == 1) {
        if (c == '\n') return true;
        if (c != '\r') line->push_back(c);
    }
    // A last line without a newline still counts.
    return !line->empty();
}

bool LineEndpoint::WriteLine(const std::string& line)
{
    std::lock_guard<std::mutex> hold(writeLock_);
    const std::string withEnd = line + "\n";
    DWORD written = 0;
    return WriteFile(output_, withEnd.data(), static_cast<DWORD>(withEnd.size()), &written, nullptr) &&
           written == withEnd.size();
}

bool LineEndpoint::WriteLineUnlocked(const char* line, size_t size)
{
    DWORD written = 0;
    return WriteFile(output_, line, static_cast<DWORD>(size), &written, nullptr) && written == size;
}
