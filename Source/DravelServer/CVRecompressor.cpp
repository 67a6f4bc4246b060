#include "DravelServer/CVRecompressor.h"

#include <filesystem>

#include "DravelServer/QTLock.h"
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
    if (!result)
        RunLoopWaits::runDefaultAndConnectionFor(1.0);
    return result;
}

void CVRecompressor::recompress(std::shared_ptr<ExportParameters> parameters, std::shared_ptr<ClientOperations> client) {
    resultMovie_ = recompressMovie(std::move(parameters), std::move(client));
}

void CVRecompressor::setupMovie() {
    BaseCompressor::setupMovie();
    const MovieVars::Movie& movie = sourceMovieVars_->movie();
    sourceMovieTimescale_ = movie->timeScale();
    sourceMovieDuration_ = movie->duration().value;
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
    if (parameters_->filteringRequired() || parameters_->requiresPixelFormat())
        frameReader_ = std::make_unique<CVMovieFrameReader>(movie, k32ARGBPixelFormat, QTMovie(movie).videoFrameSize());
    else
        frameReader_ = std::make_unique<CVMovieFrameReader>(movie, platform::Size{});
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
// - -39 once the reader has run out past the movie's end, or gives nothing there with no
//   candidate. A status of 0 with no current frame means nothing is shown at this time.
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
    std::int16_t status = 0;
    const platform::Time requested{time, timeScale, 0};
    const bool pastEnd = media::compareTimes(requested, platform::Time{sourceMovieDuration_, sourceMovieTimescale_, 0}) > 0;
    if (!frameReader_->hasNextFrame() && pastEnd && !rewound) {
        logMessage(kLoggingVideo, "EOF due to frame reader being out of frames");
        status = kStepEndOfData;
    }
    // Both in the source's time scale, as every caller passes it.
    if (currentMovieFrame_ && !rewound && time <= currentMovieFrame_->timeStamp()) {
        logMessage(kLoggingVideo, "Returning existing frame (duplicating frames)");
        return 0;
    }
    for (;;) {
        std::shared_ptr<DecompressedFrame> frame = frameReader_->nextFrame();
        if (!frame) {
            if (!pastEnd || candidate_)
                logMessage(kLoggingVideo, "Possible EOF. Returning current candidate (candidate = %@)",
                           candidate_ ? candidate_->description() : std::string("nil"));
            else {
                status = kStepEndOfData;
                logMessage(kLoggingVideo, "EOF due to nil frame returned from reader");
            }
            break;
        }
        candidate_ = frame;
        const platform::Time frameTime{frame->timeStamp(), frameReader_->movieTimeScale(), 0};
        if (media::compareTimes(frameTime, requested) >= 0 || !frameReader_->hasNextFrame())
            break;
    }
    // Once the source has run out, its last frame stays on show until the movie's end, so the
    // output is not cut short by the last frame's duration. (A frame missing inside the movie
    // still leaves nothing to show.)
    const bool beforeEnd = media::compareTimes(requested, platform::Time{sourceMovieDuration_, sourceMovieTimescale_, 0}) < 0;
    if (candidate_ || !beforeEnd || frameReader_->hasNextFrame() || rewound)
        currentMovieFrame_ = std::move(candidate_);
    candidate_.reset();
    if (isStopped()) {
        logMessage(kLoggingVideo, "Returning -1 - we've been stopped");
        return kStepStopped;
    }
    if (status != 0)
        return status;
    logMessage(kLoggingVideo, "Good frame %@", currentMovieFrame_ ? currentMovieFrame_->description() : std::string("nil"));
    return 0;
}
