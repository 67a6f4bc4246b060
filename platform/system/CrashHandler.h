#pragma once
// Crash capture for a program of ours: a handler for the fatal signals (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) that writes "<program>_<time>_<pid>.crash" into the crash-report folder
// ($XDG_STATE_HOME/Pellux/CrashReports) and then re-raises the signal with its default action, so
// the process still dies of it. <time> is the UTC time as YYYYMMDDhhmmss.
//
// The handler uses only async-signal-safe calls (open, write, close, clock_gettime, getpid,
// sigaction, raise) plus a backtrace whose library was loaded at installation. Everything it
// needs (the folder, the program name) is prepared by `installCrashHandler`, and it runs on an
// alternate signal stack so a stack overflow is caught too.
//
// Threads: install once, from the main thread, before other threads start. The handler state is
// process-wide (one crash handler per process).

#include <string>

namespace platform::system {

// Raises platform::Exception when the crash-report folder cannot be made.
void installCrashHandler(const std::string& programName);
// The folder crash logs are written to, as prepared by the installation (empty before).
std::string crashLogDirectory();

}  // namespace platform::system
