/*
 * Runs whole ICMRecompressor jobs on small generated movies and judges them by decoding the
 * result: frame count, times, sizes, colours and sound. The fixture makes a source and a set of
 * parameters, a test changes the parameters it is about, and run carries out the job, flattens the
 * result and decodes it. A recording client collects the progress and the reports, which is how
 * failures are checked. The job has to run on the thread marked as main, and its result must be
 * copied out while the compressor still exists. Some tests add a second thread that stops the job
 * or holds the media lock.
 */
#include "DravelServer/Engine/ICMRecompressor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "../../../platform/media/MovieFixtures.h"
#include "DravelServer/Engine/QTLock.h"
#include "DravelServer/Job/Cropping.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "foundation/runloop/MainThread.h"
#include "foundation/runloop/RunLoop.h"
#include "imaging/PixelConverter.h"
#include "media/EditedMovie.h"
#include "media/FrameDecoder.h"
#include "media/MediaTime.h"
#include "media/Movie.h"

namespace {

using platform::media::Rational;

// Both callbacks take the lock before they touch the lists, so reports may arrive while other
// threads are at work.
class RecordingClient final : public ClientOperations {
public:
    void feedbackDetailSuccess(const std::string& summary, const std::string& detail, bool success) override {
        std::lock_guard lock(mutex);
        feedback.push_back({summary, detail, success});
    }
    // Nothing is recorded, as no test here looks at this call.
    void serverIsStopping() override {}
    void progressUpdateEta(double percent, const std::optional<std::string>&) override {
        std::lock_guard lock(mutex);
        progress.push_back(percent);
        progressCount = progress.size();
    }
    struct Feedback {
        std::string summary, detail;
        bool success;
    };
    std::mutex mutex;
    std::vector<Feedback> feedback;
    std::vector<double> progress;
    // A copy of the list's length that another thread can poll without the lock; the test that
    // stops a job in the middle waits on it.
    std::atomic<std::size_t> progressCount{0};
};

struct Decoded {
    // Kept so that tests can also inspect the tracks, for example the rate or the sound format.
    std::shared_ptr<platform::media::Movie> movie;
    std::vector<std::int64_t> times;  // video display times, video track scale
    std::int32_t timeScale = 0;
    std::vector<platform::imaging::PixelBuffer> frames;
};

// Pixels are packed with alpha in the top byte, then red, green and blue, so green sits in bits 8
// to 15.
int green(std::uint32_t argb) {
    return static_cast<int>((argb >> 8) & 0xFF);
}
int red(std::uint32_t argb) {
    return static_cast<int>((argb >> 16) & 0xFF);
}
int blue(std::uint32_t argb) {
    return static_cast<int>(argb & 0xFF);
}

class ICMRecompressorTest : public testing::Test {
protected:
    // The jobs run on the thread of the test, which therefore has to be registered as the main one
    // before each test.
    void SetUp() override { platform::markMainThread(); }

    // The counter keeps names apart when a test makes several sources. The prefix matters too: the
    // tests for leftovers accept only files that start with it.
    std::string source(Rational rate, int frames, bool withSound = false, int width = 64, int height = 48) {
        fixtures::MovieSpec spec;
        spec.frames = frames;
        spec.rateNumerator = static_cast<int>(rate.numerator);
        spec.rateDenominator = static_cast<int>(rate.denominator);
        spec.width = width;
        spec.height = height;
        if (withSound) {
            spec.audioEncoder = "aac";
            spec.audioType = platform::media::fourCC("mp4a");
        }
        return fixtures::makeMovie(folder.file("source-" + std::to_string(counter++) + ".mov"), spec);
    }

    // Video is set by default and sound is not, so a test that wants sound adds it and a
    // sound-only test removes the video.
    std::shared_ptr<ExportParameters> parameters(const std::string& path, float rate, bool multipass = false) {
        auto p = std::make_shared<ExportParameters>();
        p->setSourceMovieFilename(path);
        p->setTemporaryFileLocation(folder.path());
        p->setFrameRate(rate);
        VideoCompressionSettings video;
        video.codecType = fourCharCode("avc1");
        // The highest quality keeps the colours close to the source, which the narrow tolerances
        // in the tests depend on.
        video.spatialQuality = 1023;
        video.multipass = multipass;
        p->setVideoSettings(std::make_shared<SavedSettings>(videoSettingsContainer(video)->asData()));
        return p;
    }

    // Runs the job on this (main) thread; the result is flattened while the compressor still
    // holds its temporary movies, then decoded back.
    std::optional<Decoded> run(const std::shared_ptr<ExportParameters>& p) {
        ICMRecompressor compressor;
        std::shared_ptr<MovieVars> result = compressor.recompressMovie(p, client);
        // A failed or stopped job gives null, and then no output file is written either.
        if (!result) return std::nullopt;
        const std::string out = folder.file("out-" + std::to_string(counter++) + ".mov");
        platform::media::EditedMovie::open(result->pathToMovie())->flatten(out);
        return decode(out);
    }

    static Decoded decode(const std::string& path) {
        Decoded d;
        d.movie = platform::media::Movie::open(path);
        // Only the first video track is decoded. It is searched for by index because the decoder
        // takes an index and a merged movie may also hold sound.
        for (std::size_t t = 0; t < d.movie->trackCount(); ++t) {
            if (d.movie->track(t).mediaType() != platform::media::kVideoMediaType) continue;
            platform::media::FrameDecoder decoder(d.movie, t);
            d.timeScale = decoder.timeScale();
            while (auto frame = decoder.nextFrame()) {
                d.times.push_back(frame->displayTime);
                // The picture is moved out of the frame instead of being copied, which is fine as
                // its time was read one line earlier.
                d.frames.push_back(std::move(frame->buffer));
            }
            break;
        }
        return d;
    }

    fixtures::TemporaryFolder folder;
    // Shared with the job, and replaced by a test that needs a clean record for each of its cases.
    std::shared_ptr<RecordingClient> client = std::make_shared<RecordingClient>();
    int counter = 0;
};

// Fractions, so that the expected times can be worked out from the exact rates.
struct RateCase {
    Rational source;
    Rational output;
};

class ICMRecompressorRates : public ICMRecompressorTest, public testing::WithParamInterface<RateCase> {};

// One frame per output tick from the start of the source to its end, at the asked rate exactly.
TEST_P(ICMRecompressorRates, OutputRunsAtTheAskedRateOverTheWholeSource) {
    const RateCase c = GetParam();
    const int frames = 15;
    // The parameters hold the rate as a float, so 24000/1001 arrives slightly rounded. The frame
    // rate check further down proves that the exact fraction is found again.
    const auto p = parameters(source(c.source, frames), static_cast<float>(c.output.value()));
    const auto decoded = run(p);
    ASSERT_TRUE(decoded);
    // The first part only avoids a division by zero. For 15 frames at 30 fps the source lasts 0.5
    // s, and at 15 fps that makes ceil(7.5) = 8 output frames.
    const double seconds = frames * c.source.value() == 0 ? 0 : frames / c.source.value();
    const auto expected = static_cast<std::size_t>(std::ceil(seconds * c.output.value() - 1e-6));
    ASSERT_EQ(decoded->times.size(), expected);
    for (std::size_t k = 0; k < decoded->times.size(); ++k) {
        const double want = static_cast<double>(k) * decoded->timeScale / c.output.value();
        // Times are rounded to whole units of the track's scale, so up to half a unit of
        // difference is allowed.
        EXPECT_LE(std::abs(static_cast<double>(decoded->times[k]) - want), 0.5 + 1e-9) << k;
    }
    const platform::media::Track* video = decoded->movie->firstTrackOfType(platform::media::kVideoMediaType);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->info().frameRate, platform::media::exactFrameRate(c.output));
    ASSERT_FALSE(client->progress.empty());
    // The progress shown to a user must not jump backwards, not even between the phases of a job.
    EXPECT_TRUE(std::is_sorted(client->progress.begin(), client->progress.end()));
    EXPECT_LE(client->progress.back(), 100.0);
    // Reports are made on failure; a job that succeeds leaves the list empty.
    EXPECT_TRUE(client->feedback.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ICMRecompressorRates,
                         testing::Values(RateCase{{24000, 1001}, {30, 1}}, RateCase{{25, 1}, {24000, 1001}},
                                         RateCase{{30000, 1001}, {25, 1}}, RateCase{{30, 1}, {30000, 1001}},
                                         RateCase{{30, 1}, {15, 1}}));

TEST_F(ICMRecompressorTest, EachOutputFrameShowsTheFirstSourceFrameAtOrAfterItsTime) {
    // 10 fps to 30 fps: source frame 0, then each later one at three consecutive times.
    auto p = parameters(source({10, 1}, 4), 30);
    p->setChangeAspectRatio(true);  // ARGB frames, processed once each however often shown
    p->setAspectRatio(1.0f);
    const auto decoded = run(p);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->frames.size(), 12u);
    // Frame 3 starts at 0.3 s, which is output 9, and nothing comes after it. It also fills
    // outputs 10 and 11, so it appears three times like the others, plus two more to reach the end
    // of the source at 0.4 s.
    const int shown[] = {0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3};
    for (std::size_t k = 0; k < 12; ++k)
        EXPECT_NEAR(green(decoded->frames[k].argbAt(32, 6)), fixtures::topColour(shown[k]).g, 6) << k;
}

TEST_F(ICMRecompressorTest, CropTakesTheRectangleFromTheLowerLeftCorner) {
    auto p = parameters(source({25, 1}, 5), 25);
    auto crop = std::make_shared<Cropping>();
    // The bottom edge is 10 rows up, so the area covers rows 10 to 29 from below, and 48 - 30 = 18
    // is its first row from the top.
    crop->setCropArea(platform::Rect(10, 10, 30, 20));  // rows 18 ... 37 from the top
    p->setCropping(crop);
    const auto decoded = run(p);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->frames.size(), 5u);
    const auto& f = decoded->frames[2];
    EXPECT_EQ(f.width(), 30);
    EXPECT_EQ(f.height(), 20);
    // The colours meet at source row 24, which is row 6 of the crop. Rows 1 and 17 lie on either
    // side of it, and a crop measured from the top would start at row 10 and put the edge
    // elsewhere.
    EXPECT_NEAR(green(f.argbAt(15, 1)), fixtures::topColour(2).g, 10);   // source row 19: top half
    EXPECT_NEAR(blue(f.argbAt(15, 17)), fixtures::kBottomColour.b, 10);  // source row 35: bottom half
}

TEST_F(ICMRecompressorTest, ACropReachingPastTheFrameIsClippedToIt) {
    auto p = parameters(source({25, 1}, 3), 25);
    auto crop = std::make_shared<Cropping>();
    // Across, 40 to 140 is cut at the frame's 64, leaving 24. Upwards, -8 to 22 is cut at 0,
    // leaving 22.
    crop->setCropArea(platform::Rect(40, -8, 100, 30));
    p->setCropping(crop);
    // The compressor is built here and not through run because the test needs to ask it for the
    // clipped rectangle after the job.
    ICMRecompressor compressor;
    auto result = compressor.recompressMovie(p, client);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(compressor.cropGrabRect(), platform::Rect(40, 0, 24, 22));
    auto out = folder.file("clipped.mov");
    // The compressor is still in scope, so the temporary movies behind the result are there to be
    // copied.
    platform::media::EditedMovie::open(result->pathToMovie())->flatten(out);
    const Decoded d = decode(out);
    ASSERT_FALSE(d.frames.empty());
    EXPECT_EQ(d.frames[0].width(), 24);
    EXPECT_EQ(d.frames[0].height(), 22);
}

// A percentage of 0 or an empty size means that this way of scaling is not used.
struct ScaleCase {
    float percentage;
    platform::Size newScale;
    bool changeAspect;
    int width, height;
};

class ICMRecompressorScales : public ICMRecompressorTest, public testing::WithParamInterface<ScaleCase> {};

TEST_P(ICMRecompressorScales, FramesComeOutAtTheWorkedOutSize) {
    const ScaleCase c = GetParam();
    auto p = parameters(source({25, 1}, 3), 25);
    p->setNewScalePercentage(c.percentage);
    p->setNewScale(c.newScale);
    if (c.changeAspect) {
        p->setChangeAspectRatio(true);
        // The height is kept and the width follows from it: 48 x 1.5 = 72. Together with 50
        // percent this becomes 36 x 24.
        p->setAspectRatio(1.5f);
    }
    const auto decoded = run(p);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->frames.size(), 3u);
    EXPECT_EQ(decoded->frames[0].width(), c.width);
    EXPECT_EQ(decoded->frames[0].height(), c.height);
    // One sample near the top and one near the bottom show that the whole picture was scaled and
    // not cut to the new size.
    EXPECT_NEAR(red(decoded->frames[1].argbAt(c.width / 2, 2)), fixtures::topColour(1).r, 10);
    EXPECT_NEAR(blue(decoded->frames[1].argbAt(c.width / 2, c.height - 2)), fixtures::kBottomColour.b, 10);
}

INSTANTIATE_TEST_SUITE_P(Table, ICMRecompressorScales,
                         testing::Values(ScaleCase{50, {}, false, 32, 24}, ScaleCase{0, {40, 30}, false, 40, 30},
                                         ScaleCase{0, {}, true, 72, 48}, ScaleCase{50, {}, true, 36, 24}));

// Says what each method should leave at the left edge and in the top row, which is enough to tell
// the three apart.
struct AspectCase {
    int method;
    bool barsAtTheSides;
    bool topRowShowsTopColour;
};

class ICMRecompressorKeepAspect : public ICMRecompressorTest, public testing::WithParamInterface<AspectCase> {};

// The bottom 32 rows of the source (a quarter top colour, three quarters bottom colour) into a
// 64 x 16 frame: letterbox fits it with bars at the sides; trim fills the frame and cuts the top
// and bottom (only bottom colour is left); the clean aperture stretches it (a quarter top colour).
TEST_P(ICMRecompressorKeepAspect, EachMethodFitsTheFrameItsOwnWay) {
    const AspectCase c = GetParam();
    auto p = parameters(source({25, 1}, 3), 25);
    auto crop = std::make_shared<Cropping>();
    // These are source rows 16 to 47, and the colours meet at row 24, so the first 8 of the 32
    // rows have the top colour.
    crop->setCropArea(platform::Rect(0, 0, 64, 32));
    p->setCropping(crop);
    // The target is twice as wide for its height as the cropped picture. Letterboxed, that picture
    // becomes 32 x 16 with 16 columns of bar on each side. Trimmed, it keeps 64 x 32 and shows
    // only its middle 16 rows, source rows 24 to 39. Stretched, its top colour fills 4 rows.
    p->setNewScale({64, 16});
    p->setKeepAspectRatio(true);
    p->setKeepAspectRatioMethod(c.method);
    const auto decoded = run(p);
    ASSERT_TRUE(decoded);
    const auto& f = decoded->frames[1];
    ASSERT_EQ(f.width(), 64);
    ASSERT_EQ(f.height(), 16);
    // Column 2 lies inside the 16-column bar if there is one, and in the picture otherwise.
    const std::uint32_t side = f.argbAt(2, 8);
    EXPECT_EQ(red(side) < 20 && blue(side) < 20, c.barsAtTheSides);
    // The middle column is clear of any side bars, so row 0 shows the picture itself under every
    // method.
    const std::uint32_t top = f.argbAt(32, 0);
    EXPECT_EQ(red(top) > 150, c.topRowShowsTopColour);
}

INSTANTIATE_TEST_SUITE_P(Table, ICMRecompressorKeepAspect,
                         testing::Values(AspectCase{0, true, true}, AspectCase{1, false, false},
                                         AspectCase{2, false, true}));

// Twelve source frames at double speed fill 6 output frames, and at half speed 24.
struct SpeedCase {
    double speed;
    std::size_t frames;
};

class ICMRecompressorSpeeds : public ICMRecompressorTest, public testing::WithParamInterface<SpeedCase> {};

TEST_P(ICMRecompressorSpeeds, SpeedChangesHowFastTheSourceIsPlayed) {
    const SpeedCase c = GetParam();
    auto p = parameters(source({25, 1}, 12), 25);
    p->setChangeMovieRate(true);
    p->setChangeMovieRateValue(c.speed);
    const auto decoded = run(p);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->frames.size(), c.frames);
    // Output frame k shows source frame ceil(k × speed).
    for (std::size_t k = 0; k < c.frames; k += 3) {
        // At speed 0.5, output 3 asks for position 1.5 and so shows source frame 2; at speed 2,
        // output 3 shows frame 6. The small subtraction keeps whole products from being rounded
        // up.
        const int want = static_cast<int>(std::ceil(static_cast<double>(k) * c.speed - 1e-9));
        EXPECT_NEAR(green(decoded->frames[k].argbAt(32, 6)), fixtures::topColour(want).g, 6) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ICMRecompressorSpeeds, testing::Values(SpeedCase{2.0, 6}, SpeedCase{0.5, 24}));

TEST_F(ICMRecompressorTest, AnEffectStackIsAppliedToEveryFrame) {
    auto p = parameters(source({25, 1}, 4), 25);
    // An effect stack is a dictionary whose "stack" entry lists the effects in order, each with
    // its name and its attributes. Inversion takes no attributes, so an empty dictionary is
    // passed.
    platform::Value::Dictionary entry;
    entry["effect"] = platform::Value("CIColorInvert");
    entry["attributes"] = platform::Value(platform::Value::Dictionary{});
    platform::Value::Dictionary stack;
    stack["stack"] = platform::Value(platform::Value::Array{platform::Value(entry)});
    p->setEffectStack(platform::Value(stack));
    const auto decoded = run(p);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->frames.size(), 4u);
    const std::uint32_t top = decoded->frames[2].argbAt(32, 6), bottom = decoded->frames[2].argbAt(32, 40);
    // Inverting turns each channel v into 255 - v, so the source colours give the expected values
    // directly. Sampling both halves shows that the effect covers the full frame.
    EXPECT_NEAR(red(top), 255 - fixtures::topColour(2).r, 10);
    EXPECT_NEAR(green(top), 255 - fixtures::topColour(2).g, 10);
    EXPECT_NEAR(blue(bottom), 255 - fixtures::kBottomColour.b, 10);
}

// A blur-first stack is drawn on frames the reader has already scaled to the output size, its
// radius scaled with them: the frames match the stack drawn at the source's size, then scaled.
TEST_F(ICMRecompressorTest, EffectsThatAllowItAreDrawnAtTheOutputSizeWithTheSamePicture) {
    // The source is three times as wide and high as the 64 x 48 output, so a radius of 12 at full
    // size corresponds to 4 at the output size. A radius left unscaled would blur the small frames
    // far too much.
    const std::string path = source({25, 1}, 3, false, 192, 144);
    platform::Value::Dictionary blur{
        {"effect", platform::Value("CIGaussianBlur")},
        {"attributes", platform::Value(platform::Value::Dictionary{{"inputRadius", platform::Value(12.0)}})}};
    platform::Value::Dictionary controls{
        {"effect", platform::Value("CIColorControls")},
        {"attributes", platform::Value(platform::Value::Dictionary{{"inputContrast", platform::Value(1.1)}})}};
    const platform::Value stack(platform::Value::Dictionary{
        {"stack", platform::Value(platform::Value::Array{platform::Value(blur), platform::Value(controls)})}});
    auto small = parameters(path, 25);
    small->setNewScale({64, 48});
    small->setEffectStack(stack);
    // No new scale is set for this job, so its effects are drawn at 192 x 144 and its frames serve
    // as the reference.
    auto full = parameters(path, 25);
    full->setEffectStack(stack);
    const auto fast = run(small), reference = run(full);
    ASSERT_TRUE(fast && reference);
    ASSERT_EQ(fast->frames.size(), 3u);
    ASSERT_EQ(reference->frames.size(), 3u);
    ASSERT_EQ(fast->frames[1].width(), 64);
    ASSERT_EQ(reference->frames[1].width(), 192);
    // The reference is reduced only after the effects, which gives the picture the quicker way has
    // to match.
    platform::imaging::PixelBuffer scaled(platform::imaging::PixelFormat::ARGB32, 64, 48);
    platform::imaging::PixelConverter(platform::imaging::ResamplingFilter::Bicubic)
        .convert(reference->frames[1], scaled);
    // Down the middle column, across the blurred edge between the two colours (170 levels of red).
    int largest = 0;
    for (int y = 0; y < 48; ++y)
        largest = std::max(largest, std::abs(red(fast->frames[1].argbAt(32, y)) - red(scaled.argbAt(32, y))));
    // Ten levels leave room for the difference between the two orders of scaling and blurring, but
    // not for a wrong radius along that edge.
    EXPECT_LE(largest, 10);
}

TEST_F(ICMRecompressorTest, SoundIsConvertedAndMergedInStepWithThePicture) {
    auto p = parameters(source({25, 1}, 25, true), 25);
    SoundCompressionSettings sound;
    sound.format = fourCharCode("lpcm");
    sound.sampleRate = 22050;
    sound.channels = 1;
    p->setAudioSettings(std::make_shared<SavedSettings>(soundSettingsContainer(sound)->asData()));
    // The movie lasts as long as its longest track (the sound, a little over a second). With
    // "extendVideoToEnd" the picture's last frame is held to the movie's end; without it, to the
    // end of the source's own video track (its 25 frames).
    const double movieSeconds =
        platform::media::secondsOf(platform::media::Movie::open(p->sourceMovieFilename())->duration());
    // Makes sure the sound really outlasts the 25 frames. Otherwise both cases below would expect
    // the same count and the test would prove nothing.
    ASSERT_GT(std::ceil(movieSeconds * 25 - 1e-6), 25);
    for (const bool extend : {true, false}) {
        p->setPreferenceValues(
            platform::Value(platform::Value::Dictionary{{"extendVideoToEnd", platform::Value(extend)}}));
        const auto decoded = run(p);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->frames.size(), extend ? static_cast<std::size_t>(std::ceil(movieSeconds * 25 - 1e-6)) : 25u)
            << extend;
    }
    // With no preferences at all the job has to behave as if the extension were switched off.
    p->setPreferenceValues(platform::Value());
    const auto decoded = run(p);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->frames.size(), 25u) << "no snapshot: not extended";
    const platform::media::Track* audio = decoded->movie->firstTrackOfType(platform::media::kSoundMediaType);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->sampleDescription().sampleRate, 22050);
    EXPECT_EQ(audio->sampleDescription().channelCount, 1);
    const platform::media::Track* video = decoded->movie->firstTrackOfType(platform::media::kVideoMediaType);
    ASSERT_NE(video, nullptr);
    // 0.05 s is a little more than one video frame (0.04 s), so sound and picture may end about a
    // frame apart but no further.
    EXPECT_NEAR(platform::media::secondsOf(audio->duration()), platform::media::secondsOf(video->duration()), 0.05);
    EXPECT_TRUE(client->feedback.empty());
}

TEST_F(ICMRecompressorTest, ALongSoundConversionDoesNotDelayTheFirstFrameNorTheMerge) {
    // A minute of sound (AAC in and out: the conversion takes a noticeable time) under a small,
    // sparse picture. The sound converts beside the picture: the first frame reaches the
    // session while the sound is still converting, and the turn before the merge ends as soon
    // as the session and the writer are done, not after a fixed pause.
    auto p = parameters(source({5, 1}, 300, true), 5);
    SoundCompressionSettings sound;
    sound.format = fourCharCode("aac ");
    sound.sampleRate = 48000;
    sound.channels = 2;
    p->setAudioSettings(std::make_shared<SavedSettings>(soundSettingsContainer(sound)->asData()));
    ICMRecompressor compressor;
    const std::shared_ptr<MovieVars> result = compressor.recompressMovie(p, client);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(client->feedback.empty());
    const ICMRecompressor::PhaseTimes& phase = compressor.phaseTimes();
    // The order of the phases is checked first, because the differences worked out below make
    // sense only if each one ended after it began.
    ASSERT_GE(phase.videoStarted, phase.started);
    ASSERT_GE(phase.firstFrameSent, phase.videoStarted);
    ASSERT_GE(phase.soundCompleted, phase.started);
    ASSERT_GE(phase.mergeStarted, phase.writerStopped);
    const double soundSeconds = phase.soundCompleted - phase.videoStarted;
    const double firstFrameWait = phase.firstFrameSent - phase.videoStarted;
    EXPECT_LT(phase.firstFrameSent, phase.soundCompleted) << "the first frame waited for the sound";
    // Half the conversion time is a relative limit, so it holds on slow and fast machines alike.
    EXPECT_LT(firstFrameWait, soundSeconds / 2)
        << "first frame after " << firstFrameWait << " s, sound took " << soundSeconds << " s";
    // Measured against the class's own constant: if the job waited out that pause every time, this
    // difference could not be smaller.
    EXPECT_LT(phase.writerStopped - phase.lastFrameFed, ICMRecompressor::kPauseBeforeWriterStopSeconds)
        << "a fixed pause before the writer stopped";
    // The merged sound lasts the whole minute.
    const auto merged = platform::media::EditedMovie::open(result->pathToMovie());
    // The edited movie is searched track by track; if there were several sound tracks, the last
    // one would be used.
    const platform::media::Track* audio = nullptr;
    for (std::size_t t = 0; t < merged->trackCount(); ++t)
        if (merged->track(t).mediaType() == platform::media::kSoundMediaType) audio = &merged->track(t);
    ASSERT_NE(audio, nullptr);
    EXPECT_NEAR(platform::media::secondsOf(audio->duration()), 60.0, 0.1);
    // Prints the measured times into the test log, so that a drift can be noticed before a limit
    // is broken.
    std::printf("phases: first frame %.3f s, sound %.3f s, last frame to writer stopped %.3f s\n", firstFrameWait,
                soundSeconds, phase.writerStopped - phase.lastFrameFed);
}

TEST_F(ICMRecompressorTest, TwoPassEncodingCountsItsTwoPassesInTheProgress) {
    auto p = parameters(source({25, 1}, 10), 25, true);
    ICMRecompressor compressor;
    auto result = compressor.recompressMovie(p, client);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(compressor.expectedNumberOfPasses(), 2);
    // The second pass starts from the first pass's share: 0.2 × 99.
    auto second =
        std::find_if(client->progress.begin(), client->progress.end(), [](double v) { return v >= 19.8 - 1e-3; });
    // Must come before the value is read, because the end iterator points at nothing.
    ASSERT_NE(second, client->progress.end());
    EXPECT_NEAR(*second, 19.8, 1e-3);
    EXPECT_TRUE(std::is_sorted(client->progress.begin(), client->progress.end()));
    auto out = folder.file("twopass.mov");
    platform::media::EditedMovie::open(result->pathToMovie())->flatten(out);
    EXPECT_EQ(decode(out).frames.size(), 10u);
}

TEST_F(ICMRecompressorTest, ARateOrASpeedOfZeroFailsTheSetUpWithAReport) {
    struct Case {
        const char* what;
        double rate;
        // Left empty, the speed change stays switched off, so the first case fails on its rate
        // alone.
        std::optional<double> speed;
    };
    for (const Case& c : {Case{"rate 0", 0, std::nullopt}, Case{"speed 0", 25, 0.0}}) {
        // Each case gets a new client, or the second would also count the report of the first.
        client = std::make_shared<RecordingClient>();
        auto p = parameters(source({25, 1}, 3), c.rate);
        if (c.speed) {
            p->setChangeMovieRate(true);
            p->setChangeMovieRateValue(*c.speed);
        }
        // Zero would leave the job without a usable step from one frame to the next, so it has to
        // give up in its set-up instead of starting a pass.
        EXPECT_FALSE(run(p)) << c.what;
        ASSERT_EQ(client->feedback.size(), 1u) << c.what;
        EXPECT_EQ(client->feedback[0].summary, "Failed to compress video");
        // Only the start of the text is compared, so the cause named after it may differ between
        // the two cases.
        EXPECT_EQ(client->feedback[0].detail.rfind("Failed to setup the ICM compression: ", 0), 0u) << c.what;
        EXPECT_FALSE(client->feedback[0].success);
    }
}

TEST_F(ICMRecompressorTest, AFailedEncoderSetUpIsReportedAndLeavesNothing) {
    auto p = parameters(source({25, 1}, 3), 25);
    VideoCompressionSettings unknown;
    unknown.codecType = fourCharCode("zzzz");
    p->setVideoSettings(std::make_shared<SavedSettings>(videoSettingsContainer(unknown)->asData()));
    // run returns before it writes an output file when the job fails, so whatever else is found in
    // the folder came from the job.
    EXPECT_FALSE(run(p));
    ASSERT_EQ(client->feedback.size(), 1u);
    EXPECT_EQ(client->feedback[0].summary, "Failed to compress video");
    EXPECT_FALSE(client->feedback[0].success);
    // By now run has destroyed the compressor, and only the source may be left.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("source-", 0), 0u) << entry.path();
}

TEST_F(ICMRecompressorTest, LimitingToTheSourceRateRunsAtTheSourceRate) {
    auto p = parameters(source({15, 1}, 6), 30);
    // The source runs at 15 fps, so the asked 30 is lowered to 15 and the count stays at 6 where
    // 30 fps would have made 12.
    p->setLimitFpsToSourceMovieFps(true);
    const auto decoded = run(p);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->frames.size(), 6u);
    // The timer uses 100 units per frame, so 15 fps gives 1500 units a second. It is the shared
    // default timer that the job has set up.
    EXPECT_EQ(MovieTimer::defaultTimer().timeScale(), 1500);
}

TEST_F(ICMRecompressorTest, ASoundOnlyJobConvertsAndMergesTheSoundAlone) {
    auto p = parameters(source({25, 1}, 10, true), 25);
    // Without video settings the picture is left out altogether, even though the source has one.
    p->setVideoSettings(nullptr);
    SoundCompressionSettings sound;
    sound.format = fourCharCode("lpcm");
    sound.sampleRate = 32000;
    sound.channels = 2;
    p->setAudioSettings(std::make_shared<SavedSettings>(soundSettingsContainer(sound)->asData()));
    ICMRecompressor compressor;
    auto result = compressor.recompressMovie(p, client);
    ASSERT_NE(result, nullptr);
    // No encoder session and no movie for the picture may be created when only sound is asked for.
    EXPECT_EQ(compressor.compressor()->hasSession(), false);
    EXPECT_EQ(compressor.destinationMovieVars(), nullptr);
    auto out = folder.file("sound-only.mov");
    platform::media::EditedMovie::open(result->pathToMovie())->flatten(out);
    auto movie = platform::media::Movie::open(out);
    // The single track proves that the source's picture was not carried over into the result.
    ASSERT_EQ(movie->trackCount(), 1u);
    EXPECT_EQ(movie->track(0).sampleDescription().sampleRate, 32000);
    EXPECT_EQ(movie->track(0).sampleDescription().channelCount, 2);
}

TEST_F(ICMRecompressorTest, GivingUpOnTheSoundFailsTheJobWithAReport) {
    fixtures::MovieSpec spec;
    spec.videoEncoder = nullptr;  // nothing to decode, so only the sound needs the lock
    spec.audioEncoder = "aac";
    spec.audioType = platform::media::fourCC("mp4a");
    auto p = parameters(fixtures::makeMovie(folder.file("sound.mov"), spec), 25);
    p->setVideoSettings(nullptr);
    SoundCompressionSettings sound;
    sound.format = fourCharCode("lpcm");
    p->setAudioSettings(std::make_shared<SavedSettings>(soundSettingsContainer(sound)->asData()));
    platform::RunLoop& loop = platform::RunLoop::main();
    // The main loop outlives this test, so its clock is kept and put back; otherwise later tests
    // would run on time that stands still.
    const auto realClock = loop.clock();
    // Time moves only when the thread below advances it, so a long wait for progress passes in
    // moments.
    auto clock = std::make_shared<platform::ManualClock>(1000);
    std::atomic<bool> locked{false}, finished{false};
    std::thread holder([&] {
        // Holding the lock keeps the conversion from any progress while time moves on.
        std::lock_guard lock(QTLock::generalQTLock());
        // Set once the lock is held. The main thread waits for it, so the job cannot slip in and
        // convert before it is blocked.
        locked = true;
        while (!finished) {
            // Each turn adds a quarter of a second and then yields, so the job sees time pass in
            // small steps and can notice that nothing has been converted.
            clock->advance(0.25);
            std::this_thread::yield();
        }
    });
    while (!locked) std::this_thread::yield();
    loop.setClock(clock);
    std::shared_ptr<MovieVars> result;
    {
        // Takes the same clock as the main loop, so the job and the loop agree on how much time
        // has gone by.
        ICMRecompressor compressor(clock);
        result = compressor.recompressMovie(p, client);
        // Lets the other thread leave its loop and free the lock. It is joined and the real clock
        // is back before the compressor is destroyed at the end of this block, so clearing up is
        // not blocked by the lock.
        finished = true;
        holder.join();
        loop.setClock(realClock);
    }
    EXPECT_EQ(result, nullptr);
    ASSERT_EQ(client->feedback.size(), 1u);
    EXPECT_EQ(client->feedback[0].summary, "Failed to recompress video");
    // Tells this failure apart from others that share the same summary.
    EXPECT_NE(client->feedback[0].detail.find("no progress"), std::string::npos);
    EXPECT_FALSE(client->feedback[0].success);
}

TEST_F(ICMRecompressorTest, StoppingMidPassEndsTheJobQuicklyWithNothingLeft) {
    // 400 frames keep the job busy well beyond the twentieth progress report, so the stop arrives
    // while it is encoding.
    auto p = parameters(source({25, 1}, 400, true, 64, 48), 25);
    SoundCompressionSettings sound;
    sound.format = fourCharCode("lpcm");
    p->setAudioSettings(std::make_shared<SavedSettings>(soundSettingsContainer(sound)->asData()));
    std::shared_ptr<MovieVars> result;
    std::chrono::steady_clock::time_point stoppedAt, endedAt;
    {
        // Kept in a block of its own so that the compressor is gone before the folder is searched
        // for leftovers.
        ICMRecompressor compressor;
        // If the job ends before twenty reports have come, this releases the waiting thread, so
        // the join cannot hang.
        std::atomic<bool> done{false};
        std::thread stopper([&] {
            while (client->progressCount < 20 && !done) std::this_thread::yield();
            // Taken just before the stop, so the measured time covers the whole wait from the
            // request to the return.
            stoppedAt = std::chrono::steady_clock::now();
            compressor.stop();
        });
        result = compressor.recompressMovie(p, client);
        endedAt = std::chrono::steady_clock::now();
        done = true;
        // Joining makes the other thread's time stamp readable here and ensures that it is done
        // with the compressor before that is destroyed.
        stopper.join();
        // Shows that the stop was triggered by progress and not by the job having ended early.
        ASSERT_GE(client->progressCount.load(), 20u);
        EXPECT_LT(client->progress.back(), 90.0);  // it really stopped mid-pass
    }
    EXPECT_EQ(result, nullptr);
    // The limit covers the sound conversion too, which runs beside the picture and has to end with
    // it.
    EXPECT_LT(std::chrono::duration<double>(endedAt - stoppedAt).count(), 2.0);
    // A stopped job may report something or nothing, but it must not claim success.
    for (const auto& f : client->feedback) EXPECT_FALSE(f.success);
    // No temporary movie outlives the job.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("source-", 0), 0u) << entry.path();
}

}  // namespace
