#pragma once
// What the running system says about its own release. The system's code was written for Mac OS X
// and QuickTime; here the platform answers the newest releases that code knows (Mac OS X 10.6.8,
// QuickTime 7.6.6), so the newest code paths are taken. Tests replace the answers.
//
// Threads: any thread may read or replace the answers; they are kept under one mutex.

#include <cstdint>
#include <optional>
#include <string>

namespace platform::systemVersion {

// The "ProductVersion" text of the system, "10.6.8"; none stands for a missing file or key.
std::optional<std::string> productVersion();
// QuickTime's packed version value (the 'qtim' selector): binary-coded decimal major, minor and
// build in the high 16 bits, the release stage in the low ones; 0x07668000 is 7.6.6 final.
// None stands for a selector that fails.
std::optional<std::uint32_t> quickTimeVersion();

// Test hooks: replace an answer (none makes it fail) or restore both defaults.
void setProductVersion(std::optional<std::string> version);
void setQuickTimeVersion(std::optional<std::uint32_t> packed);
void restoreDefaults();

}  // namespace platform::systemVersion
