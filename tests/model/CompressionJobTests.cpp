// The compression job on the application side: progress and outcome posted from other threads
// performed on the main thread in arrival order, the outcome logged once before the job deletes
// itself, journals replayed at start, removal of recordings only on the job's own success, and
// removal of nothing but the placeholder the job created.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "DestinationNameChooser.h"
#include "RecordingTestSupport.h"
#include "foundation/AtomicFile.h"
#include "foundation/UserDefaults.h"

using platform::Value;
using platform::store::ManagedObject;

namespace {

class CompressionJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
        context = model_test::makeContext(folder.storePath());
        fixtures::MovieSpec spec;
        spec.frames = 5;
        source = fixtures::makeMovie(folder.path() + "/Clip.mov", spec);
        recording = VideoRecording::recordingFrom(source, *context);
        preset = model_test::makePreset(*context, "Web");
    }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    std::shared_ptr<CompressionJob> newJob() {
        auto job = context->insertNewObjectAs<CompressionJob>(kCompressionJobEntity);
        job->setForRecording(recording);
        job->setUsing(preset);
        job->setDestinationFilename(folder.path() + "/Clip (Web).mov");
        context->save();
        return job;
    }
    std::vector<ManagedObject::Ref> logEntries() const { return context->allObjects(kLogEntryEntity); }
    bool jobsGone() const { return context->allObjects(kCompressionJobEntity).empty(); }

    ModelTestFolder folder;
    std::shared_ptr<platform::store::ManagedObjectContext> context;
    std::string source;
    std::shared_ptr<VideoRecording> recording;
    CompressionPreset::Ref preset;
};

TEST_F(CompressionJobTest, ProgressIsClampedToZeroAndAHundred) {
    const auto job = newJob();
    for (const auto& [given, stored] : std::vector<std::pair<double, float>>{{150, 100}, {-3, 0}, {42.5, 42.5f}}) {
        job->setProgress(given);
        EXPECT_EQ(job->progress(), stored) << given;
    }
}

TEST_F(CompressionJobTest, AJobIsValidUnlessItsPresetRemovesBothTracks) {
    const auto job = newJob();
    struct Case {
        int video, audio;
        bool valid;
    };
    for (const Case c : {Case{0, 0, true}, Case{1, 2, true}, Case{2, 1, true}, Case{2, 0, true}, Case{2, 2, false}}) {
        // Stored as they are: the preset's own setters never let both tracks be removed.
        preset->setPrimitiveValue("changeVideo", c.video);
        preset->setPrimitiveValue("changeAudio", c.audio);
        EXPECT_EQ(job->isValidJob(), c.valid) << c.video << "/" << c.audio;
    }
}

// Reports from a listener thread: each change happens on the main thread, in the order sent; the
// outcome becomes one log entry, then the job deletes itself and the deletion is saved.
TEST_F(CompressionJobTest, ReportsFromAnotherThreadArriveOnTheMainThreadInOrder) {
    const auto job = newJob();
    const std::string identifier = job->uriRepresentation();
    std::vector<float> progress;
    bool allOnMain = true;
    job->addObserver("progress", [&](const platform::KeyValueChange&) {
        allOnMain = allOnMain && platform::isMainThread();
        progress.push_back(job->progress());
    });
    std::vector<std::string> etas;
    job->addObserver("eta", [&](const platform::KeyValueChange&) { etas.push_back(job->eta()); });

    std::thread listener([&] {
        // Found the way the feedback endpoint finds it: by identifier, from its own thread.
        auto target = std::dynamic_pointer_cast<CompressionJob>(context->objectForURI(identifier));
        ASSERT_TRUE(target);
        target->progressUpdateEta(10, std::string("00:00:09"));
        target->progressUpdateEta(55.5, std::nullopt);
        target->progressUpdateEta(100, std::string("00:00:00"));
        target->feedbackDetailSuccess("Conversion successful", "Saved to somewhere", true);
        target->serverIsStopping();
    });
    listener.join();
    EXPECT_TRUE(logEntries().empty()) << "nothing is done on the listener's thread";
    ASSERT_TRUE(model_test::runMainUntil([&] { return jobsGone(); }));

    EXPECT_EQ(progress, (std::vector<float>{10, 55.5f, 100}));
    EXPECT_TRUE(allOnMain);
    EXPECT_EQ(etas, (std::vector<std::string>{"00:00:09", "00:00:00"}));
    const auto entries = logEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->primitiveValue("summary"), Value("Conversion successful"));
    EXPECT_EQ(entries[0]->primitiveValue("detail"), Value("Saved to somewhere"));
    EXPECT_EQ(entries[0]->primitiveValue("success"), Value(true));
    EXPECT_EQ(entries[0]->toOne("preset"), preset);
    EXPECT_EQ(recording->lastLogEntry(), entries[0]);
    EXPECT_FALSE(recording->currentJob());
    EXPECT_FALSE(context->hasChanges()) << "the deletion was saved";
    EXPECT_FALSE(context->objectForURI(identifier));
}

// A recording marked removeWhenDone leaves the list only when this job itself succeeded: a
// failed job, or one that stops without an outcome after an earlier success, keeps it.
TEST_F(CompressionJobTest, ARecordingIsRemovedOnlyOnItsOwnJobsSuccess) {
    struct Case {
        const char* name;
        std::optional<bool> outcome;
        bool removed;
    };
    for (const Case c :
         {Case{"success", true, true}, Case{"failure", false, false}, Case{"no outcome", std::nullopt, false}}) {
        SCOPED_TRACE(c.name);
        recording->logStatus("An earlier success", true, preset);
        recording->setRemoveWhenDone(true);
        const auto job = newJob();
        EXPECT_EQ(recording->currentJob(), job);
        if (c.outcome)
            job->feedbackDetailSuccess(*c.outcome ? "Conversion successful" : "Conversion failed", "", *c.outcome);
        job->serverIsStopping();
        ASSERT_TRUE(model_test::runMainUntil([&] { return jobsGone(); }));
        EXPECT_EQ(recording->isDeleted(), c.removed);
        if (recording->isDeleted()) {
            context->save();
            recording = VideoRecording::recordingFrom(source, *context);
            ASSERT_TRUE(recording);
        }
    }
}

TEST_F(CompressionJobTest, TheStatusIconFollowsTheQueueAndTheLastOutcome) {
    struct Queue : RecordingQueueStatus {
        bool running = false, queued = false;
        bool isRunningJob(const CompressionJob&) const override { return running; }
        bool anyJobQueuedForVideo(const VideoRecording&) const override { return queued; }
    } queue;
    EXPECT_EQ(recording->statusIcon(queue), "");
    const auto job = newJob();
    queue.queued = true;
    EXPECT_EQ(recording->statusIcon(queue), "status-started.tiff");
    queue.running = true;
    EXPECT_EQ(recording->statusIcon(queue), "status-available.tiff");
    queue = {};
    job->feedbackDetailSuccess("Conversion failed", "no", false);
    job->serverIsStopping();
    ASSERT_TRUE(model_test::runMainUntil([&] { return jobsGone(); }));
    EXPECT_TRUE(recording->lastJobFailed());
    EXPECT_EQ(recording->statusIcon(queue), "status-failed.tiff");
}

TEST_F(CompressionJobTest, AJobThatIsNotItsRecordingsCurrentJobLeavesTheCurrentJobAlone) {
    const auto earlier = newJob();
    const auto later = newJob();  // takes the recording over
    EXPECT_EQ(recording->currentJob(), later);
    EXPECT_FALSE(earlier->forRecording());
    earlier->serverIsStopping();
    ASSERT_TRUE(model_test::runMainUntil([&] { return earlier->isDeleted(); }));
    EXPECT_EQ(recording->currentJob(), later);
}

// A failed or stopped job deletes the placeholder it made, never a file the user chose to
// overwrite; a successful job keeps its output.
TEST_F(CompressionJobTest, OnlyThePlaceholderTheJobCreatedIsRemoved) {
    platform::UserDefaults defaults(folder.path() + "/defaults.plist");
    defaults.setObject(1, "creationDirectoryOption");
    DestinationNameChooser chooser(defaults);
    std::string chosenPath;
    chooser.setSaveSheet(
        [&](const std::string&, const std::string&) { return std::optional<std::string>(chosenPath); });
    const std::string userFile = folder.path() + "/mine.mov";
    std::ofstream(userFile) << "the user's own movie";

    struct Case {
        const char* name;
        int option;
        std::optional<bool> outcome;
        bool outputStays;
    };
    for (const Case c :
         {Case{"failed, our placeholder", 1, false, false}, Case{"no outcome, our placeholder", 1, std::nullopt, false},
          Case{"succeeded", 1, true, true}, Case{"failed, the user's file", 0, false, true}}) {
        SCOPED_TRACE(c.name);
        defaults.setObject(c.option, "creationDirectoryOption");
        chosenPath = userFile;
        const auto job = recording->processUsingPreset(preset);
        ASSERT_TRUE(job);
        const std::string output = job->destinationFilename();
        EXPECT_EQ(job->createdDestination(), c.option == 1 ? output : "");
        if (c.option == 0) {
            EXPECT_EQ(output, userFile);
        }
        ASSERT_TRUE(std::filesystem::exists(output));
        context->save();
        if (c.outcome) job->feedbackDetailSuccess("outcome", "", *c.outcome);
        job->serverIsStopping();
        ASSERT_TRUE(model_test::runMainUntil([&] { return jobsGone(); }));
        EXPECT_EQ(std::filesystem::exists(output), c.outputStays);
        if (std::filesystem::exists(output) && output != userFile) std::filesystem::remove(output);
    }
    std::ifstream kept(userFile);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "the user's own movie");
}

// Journals the server wrote while the application was away: replayed through the journal reader
// into one log entry, then the job deletes itself; an outcome that does not say it succeeded,
// with the right type, is a failure.
TEST_F(CompressionJobTest, AReplayedJournalBecomesOneLogEntryAndAMissingSuccessIsAFailure) {
    const auto journalBytes = [](const Value::Dictionary& outcome) {
        return platform::KeyedArchiver::archivedDataWithRootObject(Value(outcome));
    };
    struct Case {
        const char* name;
        std::optional<Value::Dictionary> journal;
        bool replayed;
        std::string summary, detail;
        bool success;
    };
    const std::vector<Case> cases = {
        {"no journal", std::nullopt, false, "", "", false},
        {"a failure", Value::Dictionary{{"summary", "S"}, {"detail", "D"}, {"success", false}}, true, "S", "D", false},
        {"a success", Value::Dictionary{{"summary", "Conversion successful"}, {"detail", "Saved"}, {"success", true}},
         true, "Conversion successful", "Saved", true},
        {"no success", Value::Dictionary{{"summary", "S"}, {"detail", "D"}}, true, "Conversion failed", "", false},
        {"a success of the wrong type", Value::Dictionary{{"summary", "S"}, {"detail", "D"}, {"success", "YES"}}, true,
         "Conversion failed", "", false},
        {"extra keys are not read",
         Value::Dictionary{{"summary", "S"}, {"detail", "D"}, {"success", true}, {"timestamp", 5}}, true, "S", "D",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto job = newJob();
        Journal* journal = job->createJournal();
        ASSERT_NE(journal, nullptr);
        if (c.journal) platform::writeFileAtomically(journal->journalPath(), journalBytes(*c.journal), 0600);
        const std::size_t before = logEntries().size();
        EXPECT_EQ(job->recoverAndLogJournal(), c.replayed);
        EXPECT_FALSE(journal->hasJournal());
        if (!c.replayed) {
            EXPECT_EQ(logEntries().size(), before) << "nothing is logged without a journal";
        } else {
            ASSERT_EQ(logEntries().size(), before + 1);
            const auto entry = recording->lastLogEntry();
            EXPECT_EQ(entry->primitiveValue("summary").stringValue(), c.summary);
            if (!c.detail.empty()) {
                EXPECT_EQ(entry->primitiveValue("detail").stringValue(), c.detail);
            }
            EXPECT_EQ(entry->primitiveValue("success"), Value(c.success));
        }
        // The queue then lets the job end as a reported one does.
        job->serverIsStopping();
        ASSERT_TRUE(model_test::runMainUntil([&] { return jobsGone(); }));
    }
}

}  // namespace
