#pragma once
// Finds and reads the newest crash report of a program in the crash-report folder
// ($XDG_STATE_HOME/Pellux/CrashReports, where our programs' crash handler writes
// "<program>_<time>_<pid>.crash"). A report of a program is any entry whose name begins with the
// program's name; the newest by creation date wins (links are not followed); with none, the path
// "<folder>/<program>.crash.log" stands for it. Several reports in one file are separated by a
// line of ten asterisks; only the last one is read.
//
// Threads: any; a CrashFinder holds no shared state.

#include <functional>
#include <optional>
#include <string>

class CrashFinder {
public:
    static constexpr const char* kClassName = "CrashFinder";
    static constexpr const char* kReportSeparator = "**********";
    // Larger reports are read only up to this size (their start; the report's head says most).
    static constexpr std::size_t kMaximumReportBytes = 4u << 20;

    // Wall-clock seconds since the epoch; the system's when none is given (tests fix it).
    using WallClock = std::function<double()>;

    // The platform's crash-report folder and the system's wall clock.
    CrashFinder();
    CrashFinder(std::string folder, WallClock wallClock);

    const std::string& folder() const { return folder_; }

    std::string crashReportFullFilename(const std::string& executableName) const;
    // The text of the last report in that file; none when it is missing, unreadable or empty.
    std::optional<std::string> lastLogFor(const std::string& executableName) const;
    // True when that file exists and was modified less than `seconds` ago (either direction).
    bool lastCrashOccuredWithin(const std::string& executableName, double seconds) const;

    std::string className() const { return kClassName; }

private:
    std::string folder_;
    WallClock wallClock_;
};
