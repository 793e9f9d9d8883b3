// A new empty folder under the temp folder for the files a test writes.
#pragma once

#include <windows.h>

#include <stdint.h>
#include <string>
#include <vector>

// Removed with its files by the destructor. A failure to make or write it fails the test.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& Path() const { return path_; }
    std::wstring File(const wchar_t* name) const { return path_ + L"\\" + name; }
    // Writes the file and returns its path.
    std::wstring Write(const wchar_t* name, const void* bytes, size_t size) const;
    std::wstring Write(const wchar_t* name, const std::string& bytes) const
    {
        return Write(name, bytes.data(), bytes.size());
    }
    std::wstring Write(const wchar_t* name, const std::vector<uint8_t>& bytes) const
    {
        return Write(name, bytes.data(), bytes.size());
    }
    void CopyFrom(const std::wstring& source, const wchar_t* name) const;

private:
    std::wstring path_;
};
