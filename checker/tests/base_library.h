// For the broken test libraries: the working library each hands its calls on to,
// loaded from the folder the broken one was loaded from.
#pragma once

#include <windows.h>

#include <string>

// The module that holds `inside`, a function or variable of the caller's.
inline HMODULE ModuleOf(const void* inside)
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(inside), &module);
    return module;
}

// `file` from beside the module that holds `inside`; null if it does not load.
inline HMODULE LoadBeside(const void* inside, const wchar_t* file)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(ModuleOf(inside), path, MAX_PATH);
    std::wstring folder(path, length);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    return LoadLibraryW((folder + file).c_str());
}

// Binds `*function` to the export of that name; stays null when there is none.
template <typename Function>
void BindExport(HMODULE module, const char* name, Function* function)
{
    *function = module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}
