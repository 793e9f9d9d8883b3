// version_info_probe FILE...: prints each file's version resource as Explorer reads
// it, one "FILE|key|value" line a field, and exits with 1 when a file has none.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Converts in two passes, one to measure and one to fill, and writes raw bytes to stdout, so the
// output is UTF-8 whatever the C locale is.
void PrintUtf8(const std::wstring& text)
{
    // The explicit length keeps the terminating null out of both the count and the output.
    int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    // Empty text also measures as 0 and prints nothing.
    if (bytes <= 0) return;
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], bytes, nullptr, nullptr);
    fwrite(utf8.data(), 1, utf8.size(), stdout);
}

void PrintField(const wchar_t* file, const wchar_t* key, const std::wstring& value)
{
    PrintUtf8(std::wstring(file) + L"|" + key + L"|" + value + L"\n");
}

// Returns false as soon as a required part can't be read. A file that fails at the translation
// list has already had its two fixed fields printed by then.
bool ProbeFile(const wchar_t* file)
{
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(file, &ignored);
    if (size == 0) return false;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(file, 0, size, block.data())) return false;

    // The pointers VerQueryValueW hands back here and below point into block, so they are valid
    // only while it lives.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || length < sizeof(*fixed))
        return false;
    if (fixed->dwSignature != VS_FFI_SIGNATURE) return false;
    // Each DWORD packs two parts, high word first: MS 0x00010002 and LS 0x00030004 print as
    // 1.2.3.4.
    PrintField(file, L"FixedFileVersion",
               std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                   std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                   std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
                   std::to_wstring(LOWORD(fixed->dwFileVersionLS)));
    PrintField(file, L"FileType",
               fixed->dwFileType == VFT_APP   ? L"app"
               : fixed->dwFileType == VFT_DLL ? L"dll"
                                              : L"other");

    // The string table is the one the translation list names first, as Explorer picks it.
    struct Translation {
        WORD language, codePage;
    };
    Translation* translations = nullptr;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &length) ||
        length < sizeof(Translation))
        return false;
    // Four hex digits each for language and code page name the table: 0x0409 and 0x04b0 give
    // "040904b0".
    wchar_t table[32];
    swprintf(table, 32, L"%04x%04x", translations[0].language, translations[0].codePage);

    const wchar_t* const keys[] = {L"CompanyName", L"ProductName",      L"ProductVersion", L"FileDescription",
                                   L"FileVersion", L"OriginalFilename", L"LegalCopyright"};
    for (const wchar_t* key : keys) {
        std::wstring path = std::wstring(L"\\StringFileInfo\\") + table + L"\\" + key;
        wchar_t* value = nullptr;
        // An absent string is reported as a field of its own and doesn't fail the file. For
        // strings, length is in characters, not bytes as in the queries above.
        if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value) {
            PrintField(file, key, L"(missing)");
            continue;
        }
        // The length counts the terminating null when there is one.
        std::wstring text(value, length);
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        PrintField(file, key, text);
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // One failure sets the exit code for good, but the remaining files are still probed.
    int result = 0;
    for (int i = 1; i < argc; ++i) {
        if (!ProbeFile(argv[i])) {
            PrintUtf8(std::wstring(argv[i]) + L": no readable version resource\n");
            result = 1;
        }
    }
    return result;
}
