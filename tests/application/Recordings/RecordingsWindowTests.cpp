// The recordings list as a new user meets it in the main window: movies dropped from a file
// manager, added with the open panel, handed over by the desktop and announced by the screen
// recorder; queued with the selected preset through the save sheet, the row's progress bar
// while a real server converts, the output in the chosen folder and the outcome in the log
// panel; a running job cancelled; the fixed output folder's alerts; a failed store save that
// rolls the queueing back; the scripting entry point removing its recording when done.

#include <QHeaderView>
#include <QTableWidget>

#include <QToolButton>
#include <QtTest/QTest>

#include "Controls/PreviewControls.h"
#include "DravelServer/Queue/Journal.h"
#include "LogEntry.h"
#include "MainWindow/QuillarController.h"
#include "Movie/MoviePreviewArea.h"
#include "Recordings/RecordingLogPanel.h"
#include "RecordingsWindowFixture.h"
#include "foundation/DistributedNotificationCenter.h"
#include "media/MediaTime.h"

using namespace recordings_test;
using platform::ui::kAlertFirstButtonReturn;

namespace {

QString cellText(QTableView* table, int row, int column) {
    return table->model()->index(row, column).data().toString();
}

// The darkest grey level in `area` of the image (a button's title).
int darkestGrey(const QImage& image, const QRect& area) {
    int darkest = 255;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}

// The blue of a progress bar's done part at the cell's left end (the bar's grey is neutral).
bool showsBlueProgress(const QImage& image, const QRect& cell) {
    for (int x = cell.left() + 4; x < cell.left() + 12; ++x) {
        const QColor c = image.pixelColor(x, cell.center().y());
        if (c.blue() > c.red() + 40) return true;
    }
    return false;
}

TEST_F(RecordingsWindowTest, ADroppedMovieIsQueuedWithThePresetAndItsProgressOutputAndLogEntryShow) {
    launch();
    makePreset();
    screenshot(QStringLiteral("recordings-1-empty"));
    EXPECT_FALSE(button("compress")->isEnabled());  // nothing selected yet

    const std::string holiday = movie("Holiday", 250, 320, 240);
    const std::string beach = movie("Beach", 75, 160, 120);
    const std::string notes = (folder_ / "movies" / "notes.txt").string();
    std::ofstream(notes) << "not a movie";
    // A file manager's drop: two local files (one is no movie) and a web address.
    EXPECT_TRUE(drop(
        {QUrl::fromLocalFile(QString::fromStdString(holiday)), QUrl::fromLocalFile(QString::fromStdString(notes)),
         QUrl::fromLocalFile(QString::fromStdString(beach)), QUrl(QStringLiteral("https://example.org/remote.mov"))}));
    ASSERT_EQ(table()->model()->rowCount(), 2);
    EXPECT_EQ(cellText(table(), 0, RecordingsTableModel::Recording), QStringLiteral("Holiday.mov"));
    EXPECT_EQ(cellText(table(), 0, RecordingsTableModel::Duration), QStringLiteral("00:00:10"));
    EXPECT_EQ(cellText(table(), 0, RecordingsTableModel::Dimensions), QStringLiteral("320 x 240"));
    EXPECT_EQ(cellText(table(), 1, RecordingsTableModel::Recording), QStringLiteral("Beach.mov"));
    EXPECT_EQ(cellText(table(), 1, RecordingsTableModel::Duration), QStringLiteral("00:00:03"));
    // Dropping the same file again adds nothing and reports failure.
    EXPECT_FALSE(drop({QUrl::fromLocalFile(QString::fromStdString(holiday))}));
    EXPECT_EQ(table()->model()->rowCount(), 2);

    clickRow(0);
    ASSERT_TRUE(button("compress")->isEnabled());
    screenshot(QStringLiteral("recordings-2-added"));

    // The save sheet asks where the output goes: the user picks a folder of their own.
    platform::UserDefaults::standardUserDefaults().setObject(platform::Value(std::int64_t{0}),
                                                             "creationDirectoryOption");
    fs::create_directories(folder_ / "chosen");
    const std::string output = (folder_ / "chosen" / "Holiday for the web.mov").string();
    prompts_->answerSave(output);
    QTest::mouseClick(button("compress"), Qt::LeftButton);
    ASSERT_EQ(prompts_->askedSaves().size(), 1u);
    EXPECT_EQ(prompts_->askedSaves()[0].title, "Process Holiday using Small");
    EXPECT_EQ(prompts_->askedSaves()[0].nameFieldValue, "Holiday (Small).mov");
    EXPECT_EQ(prompts_->askedSaves()[0].directory, (folder_ / "movies").string());
    const auto recording = recordings().firstSelectedRecording();
    ASSERT_TRUE(recording);
    const auto job = recording->currentJob();
    ASSERT_TRUE(job);
    EXPECT_TRUE(fs::exists(output));  // reserved at once
    EXPECT_TRUE(button("stopJobs")->isEnabled());

    // The row's bar fills while the server converts.
    ASSERT_TRUE(runUntil([&] { return job->isDeleted() || job->progress() >= 25; }, 90));
    ASSERT_FALSE(job->isDeleted()) << "the job ended before its progress could be seen";
    const QImage running = screenshot(QStringLiteral("recordings-3-progress"));
    EXPECT_GT(table()->model()->index(0, RecordingsTableModel::Progress).data(Qt::EditRole).toDouble(), 0);
    const QRect progressCell = table()->visualRect(table()->model()->index(0, RecordingsTableModel::Progress));
    const QPoint offset = table()->viewport()->mapTo(window_.get(), QPoint(0, 0));
    EXPECT_TRUE(showsBlueProgress(running, progressCell.translated(offset)));

    ASSERT_TRUE(runUntil([&] { return jobCount() == 0; }, 120));
    runFor(0.2);
    EXPECT_TRUE(fs::exists(output));
    EXPECT_GT(fs::file_size(output), 1000u);
    EXPECT_EQ(model_test::shownFrames(output).size(), 100u);  // 10 s at 10 frames a second
    EXPECT_EQ(cellText(table(), 0, RecordingsTableModel::LastResult), QStringLiteral("Conversion successful"));
    EXPECT_EQ(table()->model()->index(0, RecordingsTableModel::Progress).data(Qt::EditRole).toDouble(), 0);
    EXPECT_FALSE(button("stopJobs")->isEnabled());
    screenshot(QStringLiteral("recordings-4-done"));

    // The log panel lists the outcome for the recording.
    QTest::mouseClick(button("showLog"), Qt::LeftButton);
    RecordingLogPanel* panel = region().processing().logPanel();
    ASSERT_TRUE(panel->isVisible());
    ASSERT_EQ(panel->entries()->rowCount(), 1);
    EXPECT_EQ(panel->entries()->item(0, 1)->text(), QStringLiteral("Small"));
    EXPECT_EQ(panel->entries()->item(0, 2)->text(), QStringLiteral("Conversion successful"));
    panel->grab().toImage().save(QStringLiteral(PELLUX_BINARY_DIR "/screenshots/recordings-5-log.png"));
    QTest::mouseClick(button("showLog"), Qt::LeftButton);
    EXPECT_FALSE(panel->isVisible());
    // Clearing the log keeps the recordings and drops their outcomes.
    region().processing().action("clearLogs")->trigger();
    EXPECT_TRUE(context().allObjects(kLogEntryEntity).empty());
    EXPECT_EQ(table()->model()->rowCount(), 2);
    EXPECT_EQ(cellText(table(), 0, RecordingsTableModel::LastResult), QString());
    EXPECT_TRUE(table()->model()->index(0, RecordingsTableModel::Status).data(Qt::DecorationRole).isNull());
    // With nothing selected there is nothing to compress or remove.
    table()->clearSelection();
    EXPECT_FALSE(button("compress")->isEnabled());
    EXPECT_FALSE(button("removeRecordings")->isEnabled());
    EXPECT_TRUE(delegate_->applicationShouldTerminate());
}

TEST_F(RecordingsWindowTest, ACancelledRunningJobLeavesItsRowWithoutProgressOrOutcomeAndNoOutput) {
    launch();
    makePreset();
    // Added with the open panel; the new recording is selected.
    platform::UserDefaults::standardUserDefaults().setObject(platform::Value(true), "selectAfterSave");
    prompts_->answerOpen(platform::ui::Paths{movie("Long", 1500, 320, 240)});
    QTest::mouseClick(button("addRecordings"), Qt::LeftButton);
    ASSERT_EQ(prompts_->askedOpens().size(), 1u);
    EXPECT_EQ(prompts_->askedOpens()[0].title, "Choose movie to add");
    ASSERT_TRUE(runUntil([&] { return recordings().firstSelectedRecording() != nullptr; }, 2));
    QTest::mouseClick(button("compress"), Qt::LeftButton);
    const auto recording = recordings().firstSelectedRecording();
    const auto job = recording->currentJob();
    ASSERT_TRUE(job);
    const std::string output = job->destinationFilename();
    EXPECT_EQ(output, (folder_ / "movies" / "Long (Small).mov").string());
    ASSERT_TRUE(runUntil([&] { return job->isDeleted() || job->progress() > 2; }, 90));
    ASSERT_FALSE(job->isDeleted());
    screenshot(QStringLiteral("recordings-6-before-cancel"));

    QTest::mouseClick(button("stopJobs"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return jobCount() == 0; }, 20));
    runFor(1.0);  // the server's own report of the abort arrives and is dropped
    EXPECT_FALSE(recording->currentJob());
    EXPECT_TRUE(context().allObjects(kLogEntryEntity).empty());
    EXPECT_EQ(table()->model()->rowCount(), 1);
    EXPECT_EQ(cellText(table(), 0, RecordingsTableModel::LastResult), QString());
    EXPECT_EQ(table()->model()->index(0, RecordingsTableModel::Progress).data(Qt::EditRole).toDouble(), 0);
    EXPECT_TRUE(table()->model()->index(0, RecordingsTableModel::Status).data(Qt::DecorationRole).isNull());
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(button("stopJobs")->isEnabled());
    EXPECT_TRUE(button("compress")->isEnabled());
    const QImage cancelled = screenshot(QStringLiteral("recordings-7-cancelled"));
    // The disabled Stop button's title is grey, the Compress button's black.
    const auto area = [&](QAbstractButton* b) { return QRect(b->mapTo(window_.get(), QPoint(0, 0)), b->size()); };
    EXPECT_GT(darkestGrey(cancelled, area(button("stopJobs"))), 110);
    EXPECT_LT(darkestGrey(cancelled, area(button("compress"))), 60);
}

class RecordingsOverTheSessionBusTest : public RecordingsWindowTest {
protected:
    bool usesSessionBus() const override { return true; }
};

TEST_F(RecordingsOverTheSessionBusTest, FilesFromTheDesktopAndTheScreenRecorderAreAddedOnceAndOnlyMovies) {
    const std::string first = movie("First");
    const std::string second = movie("Second");
    const std::string text = (folder_ / "movies" / "readme.txt").string();
    std::ofstream(text) << "text";
    launch();
    delegate_->applicationOpenFiles({first, text, (folder_ / "missing.mov").string()});
    EXPECT_EQ(table()->model()->rowCount(), 1);
    // The screen recorder's notice over the session's notification centre.
    platform::DistributedNotificationCenter::defaultCenter().post(kNewFileFromLumetta, second, {});
    ASSERT_TRUE(runUntil([&] { return table()->model()->rowCount() == 2; }, 5));
    platform::DistributedNotificationCenter::defaultCenter().post(kNewFileFromLumetta, first, {});
    platform::DistributedNotificationCenter::defaultCenter().post(kNewFileFromLumetta, text, {});
    // A relative name is refused, even one that names a movie from the current folder.
    movie("Third");
    const fs::path here = fs::current_path();
    fs::current_path(folder_ / "movies");
    platform::DistributedNotificationCenter::defaultCenter().post(kNewFileFromLumetta, "Third.mov", {});
    runFor(0.5);
    fs::current_path(here);
    EXPECT_EQ(table()->model()->rowCount(), 2);
    EXPECT_EQ(cellText(table(), 1, RecordingsTableModel::Recording), QStringLiteral("Second.mov"));
    // A recording whose file went away leaves with "Remove Missing Recordings".
    fs::remove(first);
    recordings().action("removeDeletedRecordings")->trigger();
    ASSERT_EQ(table()->model()->rowCount(), 1);
    EXPECT_EQ(cellText(table(), 0, RecordingsTableModel::Recording), QStringLiteral("Second.mov"));
    clickRow(0);
    QTest::mouseClick(button("removeRecordings"), Qt::LeftButton);
    EXPECT_EQ(table()->model()->rowCount(), 0);
}

TEST_F(RecordingsWindowTest, AMissingOutputFolderIsOfferedAndNothingIsQueuedWhenItCannotBe) {
    launch();
    makePreset();
    recordings().addFiles({movie("Clip")});
    clickRow(0);
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(platform::Value(std::int64_t{2}), "creationDirectoryOption");
    // The user declines to create the folder.
    defaults.setObject(platform::Value((folder_ / "outputs").string()), "creationDirectory");
    prompts_->answerAlert(kAlertFirstButtonReturn + 1);
    QTest::mouseClick(button("compress"), Qt::LeftButton);
    ASSERT_EQ(prompts_->askedAlerts().size(), 1u);
    EXPECT_EQ(prompts_->askedAlerts()[0].messageText,
              "The folder " + (folder_ / "outputs").string() + " does not exist");
    EXPECT_EQ(prompts_->askedAlerts()[0].informativeText, "Would you like Pellux to try to create it?");
    EXPECT_EQ(jobCount(), 0u);
    EXPECT_FALSE(fs::exists(folder_ / "outputs"));
    // A folder below a plain file cannot be made: the second alert, nothing queued.
    std::ofstream(folder_ / "plain") << "x";
    defaults.setObject(platform::Value((folder_ / "plain" / "outputs").string()), "creationDirectory");
    prompts_->answerAlert(kAlertFirstButtonReturn);
    prompts_->answerAlert(kAlertFirstButtonReturn);
    QTest::mouseClick(button("compress"), Qt::LeftButton);
    ASSERT_EQ(prompts_->askedAlerts().size(), 3u);
    EXPECT_EQ(prompts_->askedAlerts()[2].messageText,
              "We could not create " + (folder_ / "plain" / "outputs").string());
    EXPECT_EQ(jobCount(), 0u);
    // Accepted and made: the job is queued into it.
    defaults.setObject(platform::Value((folder_ / "made" / "outputs").string()), "creationDirectory");
    prompts_->answerAlert(kAlertFirstButtonReturn);
    QTest::mouseClick(button("compress"), Qt::LeftButton);
    EXPECT_TRUE(fs::is_directory(folder_ / "made" / "outputs"));
    EXPECT_EQ(jobCount(), 1u);
    EXPECT_TRUE(fs::exists(folder_ / "made" / "outputs" / "Clip (Small).mov"));
}

TEST_F(RecordingsWindowTest, AStoreThatCannotBeSavedRollsTheQueueingBack) {
    launch();
    makePreset();
    recordings().addFiles({movie("Clip")});
    context().save();
    clickRow(0);
    // The store's file is replaced by a folder with something in it: the next save fails.
    const fs::path store = context().storePath();
    fs::remove(store);
    fs::create_directories(store / "in-the-way");
    prompts_->answerAlert(kAlertFirstButtonReturn);
    QTest::mouseClick(button("compress"), Qt::LeftButton);
    ASSERT_EQ(prompts_->askedAlerts().size(), 1u);
    EXPECT_EQ(prompts_->askedAlerts()[0].messageText, "The recordings could not be queued");
    EXPECT_EQ(jobCount(), 0u);
    const auto recording = recordings().firstSelectedRecording();
    ASSERT_TRUE(recording);
    EXPECT_FALSE(recording->currentJob());
    EXPECT_FALSE(fs::exists(folder_ / "movies" / "Clip (Small).mov"));
    EXPECT_EQ(PortAllocator::defaultAllocator().allocatedPorts().size(), 0u);  // nothing reached a server
    fs::remove_all(store);
}

TEST_F(RecordingsWindowTest, StopAllJobsCancelsTheRunningAndTheWaitingJobWhateverIsSelected) {
    launch();
    makePreset();
    recordings().addFiles({movie("Running", 1500, 320, 240), movie("Waiting", 30)});
    recordings().setSelectedRecordings(recordings().model().recordings());
    QTest::mouseClick(button("compress"), Qt::LeftButton);
    ASSERT_EQ(jobCount(), 2u);
    std::vector<std::string> outputs;
    for (const auto& object : context().allObjects(kCompressionJobEntity))
        outputs.push_back(std::dynamic_pointer_cast<CompressionJob>(object)->destinationFilename());
    const auto running = recordings().model().recordingAt(0)->currentJob();
    ASSERT_TRUE(runUntil([&] { return running->isDeleted() || running->progress() > 1; }, 90));
    table()->clearSelection();
    QAction* stopAll = region().processing().action("stopAllTasks");
    ASSERT_TRUE(stopAll);
    region().processing().updateButtons();
    ASSERT_TRUE(stopAll->isEnabled());
    EXPECT_FALSE(region().processing().action("stopSelectedTasks")->isEnabled());
    stopAll->trigger();
    ASSERT_TRUE(runUntil([&] { return jobCount() == 0; }, 20));
    runFor(1.0);
    EXPECT_TRUE(context().allObjects(kLogEntryEntity).empty());
    EXPECT_EQ(table()->model()->rowCount(), 2);
    for (const auto& path : outputs) EXPECT_FALSE(fs::exists(path)) << path;
    region().processing().updateButtons();
    EXPECT_FALSE(stopAll->isEnabled());
}

TEST_F(RecordingsWindowTest, TheScriptingEntryQueuesAKnownFileAndRemovesItsRecordingWhenDone) {
    launch();
    makePreset();
    const std::string clip = movie("Scripted");
    recordings().addFiles({clip});
    ASSERT_EQ(table()->model()->rowCount(), 1);
    region().processing().compressMovie(clip, region().processing().findPresetWithName("Small"), true);
    EXPECT_EQ(table()->model()->rowCount(), 1);  // the known recording, not a second one
    EXPECT_EQ(jobCount(), 1u);
    ASSERT_TRUE(runUntil([&] { return jobCount() == 0; }, 90));
    runFor(0.2);
    EXPECT_EQ(table()->model()->rowCount(), 0);  // removed when its job succeeded
    EXPECT_TRUE(fs::exists(folder_ / "movies" / "Scripted (Small).mov"));
    EXPECT_TRUE(fs::exists(clip));
    EXPECT_FALSE(region().processing().findPresetWithName("No such preset"));
}

}  // namespace

namespace {

// Answers every save sheet with `answer`, after running `during` as if the user or a script had
// asked for something while the sheet was up; other prompts are not expected.
class SheetPrompts final : public platform::ui::Prompts {
public:
    std::function<void()> during;
    std::optional<std::string> answer;
    int sheets = 0;
    int runAlert(const platform::ui::AlertRequest&, QWidget*) override { return fail(0); }
    void beginAlertSheet(const platform::ui::AlertRequest&, QWidget*, std::function<void(int)>) override { fail(0); }
    std::optional<platform::ui::Paths> runOpenPanel(const platform::ui::OpenPanelRequest&, QWidget*) override {
        return fail(std::nullopt);
    }
    void beginOpenSheet(const platform::ui::OpenPanelRequest&, QWidget*,
                        std::function<void(std::optional<platform::ui::Paths>)>) override {
        fail(0);
    }
    std::optional<std::string> runSavePanel(const platform::ui::SavePanelRequest&, QWidget*) override {
        return fail(std::nullopt);
    }
    void beginSaveSheet(const platform::ui::SavePanelRequest&, QWidget*,
                        std::function<void(std::optional<std::string>)> done) override {
        ++sheets;
        if (during) during();
        done(answer);
    }

private:
    template <class T>
    T fail(T value) {
        ADD_FAILURE() << "unexpected prompt";
        return value;
    }
};

TEST_F(RecordingsWindowTest, AQueueingRequestWhileTheSaveSheetIsUpIsRefusedAndTheFirstGoesOn) {
    launch();
    makePreset();
    const std::string clip = movie("Sheet");
    const std::string other = movie("Other");
    recordings().addFiles({clip});
    clickRow(0);
    platform::UserDefaults::standardUserDefaults().setObject(platform::Value(std::int64_t{0}),
                                                             "creationDirectoryOption");
    auto sheet = std::make_shared<SheetPrompts>();
    sheet->answer = (folder_ / "Sheet out.mov").string();
    // A script's request arrives while the sheet waits for the user.
    sheet->during = [&] { region().processing().compressMovie(other, preset_, false); };
    platform::ui::setPrompts(sheet);
    QTest::mouseClick(button("compress"), Qt::LeftButton);
    EXPECT_EQ(sheet->sheets, 1);
    EXPECT_EQ(jobCount(), 1u);
    EXPECT_TRUE(fs::exists(folder_ / "Sheet out.mov"));
    EXPECT_EQ(table()->model()->rowCount(), 2);  // added, but not queued
    // Once the pass has ended, the request goes through.
    sheet->during = nullptr;
    sheet->answer = (folder_ / "Other out.mov").string();
    region().processing().compressMovie(other, preset_, false);
    EXPECT_EQ(sheet->sheets, 2);
    EXPECT_EQ(jobCount(), 2u);
    ASSERT_TRUE(runUntil([&] { return jobCount() == 0; }, 90));
    EXPECT_GT(fs::file_size(folder_ / "Sheet out.mov"), 1000u);
    EXPECT_GT(fs::file_size(folder_ / "Other out.mov"), 1000u);
}

// The selected recording is what the preview shows; its controls play and pause it.
TEST_F(RecordingsWindowTest, TheSelectedRecordingPlaysInThePreviewThroughItsControls) {
    launch();
    const std::string holiday = movie("Holiday", 90, 320, 240);
    ASSERT_TRUE(drop({QUrl::fromLocalFile(QString::fromStdString(holiday))}));
    clickRow(0);
    QuillarController* controller = delegate_->quillarController();
    ASSERT_TRUE(controller && controller->previewControls);
    auto* area = controller->mainVideoPreview->findChild<MoviePreviewArea*>(QStringLiteral("previewScreen"));
    ASSERT_TRUE(area);
    const auto recording = region().recordings().firstSelectedRecording();
    ASSERT_TRUE(recording);
    ASSERT_TRUE(runUntil([&] { return area->controller().recording() == recording; }, 5));
    QToolButton* play = controller->previewControls->playButton();
    ASSERT_TRUE(runUntil([&] { return play->isEnabled(); }, 5));
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return area->controller().isPlaying(); }, 5));
    EXPECT_TRUE(runUntil([&] { return platform::media::secondsOf(area->controller().currentTime()) > 0.2; }, 10));
    screenshot(QStringLiteral("recordings-preview-playing"));
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return !area->controller().isPlaying(); }, 5));
}

}  // namespace
