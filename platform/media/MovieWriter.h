#pragma once
// Writes a new movie file from encoded samples: tracks are declared first, then samples of any
// track are appended in decode order per track (the muxer interleaves them by decode time).
// The file appears under its name only when `finish` succeeds; until then it is a temporary
// file in the same folder, removed if the writer is destroyed unfinished.
//
// Threads: a writer belongs to one thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "media/FourCharCode.h"
#include "media/MediaTime.h"
#include "media/Track.h"

namespace platform::media {

namespace detail {
class OutputFile;
}

enum class MovieContainer {
    QuickTimeMovie,  // "mov"
    MPEG4,           // "mp4"
    M4V,             // "ipod"
    ThreeGPP,        // "3gp"
    AVI,             // "avi"
    Matroska,        // "matroska"
    WebM,            // "webm"
};
// FFmpeg's muxer name for a container.
const char* muxerName(MovieContainer container);

struct TrackFormat {
    FourCharCode mediaType = kVideoMediaType;
    FourCharCode codecType = 0;  // 'avc1', 'mp4a', ...
    std::int32_t timeScale = 0;  // units of the sample times
    std::vector<std::uint8_t> codecConfiguration;
    std::int64_t bitRate = 0;
    // Video.
    int width = 0, height = 0;
    std::optional<PixelAspectRatio> pixelAspectRatio;
    Rational frameRate;
    int rotationDegrees = 0;              // clockwise, a multiple of 90, written as the display matrix
    std::optional<std::string> timeCode;  // "hh:mm:ss:ff": QuickTime files get a time-code track
    // Sound.
    int sampleRate = 0;
    int channelCount = 0;
    int samplesPerPacket = 0;  // the codec's frame size (1024 for AAC); 0 when it varies
};

struct EncodedSample {
    std::span<const std::uint8_t> data;
    std::int64_t decodeTime = 0;   // in the track's time scale
    std::int64_t displayTime = 0;  // in the track's time scale
    std::int64_t duration = 0;
    bool isKeyFrame = false;
};

class MovieWriter {
public:
    // Raises kMovieWriteException when the folder cannot take a temporary file.
    MovieWriter(std::string path, MovieContainer container);
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;
    ~MovieWriter();

    // Before the first sample only; answers the track's index. Raises kMovieWriteException for
    // a codec this layer does not know or the container does not take.
    std::size_t addTrack(const TrackFormat& format);
    void appendSample(std::size_t trackIndex, const EncodedSample& sample);
    // Completes the file and moves it to its path.
    void finish();

private:
    void start();

    std::unique_ptr<detail::OutputFile> output_;
    MovieContainer container_;
    std::vector<std::int32_t> timeScales_;
    bool started_ = false;
};

}  // namespace platform::media
