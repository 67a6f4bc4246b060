#include "KVDCommonTiger/NameForTempFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <random>

#include "KVDCommonTiger/ErrorException.h"
#include "foundation/Paths.h"

namespace {

// Tries before nameForTempFile gives up on a folder full of taken names.
constexpr int kMaximumTemporaryTries = 100000;

// One path component made of outside text: separators and NUL cannot move the file elsewhere.
std::string component(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '/' || c == '\0') c = '-';
    }
    return out;
}

void refuseDotNames(std::string_view fileName) {
    if (fileName.empty() || fileName == "." || fileName == "..") {
        platform::Exception::raise(platform::kInvalidArgumentException, "\"%@\" is not a file name", fileName);
    }
}

std::string appendingPathComponent(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    if (folder.back() == '/') return folder + std::string(name);
    return folder + "/" + std::string(name);
}

std::string appendingPathExtension(std::string path, std::string_view ext) {
    if (ext.empty()) return path;
    return path + "." + std::string(ext);
}

// Taken means anything is there, a dangling symbolic link included.
bool entryExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A start that differs between processes and calls: the random device mixed with the process id.
int randomStart() {
    std::random_device device;
    const std::uint64_t mixed =
        (std::uint64_t{device()} << 32 | device()) ^ (std::uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull);
    return static_cast<int>(mixed % static_cast<std::uint64_t>(INT_MAX));
}

}  // namespace

FileManager& FileManager::defaultManager() {
    static FileManager manager;
    return manager;
}

bool FileManager::fileAreOnSameDevice(const std::string& path, const std::string& otherFile) const {
    struct stat first {};
    struct stat second {};
    if (::stat(path.c_str(), &first) != 0) {
        log("File %@ doesn't exist - assuming not on same device", path);
        return false;
    }
    if (::stat(otherFile.c_str(), &second) != 0) {
        log("File %@ doesn't exist - assuming not on same device", otherFile);
        return false;
    }
    const auto firstDevice = static_cast<std::uint64_t>(first.st_dev);
    const auto secondDevice = static_cast<std::uint64_t>(second.st_dev);
    log("%@ and %@ on %@, %@", path, otherFile, firstDevice, secondDevice);
    return firstDevice == secondDevice;
}

std::string FileManager::fileOnFilePrefixExt(const std::string& folder, std::string_view name,
                                             std::string_view ext) const {
    const std::string safeName = component(name);
    const std::string safeExt = component(ext);
    refuseDotNames(appendingPathExtension(safeName, safeExt));
    const std::string base = appendingPathComponent(platform::paths::expandTilde(folder), safeName);
    std::string candidate = appendingPathExtension(base, safeExt);
    for (int counter = 2; entryExists(candidate); ++counter) {
        candidate = appendingPathExtension(platform::format("%@-%d", base, counter), safeExt);
    }
    return candidate;
}

std::optional<std::string> FileManager::fileWithinFilePrefixSuffix(const std::vector<std::string>& folders,
                                                                   std::string_view prefix,
                                                                   std::string_view suffix) const {
    if (folders.empty()) return std::nullopt;
    const std::string safePrefix = component(prefix);
    const std::string safeSuffix = component(suffix);
    refuseDotNames(safePrefix + safeSuffix);
    std::vector<std::string> expanded;
    for (const auto& folder : folders) expanded.push_back(platform::paths::expandTilde(folder));

    for (int n = 1;; ++n) {
        const std::string fileName =
            n == 1 ? safePrefix + safeSuffix : platform::format("%@%d%@", safePrefix, n, safeSuffix);
        bool taken = false;
        std::string candidate;
        for (const auto& folder : expanded) {
            candidate = appendingPathComponent(folder, fileName);
            taken = taken || entryExists(candidate);
        }
        if (!taken) return candidate;
    }
}

std::string FileManager::fileOnFilePrefixSuffix(const std::string& folder, std::string_view prefix,
                                                std::string_view suffix) const {
    return *fileWithinFilePrefixSuffix({folder}, prefix, suffix);
}

std::string FileManager::nameForTempFile(const std::optional<std::string>& folder, std::string_view prefix) const {
    int number = randomStart();
    std::string directory;
    if (!folder || folder->empty()) {
        log("Defaulted to using NSTemporaryDirectory() because tempDir (as passed in) was nil");
        directory = platform::paths::temporaryDirectory();
    } else if (directory = platform::paths::expandTilde(*folder); !isFolder(directory)) {
        log("Defaulted to using NSTemporaryDirectory() because tempDir %@ is missing or not a directory", directory);
        directory = platform::paths::temporaryDirectory();
    }

    const std::string safePrefix = component(prefix);
    for (int tries = 0; tries < kMaximumTemporaryTries; ++tries) {
        const std::string candidate = appendingPathComponent(directory, platform::format("%@_%i", safePrefix, number));
        number = number == INT_MAX ? 0 : number + 1;
        // The empty file is the reservation; O_EXCL makes taking it atomic across processes.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) {
            ErrorException::raiseErrno(platform::kFileHandleOperationException,
                                       "Unable to create a temporary file in %@", directory);
        }
    }
    errno = EEXIST;
    ErrorException::raiseErrno(platform::kFileHandleOperationException,
                               "No free temporary file name in %@ after %d tries", directory, kMaximumTemporaryTries);
}

bool FileManager::ensureDirectoryExists(const std::string& path) const {
    std::string partial;
    size_t start = 0;
    if (!path.empty() && path.front() == '/') {
        partial = "/";
        start = 1;
    }
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part(path.data() + start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        partial = appendingPathComponent(partial, part);

        struct stat info {};
        if (::stat(partial.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) continue;
            log("Failed attempting to create %@. Got as far as %@, but that is a file not a directory. Cannot proceed",
                path, partial);
            return false;
        }
        // Another process may create the same folder at the same moment; that counts as made.
        if (::mkdir(partial.c_str(), 0777) != 0 && !(errno == EEXIST && isFolder(partial))) {
            log("Unable to create directory %@", partial);
            return false;
        }
    }
    return true;
}
