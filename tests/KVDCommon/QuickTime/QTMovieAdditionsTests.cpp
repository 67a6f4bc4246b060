#include "QuickTime/QTMovieAdditions.h"

#include <gtest/gtest.h>

#include "MovieTestSupport.h"
#include "media/MediaTime.h"

namespace {

using platform::Time;
using platform::TimeRange;
using platform::media::EditedMovie;

std::shared_ptr<platform::media::Movie> makeVideo(const fixtures::TemporaryFolder& folder, const std::string& name,
                                                  int framesPerSecond, bool intraOnly = false) {
    fixtures::MovieSpec spec;
    if (intraOnly) {
        spec.videoEncoder = "mjpeg";
        spec.videoType = platform::media::fourCC("jpeg");
    }
    spec.rateNumerator = framesPerSecond;
    spec.frames = framesPerSecond;  // one second
    return platform::media::Movie::open(fixtures::makeMovie(folder.file(name), spec));
}

TEST(QTMovieAdditionsTests, TimeTexts) {
    struct Case {
        Time time;
        const char* hms;
    };
    const Case cases[] = {
        {{3725, 1, 0}, "01:02:05"},
        {{61 * 3600 * 600, 600, 0}, "61:00:00"},
        {{599, 600, 0}, "00:00:00"},
        {{-90, -1, 0}, "00:01:30"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QTTimeAsDuration::formatQTTimeAsHMS(c.time), std::optional<std::string>(c.hms))
            << platform::toString(c.time);
    EXPECT_FALSE(QTTimeAsDuration::formatQTTimeAsHMS(Time{5, 0, 0}));
    EXPECT_EQ(QTTimeAsDuration::transformedValue(std::nullopt), "");
    EXPECT_EQ(QTTimeAsDuration::transformedValue(Time{3725, 1, 0}), "01:02:05");

    EXPECT_EQ(QTMovie::synthesizeTimeCodeForCurrentTime(29.97f, Time{36900, 600, 0}), "00:01:01:16");
    EXPECT_EQ(QTMovie::synthesizeTimeCodeForCurrentTime(25.0f, Time{0, 25, 0}), "00:00:00:01");
    EXPECT_EQ(QTMovie::synthesizeTimeCodeForCurrentTime(25.0f, Time{7, 0, 0}), "00:00:00:00");
    EXPECT_EQ(compareQTTime(Time{1, 2, 0}, Time{300, 600, 0}), 0);
    EXPECT_LT(compareQTTime(Time{299, 600, 0}, Time{1, 2, 0}), 0);
}

TEST(QTMovieAdditionsTests, FrameRateFromTheSampleCount) {
    fixtures::TemporaryFolder folder;
    for (int fps : {25, 10}) {
        const auto movie = EditedMovie::fromMovie(makeVideo(folder, "v" + std::to_string(fps) + ".mov", fps));
        EXPECT_FLOAT_EQ(QTMovie(movie).frameRate(), static_cast<float>(fps));
    }
    EXPECT_EQ(QTMovie::frameRate(nullptr), 0);
    EXPECT_EQ(QTMovie::frameRate(EditedMovie::makeEmpty().get()), 0);
}

TEST(QTMovieAdditionsTests, ComponentNamesComeFromTheRegistry) {
    platform::media::RegisteredComponent exporter;
    exporter.type = fourCharCode("spit");
    exporter.subType = fourCharCode("MooV");
    exporter.manufacturer = fourCharCode("appl");
    exporter.name = "QuickTime Movie";
    const platform::media::ComponentRegistry registry({exporter});
    EXPECT_EQ(QTMovie::getComponentName(registry, fourCharCode("spit"), fourCharCode("MooV"), fourCharCode("appl")),
              std::optional<std::string>("QuickTime Movie"));
    EXPECT_FALSE(QTMovie::getComponentName(registry, fourCharCode("spit"), fourCharCode("Turb"), fourCharCode("ElGt")));
}

// Track 0 runs the whole second at 25 fps; track 1 holds the first half second of a 10 fps
// movie, so its last frame (0.4 s, 0.1 s long) differs from the other track's (0.48 s). The short
// track is intra-only, so its cut end is exact under stream copy.
TEST(QTMovieAdditionsTests, ExtendingStretchesOnlyTheShortTracksOwnLastFrame) {
    fixtures::TemporaryFolder folder;
    const auto full = EditedMovie::fromMovie(makeVideo(folder, "a.mov", 25));
    const auto slow = EditedMovie::fromMovie(makeVideo(folder, "b.mov", 10, true));
    const auto movie = EditedMovie::makeEmpty(600);
    movie->insertTrackSegment(*full, 0, {Time{0, 1, 0}, Time{1, 1, 0}});
    movie->insertTrackSegment(*slow, 0, {Time{0, 1, 0}, Time{1, 2, 0}});
    const std::string stored = folder.file("edited.ref");
    movie->saveReference(stored);

    QTMovie wrapper(movie);
    const TimeRange last = wrapper.getLastVideoSampleTimeFor(1, {Time{0, 600, 0}, movie->track(1).duration()});
    EXPECT_EQ(last, (TimeRange{Time{240, 600, 0}, Time{60, 600, 0}}));
    wrapper.extendVideoToEnd();
    EXPECT_EQ(movie->track(0).duration(), (Time{600, 600, 0}));
    EXPECT_EQ(movie->track(1).duration(), (Time{602, 600, 0}));

    // Written back: the stored description has the new edits.
    EXPECT_EQ(EditedMovie::open(stored)->track(1).edits(), movie->track(1).edits());
    // And it flattens to the five frames, the last one held to the end.
    movie->track(0).setEnabled(false);
    const std::string flat = folder.file("flat.mov");
    movie->flatten(flat);
    const std::vector<movietest::ShownFrame> frames = movietest::decodeFrames(flat);
    EXPECT_EQ(movietest::fixtureFrames(frames), movietest::range(0, 4));
    const std::int32_t scale = platform::media::Movie::open(flat)->track(0).timeScale();
    ASSERT_FALSE(frames.empty());
    EXPECT_NEAR(static_cast<double>(frames.back().displayTime + frames.back().duration) / scale, 602.0 / 600, 0.01);
}

TEST(QTMovieAdditionsTests, MoviesThatNeedNoExtensionAreNotWritten) {
    fixtures::TemporaryFolder folder;
    const auto full = EditedMovie::fromMovie(makeVideo(folder, "a.mov", 25));
    // No storage: an attempt to write would raise.
    const auto movie = EditedMovie::makeEmpty(600);
    movie->insertTrackSegment(*full, 0, {Time{0, 1, 0}, Time{1, 1, 0}});
    const std::vector<platform::media::EditSegment> before = movie->track(0).edits();
    EXPECT_NO_THROW(QTMovie(movie).extendVideoToEnd());
    EXPECT_EQ(movie->track(0).edits(), before);
    EXPECT_NO_THROW(QTMovie(EditedMovie::makeEmpty()).extendVideoToEnd());
}

}  // namespace
