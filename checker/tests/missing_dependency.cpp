// A DLL that the Vantrel.dll variants with a dependency import. Built apart and never
// copied beside the missing-import one; the broken copies of it
// (VANTREL_DEPENDENCY_FAULT) are.
#include <windows.h>

#define DependencyWhole 0
// Exports another name than the one its importer needs.
#define DependencyLacksFunction 1
// Its DllMain returns FALSE.
#define DependencyDllMainFails 2

#ifndef VANTREL_DEPENDENCY_FAULT
#define VANTREL_DEPENDENCY_FAULT DependencyWhole
#endif

#if VANTREL_DEPENDENCY_FAULT == DependencyLacksFunction
extern "C" __declspec(dllexport) int VantrelOtherFunction(void)
#else
extern "C" __declspec(dllexport) int VantrelMissingDependency(void)
#endif
{
    return 1;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH && VANTREL_DEPENDENCY_FAULT == DependencyDllMainFails) return FALSE;
    return TRUE;
}
