#include "DravelServer/Engine/CVRecompressor.h"

#include <filesystem>

#include "DravelServer/Engine/QTLock.h"
#include "DravelServer/Job/Cropping.h"
#include "QuickTime/QTMovieAdditions.h"
#include "media/MediaTime.h"

CVRecompressor::CVRecompressor() = default;

CVRecompressor::~CVRecompressor() {
    candidate_.reset();
    currentMovieFrame_.reset();
    frameReader_.reset();
    qtMovie_.reset();
}

std::shared_ptr<MovieVars> CVRecompressor::recompressMovie(std::shared_ptr<ExportParameters> parameters,
                                                           std::shared_ptr<ClientOperations> client) {
    BaseCompressor::recompress(std::move(parameters), std::move(client));
    std::shared_ptr<MovieVars> result = doRecompress();
    if (!result) RunLoopWaits::runDefaultAndConnectionFor(1.0);
    return result;
}

void CVRecompressor::recompress(std::shared_ptr<ExportParameters> parameters,
                                std::shared_ptr<ClientOperations> client) {
    resultMovie_ = recompressMovie(std::move(parameters), std::move(client));
}

void CVRecompressor::setupMovie() {
    BaseCompressor::setupMovie();
    const MovieVars::Movie& movie = sourceMovieVars_->movie();
    sourceMovieTimescale_ = movie->timeScale();
    sourceMovieDuration_ = movie->duration().value;
    // The video runs to the movie's end (its longest track) only when the job extends it there;
    // otherwise its last frame is held to the end of the source's own video track.
    const platform::Value& preferences = parameters_->preferenceValues();
    const bool extend = preferences.isDictionary() && preferences["extendVideoToEnd"].boolValue();
    if (extend) return;
    for (std::size_t t = 0; t < movie->trackCount(); ++t) {
        const platform::media::Track& track = movie->track(t);
        if (track.mediaType() != platform::media::kVideoMediaType || !track.isEnabled()) continue;
        const std::int64_t end = platform::media::convertTime(track.duration(), sourceMovieTimescale_).value;
        if (end > 0 && end < sourceMovieDuration_) sourceMovieDuration_ = end;
        break;
    }
}

void CVRecompressor::setupMovieFrameReader() {
    const std::string& path = parameters_->sourceMovieFilename();
    logMessage(kLoggingVideo, "Attempting to open movie %@... ", std::filesystem::path(path).filename().string());
    MovieVars::Movie movie;
    try {
        movie = platform::media::EditedMovie::open(path);
    } catch (const platform::Exception& e) {
        logMessage(kLoggingVideo, "Got error %@ when loading movie", e.reason());
        platform::Exception::raise("Server", "Unable to setup the QTMovie, %@", e.reason());
    }
    logMessage(kLoggingVideo, "Loaded movie %@ into QTMovie object OK", path);
    qtMovie_ = movie;
    logMessage(kLoggingVideo, "Setting up frame reader");
    // The crop runs through the filter engine too, which reads ARGB only.
    const bool cropping = parameters_->cropping() && parameters_->cropping()->isNotEmpty();
    if (parameters_->filteringRequired() || cropping || parameters_->requiresPixelFormat()) {
        const ArgbFrames frames = argbFrames(QTMovie(movie).videoFrameSize());
        frameReader_ =
            std::make_unique<CVMovieFrameReader>(movie, k32ARGBPixelFormat, frames.size, frames.smoothDownscaling);
    } else {
        frameReader_ = std::make_unique<CVMovieFrameReader>(movie, platform::Size{});
    }
    logMessage(kLoggingVideo, "Setting up frame reader - done");
}

void CVRecompressor::rewindToBeginningOfMovie() {
    logMessage(kLoggingVideo, "Rewinding to beginning");
    frameReader_->begin();
}

// One step for the requested time R = (time, timeScale):
// - stopped: -1, before or after reading;
// - time 0 rewinds the reader (every pass reads the source from its start);
// - duplicate: while R is not past the current frame's time stamp, that frame stays current;
// - otherwise frames before R are decoded and dropped, and the first at or after R (or the last
//   one read when the source ran out) becomes current; after the last frame has been read, it
//   stays current for requests before the movie's end;
// - -39 for a request at or after the movie's end (its duration). A status of 0 with no current
//   frame means nothing is shown at this time (a frame missing inside the movie).
std::int16_t CVRecompressor::moveToNextFrame(std::int64_t time, std::int32_t timeScale, bool) {
    namespace media = platform::media;
    if (isStopped()) {
        logMessage(kLoggingVideo, "Returning -1 - we've been stopped");
        return kStepStopped;
    }
    bool rewound = false;
    if (time == 0) {
        logMessage(kLoggingVideo, "Request for zero again - rewinding to beginning");
        frameReader_->begin();
        rewound = true;
    }
    candidate_.reset();
    const platform::Time requested{time, timeScale, 0};
    // The source ends at its duration: a request there or later is the end of data, also while
    // frames before it are still unread (they could only be dropped), so the output never runs
    // past the source.
    const bool atOrPastEnd =
        media::compareTimes(requested, platform::Time{sourceMovieDuration_, sourceMovieTimescale_, 0}) >= 0;
    if (atOrPastEnd && !rewound) {
        logMessage(kLoggingVideo, "EOF due to frame reader being out of frames");
        return kStepEndOfData;
    }
    // Both in the source's time scale, as every caller passes it.
    if (currentMovieFrame_ && !rewound && time <= currentMovieFrame_->timeStamp()) {
        logMessage(kLoggingVideo, "Returning existing frame (duplicating frames)");
        return 0;
    }
    for (;;) {
        std::shared_ptr<DecompressedFrame> frame = frameReader_->nextFrame();
        if (!frame) {
            logMessage(kLoggingVideo, "Possible EOF. Returning current candidate (candidate = %@)",
                       candidate_ ? candidate_->description() : std::string("nil"));
            break;
        }
        candidate_ = frame;
        const platform::Time frameTime{frame->timeStamp(), frameReader_->movieTimeScale(), 0};
        if (media::compareTimes(frameTime, requested) >= 0 || !frameReader_->hasNextFrame()) break;
    }
    // Once the source has run out, its last frame stays on show until the movie's end, so the
    // output is not cut short by the last frame's duration. (A frame missing inside the movie
    // still leaves nothing to show.)
    if (candidate_ || frameReader_->hasNextFrame() || rewound) currentMovieFrame_ = std::move(candidate_);
    candidate_.reset();
    if (isStopped()) {
        logMessage(kLoggingVideo, "Returning -1 - we've been stopped");
        return kStepStopped;
    }
    logMessage(kLoggingVideo, "Good frame %@",
               currentMovieFrame_ ? currentMovieFrame_->description() : std::string("nil"));
    return 0;
}
