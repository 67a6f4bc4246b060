#pragma once
// Decodes the frames of one source movie in display order, one "interesting time" at a time,
// and hands each image out as a DecompressedFrame with its movie time, a duration and a number
// from the process-wide frame counter. The movie is the engine's edited movie; its first video
// track is decoded from the file it refers to, through that track's edit list, and every frame
// time counts in the movie's time scale with the file's first picture at 0.
//
// Stepping: `nextFrame` hands out the image shown at the current time (if any) and then steps to
// the next frame's time; once a step no longer moves the time, `hasNextFrame` is NO until
// `begin`. The reader takes one frame ahead, under the process-wide QTLock once per frame, so it
// waits while the sound conversion holds the lock; with a read-ahead set (`begin` sets one) the
// decoder's own thread decodes the next few frames meanwhile.
//
// Threads: a reader belongs to the job's thread. The frame counter is process-wide state by
// design (one job at a time per process); it is atomic only so that stray readers cannot tear it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KVDCommonTiger/Logging.h"
#include "QuickTime/FourCharCode.h"
#include "QuickTime/MovieVars.h"
#include "foundation/Geometry.h"
#include "foundation/Time.h"
#include "foundation/Value.h"
#include "imaging/PixelBuffer.h"
#include "media/FrameDecoder.h"

// The pixel-format code of 32-bit ARGB.
inline constexpr OSType k32ARGBPixelFormat = 32;

class DecompressedFrame : public platform::Object {
public:
    static constexpr const char* kClassName = "DecompressedFrame";

    // Takes the next number of the process-wide counter.
    DecompressedFrame(std::shared_ptr<platform::imaging::PixelBuffer> buffer, std::int64_t timeStamp,
                      std::int32_t duration);
    // The next frame made gets number 0.
    static void resetFrameNumbers();

    std::string className() const override { return kClassName; }
    // "Frm %ld (%@), %ld x %ld (t: %ld, dur: %ld)".
    std::string description() const override;

    const std::shared_ptr<platform::imaging::PixelBuffer>& pixelBufferRef() const { return buffer_; }
    std::int64_t timeStamp() const { return timeStamp_; }
    std::int32_t duration() const { return duration_; }
    long frameNumber() const { return frameNumber_; }
    // The old buffer is let go; counts as a modification.
    void replacePixelBuffer(std::shared_ptr<platform::imaging::PixelBuffer> buffer);
    void setFrameModified() { bufferHasBeenReplaced_ = true; }
    bool bufferHasBeenReplaced() const { return bufferHasBeenReplaced_; }

private:
    static std::atomic<long> lastDecompressedFrame_;

    std::shared_ptr<platform::imaging::PixelBuffer> buffer_;
    std::int64_t timeStamp_;
    std::int32_t duration_;
    long frameNumber_;
    bool bufferHasBeenReplaced_ = false;
};

class CVMovieFrameReader : public Loggable<CVMovieFrameReader> {
public:
    static constexpr const char* kClassName = "CVMovieFrameReader";
    static constexpr const char* kDecompressionException = "Decompression";
    static constexpr int kFallbackDefaultDuration = 100;
    // Frames kept decoded ahead while a read-ahead is set: enough to keep the decoder busy while
    // a frame is processed, few enough that full-size frames do not pile up in memory.
    static constexpr int kReadAheadFrames = 2;

    // Pixel format 0: the movie's own layout (planar YUV 4:2:0 at the coded size; `size` unused);
    // k32ARGBPixelFormat: ARGB at `size`. Raises "Decompression" when the frames cannot be made.
    // `smoothDownscaling`: frames scaled down to `size` without overshoot at hard edges (for
    // pictures blurred after); bicubic otherwise.
    CVMovieFrameReader(MovieVars::Movie movie, OSType pixelFormat, platform::Size size, bool smoothDownscaling = false);
    CVMovieFrameReader(MovieVars::Movie movie, platform::Size size) : CVMovieFrameReader(std::move(movie), 0, size) {}
    ~CVMovieFrameReader();
    CVMovieFrameReader(const CVMovieFrameReader&) = delete;
    CVMovieFrameReader& operator=(const CVMovieFrameReader&) = delete;

    // Keeps the movie, works out the default duration, asks for high-quality playback.
    void setMovie(MovieVars::Movie movie);
    void setupVisualContext(OSType pixelFormat, platform::Size size);
    void setReadAheadSeconds(int seconds);
    // Back to the first frame; frame count 0, times 0.
    void begin();
    bool hasNextFrame() const { return hasNextFrame_; }
    // The frame shown at the current time, or null; always steps forward one frame.
    std::shared_ptr<DecompressedFrame> nextFrame();
    platform::Time advanceOneFrame();
    // Lets the thread's run loop serve what it has queued, without waiting.
    void yield();

    std::int32_t movieTimeScale() const;
    long currentFrameNumber() const { return frameCount_; }
    int defaultDuration() const { return defaultDuration_; }
    const platform::Time& currentFrameTime() const { return currentFrameTime_; }
    const MovieVars::Movie& movie() const { return movie_; }

private:
    bool smoothDownscaling_ = false;
    // One non-empty segment of the video track's edit list: media [mediaStart, mediaEnd) (media
    // scale) shown from movieStart (movie scale) for trackDuration.
    struct Segment {
        std::int64_t movieStart = 0;
        std::int64_t mediaStart = 0;
        std::int64_t mediaDuration = 0;
        std::int64_t trackDuration = 0;
    };
    struct Picture {
        std::shared_ptr<platform::imaging::PixelBuffer> buffer;
        std::int64_t movieTime = 0;
    };

    // The next picture after the last one decoded, through the edit list; none at the end.
    std::optional<Picture> decodeNext();
    void seekToSegment(std::size_t index);

    MovieVars::Movie movie_;
    std::unique_ptr<platform::media::FrameDecoder> decoder_;
    std::vector<Segment> segments_;
    std::size_t segmentIndex_ = 0;
    std::optional<std::int64_t> lastDecodedTime_;
    std::optional<Picture> shown_;     // the image at the current time, until handed out
    std::optional<Picture> upcoming_;  // decoded ahead, not yet reached
    long frameCount_ = 0;
    platform::Time currentFrameTime_;
    platform::Time previousFrameTime_;
    int defaultDuration_ = kFallbackDefaultDuration;
    int readAheadSeconds_ = 0;
    bool hasNextFrame_ = false;
};
