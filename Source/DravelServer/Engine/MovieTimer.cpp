/*
 * Keeps an output clock in whole ticks: a time scale in units per second and a step of units per
 * frame. configureForRate must come first, since it picks both and sets the clock to 0; after that
 * each increment moves it one step, and sourceTimeForFrameTime maps a tick onto the source's own
 * scale. One mutex guards all the state, and defaultTimer hands every caller the same instance, so
 * configuring it again restarts the clock for all of them.
 */
#include "DravelServer/Engine/MovieTimer.h"

#include <cmath>
#include <limits>

#include "foundation/Exception.h"

MovieTimer& MovieTimer::defaultTimer() {
    static MovieTimer timer;
    return timer;
}

// Callers hold the mutex. The quotient is truncated, so 2500 units at 25 frames per second give a
// step of 100; a rate of zero or less gives 0, which stops the clock from advancing.
void MovieTimer::recomputeStep() {
    const float step = framesPerSecond_ > 0 ? static_cast<float>(timeScale_) / framesPerSecond_ : 0.0f;
    // As a float the limit rounds to 2^31, so the comparison must be strict to keep that value out
    // of the cast.
    frameTimeStep_ = std::isfinite(step) && step < 2147483647.0f ? static_cast<std::int32_t>(step) : 0;
}

void MovieTimer::setTimeScale(std::int32_t timeScale) {
    std::lock_guard lock(mutex_);
    timeScale_ = timeScale;
    recomputeStep();
}

void MovieTimer::setFramesPerSecond(float framesPerSecond) {
    std::lock_guard lock(mutex_);
    framesPerSecond_ = framesPerSecond;
    nextFrameTime_ = 0;
    recomputeStep();
}

std::int32_t MovieTimer::timeScale() const {
    std::lock_guard lock(mutex_);
    return timeScale_;
}

float MovieTimer::framesPerSecond() const {
    std::lock_guard lock(mutex_);
    return framesPerSecond_;
}

std::int32_t MovieTimer::frameTimeStep() const {
    std::lock_guard lock(mutex_);
    return frameTimeStep_;
}

void MovieTimer::initializeFrameTime() {
    std::lock_guard lock(mutex_);
    // The clock starts when it is configured, so the first frame is at 0.
    frameTime_ = 0;
    nextFrameTime_ = 0;
    frameTime_ = nextFrameTime_;
    nextFrameTime_ += frameTimeStep_;
    frameTimeValid_ = true;
}

// Returns the time just entered: after initializeFrameTime with a step of 100, the first call
// gives 100, because frame 0 is already current.
std::int64_t MovieTimer::incrementNextFrameTimeUsingStep() {
    std::lock_guard lock(mutex_);
    frameTime_ = nextFrameTime_;
    nextFrameTime_ += frameTimeStep_;
    return frameTime_;
}

std::int64_t MovieTimer::frameTime() const {
    std::lock_guard lock(mutex_);
    return frameTime_;
}

bool MovieTimer::frameTimeValid() const {
    std::lock_guard lock(mutex_);
    return frameTimeValid_;
}

void MovieTimer::configureForRate(double framesPerSecond) {
    if (!std::isfinite(framesPerSecond) || framesPerSecond <= 0 || framesPerSecond * 100 >= 2147483647.0)
        platform::Exception::raise(kBadRateException, "Cannot produce frames at a rate of %g frames per second",
                                   framesPerSecond);
    const float rate = static_cast<float>(framesPerSecond);
    const auto scale = static_cast<std::int32_t>(rate * 100.0f);
    // Rates under 0.01 truncate to scale 0 and take the exact path below. So does 23.976: scale
    // 2397 gives step 99, which is really 24.21.
    const auto step = scale > 0 ? static_cast<std::int32_t>(static_cast<float>(scale) / rate) : 0;
    if (step > 0 && std::fabs(static_cast<double>(scale) / step - framesPerSecond) <= 1e-6 * framesPerSecond) {
        setTimeScale(scale);
        setFramesPerSecond(rate);
    } else {
        // The hundredfold scale cannot express this rate: count in its exact rational.
        const platform::media::Rational exact = platform::media::exactFrameRate(framesPerSecond);
        if (exact.numerator <= 0 || exact.numerator > std::numeric_limits<std::int32_t>::max() ||
            exact.denominator > std::numeric_limits<std::int32_t>::max())
            platform::Exception::raise(kBadRateException, "Cannot produce frames at a rate of %g frames per second",
                                       framesPerSecond);
        std::lock_guard lock(mutex_);
        timeScale_ = static_cast<std::int32_t>(exact.numerator);
        framesPerSecond_ = rate;
        // Stored directly, because recomputeStep would divide by the rounded float rate and could
        // truncate to one unit less.
        frameTimeStep_ = static_cast<std::int32_t>(exact.denominator);
        nextFrameTime_ = 0;
    }
    logMessage(kLoggingVideo, "Output clock at %d units per second, a frame every %d units", timeScale(),
               frameTimeStep());
    initializeFrameTime();
}

platform::media::Rational MovieTimer::outputFrameRate() const {
    std::lock_guard lock(mutex_);
    if (frameTimeStep_ <= 0) return {};
    const std::int64_t a = timeScale_, b = frameTimeStep_;
    std::int64_t x = a, y = b;
    // Euclid's algorithm leaves the greatest common divisor in x, so 2500/100 reduces to 25/1.
    while (y != 0) {
        const std::int64_t t = x % y;
        x = y;
        y = t;
    }
    return {a / x, b / x};
}

std::int64_t MovieTimer::sourceTimeForFrameTime(std::int64_t frameTime, std::int32_t sourceTimeScale,
                                                double speed) const {
    if (!std::isfinite(speed) || speed <= 0)
        platform::Exception::raise(kBadRateException, "Cannot play the source at a speed of %g", speed);
    const platform::Time converted =
        platform::media::convertTime(platform::Time{frameTime, timeScale(), 0}, sourceTimeScale);
    // Tick 200 at 2500 units per second is 48 at a source scale of 600; double speed makes it 96.
    // Fractions are dropped.
    return static_cast<std::int64_t>(speed * static_cast<double>(converted.value));
}
