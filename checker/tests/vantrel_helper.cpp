// A helper process a careless partner library starts: a console program that
// outlives whoever started it, unless it is ended.
#include <windows.h>

int main()
{
    Sleep(600000);
    return 0;
}
