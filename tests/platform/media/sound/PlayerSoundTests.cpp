// The preview's sound against a real sound server (a PulseAudio daemon with a null sink, started
// for these tests): what is heard matches what is shown at rate 1, nothing is heard at other
// rates. The server's address comes from PULSE_SERVER; without a reachable server these tests
// fail with the reason (they never pass silently).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "FlashMovie.h"
#include "MonitorCapture.h"
#include "media/EditedMovie.h"
#include "media/Movie.h"
#include "media/MoviePlayer.h"
#include "media/PlayerSound.h"

using namespace platform;
using namespace platform::media;

namespace {

bool isWhite(const PlayerVideoFrame& frame) {
    const std::uint32_t argb = frame.buffer.argbAt(frame.buffer.width() / 2, frame.buffer.height() / 2);
    return ((argb >> 16) & 0xFF) > 200 && ((argb >> 8) & 0xFF) > 200 && (argb & 0xFF) > 200;
}

class PlayerSoundTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new fixtures::TemporaryFolder;  // NOLINT: suite-wide, freed in TearDownTestSuite
        path_ = fixtures::makeFlashMovie(folder_->file("flash.mov"), spec_);
    }
    static void TearDownTestSuite() {
        delete folder_;  // NOLINT
        folder_ = nullptr;
    }
    void SetUp() override {
        const char* server = std::getenv("PULSE_SERVER");
        ASSERT_TRUE(server && *server) << "PULSE_SERVER is not set: the test sound server did not start";
        capture_ = std::make_unique<fixtures::MonitorCapture>(std::string(sinkMonitor()));
        ASSERT_TRUE(capture_->waitForSamples(5.0)) << "parec records nothing from " << sinkMonitor() << " on " << server
                                                   << ": the test sound server is not running";
        movie_ = EditedMovie::fromMovie(Movie::open(path_));
        MoviePlayerOptions options;
        options.chunkLock = &lock_;
        options.makeSound = [this](const EditedMovie& m) { return makePulseSound(m, &lock_); };
        player_ = std::make_unique<MoviePlayer>(movie_, options);
        ASSERT_TRUE(player_->hasSound());
    }

    static const char* sinkMonitor() {
        const char* sink = std::getenv("PELLUX_TEST_SINK");
        return sink && *sink ? sink : "pellux_test.monitor";
    }

    // Ticks like a display link (faster, for a finer measure) until `seconds` have passed;
    // answers when the white frame was first shown, if it was.
    std::optional<double> playFor(double seconds) {
        std::optional<double> whiteShown;
        const double end = fixtures::steadySeconds() + seconds;
        while (fixtures::steadySeconds() < end) {
            const double now = fixtures::steadySeconds();
            if (player_->tick(now)) {
                const auto frame = player_->currentFrame();
                if (!whiteShown && frame && isWhite(*frame)) whiteShown = now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        return whiteShown;
    }

    static inline fixtures::TemporaryFolder* folder_ = nullptr;
    static inline std::string path_;
    static inline fixtures::FlashSpec spec_;
    std::recursive_mutex lock_;
    std::unique_ptr<fixtures::MonitorCapture> capture_;
    std::shared_ptr<EditedMovie> movie_;
    std::unique_ptr<MoviePlayer> player_;
};

TEST_F(PlayerSoundTest, TheBurstIsHeardWithin40msOfItsWhiteFrameBeingShown) {
    player_->setCurrentTime(timeFromSeconds(fixtures::flashSeconds(spec_) - 0.8, movie_->timeScale()));
    const double started = fixtures::steadySeconds();
    player_->setRate(1);
    const auto whiteShown = playFor(1.6);
    player_->setRate(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    capture_->stop();
    ASSERT_TRUE(whiteShown) << "the white frame was never shown";
    const auto heard = capture_->firstLoudSampleTime(0.1, started);
    ASSERT_TRUE(heard) << "the burst was never heard (" << capture_->sampleCount() << " samples captured)";
    const double offsetMs = (*heard - *whiteShown) * 1000;
    RecordProperty("burstMinusFlashMs", std::to_string(offsetMs));
    std::printf("burst heard %.1f ms after the white frame was shown\n", offsetMs);
    EXPECT_LT(std::abs(offsetMs), 40.0);
    // And it was shown about when play reached it.
    EXPECT_NEAR(*whiteShown - started, 0.8, 0.25);
}

TEST_F(PlayerSoundTest, NothingIsHeardAtDoubleRateAndThePictureStillRuns) {
    player_->setCurrentTime(timeFromSeconds(fixtures::flashSeconds(spec_) - 0.8, movie_->timeScale()));
    const double started = fixtures::steadySeconds();
    player_->setRate(2);
    const auto whiteShown = playFor(0.9);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    capture_->stop();
    EXPECT_TRUE(whiteShown) << "the picture did not pass the white frame at rate 2";
    EXPECT_LT(capture_->loudest(started, fixtures::steadySeconds()), 0.01);
    EXPECT_GT(capture_->sampleCount(), 0u);
}

TEST_F(PlayerSoundTest, VolumeZeroIsSilentAtRateOne) {
    player_->setVolume(0);
    player_->setCurrentTime(timeFromSeconds(fixtures::flashSeconds(spec_) - 0.3, movie_->timeScale()));
    const double started = fixtures::steadySeconds();
    player_->setRate(1);
    const auto whiteShown = playFor(0.8);
    capture_->stop();
    EXPECT_TRUE(whiteShown);
    EXPECT_LT(capture_->loudest(started, fixtures::steadySeconds()), 0.01);
}

}  // namespace
