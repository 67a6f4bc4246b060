/*
 * Locates a program's newest crash report by scanning the folder, then reads it or tells how fresh
 * it is. Both lastLogFor and lastCrashOccuredWithin go through crashReportFullFilename, which
 * scans again on each call, so two calls in a row can settle on different files if a report is
 * written in between. The newest file is chosen by creation time, but its freshness is measured by
 * modification time.
 */
#include "CrashReports/CrashFinder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <vector>

#include "KVDCommonTiger/Logging.h"
#include "foundation/Exception.h"
#include "foundation/Paths.h"

namespace {

// Seconds as a double, the same scale as the file times below, so the two can be subtracted
// directly.
double systemWallClock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The entry's creation time where the file system keeps one, else its modification time; none
// when the entry cannot be read. Links are not followed.
std::optional<double> creationTime(const std::string& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0) {
        return std::nullopt;
    }
    // The call can succeed without a creation time; the returned mask tells whether the file
    // system supplied one. Seconds and nanoseconds are then joined, so 5 s and 500000000 ns give
    // 5.5.
    const statx_timestamp& stamp = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    return static_cast<double>(stamp.tv_sec) + static_cast<double>(stamp.tv_nsec) / 1e9;
}

// Strips blanks at both ends; a line of blanks alone gives an empty string. For "  ab " first is 2
// and last is 3, so two characters are kept. Carriage returns count as blanks, which lets a
// separator line match in a file with CRLF line ends.
std::string trimmed(const std::string& line) {
    const char* blanks = " \t\r\n\f\v";
    const auto first = line.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const auto last = line.find_last_not_of(blanks);
    return line.substr(first, last - first + 1);
}

}  // namespace

CrashFinder::CrashFinder() : CrashFinder(platform::paths::crashReportsDirectory(), systemWallClock) {}

// An empty function would throw when called, so the system clock takes its place.
CrashFinder::CrashFinder(std::string folder, WallClock wallClock)
    : folder_(std::move(folder)), wallClock_(wallClock ? std::move(wallClock) : WallClock(systemWallClock)) {}

std::string CrashFinder::crashReportFullFilename(const std::string& executableName) const {
    std::string newest;
    double newestTime = 0;
    // An empty name is a prefix of every entry and would match any program's report, so the scan
    // is skipped.
    if (!executableName.empty()) {
        std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(folder_.c_str()), ::closedir);
        while (folder) {
            const dirent* entry = ::readdir(folder.get());
            if (!entry) break;
            const std::string name = entry->d_name;
            // A search backwards from position 0 can match only at the start, so this is a prefix
            // test: "app" accepts "app_1.crash" and passes over "myapp_1.crash".
            if (name.rfind(executableName, 0) != 0) continue;
            const std::string path = folder_ + "/" + name;
            const auto created = creationTime(path);
            // Of equal dates the first listed wins.
            if (created && (newest.empty() || *created > newestTime)) {
                newest = path;
                newestTime = *created;
            }
        }
    }
    return newest.empty() ? folder_ + "/" + executableName + ".crash.log" : newest;
}

std::optional<std::string> CrashFinder::lastLogFor(const std::string& executableName) const {
    const std::string path = crashReportFullFilename(executableName);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        logLine(*this, "Crash report %@ doesn't exist", path);
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    // Opening a directory for reading can succeed on Linux, so the file type is checked as well as
    // the stream.
    if (!file || !S_ISREG(info.st_mode)) {
        logLine(*this, "Error while reading contents %@ using encoding %d: %@", path, 4,
                std::string(S_ISREG(info.st_mode) ? "cannot be opened" : "not a file"));
        return std::nullopt;
    }
    // The smaller of file size and limit: a 6 MiB report gives a buffer of 4 MiB. The buffer is
    // then cut to the bytes really read, in case the file shrank after the size was taken.
    std::string text(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), kMaximumReportBytes), '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.empty()) {
        logLine(*this, "Still no crash content! Aborting attempt to read crash data from %@", path);
        return std::nullopt;
    }
    std::string collected;
    std::size_t start = 0;
    // The start may equal the size, which handles the end of a text that closes with a newline:
    // "a\n" yields "a", then an empty last line, and the result is "a\n\n".
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        const std::string line =
            trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        logMessage(*this, kLoggingDebug, "%@", line);
        // Dropping what was gathered at each separator leaves only the text after the last one.
        // Lines are stored trimmed, so indentation is not kept.
        if (line == kReportSeparator) {
            collected.clear();
        } else {
            collected += line;
            collected += '\n';
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return collected;
}

bool CrashFinder::lastCrashOccuredWithin(const std::string& executableName, double seconds) const {
    struct stat info {};
    if (::stat(crashReportFullFilename(executableName).c_str(), &info) != 0) return false;
    const double modified = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    // The limit itself is outside: with the clock at 1000 and 60 seconds allowed, a file modified
    // at 970 counts and one modified at 940 does not.
    return std::fabs(wallClock_() - modified) < seconds;
}
