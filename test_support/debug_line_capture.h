// Reads this process's debugger output while it lives: OutputDebugStringA raises
// DBG_PRINTEXCEPTION_C with the text, and a vectored handler sees that exception
// before the system's own handler does (on Windows and under Wine alike).
#pragma once

#include <windows.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#ifndef DBG_PRINTEXCEPTION_C
#define DBG_PRINTEXCEPTION_C 0x40010006L
#endif

class DebugLineCapture {
public:
    DebugLineCapture()
    {
        Current() = this;
        handler_ = AddVectoredExceptionHandler(1, &DebugLineCapture::Handle);
    }
    ~DebugLineCapture()
    {
        if (handler_) RemoveVectoredExceptionHandler(handler_);
        Current() = nullptr;
    }
    DebugLineCapture(const DebugLineCapture&) = delete;
    DebugLineCapture& operator=(const DebugLineCapture&) = delete;

    // Every line written so far, without its line end.
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::string> lines;
        std::istringstream text(text_);
        std::string line;
        while (std::getline(text, line)) lines.push_back(line);
        return lines;
    }

    // The lines that contain `part`.
    std::vector<std::string> LinesWith(const std::string& part) const
    {
        std::vector<std::string> found;
        for (const std::string& line : Lines())
            if (line.find(part) != std::string::npos) found.push_back(line);
        return found;
    }

    // All lines as one block, for failure messages.
    std::string Text() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return text_;
    }

private:
    static DebugLineCapture*& Current()
    {
        static DebugLineCapture* current = nullptr;
        return current;
    }

    static LONG CALLBACK Handle(EXCEPTION_POINTERS* pointers)
    {
        const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
        DebugLineCapture* capture = Current();
        if (capture && record->ExceptionCode == static_cast<DWORD>(DBG_PRINTEXCEPTION_C) &&
            record->NumberParameters >= 2 && record->ExceptionInformation[1]) {
            const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
            std::lock_guard<std::mutex> hold(capture->lock_);
            capture->text_ += text;
        }
        // The system's handler still gets the text to the debugger or Wine's channel.
        return EXCEPTION_CONTINUE_SEARCH;
    }

    void* handler_ = nullptr;
    mutable std::mutex lock_;
    std::string text_;
};
