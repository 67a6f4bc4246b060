#pragma once
// Whole-movie export through a registered movie exporter ('spit'): the movie's first enabled
// video track is decoded, cropped to a clip rectangle, scaled into the output box and encoded
// by a registered image compressor; its sound tracks go through the sound converter; both are
// muxed by the exporter's muxer (MOV, MP4, M4V, 3GP, AVI, AIFF, WAVE, ...). An exporter that
// writes a folder (an image sequence) writes one image file per frame instead.
//
// A file appears under its name only when complete; a cancelled or failed export leaves the
// destination as it was. An export that would write no stream at all raises (nothing is
// reported as exported that was not).
//
// Threads: runs on the calling thread; the progress callback is called there.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Geometry.h"
#include "media/ComponentRegistry.h"
#include "media/EditedMovie.h"
#include "media/SoundConverter.h"
#include "media/VideoEncoder.h"

namespace platform::media {

struct MovieExportVideo {
    const RegisteredComponent* compressor = nullptr;  // an 'imco' entry the exporter takes
    int width = 0, height = 0;                        // the output box; 0 keeps the clipped size
    std::optional<Rect> clip;                         // in source pixels, origin top-left
    QualityTarget quality;
    std::int64_t averageBitRate = 0;  // bits per second; 0 uses the quality
    int keyFrameInterval = 0;
    ScalingMode scaling = ScalingMode::StretchToProductionAperture;
    // The encoder's own options ("preset", "profile", "tune"), set before it opens; a key the
    // encoder does not have raises rather than being dropped, a value it refuses fails the open.
    std::vector<std::pair<std::string, std::string>> encoderOptions;
};

struct MovieExportSound {
    const RegisteredComponent* encoder = nullptr;  // an 'aenc' entry the exporter takes
    SoundConversionFormat format;
};

struct MovieExportSettings {
    std::optional<MovieExportVideo> video;  // none: no video is written
    std::optional<MovieExportSound> sound;  // none: no sound is written
    std::vector<std::pair<std::string, std::string>> muxerOptions;
};

// Called with the fraction done (0 ... 1); answering false cancels the export.
using MovieExportProgress = std::function<bool(double fraction)>;

enum class MovieExportResult { Completed, Cancelled };

// The file names an image-sequence exporter writes for `destination`: its folder, then the
// destination's name without extension, "-", the frame number from 1 in five digits and the
// exporter's extension ("clip-00001.png").
std::string imageSequenceFileName(const std::string& destination, const RegisteredComponent& exporter, int frameNumber);

// Raises kMovieWriteException when the exporter is not a movie exporter, a codec is not one it
// takes, nothing would be written, or writing fails; reading errors as the decoders raise them.
MovieExportResult exportMovie(const EditedMovie& movie, const RegisteredComponent& exporter,
                              const std::string& destination, const MovieExportSettings& settings,
                              const MovieExportProgress& progress);

}  // namespace platform::media
