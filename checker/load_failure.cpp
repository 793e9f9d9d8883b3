#include "load_failure.h"

#include <stdlib.h>
#include <string.h>

#include "text.h"

namespace {

std::vector<unsigned char> ReadFileBytes(const std::wstring& path)
{
    std::vector<unsigned char> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    LARGE_INTEGER size;
    // Far above any partner library; a larger file is not read.
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < 256 * 1024 * 1024) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) || got != bytes.size())
            bytes.clear();
    }
    CloseHandle(file);
    return bytes;
}

template <typename T>
bool ReadAt(const std::vector<unsigned char>& bytes, size_t offset, T* out)
{
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
    memcpy(out, bytes.data() + offset, sizeof(T));
    return true;
}

struct Image {
    WORD machine = 0;
    size_t sections = 0;
    WORD sectionCount = 0;
    DWORD importRva = 0;
};

bool ReadImage(const std::vector<unsigned char>& bytes, Image* image)
{
    IMAGE_DOS_HEADER dos;
    if (!ReadAt(bytes, 0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) return false;
    const size_t nt = static_cast<size_t>(dos.e_lfanew);
    DWORD signature = 0;
    IMAGE_FILE_HEADER header;
    if (!ReadAt(bytes, nt, &signature) || signature != IMAGE_NT_SIGNATURE) return false;
    if (!ReadAt(bytes, nt + 4, &header)) return false;
    image->machine = header.Machine;
    const size_t optional = nt + 4 + sizeof(IMAGE_FILE_HEADER);
    image->sections = optional + header.SizeOfOptionalHeader;
    image->sectionCount = header.NumberOfSections;
    WORD magic = 0;
    if (!ReadAt(bytes, optional, &magic)) return false;
    IMAGE_DATA_DIRECTORY imports = {};
    if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        IMAGE_OPTIONAL_HEADER64 o;
        if (ReadAt(bytes, optional, &o) && o.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_IMPORT)
            imports = o.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    } else if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        IMAGE_OPTIONAL_HEADER32 o;
        if (ReadAt(bytes, optional, &o) && o.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_IMPORT)
            imports = o.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    }
    image->importRva = imports.VirtualAddress;
    return true;
}

// The file offset of an address in the loaded image; false if no section holds it.
bool FileOffset(const std::vector<unsigned char>& bytes, const Image& image, DWORD rva, size_t* offset)
{
    for (WORD i = 0; i < image.sectionCount; ++i) {
        IMAGE_SECTION_HEADER section;
        if (!ReadAt(bytes, image.sections + i * sizeof(section), &section)) return false;
        const DWORD size =
            section.SizeOfRawData > section.Misc.VirtualSize ? section.SizeOfRawData : section.Misc.VirtualSize;
        if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size) {
            *offset = section.PointerToRawData + (rva - section.VirtualAddress);
            return true;
        }
    }
    return false;
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Where the loader looks for an import of a library loaded by full path with
// LOAD_WITH_ALTERED_SEARCH_PATH: the library's folder, the system folders, PATH.
bool ImportFound(const std::wstring& folder, const std::string& name)
{
    const std::wstring wide = ToWide(name);
    // API sets are no files.
    if (_strnicmp(name.c_str(), "api-ms-", 7) == 0 || _strnicmp(name.c_str(), "ext-ms-", 7) == 0) return true;
    std::vector<std::wstring> folders = {folder};
    wchar_t system[MAX_PATH];
    if (GetSystemDirectoryW(system, MAX_PATH)) folders.push_back(system);
    if (GetWindowsDirectoryW(system, MAX_PATH)) folders.push_back(system);
    const DWORD length = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (length > 0) {
        std::wstring path(length, L'\0');
        path.resize(GetEnvironmentVariableW(L"PATH", &path[0], length));
        for (const std::string& entry : SplitFields(ToUtf8(path), ';')) {
            if (!entry.empty()) folders.push_back(ToWide(entry));
        }
    }
    for (const std::wstring& f : folders) {
        if (Exists(f + L"\\" + wide)) return true;
    }
    return false;
}

}

WORD ImageMachine(const std::wstring& path)
{
    Image image;
    return ReadImage(ReadFileBytes(path), &image) ? image.machine : 0;
}

std::vector<std::string> ImportedDlls(const std::wstring& path)
{
    std::vector<std::string> names;
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    Image image;
    size_t offset = 0;
    if (!ReadImage(bytes, &image) || !image.importRva || !FileOffset(bytes, image, image.importRva, &offset))
        return names;
    // Bounded: a damaged table must not run on for ever.
    for (int i = 0; i < 4096; ++i, offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR descriptor;
        if (!ReadAt(bytes, offset, &descriptor) || descriptor.Name == 0) break;
        size_t nameOffset = 0;
        if (!FileOffset(bytes, image, descriptor.Name, &nameOffset) || nameOffset >= bytes.size()) break;
        const char* start = reinterpret_cast<const char*>(bytes.data() + nameOffset);
        names.emplace_back(start, strnlen(start, bytes.size() - nameOffset));
    }
    return names;
}

std::string DescribeLoadFailure(const std::wstring& path, DWORD error)
{
    const std::string file = ToUtf8(path);
    const std::string code = " (error " + std::to_string(error) + ")";
#ifdef _WIN64
    const WORD ownMachine = IMAGE_FILE_MACHINE_AMD64;
    const char* const ownBits = "64-bit";
#else
    const WORD ownMachine = IMAGE_FILE_MACHINE_I386;
    const char* const ownBits = "32-bit";
#endif
    if (error == ERROR_MOD_NOT_FOUND) {
        const std::wstring folder = path.substr(0, path.find_last_of(L"\\/"));
        for (const std::string& import : ImportedDlls(path)) {
            if (!ImportFound(folder, import))
                return file + " cannot be loaded: it needs " + import + ", which is not found" + code;
        }
        return file + " cannot be loaded: a DLL it needs, or one of theirs, is not found" + code;
    }
    if (error == ERROR_BAD_EXE_FORMAT) {
        const WORD machine = ImageMachine(path);
        if (machine == 0) return file + " cannot be loaded: it is not a DLL" + code;
        if (machine == IMAGE_FILE_MACHINE_I386 && ownMachine != machine)
            return file + " cannot be loaded: a 32-bit DLL in a 64-bit checker" + code;
        if (machine == IMAGE_FILE_MACHINE_AMD64 && ownMachine != machine)
            return file + " cannot be loaded: a 64-bit DLL in a 32-bit checker" + code;
        return file + " cannot be loaded: not a " + ownBits + " DLL" + code;
    }
    if (error == ERROR_DLL_INIT_FAILED) return file + " cannot be loaded: its DllMain failed" + code;
    return file + " cannot be loaded" + code;
}
