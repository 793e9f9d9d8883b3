// Holds the Wine session's desktop for a whole test run. Wine starts its desktop
// process from whichever process first needs a desktop, and hands it that process's
// standard error; started from a test, it would keep ctest's pipe open long after
// the test ended, and ctest would wait on it until the test's timeout. Started first,
// with its output detached, the desktop holds nothing of ctest's, and it stays up
// while this process lives, so no test starts another.
#include <windows.h>

#include <stdio.h>

int main()
{
    if (GetDesktopWindow() == nullptr) return 1;
    puts("desktop ready");
    fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
