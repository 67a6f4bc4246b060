#pragma once
// Private to platform/media: a muxer writing to a temporary file in the destination's folder,
// renamed over the destination only when the file is complete. One owner thread.

#include <string>

#include "media/detail/FFmpeg.h"

namespace platform::media::detail {

class OutputFile {
public:
    // `muxer` is an FFmpeg muxer name from the writer's allow-list; raises kMovieWriteException.
    OutputFile(std::string destination, const char* muxer);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Unfinished: the temporary file is removed and the destination left as it was.
    ~OutputFile();

    AVFormatContext* context() { return context_.get(); }
    const std::string& destination() const { return destination_; }
    bool started() const { return started_; }
    // Writes the header once the streams are added.
    void start(AVDictionary** muxerOptions = nullptr);
    // One packet, times in its stream's time base (as the muxer left it after `start`).
    void write(AVPacket* packet);
    // Trailer, close, fsync, rename; the destination is then complete.
    void finish();

private:
    void discard() noexcept;

    std::string destination_;
    std::string temporaryPath_;
    OutputContext context_;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace platform::media::detail
