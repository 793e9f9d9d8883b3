// Writes the fuzz target's seed corpus: one small valid file of every kind.

#include "dds_test_files.h"

#include <cstdio>
#include <string>

// The seed folder must exist already, since fopen creates no folders. Exit code 2 means wrong
// usage; 1 means a seed could not be written, and the remaining ones are then not attempted.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    for (const NamedDdsFile& seed : SeedDdsFiles()) {
        const std::string path = std::string(argv[1]) + "/" + seed.name + ".dds";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            std::perror(path.c_str());
            return 1;
        }
        const size_t written = std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), file);
        // Closing flushes buffered bytes, so a full disk may show up here first.
        const int closed = std::fclose(file);
        if (written != seed.bytes.size() || closed != 0) {
            std::fprintf(stderr, "%s: write failed\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
