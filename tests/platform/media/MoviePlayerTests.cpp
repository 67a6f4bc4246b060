// The preview's movie player driven by hand-made display-link ticks: playback at a rate, exact
// seeks, frame steps, edit lists, backward play and the end-of-movie event.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "foundation/runloop/Clock.h"

#include "MovieFixtures.h"
#include "foundation/Exception.h"
#include "media/EditedMovie.h"
#include "media/FrameDecoder.h"
#include "media/Movie.h"
#include "media/MoviePlayer.h"
#include "media/PlayerSound.h"

using namespace platform;
using namespace platform::media;

namespace {

// The frame number a decoded fixture frame shows (its top half's green is 20 + 8i).
int frameNumber(const PlayerVideoFrame& frame) {
    // The point lies on the centre column a quarter of the way down, well inside the top half and
    // clear of the border with the bottom colour. Shifting the ARGB value right by 8 leaves green
    // in the low byte.
    const std::uint32_t argb = frame.buffer.argbAt(frame.buffer.width() / 2, frame.buffer.height() / 4);
    const int green = static_cast<int>((argb >> 8) & 0xFF);
    // Rounding to the nearest step of 8 absorbs small codec errors: a green of 61 gives 41 / 8 =
    // 5.125, so frame 5, whose exact green is 60.
    return static_cast<int>(std::lround((green - 20) / 8.0));
}

// Holds one 25-frame movie file for the whole suite, while each test opens that file again and
// gets its own EditedMovie and player. Edits, seeks and rates set by one test therefore cannot
// reach the next.
class MoviePlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new fixtures::TemporaryFolder;  // NOLINT: suite-wide fixture, freed in TearDownTestSuite
        fixtures::MovieSpec spec;
        spec.frames = 25;
        path_ = fixtures::makeMovie(folder_->file("player.mov"), spec);
    }
    static void TearDownTestSuite() {
        delete folder_;  // NOLINT
        folder_ = nullptr;
    }

    void SetUp() override {
        movie_ = EditedMovie::fromMovie(Movie::open(path_));
        player_ = std::make_unique<MoviePlayer>(movie_, MoviePlayerOptions{&lock_, {}, {}});
    }

    // A tick at `now` that waits for its frame to be decoded, as a display link's later tick
    // would see it: answers the frame number then shown.
    int tickAndShow(double now) {
        // The first tick moves the time to `now` and makes a frame due, and the wait lets its
        // decoding finish. The second tick has the same `now`, so no time passes between the two
        // and it can show the frame that has just become ready.
        player_->tick(now);
        player_->waitForCurrentFrame();
        player_->tick(now);
        const auto frame = player_->currentFrame();
        // No fixture frame is numbered -1, so a player with nothing to show fails the caller's
        // comparison instead of passing as frame 0.
        return frame ? frameNumber(*frame) : -1;
    }

    Time movieTime(double seconds) const { return timeFromSeconds(seconds, movie_->timeScale()); }

    static inline fixtures::TemporaryFolder* folder_ = nullptr;
    static inline std::string path_;
    // Members are destroyed in reverse order, so the player goes before the lock whose address it
    // was given. Keep this declaration above player_.
    std::recursive_mutex lock_;
    std::shared_ptr<EditedMovie> movie_;
    std::unique_ptr<MoviePlayer> player_;
};

TEST_F(MoviePlayerTest, TicksAdvanceTheTimeAtTheRateAndShowTheDueFrame) {
    EXPECT_EQ(tickAndShow(100.0), 0);
    player_->setRate(1);
    EXPECT_EQ(tickAndShow(100.0), 0);  // the first tick anchors the clock
    struct Case {
        double tickSeconds;
        int frame;
    };
    // The movie runs at 25 frames a second, so 0.41 s is 10.25 frames and shows frame 10, and 0.95
    // s is 23.75 frames and shows frame 23. A frame stays up until the next one is due; the time
    // is never rounded to the nearest frame.
    for (const Case c : {Case{100.20, 5}, Case{100.41, 10}, Case{100.50, 12}, Case{100.95, 23}}) {
        EXPECT_EQ(tickAndShow(c.tickSeconds), c.frame) << c.tickSeconds;
        EXPECT_NEAR(secondsOf(player_->currentTime()), c.tickSeconds - 100.0, 1e-2);
    }
    player_->setRate(0);
    // About 99 s pass on the tick clock here, so a paused player that still counted elapsed time
    // would have run to the last frame.
    EXPECT_EQ(tickAndShow(200.0), 23);  // paused: time stands still
}

TEST_F(MoviePlayerTest, RatesAreClampedAndDoubleSpeedRunsTwiceAsFast) {
    player_->setRate(7);
    EXPECT_EQ(player_->rate(), 3);
    player_->setRate(-9);
    EXPECT_EQ(player_->rate(), -3);
    player_->setRate(0);
    player_->setRate(2);
    // This tick anchors the clock at 5.0. The next one is 0.2 s later, which at rate 2 is 0.4 s of
    // movie, and 0.4 * 25 is frame 10.
    tickAndShow(5.0);
    EXPECT_EQ(tickAndShow(5.2), 10);
}

TEST_F(MoviePlayerTest, ASeekShowsTheFrameAtExactlyThatTime) {
    // The cases sit on frame borders and one unit to either side: one unit before 7/25 s must
    // still show frame 6. The movie's duration lies just past the last frame and shows frame 24.
    struct Case {
        Time time;
        int frame;
    };
    const std::int32_t scale = movie_->timeScale();
    // Frame i lasts from i/25 s to (i+1)/25 s.
    for (const Case c : {Case{{scale * 7 / 25, scale, 0}, 7}, Case{{scale * 7 / 25 - 1, scale, 0}, 6},
                         Case{{scale * 19 / 25 + 1, scale, 0}, 19}, Case{{0, scale, 0}, 0},
                         Case{movie_->duration(), 24}, Case{{scale * 3 / 25, scale, 0}, 3}}) {
        // The rate is 0 throughout, so ticking at the same 1.0 s adds nothing and the seek alone
        // decides the frame.
        player_->setCurrentTime(c.time);
        EXPECT_EQ(tickAndShow(1.0), c.frame) << toString(c.time);
    }
}

TEST_F(MoviePlayerTest, FrameStepsMoveOneFrameAndPause) {
    player_->setRate(1);
    // Stepping during play has to stop it, or the ticks below would carry the time on past the
    // frame stepped to.
    player_->stepFrame(1);
    EXPECT_EQ(player_->rate(), 0);
    EXPECT_EQ(tickAndShow(0), 1);
    // Two steps with no tick between them both count, even though the frame in the middle is never
    // shown: 1 + 2 gives frame 3.
    player_->stepFrame(1);
    player_->stepFrame(1);
    EXPECT_EQ(tickAndShow(0), 3);
    // The last step starts from frame 0 and must stay there instead of going to a negative time.
    for (int expected : {2, 1, 0, 0}) {
        player_->stepFrame(-1);
        EXPECT_EQ(tickAndShow(0), expected);
    }
    // The end is a position after frame 24, not the start of that frame. A step forward leaves the
    // time at the duration, and the first step back lands on frame 24, the second on frame 23.
    player_->goToEnd();
    player_->stepFrame(1);
    EXPECT_EQ(compareTimes(player_->currentTime(), player_->duration()), 0);
    player_->stepFrame(-1);
    EXPECT_EQ(tickAndShow(0), 24);
    player_->stepFrame(-1);
    EXPECT_EQ(tickAndShow(0), 23);
}

TEST_F(MoviePlayerTest, AStepAfterSeeksShowsTheNextFrame) {
    const std::int32_t scale = movie_->timeScale();
    tickAndShow(1.0);
    // These seeks show frames 7, 6, 20 and 3, jumping both forwards and backwards, so the step
    // that follows starts from a decoder that has been moved about.
    for (std::int64_t value : {std::int64_t{scale * 7 / 25}, std::int64_t{scale * 7 / 25 - 1},
                               std::int64_t{scale * 20 / 25}, std::int64_t{scale * 3 / 25 + 1}}) {
        player_->setCurrentTime(Time{value, scale, 0});
        tickAndShow(1.0);
    }
    EXPECT_EQ(tickAndShow(1.0), 3);
    player_->stepFrame(1);
    // The last seek was one unit into frame 3. The step goes to the exact start of frame 4, and
    // does not add a frame length to the current time, which would give one unit more.
    EXPECT_EQ(player_->currentTime().value, scale * 4 / 25);
    EXPECT_EQ(tickAndShow(1.0), 4);
}

TEST_F(MoviePlayerTest, BackwardPlayShowsEarlierFramesAndEndsAtTheStart) {
    std::atomic<int> ends{0};
    player_->setEndHandler([&] { ++ends; });
    player_->setCurrentTime(movieTime(0.8));  // frame 20
    player_->setRate(-1);
    EXPECT_EQ(tickAndShow(10.0), 20);
    EXPECT_EQ(tickAndShow(10.2), 15);
    // 0.8 - 0.41 leaves 0.39 s, which is 9.75 frames, so frame 9 shows. Going backwards, a time
    // inside a frame still shows the frame that contains it.
    EXPECT_EQ(tickAndShow(10.41), 9);
    EXPECT_EQ(tickAndShow(10.7), 2);
    EXPECT_EQ(ends.load(), 0);
    // 1.5 s of backward play from 0.8 s would reach -0.7 s. The time stops at 0 instead, the rate
    // drops to 0 and the handler is called.
    EXPECT_EQ(tickAndShow(11.5), 0);
    EXPECT_EQ(ends.load(), 1);
    EXPECT_EQ(player_->rate(), 0);
    EXPECT_EQ(player_->currentTime().value, 0);
}

TEST_F(MoviePlayerTest, PlayReachingTheEndStopsOnceAndTellsTheHandler) {
    std::atomic<int> ends{0};
    player_->setEndHandler([&] { ++ends; });
    player_->setRate(3);
    tickAndShow(0);
    tickAndShow(0.2);
    EXPECT_FALSE(player_->isAtEnd());
    // At rate 3, half a second is 1.5 s of a 1 s movie, so the time is held at the end and the
    // last frame stays up. tickAndShow ticks twice, so a count of one also shows that the second
    // tick does not report the end again.
    EXPECT_EQ(tickAndShow(0.5), 24);
    EXPECT_EQ(ends.load(), 1);
    EXPECT_TRUE(player_->isAtEnd());
    EXPECT_EQ(player_->rate(), 0);
    tickAndShow(0.8);
    EXPECT_EQ(ends.load(), 1);
}

TEST_F(MoviePlayerTest, PlaysAlongTheEditList) {
    // Frames 10-14, then frames 0-4: 0.2 s each, in the movie's scale.
    const std::int32_t scale = movie_->timeScale();
    const std::int32_t mediaScale = movie_->track(0).timeScale();
    // Each edit gives a start and a length in the track's own scale, then the length it takes up
    // in the movie's scale. Mixing up the two scales would put the cut at the wrong frame.
    movie_->track(0).setEdits(
        {{10 * mediaScale / 25, 5 * mediaScale / 25, scale / 5}, {0, 5 * mediaScale / 25, scale / 5}});
    // The player from SetUp was made before the edits, so it is replaced by one made from the
    // edited movie.
    player_ = std::make_unique<MoviePlayer>(movie_, MoviePlayerOptions{&lock_, {}, {}});
    EXPECT_EQ(player_->duration().value, 2 * scale / 5);
    EXPECT_EQ(tickAndShow(0), 10);
    player_->setRate(1);
    tickAndShow(1.0);
    EXPECT_EQ(tickAndShow(1.13), 13);
    // The first edit ends at 0.2 s. At 0.21 s play is 0.01 s into the second edit and shows media
    // frame 0, and at 0.33 s it is 0.13 s in and shows frame 3.
    EXPECT_EQ(tickAndShow(1.21), 0);
    EXPECT_EQ(tickAndShow(1.33), 3);
    // Frame steps cross the edit too.
    player_->setCurrentTime(Time{scale / 5 - 1, scale, 0});
    // The time is on the last unit of the first edit, inside frame 14. The next frame along the
    // movie is media frame 0, although it comes earlier in the media.
    player_->stepFrame(1);
    EXPECT_EQ(player_->currentTime().value, scale / 5);
    EXPECT_EQ(tickAndShow(0), 0);
    player_->stepFrame(-1);
    EXPECT_EQ(tickAndShow(0), 14);
}

TEST_F(MoviePlayerTest, WithoutASoundServerThePicturePlaysOnTheWallClockAndNothingBlocks) {
    fixtures::MovieSpec spec;
    spec.frames = 25;
    spec.audioEncoder = "pcm_s16le";
    spec.audioType = fourCC("sowt");
    const std::string path = fixtures::makeMovie(folder_->file("with-sound.mov"), spec);
    ::setenv("PULSE_SERVER", ("unix:" + folder_->file("no-server-here")).c_str(), 1);
    auto movie = EditedMovie::fromMovie(Movie::open(path));
    MoviePlayerOptions options;
    options.chunkLock = &lock_;
    options.makeSound = [this](const EditedMovie& m) { return makePulseSound(m, &lock_); };
    // PULSE_SERVER names a socket that does not exist. It is set before the player makes its
    // sound, so a connection to the server cannot succeed.
    MoviePlayer player(movie, options);
    ASSERT_TRUE(player.hasSound());
    const auto clock = Clock::system();
    player.setRate(1);
    const double started = clock->now();
    double slowestTick = 0;
    while (clock->now() - started < 0.6) {
        const double before = clock->now();
        player.tick(before);
        // The sleep is left out of the measurement. The slowest single tick is kept rather than an
        // average, since one tick that waited for the server would be hidden among dozens of quick
        // ones.
        slowestTick = std::max(slowestTick, clock->now() - before);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NEAR(secondsOf(player.currentTime()), 0.6, 0.1);
    EXPECT_LT(slowestTick, 0.05);
    // About 15 frames fall due in 0.6 s. Asking for more than 5 leaves room for a slow machine
    // while still proving that the picture moves.
    EXPECT_GT(player.statistics().framesShown, 5);
    ::unsetenv("PULSE_SERVER");
}

TEST_F(MoviePlayerTest, PacketReadAheadGivesTheSameFramesAcrossSeeks) {
    auto source = Movie::open(path_);
    FrameDecoder plain(source, 0);
    FrameDecoder ahead(source, 0);
    ahead.setPacketReadAhead(3.0);
    const std::int64_t scale = source->track(0).timeScale();
    // The targets go forwards, backwards, to the last frame and back to the start. As the inner
    // loop reads to the end of the movie, each later seek also has to restart a decoder that has
    // run out of frames.
    for (std::int64_t seekTo : {std::int64_t{0}, scale * 17 / 25, scale * 3 / 25, scale * 24 / 25, std::int64_t{0}}) {
        plain.seek(seekTo);
        ahead.seek(seekTo);
        for (;;) {
            const auto a = plain.nextFrame();
            const auto b = ahead.nextFrame();
            // This must stop the test when one decoder ends first. Once it has passed, checking
            // `a` is enough to know that `b` may be dereferenced too.
            ASSERT_EQ(a.has_value(), b.has_value()) << "from " << seekTo;
            if (!a) break;
            EXPECT_EQ(a->displayTime, b->displayTime);
            EXPECT_EQ(a->buffer.argbAt(10, 5), b->buffer.argbAt(10, 5));
        }
    }
}

TEST_F(MoviePlayerTest, ABrokenFileGivesAClearError) {
    const std::string path = folder_->file("not-a-movie.mov");
    {
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs("no movie here", f);
        std::fclose(f);
    }
    // Opening and wrapping stand in one expression, so the refusal may come from either of them.
    EXPECT_THROW(EditedMovie::fromMovie(Movie::open(path)), Exception);
}

}  // namespace
