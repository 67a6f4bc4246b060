// The movie preview controller's transport, position and selection, its notices, the end of
// the movie and the placeholder movie, with a manual display link.
#include "CompressionJob.h"
#include "ModelClassRegistration.h"
#include "ModelSchema.h"
#include "PreviewFixture.h"
#include "VideoRecording.h"
#include "foundation/NotificationCenter.h"
#include "media/MediaTime.h"
#include "store/ManagedObjectContext.h"

using namespace preview_test;
using platform::Time;
using platform::TimeRange;
using platform::Value;

namespace {

// Each test starts with a movie loaded at time zero and an empty log, to which playing, paused and
// stopped notices are added in the order they arrive.
class MoviePreviewControllerTest : public PreviewFixture {
protected:
    // The base must run first, since controller() reaches through the area it creates. The
    // observers go in before the movie is set, so a notice posted while loading would be logged
    // too.
    void SetUp() override {
        PreviewFixture::SetUp();
        for (const char* name : {MVCMoviePlaying, MVCMoviePaused, MVCMovieStopped}) {
            tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, [this](const platform::Notification& n) { notices_.push_back(n.name); }));
        }
        movie_ = openMovie("movie.mov", {});
        // Times are built in the movie's own scale, so a value set by a test can be compared with
        // the value read back without rounding.
        scale_ = movie_->timeScale();
        controller().setMovie(movie_, Time{0, scale_, 0});
    }
    // The observers capture this and the notification centre outlives the test, so they are
    // removed before anything is torn down.
    void TearDown() override {
        for (auto token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
        PreviewFixture::TearDown();
    }
    Time at(std::int64_t value) const { return Time{value, scale_, 0}; }

    std::vector<std::uint64_t> tokens_;
    std::vector<std::string> notices_;
    std::shared_ptr<platform::media::EditedMovie> movie_;
    std::int32_t scale_ = 600;
};

TEST_F(MoviePreviewControllerTest, RateStepsStayWithinThreeAndStopAtZero) {
    struct Step {
        void (MoviePreviewController::*operation)();
        double rate;
        bool playing;
    };
    // One controller walks through the rows in order, each starting from the rate the row before
    // left. Both limits are tried twice: at 3 another increase stays at 3, at -3 another decrease
    // stays at -3. Only zero counts as not playing. playForwards then jumps from -3 straight to 1
    // instead of moving by one step.
    const Step steps[] = {
        {&MoviePreviewController::increaseMovieRate, 1, true},  {&MoviePreviewController::increaseMovieRate, 2, true},
        {&MoviePreviewController::increaseMovieRate, 3, true},  {&MoviePreviewController::increaseMovieRate, 3, true},
        {&MoviePreviewController::decreaseMovieRate, 2, true},  {&MoviePreviewController::decreaseMovieRate, 1, true},
        {&MoviePreviewController::decreaseMovieRate, 0, false}, {&MoviePreviewController::decreaseMovieRate, -1, true},
        {&MoviePreviewController::decreaseMovieRate, -2, true}, {&MoviePreviewController::decreaseMovieRate, -3, true},
        {&MoviePreviewController::decreaseMovieRate, -3, true}, {&MoviePreviewController::playForwards, 1, true},
        {&MoviePreviewController::playBackwards, -1, true},     {&MoviePreviewController::stopRate, 0, false},
    };
    for (const Step& s : steps) {
        (controller().*s.operation)();
        EXPECT_EQ(controller().rate(), s.rate);
        EXPECT_EQ(controller().isPlaying(), s.playing);
    }
    // The rate reaches zero twice, by a step down from 1 and by stopRate, yet the whole walk is
    // expected to give a single stop notice.
    EXPECT_EQ(std::count(notices_.begin(), notices_.end(), MVCMovieStopped), 1);
}

TEST_F(MoviePreviewControllerTest, PlayPausesAndPlayAtTheEndStartsAgain) {
    controller().playOrPause();
    // Comparing the whole log also shows that loading the movie in SetUp posted none of the three
    // notices.
    EXPECT_EQ(notices_, std::vector<std::string>{MVCMoviePlaying});
    controller().playOrPause();
    EXPECT_EQ(notices_.back(), MVCMoviePaused);
    EXPECT_FALSE(controller().isPlaying());
    controller().goToEnd();
    controller().playOrPause();
    EXPECT_TRUE(controller().isPlaying());
    EXPECT_EQ(controller().currentTime().value, 0);
}

TEST_F(MoviePreviewControllerTest, TheEndOfTheMovieStopsItAndTellsTheMainThread) {
    // A first frame is shown at rest. Once the rate is 3 the tick at 10.0 is repeated, so that
    // movie time is counted from there: 0.2 s on the link is 0.6 s of movie, 0.5 s is 1.5 s.
    showAt(10.0);
    controller().increaseMovieRate();
    controller().increaseMovieRate();
    controller().increaseMovieRate();
    showAt(10.0);
    showAt(10.2);  // 0.6 s of the 1 s movie
    EXPECT_TRUE(controller().isPlaying());
    showAt(10.5);  // 1.5 s of movie time would have passed: the end
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller().isPlaying());
    EXPECT_EQ(controller().rate(), 0);
    EXPECT_EQ(notices_.back(), MVCMovieStopped);
    // The position rests on the duration itself, not at the 1.5 s the rate would have reached.
    EXPECT_EQ(platform::media::compareTimes(controller().currentTime(), controller().duration()), 0);
}

TEST_F(MoviePreviewControllerTest, VolumeStepsStopAtZeroAndOne) {
    controller().volumeToMaximum();
    controller().volumeUp();
    EXPECT_FLOAT_EQ(controller().movieVolume(), 1.0f);
    // Each step takes 0.2 off; the tolerance allows for the rounding that repeated float
    // subtraction builds up.
    for (float expected : {0.8f, 0.6f, 0.4f, 0.2f}) {
        controller().volumeDown();
        EXPECT_NEAR(controller().movieVolume(), expected, 1e-5);
    }
    controller().volumeDown();
    controller().volumeDown();
    EXPECT_FLOAT_EQ(controller().movieVolume(), 0.0f);
    controller().volumeChanged(7.0f);
    EXPECT_FLOAT_EQ(controller().movieVolume(), 1.0f);
    controller().setMovie(nullptr, Time{});
    EXPECT_FLOAT_EQ(controller().movieVolume(), 0.0f);
}

TEST_F(MoviePreviewControllerTest, SelectionsNeverGetANegativeDuration) {
    controller().setSelectionStart(at(100));
    controller().setSelectionEnd(at(400));
    EXPECT_EQ(controller().selection(), (TimeRange{at(100), at(300)}));
    // An out point before the in point: the empty range at the out point.
    controller().setSelectionEnd(at(50));
    // With the in point at 100, an out point of 50 would give a duration of -50; the in point
    // moves back to 50 instead.
    EXPECT_EQ(controller().selection(), (TimeRange{at(50), at(0)}));
    controller().setSelectionEnd(at(500));
    // An in point after the out point: the empty range at the in point.
    controller().setSelectionStart(at(600));
    EXPECT_EQ(controller().selection(), (TimeRange{at(600), at(0)}));
    EXPECT_GE(controller().selectionDuration().value, 0);
    // Through archived data, and nil data as the empty range at zero.
    controller().setSelectionEnd(at(900));
    // The range is now 600 to 900. It is cleared before the data are set again, so the comparison
    // after that can only pass if the archive carried it.
    const Value data = controller().selectionAsData();
    controller().setSelectionAsData(Value());
    EXPECT_EQ(controller().selection(), TimeRange{});
    controller().setSelectionAsData(data);
    EXPECT_EQ(controller().selection(), (TimeRange{at(600), at(300)}));
    // Three bytes that are no archive clear the selection, as nil does; unreadable position data,
    // by contrast, leave the position alone.
    controller().setSelectionAsData(Value(Value::Data{1, 2, 3}));
    EXPECT_EQ(controller().selection(), TimeRange{});
}

TEST_F(MoviePreviewControllerTest, PositionsAndPercentagesWithoutDividingByZero) {
    // The argument is a fraction from 0 to 1, and values outside are clamped: 7 gives the
    // duration, -1 gives zero.
    EXPECT_EQ(controller().movieTimeForPercentage(0.5).value, controller().duration().value / 2);
    EXPECT_EQ(controller().movieTimeForPercentage(7).value, controller().duration().value);
    EXPECT_EQ(controller().movieTimeForPercentage(-1).value, 0);
    controller().setCurrentTime(at(controller().duration().value / 4));
    EXPECT_DOUBLE_EQ(controller().scrubberValueForCurrentTime(), 0.25);
    const Value position = controller().currentPositionData();
    controller().goToBeginning();
    controller().setCurrentPositionData(position);
    EXPECT_EQ(controller().currentTime().value, controller().duration().value / 4);
    controller().setCurrentPositionData(Value(Value::Data{9, 9}));  // not an archive: ignored
    EXPECT_EQ(controller().currentTime().value, controller().duration().value / 4);
    // Without a movie there is no duration to divide by, and both conversions answer zero.
    controller().setMovie(nullptr, Time{});
    EXPECT_EQ(controller().scrubberValueForCurrentTime(), 0.0);
    EXPECT_EQ(controller().movieTimeForPercentage(0.5).value, 0);
}

TEST_F(MoviePreviewControllerTest, SettingTheSameMovieOnlySeeksAndSkipsMoveBySeconds) {
    auto* player = controller().player();
    controller().setMovie(movie_, Time{0, scale_, 0});
    EXPECT_EQ(controller().player(), player);
    controller().setMovie(movie_, at(scale_ / 2));
    EXPECT_EQ(controller().player(), player);
    EXPECT_EQ(controller().currentTime().value, scale_ / 2);
    // From the half-second mark a skip back ends at zero and not before it; the skip forwards from
    // there ends at scale_, which is one second.
    controller().goBackwards();
    EXPECT_EQ(controller().currentTime().value, 0);
    controller().goForwards();
    EXPECT_EQ(controller().currentTime().value, scale_);
    // The next interesting time is one frame on at 25 frames a second: 24 at a scale of 600.
    EXPECT_EQ(controller().nextInterestingTimeFromTime(at(0), 1).value, scale_ / 25);
}

TEST_F(MoviePreviewControllerTest, ThePlaceholderMovieIsShownOnceAndNeverAgain) {
    fixtures::MovieSpec spec;
    spec.frames = 10;
    // The path is handed to the controller when it is made, so it has to be set before SetUp runs
    // again.
    placeholderPath_ = fixtures::makeMovie(folder_.file("NoMovieSelected.mov"), spec);
    // A controller made now sees the placeholder's path.
    window_.reset();
    // Only the base part runs again, otherwise the notices would be observed twice. The old window
    // has to be gone by now, because its controller was given a raw pointer to defaults_, which
    // this call replaces.
    PreviewFixture::SetUp();
    controller().noMovieAvailable();
    EXPECT_FALSE(controller().showingNoMovieMovie());
    // The placeholder comes after a delay, so the event loop has to run; directly after the call
    // it is not up yet.
    QTest::qWait(1200);
    EXPECT_TRUE(controller().showingNoMovieMovie());
    ASSERT_NE(controller().movie(), nullptr);
    EXPECT_FALSE(controller().isPlaying());  // played, but not the controller's own playing
    EXPECT_EQ(controller().rate(), 1);
    controller().setMovie(movie_, Time{0, scale_, 0});
    EXPECT_FALSE(controller().showingNoMovieMovie());
    EXPECT_TRUE(defaults_->boolForKey(MoviePreviewController::kHaveShownTheNoMovieMovie));
    // The flag is now stored, so the same call and the same wait bring no placeholder, and the
    // movie set above is gone as well.
    controller().noMovieAvailable();
    QTest::qWait(1200);
    EXPECT_FALSE(controller().showingNoMovieMovie());
    EXPECT_EQ(controller().movie(), nullptr);
}

TEST_F(MoviePreviewControllerTest, TheSelectedRecordingsPositionAndSelectionAreShownAndKept) {
    registerModelArchivableClasses();
    ModelClasses classes;
    registerModelClasses(classes, std::make_shared<ModelServices>());
    bindRecordingAndJobClasses(classes);
    auto context = platform::store::ManagedObjectContext::create(makePelluxModel(classes));
    context->addStore(folder_.file("Pellux.xml"));
    const std::string path = fixtures::makeMovie(folder_.file("recording.mov"), {});
    auto recording = VideoRecording::recordingFrom(path, *context);
    ASSERT_TRUE(recording);
    const std::int32_t scale = recording->qtMovie()->timeScale();
    const Time frame10{scale * 10 / 25, scale, 0};
    // Position and selection are set before the recording is selected, so the controller can only
    // have them from the recording.
    recording->setCurrentPosition(frame10);
    recording->setSelection({Time{scale * 5 / 25, scale, 0}, Time{scale * 10 / 25, scale, 0}});

    controller().setRecording(recording);
    EXPECT_EQ(controller().movie(), recording->qtMovie());
    EXPECT_EQ(platform::media::compareTimes(controller().currentTime(), frame10), 0);
    EXPECT_EQ(controller().selection(), recording->selection());
    // The green of the top half starts at 20 and rises by 8 with each frame, so 100 identifies
    // frame 10.
    EXPECT_TRUE(near(showAt(1.0), 200, 60, {200, 20 + 8 * 10, 60}));
    // A step is kept as the recording's position; an out point before the in point as an empty
    // selection at the out point.
    controller().advanceFrame(1);
    EXPECT_EQ(platform::media::compareTimes(recording->currentPosition(), Time{scale * 11 / 25, scale, 0}), 0);
    controller().setSelectionEnd(Time{scale * 2 / 25, scale, 0});
    EXPECT_EQ(recording->selection(), (TimeRange{Time{scale * 2 / 25, scale, 0}, Time{0, scale, 0}}));
    // No recording selected: no movie.
    controller().setRecording(nullptr);
    EXPECT_EQ(controller().movie(), nullptr);
}

}  // namespace

namespace {

// The placeholder movie the application ships opens and shows a frame.
TEST(NoMovieSelectedResource, IsAMovieWithAPicture) {
    const std::string path = PELLUX_TEST_SOURCE_DIR "/../../../resources/NoMovieSelected.mov";
    auto movie = platform::media::EditedMovie::fromMovie(platform::media::Movie::open(path));
    EXPECT_GT(movie->naturalSize().width, 0);
    EXPECT_GT(platform::media::secondsOf(movie->duration()), 1.0);
    // The player works here without a window or a display link: a seek and a wait for the decoder
    // are enough to get a frame.
    platform::media::MoviePlayer player(movie);
    player.setCurrentTime(platform::media::timeFromSeconds(2.0, movie->timeScale()));
    EXPECT_NE(player.waitForCurrentFrame(), nullptr);
}

}  // namespace
