#pragma once
// Free file names, temporary files, folder paths and the same-volume test, as operations of the
// file manager. They log through the file manager's class name ("NSFileManager").
//
// A name made from outside text (a prefix, a recording's name) stays one path component: "/"
// (and NUL) in it become "-", and "." or ".." as a whole file name is refused with
// NSInvalidArgumentException, so no answer lies outside the folder asked for.
//
// Threads: no state is kept between calls; any thread may call. Temporary names are reserved
// by creating the file exclusively, so callers in different threads or processes sharing a
// folder never receive the same name.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KVDCommonTiger/Logging.h"

class FileManager : public Loggable<FileManager> {
public:
    static constexpr const char* kClassName = "NSFileManager";

    static FileManager& defaultManager();

    // Whether both files (links followed) lie on one file system; NO when either is missing.
    bool fileAreOnSameDevice(const std::string& path, const std::string& otherFile) const;

    // folder/name.ext when free, else folder/name-2.ext, name-3.ext, ... (a leading "~" of the
    // folder expanded; an empty extension adds no dot).
    std::string fileOnFilePrefixExt(const std::string& folder, std::string_view name, std::string_view ext) const;

    // A path in the last folder whose file name is free in every folder: prefix+suffix, then
    // prefix+2+suffix, prefix+3+suffix, ...; none for an empty list.
    std::optional<std::string> fileWithinFilePrefixSuffix(const std::vector<std::string>& folders,
                                                          std::string_view prefix, std::string_view suffix) const;
    std::string fileOnFilePrefixSuffix(const std::string& folder, std::string_view prefix,
                                       std::string_view suffix) const;

    // folder/prefix_<number>, created empty and exclusively as the name's reservation (the caller
    // then replaces it). Without a folder, or when it is missing or not a folder, the user's
    // private temporary folder stands in. Numbers start at a random value per call. Raises
    // ErrorException (NSFileHandleOperationException) when no file can be created there.
    std::string nameForTempFile(const std::optional<std::string>& folder, std::string_view prefix) const;

    // Creates every missing folder of the path; NO (and a log line) when a component is a file or
    // cannot be created.
    bool ensureDirectoryExists(const std::string& path) const;
};
