// A DLL whose exports a .def file names: lld records that file's path.
extern "C" int FixtureAnswer()
{
    return 42;
}
