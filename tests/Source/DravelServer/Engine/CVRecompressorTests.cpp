/*
 * Checks how CVRecompressor::moveToNextFrame picks the source frame for a requested time, apart
 * from any encoding. The fixture writes a movie, takes the job through its set-up calls in order
 * (parameters, data references, movie, frame reader), and reads the same file with a second reader
 * to learn the true frame times. Each test then asks for times and compares the returned status
 * and the current frame with that list. The job keeps its position and current frame between
 * calls, so the order of the requests is part of what is tested.
 */
#include "DravelServer/Engine/CVRecompressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../../../platform/media/MovieFixtures.h"
#include "media/EditedMovie.h"
#include "media/MediaTime.h"

namespace {

using platform::media::Rational;

// The stepping layer on its own: a job whose body does nothing.
class SteppingCompressor final : public CVRecompressor {
public:
    // No test here calls this; they drive the set-up and stepping methods directly.
    std::shared_ptr<MovieVars> doRecompress() override { return nullptr; }
};

// Rates are kept as fractions so that 24000/1001 stays exact when output times are worked out.
struct StepCase {
    Rational source;
    Rational output;
};

// The framework accepts only letters, digits and underscores in a case name, so the fractions are
// joined with underscores: 24000/1001 to 25 becomes src24000_1001_out25_1.
std::string caseName(const testing::TestParamInfo<StepCase>& info) {
    return "src" + std::to_string(info.param.source.numerator) + "_" + std::to_string(info.param.source.denominator) +
           "_out" + std::to_string(info.param.output.numerator) + "_" + std::to_string(info.param.output.denominator);
}

class SteppingTest : public testing::Test {
protected:
    // A fatal assertion in here leaves only this function. Callers therefore wrap the call in
    // ASSERT_NO_FATAL_FAILURE, or they would go on with a half-built job.
    void open(Rational rate, int frames) {
        fixtures::MovieSpec spec;
        spec.frames = frames;
        spec.rateNumerator = static_cast<int>(rate.numerator);
        spec.rateDenominator = static_cast<int>(rate.denominator);
        path = fixtures::makeMovie(folder.file("source.mov"), spec);
        auto parameters = std::make_shared<ExportParameters>();
        parameters->setSourceMovieFilename(path);
        parameters->setTemporaryFileLocation(folder.path());
        // The source name and the temporary folder are filled in before any set-up call runs on
        // the job.
        stepper.setParameters(parameters);
        stepper.setupSourceDatareferences();
        stepper.setupMovie();
        stepper.setupMovieFrameReader();
        // The frame times as an independent reader decodes them.
        CVMovieFrameReader reader(platform::media::EditedMovie::open(path), platform::Size{});
        while (auto frame = reader.nextFrame()) times.push_back(frame->timeStamp());
        // The index in this list serves as the frame's index, so a missing or extra entry would
        // spoil every later comparison.
        ASSERT_EQ(times.size(), static_cast<std::size_t>(frames));
    }
    // Output frame k in the source's scale, rounded to nearest.
    std::int64_t requestFor(std::int64_t k, Rational output) const {
        // With a scale of 600 and an output of 24000/1001, k = 2 gives 2 x 600 x 1001 / 24000 =
        // 50.05, so the request is for 50.
        return platform::media::scaleRounded(k * stepper.sourceMovieTimescale(), output.denominator, output.numerator);
    }

    fixtures::TemporaryFolder folder;
    std::string path;
    SteppingCompressor stepper;
    std::vector<std::int64_t> times;
};

class SteppingRates : public SteppingTest, public testing::WithParamInterface<StepCase> {};

// Each output time gets the first source frame at or after it (duplicating when the output runs
// faster, decoding and dropping when slower); the last frame stays until the movie's end; a
// request at or past the end is the end of data.
TEST_P(SteppingRates, EachOutputTimeGetsTheFirstSourceFrameAtOrAfterIt) {
    const StepCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open(c.source, 12));
    const std::int64_t duration = stepper.sourceMovieDuration();
    // The last frame must not start after the movie's end, or the frame held at the end would be
    // one that is never due.
    ASSERT_GE(duration, times.back());
    // The second reader in open has already taken numbers from the shared counter. Without this
    // reset the frame numbers below would not match the indices in the list.
    DecompressedFrame::resetFrameNumbers();
    std::int64_t k = 0;
    int shown = 0;
    for (;; ++k) {
        // Bounds the loop in case the end is never reported. The longest case, 12 frames at 10 fps
        // shown at 30 fps, needs only about 36 steps.
        ASSERT_LT(k, 200) << "no end of data";
        const std::int64_t t = requestFor(k, c.output);
        const std::int16_t status = stepper.moveToNextFrame(t, stepper.sourceMovieTimescale(), true);
        // The end itself is outside the movie: a request exactly at the duration already counts as
        // the end of data.
        if (t >= duration) {
            EXPECT_EQ(status, CVRecompressor::kStepEndOfData) << k;
            break;
        }
        ASSERT_EQ(status, 0) << k;
        // At a scale of 600, a 10 fps source has frames at 0, 60, 120 and so on. A request for 20
        // skips frame 0 and wants frame 1.
        std::size_t want = 0;
        while (want < times.size() && times[want] < t) ++want;
        if (want == times.size()) want = times.size() - 1;  // the last frame is held to the end
        ASSERT_NE(stepper.currentMovieFrame(), nullptr) << k;
        EXPECT_EQ(stepper.currentMovieFrame()->timeStamp(), times[want]) << k;
        // Every frame before it was decoded once (and dropped), none twice.
        EXPECT_EQ(stepper.currentMovieFrame()->frameNumber(), static_cast<long>(want)) << k;
        ++shown;
    }
    // The output covers the source: one frame per output time before its end.
    const double seconds = platform::media::secondsOf(platform::Time{duration, stepper.sourceMovieTimescale(), 0});
    // 12 frames at 25 fps last 0.48 s, so an output at 10 fps has ceil(4.8) = 5 frames, at 0 to
    // 0.4 s. The small subtraction keeps a whole product from being pushed up by floating-point
    // error.
    EXPECT_EQ(shown, static_cast<int>(std::ceil(seconds * c.output.value() - 1e-9)));
}

INSTANTIATE_TEST_SUITE_P(Table, SteppingRates,
                         testing::Values(StepCase{{24000, 1001}, {25, 1}}, StepCase{{24000, 1001}, {30, 1}},
                                         StepCase{{24000, 1001}, {12, 1}}, StepCase{{25, 1}, {30000, 1001}},
                                         StepCase{{25, 1}, {10, 1}}, StepCase{{25, 1}, {60, 1}},
                                         StepCase{{30000, 1001}, {24000, 1001}}, StepCase{{30000, 1001}, {30, 1}},
                                         StepCase{{30000, 1001}, {15, 1}}, StepCase{{30, 1}, {30000, 1001}},
                                         StepCase{{30, 1}, {25, 1}}, StepCase{{30, 1}, {10, 1}},
                                         StepCase{{10, 1}, {30, 1}}),
                         caseName);

TEST_F(SteppingTest, TenToThirtyRepeatsEachLaterFrameAtThreeOutputTimes) {
    ASSERT_NO_FATAL_FAILURE(open({10, 1}, 4));
    const std::int32_t scale = stepper.sourceMovieTimescale();
    std::vector<std::int64_t> shown;
    for (int k = 0; k < 10; ++k) {
        ASSERT_EQ(stepper.moveToNextFrame(requestFor(k, {30, 1}), scale, true), 0);
        // Turns the time back into a frame index: at a scale of 600, 60 x 10 / 600 = 1. A missing
        // frame shows up as -1 in the list instead of a crash.
        shown.push_back(stepper.currentMovieFrame() ? stepper.currentMovieFrame()->timeStamp() * 10 / scale : -1);
    }
    EXPECT_EQ(shown, (std::vector<std::int64_t>{0, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
}

TEST_F(SteppingTest, ARequestForZeroMidPassRewindsToTheFirstFrame) {
    ASSERT_NO_FATAL_FAILURE(open({25, 1}, 10));
    const std::int32_t scale = stepper.sourceMovieTimescale();
    // Jumps straight to frame 6, so the six frames before it have to be passed over in one call.
    ASSERT_EQ(stepper.moveToNextFrame(times[6], scale, true), 0);
    ASSERT_EQ(stepper.currentMovieFrame()->timeStamp(), times[6]);
    // Zero lies before the current frame, and a reader that only moves forward would stay on frame
    // 6.
    ASSERT_EQ(stepper.moveToNextFrame(0, scale, true), 0);
    ASSERT_NE(stepper.currentMovieFrame(), nullptr);
    EXPECT_EQ(stepper.currentMovieFrame()->timeStamp(), 0);
    // After the rewind, ordinary stepping has to carry on from the start.
    ASSERT_EQ(stepper.moveToNextFrame(times[1], scale, true), 0);
    EXPECT_EQ(stepper.currentMovieFrame()->timeStamp(), times[1]);
}

TEST_F(SteppingTest, RequestsPastTheEndStayAtTheEndOfData) {
    ASSERT_NO_FATAL_FAILURE(open({25, 1}, 5));
    const std::int32_t scale = stepper.sourceMovieTimescale();
    const std::int64_t end = stepper.sourceMovieDuration();
    // One unit before the end is later than the start of the last frame, which is still held.
    EXPECT_EQ(stepper.moveToNextFrame(end - 1, scale, true), 0);
    EXPECT_EQ(stepper.currentMovieFrame()->timeStamp(), times.back());
    EXPECT_EQ(stepper.moveToNextFrame(end, scale, true), CVRecompressor::kStepEndOfData);
    EXPECT_EQ(stepper.moveToNextFrame(end + 1000, scale, true), CVRecompressor::kStepEndOfData);
}

TEST_F(SteppingTest, AStoppedJobStepsNoFurther) {
    ASSERT_NO_FATAL_FAILURE(open({25, 1}, 10));
    const std::int32_t scale = stepper.sourceMovieTimescale();
    ASSERT_EQ(stepper.moveToNextFrame(times[2], scale, true), 0);
    stepper.stop();
    // The stop is seen before anything is decoded, so the frame from the last good step stays
    // current.
    EXPECT_EQ(stepper.moveToNextFrame(times[5], scale, true), CVRecompressor::kStepStopped);
    EXPECT_EQ(stepper.currentMovieFrame()->timeStamp(), times[2]);
}

TEST_F(SteppingTest, AnUnreadableSourceFailsTheReaderSetUp) {
    ASSERT_NO_FATAL_FAILURE(open({25, 1}, 3));
    // The set-up in open succeeded with a good file. Only the name is changed now, so the failure
    // has to come from the reader being opened anew.
    stepper.parameters()->setSourceMovieFilename(folder.file("missing.mov"));
    try {
        stepper.setupMovieFrameReader();
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "Server");
        // Only the start of the reason is compared; what follows it is left open.
        EXPECT_EQ(e.reason().rfind("Unable to setup the QTMovie, ", 0), 0u);
    }
}

}  // namespace
