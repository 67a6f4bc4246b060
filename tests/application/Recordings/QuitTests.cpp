// Saving and quitting from the main window: a selection saved as a clip and added, a trim saved
// over its file; a trimmed clip that was not saved asks first; quitting while a
// job runs tells the server, whose outcome then lands in the job's journal; a store that cannot
// be saved offers to quit anyway, and a cancelled quit tells the servers the interface is back;
// the wait for the pre-queue runs to its end while it shrinks and gives up after 10 s of no change.

#include <QProgressDialog>

#include "Delegate/PrequeueDrain.h"
#include "DravelServer/Queue/Journal.h"
#include "RecordingsWindowFixture.h"
#include "foundation/runloop/Clock.h"
#include "media/MediaTime.h"

using namespace recordings_test;
using platform::ui::kAlertFirstButtonReturn;

namespace {

void setSelection(const std::shared_ptr<VideoRecording>& recording, int firstFrame, int frames) {
    recording->setSelection({platform::Time{firstFrame, 25, 1}, platform::Time{frames, 25, 1}});
}

TEST_F(RecordingsWindowTest, QuittingWithAnUnsavedClipAsksAndReviewKeepsTheApplicationRunning) {
    launch();
    int goingAway = 0;
    delegate_->hooks().informServersThatUIIsGoingAway.connect([&] { ++goingAway; });
    recordings().addFiles({movie("Interview", 50)});
    clickRow(0);
    const auto recording = recordings().firstSelectedRecording();
    ASSERT_TRUE(recording);
    recording->setSelection({platform::Time{10, 25, 1}, platform::Time{20, 25, 1}});
    QAction* trim = recordings().action("trimToSelection");
    ASSERT_TRUE(trim);
    recordings().validateMenuItems();
    ASSERT_TRUE(trim->isEnabled());
    trim->trigger();
    EXPECT_TRUE(recording->isModified());
    EXPECT_TRUE(recordings().hasUnsavedWork());
    EXPECT_TRUE(window_->isWindowModified());
    EXPECT_TRUE(recordings().action("saveRecording")->isEnabled());
    screenshot(QStringLiteral("recordings-8-trimmed"));

    prompts_->answerAlert(kAlertFirstButtonReturn);  // "Review changes"
    EXPECT_FALSE(delegate_->applicationShouldTerminate());
    ASSERT_EQ(prompts_->askedAlerts().size(), 1u);
    const auto& asked = prompts_->askedAlerts()[0];
    EXPECT_EQ(asked.messageText, "You have some unsaved changes");
    EXPECT_EQ(asked.informativeText, "Would you like to review the changes before quitting?");
    EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Review changes", "Discard changes"}));
    EXPECT_EQ(goingAway, 0);  // the servers were told nothing

    // Undo brings the whole movie back; trimmed again and discarded, quitting goes on.
    recordings().action("undoTrim")->trigger();
    EXPECT_FALSE(recordings().hasUnsavedWork());
    trim->trigger();
    prompts_->answerAlert(kAlertFirstButtonReturn + 1);  // "Discard changes"
    EXPECT_TRUE(delegate_->applicationShouldTerminate());
    EXPECT_EQ(goingAway, 1);
    EXPECT_EQ(recording->qtMovie()->duration().value * 25 / recording->qtMovie()->duration().scale, 20);
}

TEST_F(RecordingsWindowTest, QuittingDuringAJobTellsTheServerAndTheOutcomeArrivesInTheJournal) {
    launch();
    makePreset();
    recordings().addFiles({movie("Evening", 500, 320, 240)});
    clickRow(0);
    QTest::mouseClick(button("compress"), Qt::LeftButton);
    const auto job = recordings().firstSelectedRecording()->currentJob();
    ASSERT_TRUE(job);
    const std::string identifier = job->uriRepresentation();
    const std::string output = job->destinationFilename();
    ASSERT_TRUE(runUntil([&] { return job->isDeleted() || job->progress() > 2; }, 90));
    ASSERT_FALSE(job->isDeleted());

    EXPECT_TRUE(delegate_->applicationShouldTerminate());
    EXPECT_TRUE(prompts_->askedAlerts().empty());
    // The application is away: nothing more reaches its job, the server journals the outcome.
    const Journal journal(identifier);
    ASSERT_TRUE(runUntil([&] { return journal.hasJournal(); }, 120)) << journal.journalPath();
    const JournalRecord record = journal.record();
    EXPECT_EQ(record.summary, "Conversion successful");
    EXPECT_TRUE(record.success);
    EXPECT_TRUE(fs::exists(output));
    runFor(0.5);
    EXPECT_FALSE(job->isDeleted());  // settled from the journal at the next start
    EXPECT_TRUE(context().allObjects(kLogEntryEntity).empty());
}

TEST_F(RecordingsWindowTest, AStoreThatCannotBeSavedAtQuitOffersToQuitAnywayAndCancelTellsTheServersAgain) {
    launch();
    int backAgain = 0;
    delegate_->hooks().informServersOfFeedbackURL.connect([&] { ++backAgain; });
    recordings().addFiles({movie("Kept")});
    const fs::path store = context().storePath();
    fs::remove(store);
    fs::create_directories(store / "in-the-way");
    prompts_->answerAlert(kAlertFirstButtonReturn);      // the save error
    prompts_->answerAlert(kAlertFirstButtonReturn + 1);  // "Cancel"
    EXPECT_FALSE(delegate_->applicationShouldTerminate());
    ASSERT_EQ(prompts_->askedAlerts().size(), 2u);
    EXPECT_EQ(prompts_->askedAlerts()[0].messageText, "Errors occured saving the data");
    EXPECT_EQ(prompts_->askedAlerts()[1].messageText, "Could not save changes while quitting. Quit anyway?");
    EXPECT_EQ(prompts_->askedAlerts()[1].buttons, (std::vector<std::string>{"Quit anyway", "Cancel"}));
    EXPECT_EQ(backAgain, 1);
    prompts_->answerAlert(kAlertFirstButtonReturn);
    prompts_->answerAlert(kAlertFirstButtonReturn);  // "Quit anyway"
    EXPECT_TRUE(delegate_->applicationShouldTerminate());
    EXPECT_EQ(backAgain, 1);
    fs::remove_all(store);
}

TEST_F(RecordingsWindowTest, ASelectionSavedAsAClipIsAddedAndATrimSavedOverItsFileLeavesNothingUnsaved) {
    launch();
    platform::UserDefaults::standardUserDefaults().setObject(platform::Value(true), "selectAfterSave");
    const std::string source = movie("Interview", 50);
    recordings().addFiles({source});
    clickRow(0);
    const auto recording = recordings().firstSelectedRecording();
    recording->setSelection({platform::Time{0, 25, 1}, platform::Time{10, 25, 1}});
    recordings().validateMenuItems();
    QAction* clip = recordings().action("saveInOutAndAdd");
    ASSERT_TRUE(clip->isEnabled());
    // The in and out points: cleared, then the whole movie, then the part the clip takes.
    recordings().action("clearRecordingSelection")->trigger();
    EXPECT_FALSE(clip->isEnabled());
    recordings().action("selectWholeRecording")->trigger();
    EXPECT_TRUE(clip->isEnabled());
    EXPECT_EQ(recording->selection().duration.value * 25 / recording->selection().duration.scale, 50);
    setSelection(recording, 0, 10);
    const std::string clipPath = (folder_ / "Interview part.mov").string();
    prompts_->answerSave(clipPath);
    clip->trigger();
    ASSERT_EQ(prompts_->askedSaves().size(), 1u);
    EXPECT_EQ(prompts_->askedSaves()[0].title, "Save movie as");
    EXPECT_EQ(prompts_->askedSaves()[0].nameFieldValue, "Interview clip.mov");
    ASSERT_TRUE(fs::exists(clipPath));
    EXPECT_EQ(model_test::shownFrames(clipPath).size(), 10u);
    ASSERT_EQ(table()->model()->rowCount(), 2);
    EXPECT_EQ(table()->model()->index(1, RecordingsTableModel::Recording).data().toString(),
              QStringLiteral("Interview part.mov"));
    ASSERT_TRUE(runUntil([&] { return recordings().firstSelectedRecording() != recording; }, 2));
    EXPECT_FALSE(recordings().hasUnsavedWork());  // a clip leaves its recording as it was

    // Trimmed and saved over its own file: nothing is left unsaved and the file is the trim.
    setSelection(recording, 12, 15);  // the fixture numbers frames up to 29
    recordings().setSelectedRecordings({recording});
    recordings().action("trimToSelection")->trigger();
    ASSERT_TRUE(recordings().hasUnsavedWork());
    recordings().validateMenuItems();
    ASSERT_TRUE(recordings().action("saveRecording")->isEnabled());
    recordings().action("saveRecording")->trigger();
    EXPECT_FALSE(recordings().hasUnsavedWork());
    EXPECT_FALSE(window_->isWindowModified());
    EXPECT_EQ(model_test::shownFrames(source), model_test::framesFrom(12, 15));
}

TEST(ClipNameTest, ProposesTheSourceNameWithClipAndKeepsItsExtension) {
    EXPECT_EQ(VideoRecordings::proposedClipName("/m/Interview.mov"), "Interview clip.mov");
    EXPECT_EQ(VideoRecordings::proposedClipName("/m/Take.two.mp4"), "Take.two clip.mp4");
    EXPECT_EQ(VideoRecordings::proposedClipName("/m/Raw"), "Raw clip");
}

class PrequeueDrainTest : public ::testing::Test {
protected:
    void SetUp() override {
        pellux_test::application();
        clock_ = std::make_shared<platform::ManualClock>(500.0);
        platform::RunLoop::main().setClock(clock_);
        window_ = std::make_unique<QWidget>();
    }
    void TearDown() override { platform::RunLoop::main().setClock(platform::Clock::system()); }
    std::shared_ptr<platform::ManualClock> clock_;
    std::unique_ptr<QWidget> window_;
};

TEST_F(PrequeueDrainTest, AnEmptyPreQueueShowsNoSheet) {
    int asked = 0;
    PrequeueDrain drain([&] { return ++asked, 0; }, window_.get());
    EXPECT_TRUE(drain.run());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(drain.sheet(), nullptr);
}

TEST_F(PrequeueDrainTest, APreQueueShrinkingEveryNineSecondsIsWaitedForToTheEnd) {
    // Each slice costs one second of the clock; one job leaves every 9 s.
    std::vector<int> values;
    int maximum = 0;
    PrequeueDrain* current = nullptr;
    const double start = clock_->now();
    PrequeueDrain drain(
        [&] {
            if (current && current->sheet()) {
                values.push_back(current->sheet()->value());
                maximum = current->sheet()->maximum();
            }
            clock_->advance(1.0);
            return std::max(0, 3 - static_cast<int>((clock_->now() - start) / 9.0));
        },
        window_.get());
    current = &drain;
    EXPECT_TRUE(drain.run());
    EXPECT_EQ(maximum, 3);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front(), 0);
    EXPECT_EQ(values.back(), 2);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_GE(clock_->now() - start, 27.0);
    EXPECT_EQ(drain.sheet(), nullptr);
}

TEST_F(PrequeueDrainTest, APreQueueThatStopsForTenSecondsIsGivenUp) {
    const double start = clock_->now();
    PrequeueDrain drain(
        [&] {
            clock_->advance(1.0);
            return 2;
        },
        window_.get());
    EXPECT_FALSE(drain.run());
    EXPECT_NEAR(clock_->now() - start, 11.0, 1.0);
    EXPECT_EQ(drain.sheet(), nullptr);
}

}  // namespace
