#pragma once
// What the fuzz targets share: finding the corpus folder among libFuzzer's arguments, so a target
// can write its seeds into it before the run.

#include <sys/stat.h>

#include <optional>
#include <string>

namespace fuzz {

// The first argument that is no option and names a folder: the corpus libFuzzer writes into.
inline std::optional<std::string> corpusFolder(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        struct stat info {};
        const char* arg = argv[i];
        if (arg[0] != '-' && ::stat(arg, &info) == 0 && S_ISDIR(info.st_mode)) return std::string(arg);
    }
    return std::nullopt;
}

}  // namespace fuzz
