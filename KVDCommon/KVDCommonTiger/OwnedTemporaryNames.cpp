#include "KVDCommonTiger/OwnedTemporaryNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>

namespace {

constexpr std::string_view kMark = "-p";

// Digits only, as many as a pid can have.
std::optional<long> number(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

bool processGone(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

const std::vector<std::string>& engineTemporaryPrefixes() {
    static const std::vector<std::string> prefixes = {"ctemp",       "inout",     "inout-flat", "icm-merged", "DCV",
                                                      "ar-preaudio", "ar-caudio", "movietemp",  "multipass"};
    return prefixes;
}

std::string ownedTemporaryPrefix(std::string_view prefix) {
    return std::string(prefix) + std::string(kMark) + std::to_string(::getpid());
}

std::optional<pid_t> ownerOfTemporaryName(std::string_view name, const std::vector<std::string>& prefixes) {
    // Writers first fill a hidden file beside the name (".<name>.XXXXXX") and rename it when done.
    if (!name.empty() && name.front() == '.') name.remove_prefix(1);
    for (const std::string& prefix : prefixes) {
        if (name.size() <= prefix.size() + kMark.size() || name.substr(0, prefix.size()) != prefix) continue;
        std::string_view rest = name.substr(prefix.size());
        if (rest.substr(0, kMark.size()) != kMark) continue;
        rest.remove_prefix(kMark.size());
        const auto underscore = rest.find('_');
        if (underscore == std::string_view::npos) continue;
        const auto pid = number(rest.substr(0, underscore));
        std::string_view tail = rest.substr(underscore + 1);
        const auto dot = tail.find('.');
        // The counter, then an extension (and, for encoder statistics, their own suffixes).
        if (!pid || *pid == 0 || !number(tail.substr(0, dot))) continue;
        return static_cast<pid_t>(*pid);
    }
    return std::nullopt;
}

std::size_t removeAbandonedTemporaryFiles(const std::string& folder, const std::vector<std::string>& prefixes) {
    if (folder.empty()) return 0;
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return 0;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(directory), ::closedir);
    if (!listing) {
        ::close(directory);
        return 0;
    }
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name(entry->d_name);
        const auto owner = ownerOfTemporaryName(name, prefixes);
        if (!owner || *owner == ::getpid() || !processGone(*owner)) continue;
        struct stat info {};
        if (::fstatat(directory, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        // Only files this user made: a shared folder may hold other users' files of the same name.
        if (info.st_uid != ::geteuid()) continue;
        if (::unlinkat(directory, entry->d_name, 0) == 0) ++removed;
    }
    return removed;
}
