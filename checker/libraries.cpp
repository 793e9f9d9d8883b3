#include "libraries.h"

namespace {

std::wstring Join(const std::wstring& folder, const wchar_t* name)
{
    if (folder.empty()) return name;
    const wchar_t last = folder.back();
    return folder + (last == L'\\' || last == L'/' ? L"" : L"\\") + name;
}

// Loads by full path, so a library of the same name elsewhere on the search path
// cannot stand in for the one being checked.
std::string LoadModule(const std::wstring& folder, const wchar_t* name, HMODULE* module)
{
    const std::wstring path = Join(folder, name);
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return ToUtf8(name) + " not found in " + ToUtf8(folder);
    *module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!*module) return ToUtf8(path) + " cannot be loaded (error " + std::to_string(GetLastError()) + ")";
    return std::string();
}

template <typename Function>
std::string Bind(HMODULE module, const wchar_t* file, const char* name, Function* out)
{
    FARPROC address = GetProcAddress(module, name);
    if (!address) return ToUtf8(file) + " has no export " + name;
    *out = reinterpret_cast<Function>(reinterpret_cast<void*>(address));
    return std::string();
}

}

std::string LoadVantrel(const std::wstring& folder, VantrelLibrary* library)
{
    const wchar_t* file = L"Vantrel.dll";
    std::string error = LoadModule(folder, file, &library->module);
    if (error.empty()) error = Bind(library->module, file, "CreateVantrelPartner", &library->create);
    if (error.empty()) error = Bind(library->module, file, "DestroyVantrelPartner", &library->destroy);
    if (error.empty()) error = Bind(library->module, file, "ShareD3DTexture", &library->share);
    return error;
}

std::string LoadVantrelUtils(const std::wstring& folder, VantrelUtilsLibrary* library)
{
    const wchar_t* file = L"VantrelUtils.dll";
    std::string error = LoadModule(folder, file, &library->module);
    if (error.empty()) error = Bind(library->module, file, "InitDX9Ex", &library->init);
    if (error.empty()) error = Bind(library->module, file, "CreateDX9ExTexture", &library->createTexture);
    if (error.empty()) error = Bind(library->module, file, "ReleaseDX9Ex", &library->release);
    return error;
}

std::string ToUtf8(const std::wstring& text)
{
    if (text.empty()) return std::string();
    const int size = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, &out[0], bytes, nullptr, nullptr);
    return out;
}

std::wstring ToWide(const std::string& text)
{
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    const int chars = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (chars <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(chars), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &out[0], chars);
    return out;
}
