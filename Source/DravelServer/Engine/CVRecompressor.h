#pragma once
// The layer of the frame-by-frame compressor that owns the source as an edited movie, its frame
// reader and the frame that is current for the output clock. `moveToNextFrame` answers, once per
// output frame, which source frame goes with that output time: the first whose time is at or
// after it. A source frame is repeated while the output runs ahead of it, source frames before
// the asked time are decoded and dropped, and the end of the source is reported as -39.
//
// Threads: everything on the job's thread; `stop` (another thread) only sets the atomic flag,
// which a step reads at its start and its end.

#include <cstdint>
#include <memory>

#include "DravelServer/Engine/BaseCompressor.h"
#include "DravelServer/Engine/CVMovieFrameReader.h"

class CVRecompressor : public BaseCompressor {
public:
    static constexpr const char* kClassName = "CVRecompressor";
    static constexpr std::int16_t kStepStopped = -1;
    static constexpr std::int16_t kStepEndOfData = -39;

    CVRecompressor();
    ~CVRecompressor() override;

    std::string className() const override { return kClassName; }

    // Keeps parameters and client (clearing the stopped flag), then `doRecompress`; answers the
    // result movie, or null when the job failed or was stopped (after a one-second run-loop
    // wait so queued feedback gets out).
    std::shared_ptr<MovieVars> recompressMovie(std::shared_ptr<ExportParameters> parameters,
                                               std::shared_ptr<ClientOperations> client);
    // VideoCompressor: the same, keeping the result for `resultMovie`.
    void recompress(std::shared_ptr<ExportParameters> parameters, std::shared_ptr<ClientOperations> client) override;
    const std::shared_ptr<MovieVars>& resultMovie() const { return resultMovie_; }

    // The base's, then the source's duration and time scale.
    void setupMovie();
    // Opens the parameters' source file as a movie for the reader and makes the reader (ARGB at
    // the frame size when filtering is needed, else the movie's own layout). Raises "Server".
    void setupMovieFrameReader();
    // How ARGB frames are read, from the movie's own size: at that size by default; smaller ones
    // scaled down without overshoot at hard edges when `smoothDownscaling`.
    struct ArgbFrames {
        platform::Size size;
        bool smoothDownscaling = false;
    };
    virtual ArgbFrames argbFrames(const platform::Size& movieSize) { return {movieSize}; }
    void rewindToBeginningOfMovie();
    // 0, kStepStopped or kStepEndOfData; see the .cpp for the rules.
    std::int16_t moveToNextFrame(std::int64_t time, std::int32_t timeScale, bool needActualData);

    CVMovieFrameReader* frameReader() const { return frameReader_.get(); }
    void setFrameReader(std::unique_ptr<CVMovieFrameReader> reader) { frameReader_ = std::move(reader); }
    const std::shared_ptr<DecompressedFrame>& currentMovieFrame() const { return currentMovieFrame_; }
    void setCurrentMovieFrame(std::shared_ptr<DecompressedFrame> frame) { currentMovieFrame_ = std::move(frame); }
    const MovieVars::Movie& qtMovie() const { return qtMovie_; }
    void setQtMovie(MovieVars::Movie movie) { qtMovie_ = std::move(movie); }
    std::int32_t sourceMovieTimescale() const { return sourceMovieTimescale_; }
    std::int64_t sourceMovieDuration() const { return sourceMovieDuration_; }

protected:
    // The job itself; null for failure or stop. Supplied by the frame-by-frame compressor.
    virtual std::shared_ptr<MovieVars> doRecompress() = 0;

    // Job thread.
    std::int32_t sourceMovieTimescale_ = 600;
    std::int64_t sourceMovieDuration_ = 0;
    std::unique_ptr<CVMovieFrameReader> frameReader_;
    std::shared_ptr<DecompressedFrame> currentMovieFrame_;
    std::shared_ptr<DecompressedFrame> candidate_;
    MovieVars::Movie qtMovie_;
    std::shared_ptr<MovieVars> resultMovie_;
};
