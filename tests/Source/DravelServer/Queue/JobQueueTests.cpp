// The serial job queue on a manual clock: one job at a time in queue order, the running job listed
// first, aborts of waiting and running jobs, duplicates ignored, and the idle timer.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "DravelServer/Queue/JobQueue.h"
#include "foundation/runloop/Clock.h"
#include "foundation/runloop/RunLoop.h"

using platform::RunLoop;

namespace {

// Records what a job's client is told.
class RecordingClient : public ClientOperations {
public:
    void feedbackDetailSuccess(const std::string& summary, const std::string& detail, bool success) override {
        std::lock_guard lock(mutex);
        outcomes.push_back(summary + "|" + detail + "|" + (success ? "YES" : "NO"));
    }
    void serverIsStopping() override {}
    void progressUpdateEta(double, const std::optional<std::string>&) override {}
    std::mutex mutex;
    std::vector<std::string> outcomes;
};

// Each job's body waits until the test finishes it (or the compressor is stopped), then completes.
class FakeQueue : public JobQueue {
public:
    ~FakeQueue() override {
        finishAll();
        endJobThread();
    }
    void finish(const std::string& identifier) {
        std::lock_guard lock(mutex_);
        finished_.push_back(identifier);
        changed_.notify_all();
    }
    void finishAll() {
        std::lock_guard lock(mutex_);
        all_ = true;
        changed_.notify_all();
    }
    // Whether `count` jobs have returned from their hand-over, waiting up to `seconds` of real time.
    bool handedOver(int count, double seconds) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return handedOver_ >= count; });
    }
    std::vector<std::string> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int shutdowns = 0;
    int stops = 0;
    std::shared_ptr<RecordingClient> client = std::make_shared<RecordingClient>();
    using JobQueue::kickOffJob;

protected:
    void startRecompress(std::shared_ptr<ExportParameters> job) override {
        {
            std::unique_lock lock(mutex_);
            started_.push_back(job->identifier());
            changed_.wait(lock, [&] {
                return all_ || stopped_ ||
                       std::find(finished_.begin(), finished_.end(), job->identifier()) != finished_.end();
            });
            stopped_ = false;
        }
        recompressionComplete();
        std::lock_guard lock(mutex_);
        ++handedOver_;
        changed_.notify_all();
    }
    std::shared_ptr<ClientOperations> clientFor(const std::string&) override { return client; }
    void shutdown() override { ++shutdowns; }
    void stopCurrentCompressor() override {
        ++stops;
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> started_;
    std::vector<std::string> finished_;
    bool all_ = false;
    bool stopped_ = false;
    int handedOver_ = 0;
};

class JobQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoop::current().setClock(clock);
        queue = std::make_unique<FakeQueue>();
        folder = std::filesystem::temp_directory_path() / ("jobqueue-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        queue.reset();
        RunLoop::current().setClock(platform::Clock::system());
        std::filesystem::remove_all(folder);
    }
    std::shared_ptr<ExportParameters> job(const std::string& identifier) {
        auto parameters = std::make_shared<ExportParameters>();
        parameters->setIdentifier(identifier);
        parameters->setDestinationMovieFilename((folder / (identifier + ".mov")).string());
        std::ofstream(parameters->destinationMovieFilename()) << "partial";
        return parameters;
    }
    bool exists(const std::string& identifier) { return std::filesystem::exists(folder / (identifier + ".mov")); }
    void tick() {
        clock->advance(0.5);
        RunLoop::current().runOnce(0);
    }
    // Runs the loop until the job's completion has been handed over.
    void awaitCompletion() {
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return !queue->runningJob(); }));
    }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(100);
    std::unique_ptr<FakeQueue> queue;
    std::filesystem::path folder;
};

TEST_F(JobQueueTest, RunsJobsOneAtATimeInQueueOrderOnTheHalfSecondCheck) {
    queue->queue({job("p1"), job("p2"), job("p3")});
    clock->advance(0.4);
    RunLoop::current().runOnce(0);
    EXPECT_FALSE(queue->runningJob());
    tick();
    ASSERT_TRUE(queue->runningJob());
    EXPECT_EQ(queue->runningJob()->identifier(), "p1");
    EXPECT_EQ(queue->currentlyQueued(), (std::vector<std::string>{"p1", "p2", "p3"}));
    EXPECT_FALSE(queue->isQueued("p1"));
    EXPECT_TRUE(queue->isQueued("p2"));
    tick();
    tick();
    EXPECT_EQ(queue->runningJob()->identifier(), "p1");

    for (const std::string next : {"p2", "p3"}) {
        queue->finish(queue->runningJob()->identifier());
        awaitCompletion();
        tick();
        ASSERT_TRUE(queue->runningJob());
        EXPECT_EQ(queue->runningJob()->identifier(), next);
    }
    queue->finish("p3");
    awaitCompletion();
    tick();
    EXPECT_EQ(queue->started(), (std::vector<std::string>{"p1", "p2", "p3"}));
    EXPECT_TRUE(queue->currentlyQueued().empty());
}

// The job thread hands its completion to the owner thread without waiting: it ends while the
// owner's run loop does not turn, and the owner clears the running job once it runs again.
TEST_F(JobQueueTest, AJobThreadEndsWithoutWaitingForTheOwnerThread) {
    queue->queue({job("p1")});
    tick();
    ASSERT_TRUE(queue->runningJob());
    queue->finish("p1");
    EXPECT_TRUE(queue->handedOver(1, 10.0));
    EXPECT_TRUE(queue->runningJob());  // the owner thread has not run yet
    awaitCompletion();
}

TEST_F(JobQueueTest, AJobAlreadyWaitingOrRunningIsNotQueuedAgain) {
    queue->queue({job("p1"), job("p2")});
    tick();
    queue->queue({job("p1"), job("p2"), job("p3")});
    EXPECT_EQ(queue->currentlyQueued(), (std::vector<std::string>{"p1", "p2", "p3"}));
}

// Only the empty file reserved for a job goes with its abort: a movie, a folder tree or a link
// at the destination is not the job's to delete.
TEST_F(JobQueueTest, AbortOfAWaitingJobRemovesItDeletesOnlyItsEmptyPlaceholderAndReportsOnce) {
    enum class Kind { Empty, Movie, Folder, Link, Missing };
    const struct {
        const char* name;
        Kind kind;
        bool deleted;
    } cases[] = {{"empty", Kind::Empty, true},
                 {"movie", Kind::Movie, false},
                 {"tree", Kind::Folder, false},
                 {"link", Kind::Link, false},
                 {"missing", Kind::Missing, false}};
    const std::filesystem::path kept = folder / "kept-movie";
    std::ofstream(kept) << std::string(20000, 'm');
    for (const auto& c : cases) {
        auto waiting = job(c.name);
        const std::filesystem::path path = waiting->destinationMovieFilename();
        std::filesystem::remove(path);
        switch (c.kind) {
            case Kind::Empty:
                std::ofstream{path};
                break;
            case Kind::Movie:
                std::ofstream(path) << std::string(20000, 'm');
                break;
            case Kind::Folder:
                std::filesystem::create_directories(path / "inner");
                std::ofstream(path / "inner" / "keep") << "keep";
                break;
            case Kind::Link:
                std::filesystem::create_symlink(kept, path);
                break;
            case Kind::Missing:
                break;
        }
        queue->client->outcomes.clear();
        queue->queue({job("first"), waiting, job("last")});
        queue->abort(c.name);
        EXPECT_EQ(queue->currentlyQueued(), (std::vector<std::string>{"first", "last"})) << c.name;
        EXPECT_EQ(queue->client->outcomes, (std::vector<std::string>{std::string("Conversion aborted|Job ") + c.name +
                                                                     " aborted, deleted and removed from queue|NO"}))
            << c.name;
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(path)), !c.deleted && c.kind != Kind::Missing)
            << c.name;
        if (c.kind == Kind::Movie) {
            EXPECT_EQ(std::filesystem::file_size(path), 20000u);
        }
        if (c.kind == Kind::Folder) {
            EXPECT_TRUE(std::filesystem::exists(path / "inner" / "keep"));
        }
        EXPECT_EQ(std::filesystem::file_size(kept), 20000u);
        EXPECT_EQ(queue->stops, 0);
        queue->removeFromQueue("first");
        queue->removeFromQueue("last");
    }
    queue->abort("nothing");
    EXPECT_EQ(queue->client->outcomes.size(), 1u);
}

// The running job is only stopped: its runner reports the one outcome and removes what it wrote.
TEST_F(JobQueueTest, AbortOfTheRunningJobStopsItAndTheNextStartsAfterItsThreadEnded) {
    queue->queue({job("p1"), job("p2")});
    tick();
    queue->abort("p1");
    EXPECT_TRUE(queue->client->outcomes.empty());
    EXPECT_TRUE(exists("p1")) << "the queue deletes no file of a running job";
    EXPECT_EQ(queue->stops, 1);
    awaitCompletion();  // the stopped body ends through recompressionComplete
    tick();
    EXPECT_EQ(queue->runningJob()->identifier(), "p2");
}

TEST_F(JobQueueTest, RemoveFromQueueTakesTheLastWaitingJobWithThatIdentifier) {
    queue->queue({job("p1"), job("p2")});
    queue->removeFromQueue("p1");
    queue->removeFromQueue("p9");
    EXPECT_EQ(queue->currentlyQueued(), (std::vector<std::string>{"p2"}));
}

TEST_F(JobQueueTest, IdleTimerAsksForShutdownEverySixtySecondsWhileNoJobRuns) {
    EXPECT_FALSE(queue->idleTimerRunning());  // not started by the queue itself
    queue->startIdleTimer();
    clock->advance(59.9);
    RunLoop::current().runOnce(0);
    EXPECT_EQ(queue->shutdowns, 0);
    clock->advance(0.1);
    RunLoop::current().runOnce(0);
    EXPECT_EQ(queue->shutdowns, 1);

    queue->queue({job("p1")});
    tick();  // the job stops the idle timer
    EXPECT_FALSE(queue->idleTimerRunning());
    clock->advance(120);
    RunLoop::current().runOnce(0);
    EXPECT_EQ(queue->shutdowns, 1);

    queue->finish("p1");
    awaitCompletion();  // the minute counts from the end of the job
    clock->advance(59);
    RunLoop::current().runOnce(0);
    EXPECT_EQ(queue->shutdowns, 1);
    clock->advance(1);
    RunLoop::current().runOnce(0);
    EXPECT_EQ(queue->shutdowns, 2);
    clock->advance(60);
    RunLoop::current().runOnce(0);
    EXPECT_EQ(queue->shutdowns, 3);
}

}  // namespace
