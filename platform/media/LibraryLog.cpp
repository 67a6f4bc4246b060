#include "media/LibraryLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>

namespace platform::media {

namespace {

std::mutex sinkMutex;
std::shared_ptr<const LibraryLogSink> currentSink;  // guarded by sinkMutex

LibraryLogLevel levelFor(int level) {
    if (level <= AV_LOG_ERROR) return LibraryLogLevel::Error;
    if (level <= AV_LOG_WARNING) return LibraryLogLevel::Warning;
    if (level <= AV_LOG_INFO) return LibraryLogLevel::Info;
    return LibraryLogLevel::Detail;
}

void forward(void* context, int level, const char* format, std::va_list arguments) {
    if (level > av_log_get_level()) return;
    std::shared_ptr<const LibraryLogSink> sink;
    {
        const std::lock_guard lock(sinkMutex);
        sink = currentSink;
    }
    if (!sink) return;
    // A line may arrive in pieces; the prefix ("[libx264 @ 0x...] ") opens each new line.
    thread_local int printPrefix = 1;
    thread_local std::string pending;
    char piece[1024];
    std::va_list copy;
    va_copy(copy, arguments);
    av_log_format_line2(context, level, format, copy, piece, sizeof piece, &printPrefix);
    va_end(copy);
    pending += piece;
    std::size_t end;
    while ((end = pending.find_first_of("\r\n")) != std::string::npos) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty()) (*sink)(levelFor(level), line);
    }
}

}  // namespace

void setLibraryLogSink(LibraryLogSink sink) {
    const std::lock_guard lock(sinkMutex);
    if (sink) {
        currentSink = std::make_shared<const LibraryLogSink>(std::move(sink));
        av_log_set_callback(&forward);
    } else {
        currentSink.reset();
        av_log_set_callback(&av_log_default_callback);
    }
}

}  // namespace platform::media
