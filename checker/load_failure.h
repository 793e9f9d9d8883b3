// Why a DLL would not load, read from the file itself rather than from the bare
// error code: the import that is missing, the wrong kind of file, a failing DllMain.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

std::string DescribeLoadFailure(const std::wstring& path, DWORD error);
// What the files show will keep the DLL at `path` from loading, before it is
// loaded: it is cut short, or a DLL beside it that it needs is of the other
// bitness, cut short, or lacks a function it imports (which Wine would bind to a
// stub that crashes only once called). Empty if nothing.
std::string FindLoadProblem(const std::wstring& path);

// Why the DLL at `path`, loaded, gives no address for the export `name`: it has no
// such export, or forwards it to a DLL that is not found or does not export it.
std::string DescribeMissingExport(const std::wstring& path, const std::string& name);

// The machine field of a PE file (IMAGE_FILE_MACHINE_*), 0 if `path` is none.
WORD ImageMachine(const std::wstring& path);
// The DLLs a PE file imports, by name, in its order; empty if it has none or is no PE file.
std::vector<std::string> ImportedDlls(const std::wstring& path);
