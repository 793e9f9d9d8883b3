// A DLL that the missing-import Vantrel.dll imports; built apart, never copied
// beside it.
#include <windows.h>

extern "C" __declspec(dllexport) int VantrelMissingDependency(void)
{
    return 1;
}
