// What reaches an image from where it was built: __FILE__ (through assert), the
// source's own path in CodeView, libstdc++ and a stack-protected array.
#include <cassert>
#include <cstdio>
#include <cstring>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    char name[64] = {};
    std::snprintf(name, sizeof name, "%ls", argc > 0 ? argv[0] : L"");
    std::string text = std::string("started as ") + name + " from " + __FILE__;
    assert(!text.empty());
    std::puts(text.c_str());
    return static_cast<int>(std::strlen(name) % 2);
}
