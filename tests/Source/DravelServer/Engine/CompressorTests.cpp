/*
 * Feeds drawn frames through a Compressor and checks both what its delegate receives and what the
 * finished movie decodes back to. The delegate writes each encoded frame into a movie and records
 * every source reference handed back, because a reference must come back whether its frame was
 * encoded, skipped or refused. A pass takes its times from a MovieTimer, which the test sets up
 * first and feed moves on after each frame. A test that reads its movie back flushes the
 * compressor or ends its last pass, and then finishes the writer, before decoding.
 */
#include "DravelServer/Engine/Compressor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "../../../platform/media/MovieFixtures.h"
#include "DravelServer/Engine/MovieTimer.h"
#include "DravelServer/Engine/VideoMedia.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "media/FrameDecoder.h"
#include "media/Movie.h"

namespace {

using platform::imaging::PixelBuffer;
using platform::imaging::PixelFormat;

// Travels with a source frame as the caller's token, and its number tells which frame's token came
// back.
class Reference final : public platform::Object {
public:
    explicit Reference(int n) : number(n) {}
    std::string className() const override { return "Reference"; }
    int number;
};

// Writes every encoded frame into a movie and counts the references given back.
class WritingDelegate final : public CompressorDelegate {
public:
    explicit WritingDelegate(const std::string& path) : writer(path, platform::media::MovieContainer::QuickTimeMovie) {}
    int frameCompressed(Compressor&, const EncodedFrameRef& frame) override {
        // The track is made when the first frame arrives, because the image description it needs
        // comes with the encoded frame. If nothing is encoded, no track is made.
        if (!media) media = std::make_unique<MovieWriterVideoMedia>(writer, *frame->imageDescription);
        media->addMediaSample(*frame, frame->decodeDuration);
        frames.push_back(frame);
        return 0;
    }
    void frameTracking(Compressor&, std::uint32_t flags, const FrameReference& reference) override {
        // A null reference or one of another type is recorded as -1, so it cannot be taken for a
        // frame, whose numbers start at 0.
        const auto* r = dynamic_cast<const Reference*>(reference.get());
        givenBack.push_back({flags, r ? r->number : -1});
    }
    platform::media::MovieWriter writer;
    // Declared after the writer it is built on, so it is destroyed before the writer.
    std::unique_ptr<MovieWriterVideoMedia> media;
    // Keeping the frames lets a test look at durations, sizes and descriptions after the session
    // has finished.
    std::vector<EncodedFrameRef> frames;
    std::vector<std::pair<std::uint32_t, int>> givenBack;
};

// Only the red channel depends on the index: 20 for frame 0, 30 for frame 1. It fits a byte up to
// index 23 (250) and would wrap from 24 on.
PixelBuffer frameImage(int index, int width = 64, int height = 48) {
    PixelBuffer buffer(PixelFormat::ARGB32, width, height);
    for (int y = 0; y < height; ++y) {
        // Rows are found through bytesPerRow because a row may be longer in memory than 4 x width.
        std::uint8_t* row = buffer.planeData() + buffer.bytesPerRow() * static_cast<std::size_t>(y);
        for (int x = 0; x < width; ++x) {
            // The bytes of a pixel lie in the order alpha, red, green, blue.
            row[4 * x] = 0xFF;
            row[4 * x + 1] = static_cast<std::uint8_t>(20 + 10 * index);
            row[4 * x + 2] = y < height / 2 ? 200 : 40;
            row[4 * x + 3] = 90;
        }
    }
    return buffer;
}

// The values go through the stored byte form and back, so the sessions read them as they would
// read saved settings.
SavedSettings settingsWith(VideoCompressionSettings values) {
    return SavedSettings(videoSettingsContainer(values)->asData());
}

VideoCompressionSettings h264(bool multipass = false, double frameRate = 0) {
    VideoCompressionSettings v;
    v.codecType = fourCharCode("avc1");
    v.spatialQuality = 512;
    // Zero leaves the choice of rate to the caller of createCompressionSession.
    v.frameRate = frameRate;
    v.keyFrameRate = 12;
    v.multipass = multipass;
    // A limit of two allows one pass that only gathers statistics and one that outputs.
    v.maxPasses = multipass ? 2 : 0;
    return v;
}

// Feeds `count` frames at the clock's times, as one pass does.
void feed(Compressor& compressor, MovieTimer& clock, int count) {
    for (int i = 0; i < count; ++i) {
        ICMFrameTime time;
        time.value = clock.frameTime();
        time.scale = clock.timeScale();
        time.duration = clock.frameDuration();
        // Frame numbers start at 1 while the references and picture indices start at 0.
        time.frameNumber = i + 1;
        EXPECT_EQ(compressor.compressFrame(frameImage(i), time, std::make_shared<Reference>(i)), 0);
        // The clock moves only after the frame's time has been read. Without the step the next
        // frame would repeat the same time and the encoder would refuse it. The clock is not reset
        // here, so whoever starts a pass has to do that.
        clock.incrementNextFrameTimeUsingStep();
    }
}

struct Decoded {
    std::vector<std::int64_t> times, durations;
    // The times are raw units of the video track and mean nothing without this scale.
    std::int32_t timeScale = 0;
    std::vector<int> reds;  // a pixel of each frame, telling them apart
};

Decoded decode(const std::string& path) {
    Decoded d;
    auto movie = platform::media::Movie::open(path);
    const platform::media::Track* track = movie->firstTrackOfType(platform::media::kVideoMediaType);
    // A movie without a video track gives empty lists and a scale of 0, which the size checks in
    // the tests then catch.
    if (!track) return d;
    d.timeScale = track->timeScale();
    // Index 0 is enough because the movies written here hold a single video track.
    platform::media::FrameDecoder decoder(movie, 0);
    while (auto frame = decoder.nextFrame()) {
        d.times.push_back(frame->displayTime);
        d.durations.push_back(frame->duration);
        d.reds.push_back(static_cast<int>((frame->buffer.argbAt(10, 40) >> 16) & 0xFF));
    }
    return d;
}

class CompressorTest : public testing::Test {
protected:
    fixtures::TemporaryFolder folder;
    MovieTimer clock;
    Compressor compressor;
    // The folder has to be known before a session is created, since a session with two passes puts
    // its statistics file there.
    void SetUp() override { compressor.setTemporaryFolder(folder.path()); }
};

TEST_F(CompressorTest, OnePassDecodesBackWithTheClocksTimesAndDurations) {
    clock.configureForRate(30);
    WritingDelegate delegate(folder.file("one.mov"));
    compressor.setDelegate(&delegate);
    const SavedSettings settings = settingsWith(h264());
    // The two zeros stand where codec and quality could be given; here the settings decide both.
    compressor.createCompressionSession({64, 48}, 100, 30, 0, 0, clock.timeScale(), &settings, true);
    EXPECT_FALSE(compressor.supportsMultipass());
    EXPECT_EQ(compressor.expectedPassCount(), 1);
    feed(compressor, clock, 12);
    // The encoder may hold frames back, and flushing sends them to the delegate. It has to come
    // before the writer is finished, or those frames would be missing from the file.
    compressor.flush();
    delegate.writer.finish();

    EXPECT_EQ(compressor.encoded(), 12);
    EXPECT_EQ(compressor.written(), 12);
    ASSERT_EQ(delegate.givenBack.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(delegate.givenBack[i], (std::pair<std::uint32_t, int>{Compressor::kSourceFrameReleased, i}));
    for (const EncodedFrameRef& frame : delegate.frames) EXPECT_EQ(frame->decodeDuration, 100);

    const Decoded d = decode(folder.file("one.mov"));
    ASSERT_EQ(d.times.size(), 12u);
    // Both sides are multiplied out so that no division rounds a small error away. At a scale of
    // 3000, frame 4 shows at 400, and 400 x 30 equals 4 x 3000.
    for (std::size_t i = 0; i < d.times.size(); ++i) {
        // Whatever scale the file keeps, frame i shows at i / 30 s for 1 / 30 s.
        EXPECT_EQ(d.times[i] * 30, static_cast<std::int64_t>(i) * d.timeScale) << i;
        EXPECT_EQ(d.durations[i] * 30, d.timeScale) << i;
        // Neighbouring frames differ by 10 levels of red, so a tolerance of 6 still catches a
        // frame that is one place off.
        EXPECT_NEAR(d.reds[i], 20 + 10 * static_cast<int>(i), 6) << i;
    }
}

TEST_F(CompressorTest, At23976TheEncodedMovieRunsAtTheExactRate) {
    clock.configureForRate(23.976);
    WritingDelegate delegate(folder.file("film.mov"));
    compressor.setDelegate(&delegate);
    const SavedSettings settings = settingsWith(h264());
    compressor.createCompressionSession({64, 48}, 100, 23.976f, 0, 0, clock.timeScale(), &settings, true);
    feed(compressor, clock, 5);
    compressor.flush();
    delegate.writer.finish();
    const Decoded d = decode(folder.file("film.mov"));
    ASSERT_EQ(d.times.size(), 5u);
    // The exact rate is 24000/1001, not 23.976. At a scale of 24000, frame 3 shows at 3003, and a
    // rate taken literally as 23.976 would fail this comparison.
    for (std::size_t i = 0; i < d.times.size(); ++i)
        EXPECT_EQ(d.times[i] * 24000, static_cast<std::int64_t>(i) * 1001 * d.timeScale) << i;
}

TEST_F(CompressorTest, TwoPassesOutputOnlyInTheLastAndRemoveTheStatistics) {
    clock.configureForRate(25);
    WritingDelegate delegate(folder.file("two.mov"));
    compressor.setDelegate(&delegate);
    const SavedSettings settings = settingsWith(h264(true));
    compressor.createCompressionSession({64, 48}, 100, 25, 0, 0, clock.timeScale(), &settings, true);
    ASSERT_TRUE(compressor.supportsMultipass());
    EXPECT_EQ(compressor.expectedPassCount(), 2);
    // The path is set only when the session really runs several passes.
    ASSERT_TRUE(compressor.statisticsPath());
    const std::string statistics = *compressor.statisticsPath();
    EXPECT_EQ(std::filesystem::path(statistics).parent_path(), std::filesystem::path(folder.path()));

    int passes = 0;
    std::vector<int> writtenAfterPass;
    // The pass limit ends the loop if the compressor never reports that it is complete.
    while (!compressor.multipassComplete() && passes < 5) {
        compressor.beginPass();
        ++passes;
        EXPECT_TRUE(compressor.provideFramesThisPass());
        // Both passes must see the same times; without the restart the second would carry on where
        // the first ended.
        clock.configureForRate(25);  // every pass restarts the clock
        feed(compressor, clock, 10);
        // Asked while the pass is still open, because the answer concerns this pass.
        const bool output = compressor.outputFramesInThisPass();
        compressor.endPass();
        writtenAfterPass.push_back(compressor.written());
        // The statistics are processed only between passes; after the pass that outputs there is
        // nothing left to prepare.
        if (!output) {
            EXPECT_GT(std::filesystem::file_size(statistics), 0u) << "first pass wrote no statistics";
            compressor.doInterpassProcessing();
        }
    }
    delegate.writer.finish();
    EXPECT_EQ(passes, 2);
    // The first pass hands nothing to the delegate, and all ten frames come out of the second.
    EXPECT_EQ(writtenAfterPass, (std::vector<int>{0, 10}));
    EXPECT_EQ(delegate.givenBack.size(), 20u);  // every reference back, in both passes

    // One encoder run may leave more than one statistics file, so the whole list is checked and
    // not just the path seen above.
    compressor.cleanup();
    for (const std::string& file : platform::media::VideoEncoder::statisticsFiles(statistics))
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
    const Decoded d = decode(folder.file("two.mov"));
    ASSERT_EQ(d.times.size(), 10u);
    for (std::size_t i = 0; i < d.times.size(); ++i)
        EXPECT_EQ(d.times[i] * 25, static_cast<std::int64_t>(i) * d.timeScale) << i;
}

// Bytes of 12 frames of noise encoded with these settings.
std::size_t encodedBytes(const VideoCompressionSettings& values, const fixtures::TemporaryFolder& folder) {
    MovieTimer clock;
    clock.configureForRate(25);
    Compressor compressor;
    compressor.setTemporaryFolder(folder.path());
    WritingDelegate delegate(folder.file("noise.mov"));
    compressor.setDelegate(&delegate);
    const SavedSettings settings = settingsWith(values);
    compressor.createCompressionSession({64, 48}, 100, 25, 0, 0, clock.timeScale(), &settings, true);
    // A fixed start value gives the same noise on every call, so a difference in size can come
    // only from the settings.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 12; ++i) {
        PixelBuffer noise(PixelFormat::ARGB32, 64, 48);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64 * 4; ++x) {
                // A linear congruential generator that wraps at 32 bits. The top byte is used
                // because the low bits of such a generator repeat after short periods. Noise
                // leaves the encoder little to predict, so the settings show clearly in the size.
                seed = seed * 1664525u + 1013904223u;
                noise.planeData()[noise.bytesPerRow() * static_cast<std::size_t>(y) + static_cast<std::size_t>(x)] =
                    static_cast<std::uint8_t>(seed >> 24);
            }
        compressor.compressFrame(noise, {clock.frameTime(), clock.timeScale(), clock.frameDuration(), i + 1, 0},
                                 nullptr);
        clock.incrementNextFrameTimeUsingStep();
    }
    compressor.flush();
    std::size_t bytes = 0;
    for (const EncodedFrameRef& frame : delegate.frames) bytes += frame->data.size();
    return bytes;
}

TEST_F(CompressorTest, QualityAndDataRateSteerTheEncoder) {
    VideoCompressionSettings best = h264(), low = h264(), rate = h264();
    best.spatialQuality = 1023;  // rate factor 12
    low.spatialQuality = 0;      // rate factor 35
    rate.spatialQuality = 1023;
    // The 12 frames last 0.48 s, so this rate leaves a budget of about 960 bytes for all of them.
    rate.dataRate = 2000;  // bytes per second: 16 kbit/s wins over the quality
    const std::size_t bestBytes = encodedBytes(best, folder), lowBytes = encodedBytes(low, folder),
                      rateBytes = encodedBytes(rate, folder);
    // Wide factors are used so that small shifts in the encoder's output do not upset the
    // comparison.
    EXPECT_GT(bestBytes, 5 * lowBytes) << bestBytes << " " << lowBytes << " " << rateBytes;
    EXPECT_GT(bestBytes, 10 * rateBytes);
}

TEST_F(CompressorTest, MultipassNotAllowedByTheCallerRunsOnePass) {
    const SavedSettings settings = settingsWith(h264(true));
    // The settings ask for two passes, but the last argument forbids them, and the caller's word
    // wins. No statistics path is made either.
    compressor.createCompressionSession({64, 48}, 100, 25, 0, 0, 2500, &settings, false);
    EXPECT_FALSE(compressor.supportsMultipass());
    EXPECT_EQ(compressor.expectedPassCount(), 1);
    EXPECT_FALSE(compressor.statisticsPath());
}

TEST_F(CompressorTest, SettingsFrameRateReplacesTheCallersUnlessZero) {
    SavedSettings settings = settingsWith(h264(false, 0));
    compressor.createCompressionSession({64, 48}, 100, 29.97f, 0, 0, 2997, &settings, true);
    EXPECT_FLOAT_EQ(compressor.expectedFrameRate(), 29.97f);
    settings = settingsWith(h264(false, 15));
    // A new session on the same compressor takes the rate of its own settings, with nothing left
    // over from the session before.
    compressor.createCompressionSession({64, 48}, 100, 29.97f, 0, 0, 2997, &settings, true);
    EXPECT_FLOAT_EQ(compressor.expectedFrameRate(), 15.0f);
}

TEST_F(CompressorTest, ZeroDurationFramesAndFramesWithoutSessionAreGivenBackUnencoded) {
    WritingDelegate delegate(folder.file("none.mov"));
    compressor.setDelegate(&delegate);
    ICMFrameTime time{0, 3000, 100, 1, 0};
    // A frame that cannot be encoded is no error here: the status is 0 and the token comes
    // straight back.
    EXPECT_EQ(compressor.compressFrame(frameImage(0), time, std::make_shared<Reference>(7)), 0);  // no session
    const SavedSettings settings = settingsWith(h264());
    compressor.createCompressionSession({64, 48}, 100, 30, 0, 0, 3000, &settings, true);
    // A frame that is shown for no time is skipped even though a session is now open.
    time.duration = 0;
    EXPECT_EQ(compressor.compressFrame(frameImage(0), time, std::make_shared<Reference>(8)), 0);
    EXPECT_EQ(compressor.encoded(), 0);
    EXPECT_EQ(delegate.givenBack, (std::vector<std::pair<std::uint32_t, int>>{{Compressor::kSourceFrameReleased, 7},
                                                                              {Compressor::kSourceFrameReleased, 8}}));
}

TEST_F(CompressorTest, AFrameTheEncoderRefusesIsStillGivenBack) {
    WritingDelegate delegate(folder.file("refused.mov"));
    compressor.setDelegate(&delegate);
    const SavedSettings settings = settingsWith(h264());
    compressor.createCompressionSession({64, 48}, 100, 30, 0, 0, 3000, &settings, true);
    // The first frame takes time 100, so the next one has to be later than 100.
    EXPECT_EQ(compressor.compressFrame(frameImage(0), {100, 3000, 100, 1, 0}, std::make_shared<Reference>(1)), 0);
    // Not after the previous frame: the encoder refuses it.
    EXPECT_EQ(compressor.compressFrame(frameImage(1), {100, 3000, 100, 2, 0}, std::make_shared<Reference>(2)),
              Compressor::kCodecErr);
    // The token comes back along with the error, so a caller does not have to release it on a
    // separate path.
    ASSERT_EQ(delegate.givenBack.size(), 2u);
    EXPECT_EQ(delegate.givenBack[1].second, 2);
}

TEST_F(CompressorTest, OddSizesBecomeEvenAndUnknownCodecsFailTheSession) {
    const SavedSettings settings = settingsWith(h264());
    compressor.createCompressionSession({63, 47}, 100, 30, 0, 0, 3000, &settings, true);
    // Odd sizes are rounded down, 63 to 62 and 47 to 46, because video whose colour is stored at
    // half size needs even sides.
    EXPECT_EQ(compressor.encodedSize(), (platform::Size{62, 46}));

    VideoCompressionSettings unknown = h264();
    unknown.codecType = fourCharCode("zzzz");
    const SavedSettings bad = settingsWith(unknown);
    try {
        compressor.createCompressionSession({64, 48}, 100, 30, 0, 0, 3000, &bad, true);
        // FAIL leaves the test by returning, not by throwing, so the handler below cannot swallow
        // it.
        FAIL() << "an unknown codec was accepted";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "CCS");
    }
}

TEST_F(CompressorTest, WithoutSettingsTheCodecAndQualityArgumentsChoose) {
    clock.configureForRate(30);
    WritingDelegate delegate(folder.file("jpeg.mov"));
    compressor.setDelegate(&delegate);
    // With null settings, the codec and quality arguments are what the session has to go by.
    compressor.createCompressionSession({64, 48}, 100, 30, fourCharCode("jpeg"), 1023, clock.timeScale(), nullptr,
                                        true);
    feed(compressor, clock, 3);
    compressor.flush();
    delegate.writer.finish();
    ASSERT_FALSE(delegate.frames.empty());
    EXPECT_EQ(delegate.frames[0]->imageDescription->codecType, fourCharCode("jpeg"));
    EXPECT_EQ(decode(folder.file("jpeg.mov")).times.size(), 3u);
}

}  // namespace
