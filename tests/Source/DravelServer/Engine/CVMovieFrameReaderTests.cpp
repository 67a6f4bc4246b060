/*
 * Runs CVMovieFrameReader over small movies encoded on the spot and checks the times, numbers,
 * formats and pixels of what it hands out; a last test exercises DecompressedFrame alone. The
 * fixture writes a movie into a temporary folder and opens it as an edited movie, and the tests
 * then pull frames until nextFrame gives null. Frame numbers come from a counter shared by the
 * whole process, so a test that checks a number first resets it. Pictures are told apart by the
 * fixture's top colour, which changes with the frame index.
 */
#include "DravelServer/Engine/CVMovieFrameReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../../../platform/media/MovieFixtures.h"
#include "media/EditedMovie.h"

namespace {

using platform::imaging::PixelFormat;

struct RateCase {
    int numerator, denominator;
};

class FrameReaderTest : public testing::Test {
protected:
    // The file name holds only the rate's numerator and the width: 24000/1001 at 64 wide gives
    // src-24000-64.mov. Two movies in one test must differ in one of these, or they land on the
    // same file.
    MovieVars::Movie movie(RateCase rate, int frames, int width = 64, int height = 48) {
        fixtures::MovieSpec spec;
        spec.frames = frames;
        spec.rateNumerator = rate.numerator;
        spec.rateDenominator = rate.denominator;
        spec.width = width;
        spec.height = height;
        const std::string name = "src-" + std::to_string(rate.numerator) + "-" + std::to_string(width) + ".mov";
        return platform::media::EditedMovie::open(fixtures::makeMovie(folder.file(name), spec));
    }
    // The framework builds a new fixture object for each test, so every test starts with a folder
    // of its own.
    fixtures::TemporaryFolder folder;
};

class FrameReaderRates : public FrameReaderTest, public testing::WithParamInterface<RateCase> {};

TEST_P(FrameReaderRates, HandsOutEveryFrameAtItsTimeFromZeroThenStops) {
    const RateCase rate = GetParam();
    const int frames = 12;
    // No pixel format and an empty size are given here, and the planar YUV check in the loop
    // covers what the reader picks by itself.
    CVMovieFrameReader reader(movie(rate, frames), platform::Size{});
    const std::int32_t scale = reader.movieTimeScale();
    // One frame of the source in the movie's time scale (truncated from the measured rate).
    EXPECT_NEAR(reader.defaultDuration(), static_cast<double>(scale) * rate.denominator / rate.numerator, 1.0);
    // At a scale of 600 and 25 fps, for example, frame 3 is due at 3 x 600 / 25 = 72. At
    // 30000/1001 the exact frame length would be 20.02 units.
    for (int i = 0; i < frames; ++i) {
        ASSERT_TRUE(reader.hasNextFrame()) << i;
        auto frame = reader.nextFrame();
        ASSERT_NE(frame, nullptr) << i;
        const double expected = static_cast<double>(i) * scale * rate.denominator / rate.numerator;
        // Times are whole units, so rounding to the nearest one may move a frame by up to half a
        // unit from its exact place.
        EXPECT_LE(std::abs(static_cast<double>(frame->timeStamp()) - expected), 0.5) << i;
        EXPECT_EQ(frame->duration(), reader.defaultDuration());
        EXPECT_EQ(frame->pixelBufferRef()->format(), PixelFormat::YUV420Planar);
        EXPECT_FALSE(frame->bufferHasBeenReplaced());
    }
    // The call that handed out the last frame could not move the time on.
    EXPECT_FALSE(reader.hasNextFrame());
    // The number counts frames handed out, so it ends at 12 and not at 11, the index of the last
    // frame.
    EXPECT_EQ(reader.currentFrameNumber(), frames);
    // Asking again past the end must give null and leave the reader finished, not start it over.
    EXPECT_EQ(reader.nextFrame(), nullptr);
    EXPECT_FALSE(reader.hasNextFrame());
}

INSTANTIATE_TEST_SUITE_P(Table, FrameReaderRates,
                         testing::Values(RateCase{24000, 1001}, RateCase{25, 1}, RateCase{30000, 1001},
                                         RateCase{30, 1}));

TEST_F(FrameReaderTest, BeginRestartsAtTheFirstFrameAndFrameNumbersRestartOnReset) {
    CVMovieFrameReader reader(movie({25, 1}, 6), platform::Size{});
    DecompressedFrame::resetFrameNumbers();
    // These four frames take the numbers 0 to 3 from the shared counter.
    for (int i = 0; i < 4; ++i) ASSERT_NE(reader.nextFrame(), nullptr);
    reader.begin();
    EXPECT_EQ(reader.currentFrameNumber(), 0);
    EXPECT_TRUE(reader.hasNextFrame());
    auto again = reader.nextFrame();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->timeStamp(), 0);
    EXPECT_EQ(again->frameNumber(), 4);  // the counter is process-wide, not per reader
    DecompressedFrame::resetFrameNumbers();
    // This is the reader's second frame since begin, yet it gets number 0, because the number
    // follows the counter and not the position in the movie.
    EXPECT_EQ(reader.nextFrame()->frameNumber(), 0);
}

TEST_F(FrameReaderTest, ArgbAtTheAskedSizeShowsTheSourcePicture) {
    // The fractions of the asked size are dropped: 32.7 x 24.2 gives 32 x 24, where rounding would
    // have made the width 33.
    CVMovieFrameReader reader(movie({25, 1}, 3, 64, 48), k32ARGBPixelFormat, platform::Size{32.7f, 24.2f});
    // Frame 0 is passed over so that the colour check also proves the reader moved on to the next
    // picture.
    reader.nextFrame();
    auto frame = reader.nextFrame();  // frame 1
    ASSERT_NE(frame, nullptr);
    const auto& buffer = *frame->pixelBufferRef();
    EXPECT_EQ(buffer.format(), PixelFormat::ARGB32);
    EXPECT_EQ(buffer.width(), 32);
    EXPECT_EQ(buffer.height(), 24);
    // Of the 24 rows, row 4 lies well inside the top half and row 20 well inside the bottom half,
    // away from the edge between the colours.
    const std::uint32_t top = buffer.argbAt(16, 4), bottom = buffer.argbAt(16, 20);
    const fixtures::Colour want = fixtures::topColour(1);
    // The picture went through a lossy encoder and a colour conversion, so each channel may be a
    // few levels off.
    EXPECT_NEAR(static_cast<int>((top >> 16) & 0xFF), want.r, 8);
    EXPECT_NEAR(static_cast<int>((top >> 8) & 0xFF), want.g, 8);
    EXPECT_NEAR(static_cast<int>(bottom & 0xFF), fixtures::kBottomColour.b, 8);
    EXPECT_EQ(top >> 24, 0xFFu);
}

TEST_F(FrameReaderTest, NativeFormatKeepsTheCodedSizeWhateverSizeIsGiven) {
    // With 0 as the format the asked 10 x 10 has no effect, and the frame keeps the 80 x 64 it was
    // coded at.
    CVMovieFrameReader reader(movie({25, 1}, 2, 80, 64), 0, platform::Size{10, 10});
    auto frame = reader.nextFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->pixelBufferRef()->width(), 80);
    EXPECT_EQ(frame->pixelBufferRef()->height(), 64);
}

TEST_F(FrameReaderTest, AMovieWithoutVideoShowsNothingAndRunsOutAtOnce) {
    fixtures::MovieSpec spec;
    // Without a video encoder the file holds sound only, so the reader has no frame from which to
    // measure a duration.
    spec.videoEncoder = nullptr;
    spec.audioEncoder = "aac";
    spec.audioType = platform::media::fourCC("mp4a");
    CVMovieFrameReader reader(platform::media::EditedMovie::open(fixtures::makeMovie(folder.file("sound.mov"), spec)),
                              platform::Size{});
    EXPECT_EQ(reader.defaultDuration(), CVMovieFrameReader::kFallbackDefaultDuration);
    EXPECT_EQ(reader.nextFrame(), nullptr);
    EXPECT_FALSE(reader.hasNextFrame());
}

TEST_F(FrameReaderTest, AnEditListCutIsReadFromItsOwnStart) {
    auto file = movie({25, 1}, 25);
    const std::int32_t scale = file->timeScale();
    // Frames 10 ... 14 of the file, shown from time 0.
    auto cut = platform::media::EditedMovie::makeEmpty(scale);
    // The multiplication comes first because 10 / 25 would be 0 in whole numbers. At a scale of
    // 600 the range starts at 240 and lasts 120 units, which is five frames of 24.
    cut->insertTrackSegment(*file, 0, platform::TimeRange{{scale * 10 / 25, scale, 0}, {scale * 5 / 25, scale, 0}});
    CVMovieFrameReader reader(cut, k32ARGBPixelFormat, platform::Size{64, 48});
    std::vector<std::int64_t> times;
    std::vector<int> greens;
    while (auto frame = reader.nextFrame()) {
        times.push_back(frame->timeStamp());
        greens.push_back(static_cast<int>((frame->pixelBufferRef()->argbAt(10, 5) >> 8) & 0xFF));
    }
    ASSERT_EQ(times.size(), 5u);
    for (std::size_t i = 0; i < times.size(); ++i) {
        // The times count from the start of the cut, while the greens checked next belong to
        // frames 10 to 14 of the file. Together they show that the edit was followed and not the
        // file's own timeline.
        EXPECT_EQ(times[i], static_cast<std::int64_t>(i) * scale / 25);
        EXPECT_NEAR(greens[i], fixtures::topColour(10 + static_cast<int>(i)).g, 8);
    }
}

TEST(DecompressedFrameTest, ReplacingTheBufferMarksTheFrameAndDescriptionNamesIt) {
    auto first = std::make_shared<platform::imaging::PixelBuffer>(PixelFormat::ARGB32, 4, 2);
    DecompressedFrame::resetFrameNumbers();
    DecompressedFrame frame(first, 1200, 40);
    EXPECT_EQ(frame.frameNumber(), 0);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(frame.description().rfind("Frm 0 (", 0), 0u);
    EXPECT_NE(frame.description().find("4 x 2 (t: 1200, dur: 40)"), std::string::npos);
    auto second = std::make_shared<platform::imaging::PixelBuffer>(PixelFormat::ARGB32, 8, 8);
    frame.replacePixelBuffer(second);
    EXPECT_TRUE(frame.bufferHasBeenReplaced());
    EXPECT_EQ(frame.pixelBufferRef(), second);
    EXPECT_EQ(first.use_count(), 1);  // the old buffer was let go
}

}  // namespace
