/*
 * Checks how a movie timer turns a frame rate into an integer time scale and step, counts frame
 * times, and maps a frame time to a source time at a given speed. Two value-parameterized suites
 * run tables of rates and speeds through a fresh timer per case, and the plain tests cover call
 * order, resets and refused input. Expected values are integer ticks, so rounding drift shows up
 * as a mismatch.
 */
#include "DravelServer/Engine/MovieTimer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Exception.h"

namespace {

struct RateCase {
    double rate;
    std::int32_t timeScale;
    std::int32_t step;
    platform::media::Rational outputRate;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// RateCase; without it a failing case would be printed as raw bytes.
void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.rate << " fps";
}

class MovieTimerRates : public testing::TestWithParam<RateCase> {};

TEST_P(MovieTimerRates, ConfigurationGivesScaleStepAndTrueRate) {
    const RateCase& c = GetParam();
    MovieTimer timer;
    timer.configureForRate(c.rate);
    EXPECT_EQ(timer.timeScale(), c.timeScale);
    EXPECT_EQ(timer.frameTimeStep(), c.step);
    EXPECT_EQ(timer.frameDuration(), c.step);
    EXPECT_EQ(timer.outputFrameRate(), c.outputRate);
    // Configuring alone makes the frame time valid at 0; no separate initializeFrameTime call is
    // needed.
    EXPECT_TRUE(timer.frameTimeValid());
    EXPECT_EQ(timer.frameTime(), 0);
}

// A rate that two decimals can express uses a step of 100 and rate * 100 as scale, so 12.5 gives
// 1250/100, and the output rate is that fraction reduced to 25/2.
INSTANTIATE_TEST_SUITE_P(Table, MovieTimerRates,
                         testing::Values(RateCase{30, 3000, 100, {30, 1}}, RateCase{29.97, 2997, 100, {2997, 100}},
                                         RateCase{25, 2500, 100, {25, 1}}, RateCase{24, 2400, 100, {24, 1}},
                                         RateCase{15, 1500, 100, {15, 1}}, RateCase{12.5, 1250, 100, {25, 2}},
                                         RateCase{59.94, 5994, 100, {2997, 50}},
                                         // Two decimals cannot express it: the exact rational.
                                         RateCase{23.976, 24000, 1001, {24000, 1001}},
                                         RateCase{7.3333, 7333, 1000, {7333, 1000}}));

TEST(MovieTimer, TenSecondsAt23976HoldExactly240Frames) {
    MovieTimer timer;
    timer.configureForRate(23.976);
    int frames = 0;
    // Frame k starts at k * 1001 ticks and the limit is 240000: frame 239 starts at 239239 and is
    // counted, while 240240 ends the loop.
    for (std::int64_t t = timer.frameTime(); t < 10LL * timer.timeScale(); t = timer.incrementNextFrameTimeUsingStep())
        ++frames;
    EXPECT_EQ(frames, 240);  // 2397/99 would have made 243
}

TEST(MovieTimer, FirstFrameAtStartThenOneStepPerAdvance) {
    MovieTimer timer;
    timer.configureForRate(30);
    EXPECT_EQ(timer.frameTime(), 0);
    // After configureForRate the first advance already returns 100, because time 0 belongs to the
    // frame that configuring set up.
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(timer.incrementNextFrameTimeUsingStep(), 100 * k);
    EXPECT_EQ(timer.frameTime(), 500);
    // A new pass starts its frame times again from the beginning.
    timer.configureForRate(30);
    EXPECT_EQ(timer.frameTime(), 0);
    EXPECT_EQ(timer.incrementNextFrameTimeUsingStep(), 100);
}

TEST(MovieTimer, FreshClockAndSetterRules) {
    MovieTimer timer;
    EXPECT_EQ(timer.timeScale(), 2997);
    EXPECT_EQ(timer.frameTimeStep(), 0);
    EXPECT_FALSE(timer.frameTimeValid());

    timer.setTimeScale(3000);
    timer.setFramesPerSecond(30);
    // At scale 3000 and 30 fps the step is 100, so this leaves the frame time at 0 and the next
    // one at 100.
    timer.initializeFrameTime();
    timer.incrementNextFrameTimeUsingStep();  // next frame time now 200
    timer.setTimeScale(6000);                 // keeps the next frame time, recomputes the step
    EXPECT_EQ(timer.frameTimeStep(), 200);
    // Returns the stored next time, 200, unscaled; the new step of 200 only affects the advance
    // after it.
    EXPECT_EQ(timer.incrementNextFrameTimeUsingStep(), 200);
    timer.setFramesPerSecond(60);  // resets the next frame time
    EXPECT_EQ(timer.frameTimeStep(), 100);
    // Setting the rate put the next frame time back to 0, so this advance yields 0 rather than one
    // step.
    EXPECT_EQ(timer.incrementNextFrameTimeUsingStep(), 0);
}

TEST(MovieTimer, UnusableRatesAndSpeedsAreRefused) {
    MovieTimer timer;
    // The last rate is finite and positive, but times 100 it is 3e9, more than a 32-bit time scale
    // can hold.
    for (const double rate : {0.0, -25.0, std::nan(""), HUGE_VAL, 3e7}) {
        try {
            timer.configureForRate(rate);
            ADD_FAILURE() << "rate " << rate << " accepted";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), MovieTimer::kBadRateException);
            EXPECT_NE(e.reason().find("frames per second"), std::string::npos) << e.reason();
        }
    }
    // A valid rate is set first so that the exceptions below can come only from the speed.
    timer.configureForRate(30);
    for (const double speed : {0.0, -1.0, std::nan("")})
        EXPECT_THROW(timer.sourceTimeForFrameTime(300, 600, speed), platform::Exception) << speed;
}

struct SpeedCase {
    double rate;
    int frame;
    std::int32_t sourceScale;
    double speed;
    std::int64_t sourceTime;
};
void PrintTo(const SpeedCase& c, std::ostream* os) {
    *os << c.rate << " fps, frame " << c.frame << ", speed " << c.speed;
}

class MovieTimerSpeeds : public testing::TestWithParam<SpeedCase> {};

TEST_P(MovieTimerSpeeds, SourceTimeOfAFrame) {
    const SpeedCase& c = GetParam();
    MovieTimer timer;
    timer.configureForRate(c.rate);
    std::int64_t t = timer.frameTime();
    // Stepping from 0 leaves t at frame * step; frame 0 would keep the starting time.
    for (int k = 0; k < c.frame; ++k) t = timer.incrementNextFrameTimeUsingStep();
    EXPECT_EQ(timer.sourceTimeForFrameTime(t, c.sourceScale, c.speed), c.sourceTime);
}

// The source time is t / timeScale * sourceScale * speed. For 29.97 fps, frame 10 is 1000/2997 s,
// which at 30000 gives 10010.01 and truncates to 10010.
INSTANTIATE_TEST_SUITE_P(Table, MovieTimerSpeeds,
                         testing::Values(SpeedCase{30, 3, 600, 1.0, 60},       // 0.1 s
                                         SpeedCase{30, 3, 600, 2.0, 120},      // twice as fast
                                         SpeedCase{30, 3, 600, 0.5, 30},       // half speed
                                         SpeedCase{25, 7, 90000, 1.0, 25200},  // 0.28 s
                                         SpeedCase{29.97, 10, 30000, 1.0, 10010},
                                         SpeedCase{23.976, 24, 24000, 1.0, 24024},
                                         SpeedCase{23.976, 24, 24000, 1.5, 36036},
                                         SpeedCase{30, 1, 600, 1.23, 24}));  // 24.6, truncated toward zero

}  // namespace
