#pragma once
// The clock of the output movie in the frame-by-frame path: its time scale, the step between
// output frames and the time of the frame being produced. One instance serves the whole
// process (`defaultTimer`); jobs run one at a time per process, so it holds the configuration
// of the job that set it up last. Each output frame lasts one step.
//
// `configureForRate` is the set-up of a job and of every pass. A rate whose truncated
// hundredfold time scale, divided by the truncated step, gives the rate back (30, 29.97, 25, 24,
// 15, 12.5, 59.94 ...) keeps that scale and step; any other rate (23.976, which would come out
// at 2397/99 = 24.21 frames per second) counts in the exact rational of the rate instead
// (24000/1001), so the output runs at the rate asked for.
//
// Threads: any thread may use it; every field is guarded by `mutex_`.

#include <cstdint>
#include <mutex>

#include "KVDCommonTiger/Logging.h"
#include "media/MediaTime.h"

class MovieTimer : public Loggable<MovieTimer> {
public:
    static constexpr const char* kClassName = "MovieTimer";
    // Raised for a rate or speed the clock cannot count with.
    static constexpr const char* kBadRateException = "MovieTimerRate";

    // Created on first use, kept for the life of the process.
    static MovieTimer& defaultTimer();

    // Time scale 2997, no step, frame times 0.
    MovieTimer() = default;
    MovieTimer(const MovieTimer&) = delete;
    MovieTimer& operator=(const MovieTimer&) = delete;

    // Each recomputes the step as timeScale / framesPerSecond in single precision, truncated.
    void setTimeScale(std::int32_t timeScale);
    // Also sets the next frame time to 0.
    void setFramesPerSecond(float framesPerSecond);
    std::int32_t timeScale() const;
    float framesPerSecond() const;
    std::int32_t frameTimeStep() const;

    // The frame time becomes the clock's start (0), then advances once.
    void initializeFrameTime();
    // The frame time becomes the next one, the next one grows by a step; answers the frame time.
    std::int64_t incrementNextFrameTimeUsingStep();
    std::int64_t frameTime() const;
    bool frameTimeValid() const;

    // The set-up of a job or a pass: time scale, rate, first frame time. Raises kBadRateException
    // for a rate that is not a positive finite number or that needs a time scale over 2^31.
    void configureForRate(double framesPerSecond);
    // The rate the frame times really run at: time scale / step.
    platform::media::Rational outputFrameRate() const;
    // Duration of every output frame, in the time scale.
    std::int64_t frameDuration() const { return frameTimeStep(); }

    // The source time shown at an output frame time: converted to the source's scale (rounded to
    // nearest), times the speed factor, truncated toward zero. Raises kBadRateException for a
    // speed that is not a positive finite number.
    std::int64_t sourceTimeForFrameTime(std::int64_t frameTime, std::int32_t sourceTimeScale, double speed = 1.0) const;

private:
    void recomputeStep();

    mutable std::mutex mutex_;  // guards everything below
    std::int32_t timeScale_ = 2997;
    float framesPerSecond_ = 0;
    std::int32_t frameTimeStep_ = 0;
    std::int64_t frameTime_ = 0;
    std::int64_t nextFrameTime_ = 0;
    bool frameTimeValid_ = false;
};
