#pragma once
// A cursor over the decoded frames of one video track, in display order, converted to the
// pixel format asked for (32-bit ARGB, opaque, or planar YUV 4:2:0) at the coded size or a given
// one. Times are in the track's media time scale with the file's first presentation at 0.
//
// With read-ahead, a thread of the decoder's own decodes and converts the next few frames while
// the caller works on this one; without it (the default) frames are decoded on the caller's thread.
//
// Threads: a decoder belongs to one thread (its reading thread is internal). It opens the movie's
// file for itself, so several decoders (preview, job) can read one shared Movie at once.

#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/Geometry.h"
#include "imaging/PixelBuffer.h"

namespace platform::media {

class Movie;

struct DecodedFrame {
    imaging::PixelBuffer buffer;
    std::int64_t displayTime = 0;
    std::int64_t duration = 0;
};

// How frames are converted and scaled: exactly (conversions, the engine), exactly without the
// bicubic filter's overshoot at hard edges (pictures blurred after scaling down), or cheaply (the
// preview, where frames are only looked at).
enum class FrameScaling { Best, Smooth, Fast };

class FrameDecoder {
public:
    // `outputSize` of zero means the coded size. Raises kMovieDecodeException when the track is not video or no decoder
    // takes it, kMovieFileException when the file cannot be opened.
    FrameDecoder(std::shared_ptr<const Movie> movie, std::size_t trackIndex,
                 imaging::PixelFormat format = imaging::PixelFormat::ARGB32, Size outputSize = {},
                 FrameScaling scaling = FrameScaling::Best);
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;
    ~FrameDecoder();

    // Most frames kept decoded ahead.
    static constexpr int kMaximumReadAhead = 8;

    std::int32_t timeScale() const;
    // How many frames to keep decoded ahead (0 ... kMaximumReadAhead; 0: none).
    void setReadAhead(int frames);
    // Seconds of the track's packets a thread of the decoder's own keeps read ahead of those
    // decoded (0, the default: packets are read as the codec needs them).
    void setPacketReadAhead(double seconds);
    // The next frame returned is the one shown at `mediaTime`, or the first after it.
    void seek(std::int64_t mediaTime);
    // None once the track has no more frames. Frames the codec cannot decode are skipped;
    // a long run of them raises kMovieDecodeException.
    std::optional<DecodedFrame> nextFrame();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform::media
