// Recordings: cached movie attributes, the shared movie released 5 s after its last use (on a
// manual clock), selection and position with their undo, trimming and saving (the saved file
// decodes to exactly the trimmed frames and sound), and movies from outside opened only through
// the media layer.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "RecordingTestSupport.h"
#include "foundation/NotificationCenter.h"
#include "foundation/runloop/Clock.h"
#include "media/MediaErrors.h"
#include "store/UndoManager.h"

using platform::Time;
using platform::TimeRange;
using platform::Value;
namespace media = platform::media;

namespace {

constexpr int kRate = 25;

ino_t fs_inode(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class VideoRecordingTest : public ::testing::Test {
protected:
    void SetUp() override { context = model_test::makeContext(folder.storePath()); }

    std::string movie(const std::string& name, const char* audioEncoder = nullptr, media::FourCharCode audioType = 0) {
        fixtures::MovieSpec spec;
        spec.frames = 25;
        spec.audioEncoder = audioEncoder;
        spec.audioType = audioType;
        spec.sound = fixtures::MovieSpec::Sound::Ramp;
        return fixtures::makeMovie(folder.path() + "/" + name, spec);
    }
    // A new recording of `path` and the number of attribute notices its making posted.
    std::pair<std::shared_ptr<VideoRecording>, int> recordingCountingNotices(const std::string& path) {
        int notices = 0;
        const auto token = platform::NotificationCenter::defaultCenter().addObserver(
            kRecordingPropertiesUpdates, [&](const platform::Notification&) { ++notices; });
        auto recording = VideoRecording::recordingFrom(path, *context);
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        return {std::move(recording), notices};
    }
    static TimeRange frames(int first, int count) {
        return {{first * 600 / kRate, 600, 0}, {count * 600 / kRate, 600, 0}};
    }

    ModelTestFolder folder;
    std::shared_ptr<platform::store::ManagedObjectContext> context;
};

TEST_F(VideoRecordingTest, SizesAndTimesReadAsTheListShowsThem) {
    const std::vector<std::pair<double, std::string>> sizes = {
        {1536.0 * 1024 * 1024, "1.5 Gb"}, {700.0 * 1024 * 1024, "700.0 Mb"}, {1024.0 * 1024 * 1024, "1024.0 Mb"}};
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(VideoRecording::sizeText(bytes), text) << bytes;
    EXPECT_EQ(VideoRecording::formatQTTimeAsHMS({2'235'000, 600, 0}), "01:02:05");
    EXPECT_EQ(VideoRecording::formatQTTimeAsHMS({61LL * 3600 * 600, 600, 0}), "61:00:00");
    EXPECT_EQ(VideoRecording::formatQTTimeAsHMS({5, 0, 0}), std::nullopt);
}

TEST_F(VideoRecordingTest, ANewRecordingCachesItsMovieAttributesOnce) {
    const std::string path = movie("Clip.mov", "pcm_s16le", media::fourCC("sowt"));
    const auto [recording, notices] = recordingCountingNotices(path);
    ASSERT_TRUE(recording);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(recording->movieSize(), "64 x 48");
    EXPECT_EQ(recording->videoSize(), (platform::Size{64, 48}));
    EXPECT_EQ(recording->videoFPS(), "25.00");
    EXPECT_FLOAT_EQ(recording->videoFrameRate(), 25);
    ASSERT_TRUE(recording->length());
    EXPECT_NEAR(media::secondsOf(*recording->length()), 1.0, 0.01);  // the sound ends a packet late
    EXPECT_FALSE(recording->codec().empty());
    EXPECT_NE(recording->audioFormat(), "No audio");
    EXPECT_NE(recording->size().find(" Mb"), std::string::npos);
    EXPECT_FALSE(recording->movieFileHasChanged());
    // The same path twice makes no second recording.
    EXPECT_FALSE(VideoRecording::recordingFrom(path, *context));

    // The cache survives the store; a file replaced meanwhile is read again on loading.
    context->save();
    const std::string silent = movie("Silent.mov");
    std::filesystem::rename(silent, path);
    auto reopened = model_test::makeContext(folder.storePath());
    const auto loaded = VideoRecording::recordings(*reopened);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->audioFormat(), "No audio");
    EXPECT_FALSE(loaded[0]->removeWhenDone());
}

// Movies from outside open only through the media layer: a concat script, a folder and a file
// that is no movie are not movies; the notice still comes and no movie is held.
TEST_F(VideoRecordingTest, FilesTheMediaLayerRefusesAreNoMovies) {
    const std::string inner = movie("Inner.mov");
    const std::string script = folder.path() + "/script.mov";
    std::ofstream(script) << "ffconcat version 1.0\nfile '" << inner << "'\n";
    const std::string text = folder.path() + "/notes.mov";
    std::ofstream(text) << "not a movie at all";
    std::filesystem::create_directory(folder.path() + "/folder.mov");
    for (const std::string& path : {script, text, folder.path() + "/folder.mov"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(VideoRecording::isMovie(path));
        const auto [recording, notices] = recordingCountingNotices(path);
        ASSERT_TRUE(recording);
        EXPECT_EQ(notices, 1);
        EXPECT_FALSE(recording->qtMovie());
        EXPECT_TRUE(recording->movieSize().empty());
    }
    EXPECT_TRUE(VideoRecording::isMovie(inner));
}

// Used every 4 s the movie stays open; 5 s after the last use this recording lets it go, while a
// user holding its own reference keeps a working movie; an edited movie is never let go.
TEST_F(VideoRecordingTest, TheMovieIsReleasedFiveSecondsAfterItsLastUse) {
    auto clock = std::make_shared<platform::ManualClock>();
    auto& loop = platform::RunLoop::main();
    loop.setClock(clock);
    struct Restore {
        ~Restore() { platform::RunLoop::main().setClock(platform::Clock::system()); }
    } restore;
    const auto pass = [&](double seconds) {
        clock->advance(seconds);
        loop.runOnce(0);
    };
    auto recording = VideoRecording::recordingFrom(movie("Clip.mov"), *context);
    const auto first = recording->qtMovie();
    ASSERT_TRUE(first);
    for (int i = 0; i < 3; ++i) {
        pass(4);
        EXPECT_TRUE(recording->hasOpenMovie()) << i;
        EXPECT_EQ(recording->qtMovie(), first);
    }
    pass(4.9);
    EXPECT_TRUE(recording->hasOpenMovie());
    pass(0.2);
    EXPECT_FALSE(recording->hasOpenMovie());
    EXPECT_GT(media::secondsOf(first->duration()), 0.99) << "the preview's own reference still works";
    const auto second = recording->qtMovie();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);

    recording->setSelection(frames(5, 10));
    recording->trimToSelection();
    pass(60);
    EXPECT_TRUE(recording->hasOpenMovie());
    EXPECT_TRUE(recording->isModified());
}

TEST_F(VideoRecordingTest, SelectionAndPositionAreStoredAndUndoable) {
    auto recording = VideoRecording::recordingFrom(movie("Clip.mov"), *context);
    EXPECT_EQ(recording->selection(), TimeRange{}) << "a new recording selects nothing";
    context->save();
    auto* undo = context->undoManager();
    undo->removeAllActions();

    undo->beginUndoGrouping();
    recording->setSelection(frames(5, 10));
    undo->endUndoGrouping();
    EXPECT_EQ(undo->undoActionName(), "Set Selection");
    EXPECT_EQ(recording->selection(), frames(5, 10));
    undo->undo();
    EXPECT_EQ(recording->selection(), TimeRange{});
    undo->redo();
    EXPECT_EQ(recording->selection(), frames(5, 10));
    recording->selectAll();
    EXPECT_NEAR(media::secondsOf(recording->selection().duration), 1.0, 0.01);
    recording->clearSelection();
    EXPECT_EQ(recording->selection().duration.value, 0);

    platform::RunLoop::main().runOnce(0);  // the turn's automatic undo group closes
    undo->removeAllActions();
    int stores = 0;
    const auto token =
        recording->addObserver("currentPositionData", [&](const platform::KeyValueChange&) { ++stores; });
    undo->beginUndoGrouping();
    recording->setCurrentPosition({300, 600, 0});
    recording->setCurrentPosition({300, 600, 0});
    recording->setCurrentPosition({15, 30, 0});  // the same time in another scale
    recording->setCurrentPositionData(recording->primitiveValue("currentPositionData"));
    undo->endUndoGrouping();
    recording->removeObserver(token);
    EXPECT_EQ(stores, 1);
    EXPECT_EQ(undo->undoActionName(), "Change Time");

    context->save();
    auto reopened = model_test::makeContext(folder.storePath());
    const auto loaded = VideoRecording::recordings(*reopened);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->currentPosition(), (Time{300, 600, 0}));
    EXPECT_EQ(loaded[0]->selection().duration.value, 0);
}

TEST_F(VideoRecordingTest, TwoTrimsAndTwoUndosRestoreTheFirstMovieAndSelection) {
    auto recording = VideoRecording::recordingFrom(movie("Clip.mov"), *context);
    const auto original = recording->qtMovie();
    recording->setSelection(frames(5, 15));
    recording->trimToSelection();
    EXPECT_TRUE(recording->isModified());
    EXPECT_EQ(recording->selection().duration.value, 0);
    EXPECT_EQ(media::secondsOf(*recording->length()), 0.6) << "the attributes describe the trimmed movie";
    recording->setSelection(frames(2, 5));
    recording->trimToSelection();
    EXPECT_EQ(media::secondsOf(recording->qtMovie()->duration()), 0.2);

    recording->undo();
    EXPECT_TRUE(recording->isModified());
    EXPECT_EQ(recording->selection(), frames(2, 5));
    EXPECT_EQ(media::secondsOf(recording->qtMovie()->duration()), 0.6);
    recording->undo();
    EXPECT_FALSE(recording->isModified());
    EXPECT_EQ(recording->qtMovie(), original);
    EXPECT_EQ(recording->selection(), frames(5, 15));
    recording->undo();  // only logs
    EXPECT_EQ(recording->qtMovie(), original);
    EXPECT_THROW(recording->momento(nullptr), platform::Exception);
}

// Trim and save in place: the file is written aside and renamed, and decodes to exactly the
// trimmed frames and, for PCM, exactly the trimmed samples; compressed sound within one frame.
TEST_F(VideoRecordingTest, ASavedTrimDecodesToExactlyTheTrimmedFramesAndSound) {
    struct Case {
        const char* name;
        const char* encoder;
        media::FourCharCode type;
        bool exact;
    };
    for (const Case c :
         {Case{"pcm", "pcm_s16le", media::fourCC("sowt"), true}, Case{"aac", "aac", media::fourCC("mp4a"), false}}) {
        SCOPED_TRACE(c.name);
        const std::string path = movie(std::string(c.name) + ".mov", c.encoder, c.type);
        auto recording = VideoRecording::recordingFrom(path, *context);
        const auto held = recording->qtMovie();  // a reader of the old file, like the preview
        recording->setSelection(frames(5, 10));
        recording->trimToSelection();
        const auto inodeBefore = fs_inode(path);
        recording->saveModifications();
        EXPECT_NE(fs_inode(path), inodeBefore) << "written aside and renamed, never into the file being read";
        EXPECT_FALSE(recording->isModified());
        EXPECT_EQ(recording->undoDepth(), 0u);
        EXPECT_EQ(model_test::shownFrames(path), model_test::framesFrom(5, 10));
        const auto sound = model_test::decodedSound(path, c.exact);
        if (c.exact) {
            ASSERT_EQ(sound.size(), 19200u);
            EXPECT_EQ(sound.front(), 9600);
            EXPECT_EQ(sound.back(), 28799);
        } else {
            EXPECT_NEAR(static_cast<double>(sound.size()), 19200.0, 1024.0);
        }
        // Compressed sound keeps whole packets of 1024 samples.
        EXPECT_NEAR(media::secondsOf(*recording->length()), 0.4, c.exact ? 1e-9 : 1024.0 / 48000);
        EXPECT_NEAR(media::secondsOf(held->duration()), 1.0, 0.01) << "the old reader still reads its movie";
        std::size_t others = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            others += entry.path().filename().string().find(c.name) != std::string::npos;
        EXPECT_EQ(others, 1u) << "nothing is left beside the saved file";
    }
}

TEST_F(VideoRecordingTest, SaveAsWritesTheSelectionAndLeavesTheRecordingAlone) {
    const std::string path = movie("Clip.mov", "pcm_s16le", media::fourCC("sowt"));
    auto recording = VideoRecording::recordingFrom(path, *context);
    recording->setSelection(frames(10, 5));
    const std::string clip = folder.path() + "/Part.mov";
    double lastProgress = 0;
    EXPECT_FALSE(recording->saveModificationsAs(clip, true, [&](double done) { return lastProgress = done, true; }));
    EXPECT_EQ(model_test::shownFrames(clip), model_test::framesFrom(10, 5));
    EXPECT_GT(lastProgress, 0);
    EXPECT_EQ(recording->selection(), frames(10, 5));
    EXPECT_FALSE(recording->isModified());
    EXPECT_EQ(model_test::shownFrames(path), model_test::framesFrom(0, 25));

    // Never over a file the clip reads from; a failed write is reported and changes nothing.
    recording->trimToSelection();
    const auto overSource = recording->saveModificationsAs(path, false);
    ASSERT_TRUE(overSource);
    EXPECT_EQ(overSource->name(), media::kMovieWriteException);
    EXPECT_EQ(model_test::shownFrames(path), model_test::framesFrom(0, 25));
    EXPECT_TRUE(recording->saveModificationsAs(folder.path() + "/missing/Part.mov", false));
    EXPECT_TRUE(recording->isModified());
}

}  // namespace
