#include "load_failure.h"

#include <stdlib.h>
#include <string.h>

#include <set>

#include "bounds.h"
#include "console_text.h"
#include "program_names.h"
#include "text.h"

namespace {

std::vector<unsigned char> ReadFileBytes(const std::wstring& path)
{
    std::vector<unsigned char> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < LargestDllBytes) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) || got != bytes.size())
            bytes.clear();
    }
    CloseHandle(file);
    return bytes;
}

// Every structure is copied out through this bounds check, as offsets taken from a damaged file
// can point anywhere. The copy also spares callers from alignment: a structure may start at an odd
// offset.
template <typename T>
bool ReadAt(const std::vector<unsigned char>& bytes, size_t offset, T* out)
{
    // Testing the offset first keeps the subtraction from wrapping. Adding offset and sizeof(T)
    // instead could overflow and let a huge offset through.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
    memcpy(out, bytes.data() + offset, sizeof(T));
    return true;
}

struct Image {
    WORD machine = 0;
    bool wide = false;
    size_t sections = 0;
    WORD sectionCount = 0;
    DWORD importRva = 0;
    DWORD exportRva = 0;
    DWORD exportSize = 0;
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
    IMAGE_DATA_DIRECTORY exports = {};
    image->wide = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        IMAGE_OPTIONAL_HEADER64 o;
        if (ReadAt(bytes, optional, &o) && o.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_IMPORT) {
            imports = o.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
            exports = o.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        }
    } else if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        IMAGE_OPTIONAL_HEADER32 o;
        if (ReadAt(bytes, optional, &o) && o.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_IMPORT) {
            imports = o.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
            exports = o.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        }
    }
    image->importRva = imports.VirtualAddress;
    image->exportRva = exports.VirtualAddress;
    image->exportSize = exports.Size;
    return true;
}

// The file offset of an address in the loaded image; false if no section holds it.
bool FileOffset(const std::vector<unsigned char>& bytes, const Image& image, DWORD rva, size_t* offset)
{
    for (WORD i = 0; i < image.sectionCount; ++i) {
        IMAGE_SECTION_HEADER section;
        if (!ReadAt(bytes, image.sections + i * sizeof(section), &section)) return false;
        // The larger size counts, since either may exceed the other: raw data is padded to the
        // file alignment, and memory may extend past the raw data. An address in that extra memory
        // gives an offset beyond the section's data, so callers still check the offset against the
        // file's size.
        const DWORD size =
            section.SizeOfRawData > section.Misc.VirtualSize ? section.SizeOfRawData : section.Misc.VirtualSize;
        // With a section at address 0x1000 whose data starts at 0x400 in the file, address 0x1010
        // gives offset 0x410. The first test keeps the unsigned subtraction from wrapping.
        if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size) {
            *offset = section.PointerToRawData + (rva - section.VirtualAddress);
            return true;
        }
    }
    return false;
}

// The zero-terminated text at `rva`, empty if it is outside the file.
std::string TextAt(const std::vector<unsigned char>& bytes, const Image& image, DWORD rva)
{
    size_t offset = 0;
    if (!FileOffset(bytes, image, rva, &offset) || offset >= bytes.size()) return std::string();
    const char* start = reinterpret_cast<const char*>(bytes.data() + offset);
    // The length is bounded by the end of the file, because a damaged file may lack the
    // terminating zero.
    return std::string(start, strnlen(start, bytes.size() - offset));
}

// How many bytes the file's headers and sections need; at most what it has when whole.
size_t NeededSize(const std::vector<unsigned char>& bytes, const Image& image)
{
    // Starting from the end of the section table makes a file cut off inside its headers count as
    // too short as well.
    size_t needed = image.sections + image.sectionCount * sizeof(IMAGE_SECTION_HEADER);
    for (WORD i = 0; i < image.sectionCount; ++i) {
        IMAGE_SECTION_HEADER section;
        // If a section header cannot be read, the table itself runs past the end of the file, so
        // `needed` is already larger than the file.
        if (!ReadAt(bytes, image.sections + i * sizeof(section), &section)) return needed;
        const size_t end = static_cast<size_t>(section.PointerToRawData) + section.SizeOfRawData;
        // A section without raw data, such as one for zeroed variables, takes no room in the file,
        // so its pointer is ignored. One with data at 0x400 and size 0x200 needs 0x600 bytes.
        if (section.SizeOfRawData && end > needed) needed = end;
    }
    return needed;
}

struct Import {
    std::string dll;
    // By name, or "ordinal N".
    std::vector<std::string> functions;
};

// What a PE file imports, DLL by DLL, with the functions it needs of each.
std::vector<Import> ReadImports(const std::vector<unsigned char>& bytes, const Image& image)
{
    std::vector<Import> imports;
    size_t offset = 0;
    if (!image.importRva || !FileOffset(bytes, image, image.importRva, &offset)) return imports;
    for (int i = 0; i < DllImportsRead; ++i, offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR descriptor;
        if (!ReadAt(bytes, offset, &descriptor) || descriptor.Name == 0) break;
        Import import;
        import.dll = TextAt(bytes, image, descriptor.Name);
        const DWORD thunks = descriptor.OriginalFirstThunk ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
        size_t at = 0;
        const size_t step = image.wide ? 8 : 4;
        for (int n = 0; n < DllFunctionsRead && FileOffset(bytes, image, thunks + static_cast<DWORD>(n * step), &at);
             ++n) {
            uint64_t thunk = 0;
            if (!ReadAt(bytes, at, &thunk)) break;
            if (!image.wide) thunk &= 0xFFFFFFFFull;
            if (thunk == 0) break;
            const uint64_t byOrdinal = image.wide ? IMAGE_ORDINAL_FLAG64 : IMAGE_ORDINAL_FLAG32;
            if (thunk & byOrdinal)
                import.functions.push_back("ordinal " + std::to_string(thunk & 0xFFFF));
            else
                import.functions.push_back(TextAt(bytes, image, static_cast<DWORD>(thunk) + 2));
        }
        imports.push_back(import);
    }
    return imports;
}

// The names a PE file exports, and "ordinal N" for each of its ordinals.
std::set<std::string> ReadExports(const std::vector<unsigned char>& bytes, const Image& image)
{
    std::set<std::string> names;
    size_t offset = 0;
    IMAGE_EXPORT_DIRECTORY directory;
    if (!image.exportRva || !FileOffset(bytes, image, image.exportRva, &offset) || !ReadAt(bytes, offset, &directory))
        return names;
    for (DWORD i = 0; i < directory.NumberOfFunctions && i < DllExportsRead; ++i)
        names.insert("ordinal " + std::to_string(directory.Base + i));
    size_t at = 0;
    for (DWORD i = 0; i < directory.NumberOfNames && i < DllExportsRead; ++i) {
        DWORD rva = 0;
        if (!FileOffset(bytes, image, directory.AddressOfNames + i * 4, &at) || !ReadAt(bytes, at, &rva)) break;
        names.insert(TextAt(bytes, image, rva));
    }
    return names;
}

// Where the export `name` of a PE file forwards to, as "DLL.Function" (or
// "DLL.#ordinal"); empty if it is no forward or not exported at all.
std::string ForwardOf(const std::vector<unsigned char>& bytes, const Image& image, const std::string& name)
{
    size_t offset = 0;
    IMAGE_EXPORT_DIRECTORY directory;
    if (!image.exportRva || !FileOffset(bytes, image, image.exportRva, &offset) || !ReadAt(bytes, offset, &directory))
        return std::string();
    size_t at = 0;
    for (DWORD i = 0; i < directory.NumberOfNames && i < DllExportsRead; ++i) {
        DWORD rva = 0;
        if (!FileOffset(bytes, image, directory.AddressOfNames + i * 4, &at) || !ReadAt(bytes, at, &rva)) break;
        if (TextAt(bytes, image, rva) != name) continue;
        WORD index = 0;
        DWORD function = 0;
        if (!FileOffset(bytes, image, directory.AddressOfNameOrdinals + i * 2, &at) || !ReadAt(bytes, at, &index))
            break;
        if (!FileOffset(bytes, image, directory.AddressOfFunctions + index * 4u, &at) || !ReadAt(bytes, at, &function))
            break;
        // An address inside the export directory itself is the text of a forward.
        if (function < image.exportRva || function - image.exportRva >= image.exportSize) return std::string();
        return TextAt(bytes, image, function);
    }
    return std::string();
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
    // The first call returns the size with the terminating zero, the second the length without it,
    // so the resize drops the extra character.
    const DWORD length = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (length > 0) {
        std::wstring path(length, L'\0');
        path.resize(GetEnvironmentVariableW(L"PATH", &path[0], length));
        // An empty entry, as between two semicolons, is passed over; it would otherwise stand for
        // the root of the current drive.
        for (const std::string& entry : SplitFields(ToUtf8(path), ';')) {
            if (!entry.empty()) folders.push_back(ToWide(entry));
        }
    }
    for (const std::wstring& f : folders) {
        if (Exists(f + L"\\" + wide)) return true;
    }
    return false;
}

const WORD OwnMachine = OwnProgramNames.machine;
const std::string OwnBits = std::to_string(OwnProgramNames.bitness) + "-bit";

const char* BitsOf(WORD machine)
{
    return machine == IMAGE_FILE_MACHINE_I386 ? "32-bit" : machine == IMAGE_FILE_MACHINE_AMD64 ? "64-bit" : "other";
}

// The result has no trailing separator; BesideOnly adds one.
std::wstring FolderOf(const std::wstring& path)
{
    return path.substr(0, path.find_last_of(L"\\/"));
}

// Empty when the file is whole. The wording has to fit after both "it is" and "which is".
std::string Truncated(const std::vector<unsigned char>& bytes, const Image& image)
{
    const size_t needed = NeededSize(bytes, image);
    if (needed <= bytes.size()) return std::string();
    return "truncated (the file has " + std::to_string(bytes.size()) + " bytes, its sections need " +
           std::to_string(needed) + ")";
}

// The DLL beside `folder`'s library that the loader takes for `name`: its own folder
// comes first, but the system's own DLLs are the system's. Empty if it is not there.
std::wstring BesideOnly(const std::wstring& folder, const std::string& name)
{
    const std::wstring wide = ToWide(name);
    wchar_t system[MAX_PATH];
    // The system folder is asked first, so a copy beside the library of a DLL that Windows has
    // itself is never examined.
    if (GetSystemDirectoryW(system, MAX_PATH) && Exists(std::wstring(system) + L"\\" + wide)) return std::wstring();
    const std::wstring path = folder + L"\\" + wide;
    return Exists(path) ? path : std::wstring();
}

struct Beside {
    Import import;
    std::wstring path;
};

// The imports of the DLL at `path` that DLLs beside it stand for; none once `path`
// was seen, so that a loop of imports ends. Only these are read: the system's DLLs
// are the system's to keep whole.
std::vector<Beside> DependenciesBeside(const std::wstring& path, std::set<std::wstring>* seen)
{
    std::vector<Beside> beside;
    if (!seen->insert(path).second || seen->size() > DllFilesRead) return beside;
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    Image image;
    if (!ReadImage(bytes, &image)) return beside;
    for (const Import& import : ReadImports(bytes, image)) {
        const std::wstring dependency = BesideOnly(FolderOf(path), import.dll);
        if (!dependency.empty()) beside.push_back({import, dependency});
    }
    return beside;
}

// What keeps a DLL that the library at `path` needs, or one that those need, from
// loading, as "needs X, which ..."; empty if nothing.
std::string DependencyProblem(const std::wstring& path, std::set<std::wstring>* seen)
{
    for (const Beside& each : DependenciesBeside(path, seen)) {
        const Import& import = each.import;
        const std::wstring& dependency = each.path;
        const std::string which = import.dll + " (" + PathText(dependency) + ")";
        const std::vector<unsigned char> theirs = ReadFileBytes(dependency);
        Image their;
        if (!ReadImage(theirs, &their)) return "needs " + which + ", which is not a DLL";
        if (their.machine != OwnMachine)
            return "needs " + which + ", which is a " + BitsOf(their.machine) + " DLL where a " + OwnBits +
                   " one is needed";
        const std::string truncated = Truncated(theirs, their);
        if (!truncated.empty()) return "needs " + which + ", which is " + truncated;
        const std::set<std::string> exported = ReadExports(theirs, their);
        for (const std::string& function : import.functions) {
            if (!exported.count(function))
                return "needs " + function + " from " + which + ", which " + import.dll + " does not export";
        }
        const std::string deeper = DependencyProblem(dependency, seen);
        if (!deeper.empty()) return "needs " + which + ", which " + deeper;
    }
    return std::string();
}

// The DLL beside the library whose DllMain fails, as "the DllMain of X ... failed";
// found by loading each in turn, those it needs first. Empty if none does.
std::string FailingDllMain(const std::wstring& path, std::set<std::wstring>* seen)
{
    for (const Beside& each : DependenciesBeside(path, seen)) {
        const std::string deeper = FailingDllMain(each.path, seen);
        if (!deeper.empty()) return deeper;
        const HMODULE module = LoadLibraryExW(each.path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!module && GetLastError() == ERROR_DLL_INIT_FAILED)
            return "the DllMain of " + each.import.dll + " (" + PathText(each.path) + "), which it needs, failed";
    }
    return std::string();
}

}

std::string FindLoadProblem(const std::wstring& path)
{
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    Image image;
    if (!ReadImage(bytes, &image)) return std::string();
    const std::string file = PathText(path) + " cannot be loaded: ";
    const std::string truncated = Truncated(bytes, image);
    if (!truncated.empty()) return file + "it is " + truncated;
    if (image.machine != OwnMachine) return std::string();
    std::set<std::wstring> seen;
    const std::string problem = DependencyProblem(path, &seen);
    return problem.empty() ? std::string() : file + "it " + problem;
}

std::string DescribeMissingExport(const std::wstring& path, const std::string& name)
{
    // By its name alone, as the load's other messages name a missing file or export.
    const std::string file = ToUtf8(path.substr(path.find_last_of(L"\\/") + 1));
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    Image image;
    const std::string forward = ReadImage(bytes, &image) ? ForwardOf(bytes, image, name) : std::string();
    const size_t dot = forward.find('.');
    if (dot == std::string::npos || dot == 0) return file + " has no export " + name;
    const std::string dll = forward.substr(0, dot) + ".dll";
    const std::string function = forward.substr(dot + 1);
    const std::string head = file + " forwards " + name + " to " + forward + ", and ";
    const std::wstring folder = FolderOf(path);
    if (!ImportFound(folder, dll)) return head + dll + ", which is not found";
    // Beside the library: read it as the loader would find it.
    const std::wstring beside = BesideOnly(folder, dll);
    if (!beside.empty()) {
        const std::vector<unsigned char> theirs = ReadFileBytes(beside);
        Image their;
        if (ReadImage(theirs, &their) && function[0] != '#' && !ReadExports(theirs, their).count(function))
            return head + dll + " (" + PathText(beside) + ") does not export " + function;
    }
    return head + "that could not be bound";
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
    for (int i = 0; i < DllImportsRead; ++i, offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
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
    const std::string file = PathText(path);
    const std::string code = " (error " + std::to_string(error) + ")";
    const std::string problem = FindLoadProblem(path);
    if (!problem.empty()) return problem + code;
    const WORD ownMachine = OwnMachine;
    const std::string& ownBits = OwnBits;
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
    if (error == ERROR_DLL_INIT_FAILED) {
        std::set<std::wstring> seen;
        const std::string theirs = FailingDllMain(path, &seen);
        if (!theirs.empty()) return file + " cannot be loaded: " + theirs + code;
        return file + " cannot be loaded: its DllMain failed" + code;
    }
    return file + " cannot be loaded" + code;
}
