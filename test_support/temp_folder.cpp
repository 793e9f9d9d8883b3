/*
 * Makes a uniquely named folder, writes or copies test files into it, and deletes them at the end.
 * If the constructor fails, the path stays empty and the destructor does nothing.
 */
#include "temp_folder.h"

#include <gtest/gtest.h>

TempFolder::TempFolder()
{
    wchar_t base[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) {
        ADD_FAILURE() << "no temp folder, error " << GetLastError();
        return;
    }
    static LONG counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // GetTempPathW ends its result with a backslash, so the name follows directly. The process
        // id separates concurrent test programs, the shared counter the folders within one.
        const std::wstring candidate = std::wstring(base) + L"vantrel-test-" + std::to_wstring(GetCurrentProcessId()) +
                                       L"-" + std::to_wstring(InterlockedIncrement(&counter));
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
        // A folder left by an earlier process of the same id; any other error will not pass.
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    ADD_FAILURE() << "cannot make a temp folder, error " << GetLastError();
}

TempFolder::~TempFolder()
{
    // With an empty path the pattern below would be \*, and the loop would delete files in the
    // current drive's root.
    if (path_.empty()) return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path_ + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW(File(found.cFileName).c_str());
        } while (FindNextFileW(search, &found));
        // An open search handle can keep the folder from being removed, so it is closed first.
        FindClose(search);
    }
    RemoveDirectoryW(path_.c_str());
}

std::wstring TempFolder::Write(const wchar_t* name, const void* bytes, size_t size) const
{
    const std::wstring path = File(name);
    if (size > MAXDWORD) {
        ADD_FAILURE() << "a test file of " << size << " bytes is too large to write at once";
        return path;
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot create a test file, error " << GetLastError();
        return path;
    }
    DWORD written = 0;
    // CREATE_ALWAYS has already left an empty file, so size 0 needs no write and bytes may be
    // null.
    const BOOL wrote = size == 0 || WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);
    EXPECT_TRUE(wrote && written == size) << "cannot write a test file, " << written << " of " << size << " bytes";
    return path;
}

void TempFolder::CopyFrom(const std::wstring& source, const wchar_t* name) const
{
    EXPECT_TRUE(CopyFileW(source.c_str(), File(name).c_str(), FALSE)) << "copying a file, error " << GetLastError();
}
