#pragma once
// One video encoder of this build (a registered image compressor) fed pixel buffers with explicit
// times, handing back encoded packets whose times and durations count in the caller's time scale.
// The encoder's time base is exactly 1/timeScale and its frame rate is set from the caller's
// exact rational. Sizes are raised to even numbers for 4:2:0 and 4:2:2 formats. Each packet's
// duration is the one given with the frame it shows, so it is known before anyone writes it.
//
// Two-pass encoding goes through the encoder's own statistics file at a path the caller gives
// (x264 writes it and a ".mbtree" file beside it; `statisticsFiles` names all of them).
//
// Frames are fitted to the encoded size on the calling thread and encoded on a thread of the
// encoder's own, a few frames behind: `encode` answers the packets finished so far, and an
// error of the codec is raised by a later `encode` or by `finish`.
//
// Threads: an encoder belongs to one thread at a time; its encoding thread is internal (started
// by the first frame, ended by `finish` or the destructor, which drops what is still queued).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/PixelBuffer.h"
#include "media/ComponentRegistry.h"
#include "media/MediaTime.h"
#include "media/MovieWriter.h"

namespace platform::media {

// How a frame of another size is fitted into the encoded size.
enum class ScalingMode {
    StretchToProductionAperture,  // 'sp2p': the whole frame stretched to the encoded size
    StretchToCleanAperture,       // 'sc2c': the same here, frames carry no separate clean aperture
    Letterbox,                    // 'lett': the whole frame, aspect kept, black bars
    Trim,                         // 'trim': the encoded size filled, aspect kept, edges cut
};

// The codec quality scale of the settings (0 ... 1024) as a rate-control target.
struct QualityTarget {
    int constantRateFactor = 23;
    bool lossless = false;  // quantiser 0
    bool operator==(const QualityTarget&) const = default;
};
// Min (0) 35, Low (256) 28, Normal (512) 23, High (768) 18, Max (1023) 12, Lossless (1024) qp 0;
// a value between two entries takes the lower entry's.
QualityTarget qualityTargetForCodecQuality(std::uint32_t codecQuality);

enum class EncoderPass { Single, First, Last };

struct VideoEncoderSettings {
    int width = 0, height = 0;
    std::int32_t timeScale = 0;  // units of the frame times handed in
    Rational frameRate;          // set on the encoder; must be positive
    int keyFrameInterval = 0;    // frames; 0 leaves the encoder's default
    QualityTarget quality;
    std::int64_t averageBitRate = 0;  // bits per second; when positive it replaces the quality
    EncoderPass pass = EncoderPass::Single;
    std::string statisticsPath;  // the two-pass statistics file, for First and Last; Last needs averageBitRate
    ScalingMode scaling = ScalingMode::StretchToProductionAperture;
    int threadCount = 0;  // 0 lets the encoder choose
};

struct EncodedPacket {
    std::vector<std::uint8_t> data;
    std::int64_t displayTime = 0;  // in the settings' time scale
    std::int64_t decodeTime = 0;
    std::int64_t duration = 0;
    bool isKeyFrame = false;
    std::int64_t displayOffset() const { return displayTime - decodeTime; }
};

class VideoEncoder {
public:
    // Raises kMovieWriteException ("MovieWrite") when the compressor's encoder is missing, the
    // size or rate is unusable, or the encoder refuses to open.
    VideoEncoder(const RegisteredComponent& compressor, const VideoEncoderSettings& settings);
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;
    ~VideoEncoder();

    // Whether the encoder of a compressor has a two-pass mode through a statistics file.
    static bool supportsTwoPass(const RegisteredComponent& compressor);
    // The files a two-pass run leaves for a statistics path.
    static std::vector<std::string> statisticsFiles(const std::string& statisticsPath);

    // The track a movie needs for these packets (codec, size, time scale, set-up bytes).
    const TrackFormat& trackFormat() const;
    int width() const;
    int height() const;

    // Sends one frame (ARGB32 or YUV 4:2:0, any size); answers the packets now ready, and
    // waits while a few frames are still queued. A duration below 1 or a time not after the
    // previous one raises NSInvalidArgumentException; a failure of the codec, MovieWrite.
    std::vector<EncodedPacket> encode(const imaging::PixelBuffer& frame, std::int64_t displayTime,
                                      std::int64_t duration);
    // Completes every pending frame and answers the rest of the packets; the encoder takes no
    // frames afterwards.
    std::vector<EncodedPacket> finish();
    // Bits per second of everything output so far over the time the frames sent cover; 0 before
    // any output. A first pass at a quality target tells the second pass its bit rate this way
    // (x264's second pass needs a bit rate).
    std::int64_t averageBitRate() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform::media
