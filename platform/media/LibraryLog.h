#pragma once
// FFmpeg's own log lines (codec notices, x264's statistics) handed to a sink of the program's
// choosing, one whole line at a time and without its line end, in place of standard error. Lines
// above FFmpeg's current log level (av_log_set_level) are dropped as FFmpeg itself would.
//
// Threads: FFmpeg logs from any of its threads; the sink is called on the logging thread, and a
// line's pieces are gathered per thread. The sink is set and replaced under a lock; a call in
// progress keeps the sink it started with.

#include <functional>
#include <string_view>

namespace platform::media {

enum class LibraryLogLevel { Error, Warning, Info, Detail };

using LibraryLogSink = std::function<void(LibraryLogLevel level, std::string_view line)>;

// One sink for the process (FFmpeg has one log callback); an empty sink restores FFmpeg's own.
void setLibraryLogSink(LibraryLogSink sink);

}  // namespace platform::media
