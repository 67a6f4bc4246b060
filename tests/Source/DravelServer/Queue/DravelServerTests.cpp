// The server's job runner on a manual clock, with jobs made through the runner seam: idle
// shutdown only with nothing waiting or running, no job accepted after it, failures reported with
// the job's end, and the feedback client following the application's absence.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "../../../support/ProtocolTestSupport.h"
#include "DravelServer/Queue/DravelServer.h"
#include "DravelServer/Queue/Journal.h"
#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"
#include "foundation/runloop/Clock.h"
#include "foundation/runloop/RunLoop.h"

using platform::RunLoop;
using platform::Value;

namespace {

constexpr const char* kJobA = "x-coredata://4C1D/CompressionJob/p21";
constexpr const char* kJobB = "x-coredata://4C1D/CompressionJob/p22";

// The application's endpoint as the tests see it: every message, in arrival order.
class ApplicationEndpoint : public InvocationHandler {
public:
    // Port 0 lets the system pick a free port, which the tests read back through listener.port().
    // The start is in the constructor body, after the mutex and both lists exist, because a
    // message may arrive as soon as the listener runs.
    ApplicationEndpoint() : InvocationHandler(nullptr, applicationEndpointOperations()) {
        listener.startServer({{"port", 0}, {"mode", "threadpool"}});
    }
    // Stopped here, while the mutex and lists that the listener's threads use in
    // performInvocationDispatch are still alive.
    ~ApplicationEndpoint() override { listener.stopServer(); }
    // Called from the listener's thread pool, hence the lock. An entry is the selector name, a
    // colon and the job identifier, so "feedback:detail:success:" for kJobA is recorded with two
    // colons before the identifier. The arguments go to the same index of details.
    std::optional<Invocation> performInvocationDispatch(const DravelInvocation& invocation) override {
        std::lock_guard lock(mutex);
        received.push_back(invocation.selectorName() + ":" +
                           Value(invocation.arguments())["kCompressionJobIdentifier"].stringValue());
        details.push_back(Value(invocation.arguments())["kServerMethodArguments"]);
        return std::nullopt;
    }
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex);
        return received;
    }
    std::mutex mutex;
    std::vector<std::string> received;
    std::vector<Value> details;
    SimpleEHSServer listener{this};
};

// Jobs the tests finish by hand; a job may raise instead of running.
struct RunnerControl {
    // Shared by the test thread and the job thread. A change to a field that run() waits on needs
    // a notify on changed, or the waiting runner will not see it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> started;
    int stops = 0;
    // Stays set once a test sets it, so runners started later in that test return without waiting.
    bool finishAll = false;
    bool raise = false;
};

class ControlledRunner : public ServerJobRunner {
public:
    ControlledRunner(RunnerControl& control, std::shared_ptr<ExportParameters> job,
                     std::shared_ptr<ClientOperations> client)
        : control_(control), job_(std::move(job)), client_(std::move(client)) {}
    // Blocks the job thread until finishAll() or stop(). The raise comes before the start is
    // recorded, so a failed job does not count for awaitStarted().
    void run() override {
        std::unique_lock lock(control_.mutex);
        if (control_.raise) platform::Exception::raise("RunnerFailure", "the source is unreadable");
        control_.started.push_back(job_->identifier());
        control_.changed.notify_all();
        // The predicate also covers a stop() made before run() was entered: the start is still
        // recorded, then the wait ends at once and "Stopped" is reported.
        control_.changed.wait(lock, [&] { return control_.finishAll || stopped_; });
        // The outcome is sent without the lock, so a slow send cannot hold up a test in
        // finishAll() or awaitStarted().
        lock.unlock();
        client_->feedbackDetailSuccess(stopped_ ? "Stopped" : "Done", job_->identifier(), !stopped_);
    }
    void stop() override {
        std::lock_guard lock(control_.mutex);
        ++control_.stops;
        stopped_ = true;
        control_.changed.notify_all();
    }

private:
    RunnerControl& control_;
    const std::shared_ptr<ExportParameters> job_;
    const std::shared_ptr<ClientOperations> client_;
    bool stopped_ = false;  // under control_.mutex
};

class DravelServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerProtocolArchivableClasses(); }
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folders.
        root = std::filesystem::temp_directory_path() / ("dravelserver-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        ::setenv("XDG_DATA_HOME", root.c_str(), 1);
        // Set before the server is built, because the idle minute of a server without jobs counts
        // from its construction.
        RunLoop::current().setClock(clock);
        server = std::make_unique<DravelServer>(
            [this](auto job, auto client) { return std::make_unique<ControlledRunner>(control, job, client); });
    }
    void TearDown() override {
        // A test may end with its job still blocked in run(). Releasing it first lets the job
        // thread finish when the server is destroyed.
        finishAll();
        server.reset();
        RunLoop::current().setClock(platform::Clock::system());
        std::filesystem::remove_all(root);
    }
    std::shared_ptr<ExportParameters> job(const std::string& identifier) {
        auto parameters = std::make_shared<ExportParameters>();
        parameters->setIdentifier(identifier);
        parameters->setDestinationMovieFilename((root / "out.mov").string());
        return parameters;
    }
    // Moves the manual clock, then turns the loop once so that timers now due fire on the test
    // thread. A step of 0.5 reaches the queue's next check for a waiting job.
    void advance(double seconds) {
        clock->advance(seconds);
        RunLoop::current().runOnce(0);
    }
    void finishAll() {
        std::lock_guard lock(control.mutex);
        control.finishAll = true;
        control.changed.notify_all();
    }
    // Counts all starts since the test began, not the jobs running now. The wait uses real time,
    // since the job thread does not follow the manual clock.
    void awaitStarted(std::size_t count) {
        std::unique_lock lock(control.mutex);
        ASSERT_TRUE(
            control.changed.wait_for(lock, std::chrono::seconds(5), [&] { return control.started.size() >= count; }));
    }
    // Turns the run loop instead of just waiting, because the end of a job is handed to this
    // thread and runningJob() clears only when the loop runs.
    void awaitIdle() {
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return !server->runningJob(); }));
    }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(50);
    // Declared before the server and so destroyed after it: runners keep a reference to this
    // object.
    RunnerControl control;
    std::filesystem::path root;
    std::unique_ptr<DravelServer> server;
};

TEST_F(DravelServerTest, AServerWithoutJobsShutsDownAfterTheIdleIntervalAndRefusesLaterJobs) {
    advance(59.9);
    EXPECT_TRUE(server->running());
    // 59.9 + 0.1 makes exactly the 60 seconds of the idle interval.
    advance(0.1);
    EXPECT_FALSE(server->running());
    try {
        server->queue({job(kJobA)});
        FAIL() << "a job was accepted after shutdown";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "ServerShuttingDown");
    }
    EXPECT_TRUE(server->currentlyQueued().empty());
}

TEST_F(DravelServerTest, IdleTimerNeverShutsDownWithAJobWaitingOrRunning) {
    // Queued but not yet picked up: the idle decision sees the waiting job.
    server->queue({job(kJobA)});
    server->shutdownIfIdle();
    EXPECT_TRUE(server->running());
    advance(0.5);
    awaitStarted(1);
    EXPECT_FALSE(server->idleTimerRunning());
    server->shutdownIfIdle();
    EXPECT_TRUE(server->running());
    // Two full idle intervals, to show that no timer is left over from before the job.
    advance(120);
    EXPECT_TRUE(server->running());

    // The minute counts from the end of the job.
    finishAll();
    awaitIdle();
    // The idle timer has to be running again before the clock moves, otherwise the 59 + 1 seconds
    // below would not be measured from its start.
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return server->idleTimerRunning(); }));
    advance(59);
    EXPECT_TRUE(server->running());
    advance(1);
    EXPECT_FALSE(server->running());
}

TEST_F(DravelServerTest, RunnerFailureIsReportedThenTheJobEndsAndTheNextJobRuns) {
    ApplicationEndpoint application;
    server->setFeedbackURL(protocol_test::localURL(application.listener.port()));
    control.raise = true;
    server->queue({job(kJobA), job(kJobB)});
    advance(0.5);
    // Only the failed job ends here. kJobB stays queued until the clock moves another half second,
    // which leaves time to switch raise off.
    awaitIdle();
    {
        std::lock_guard lock(control.mutex);
        control.raise = false;
    }
    advance(0.5);
    // The first recorded start is kJobB, as kJobA raised before it was recorded.
    awaitStarted(1);
    finishAll();
    awaitIdle();
    EXPECT_EQ(application.messages(),
              (std::vector<std::string>{
                  std::string("feedback:detail:success::") + kJobA, std::string("serverIsStopping:") + kJobA,
                  std::string("feedback:detail:success::") + kJobB, std::string("serverIsStopping:") + kJobB}));
    // Taken only after messages() has returned, since that method locks the same non-recursive
    // mutex.
    std::lock_guard lock(application.mutex);
    // Indexes 0 and 2 are the two feedback messages; 1 and 3 belong to serverIsStopping. For a
    // failure the detail is the exception's reason, where a finished job gives its identifier.
    EXPECT_EQ(application.details[0],
              Value(Value::Array{"Unable to start the compression process", "the source is unreadable", Value(false)}));
    EXPECT_EQ(application.details[2], Value(Value::Array{"Done", kJobB, Value(true)}));
}

TEST_F(DravelServerTest, OutcomesGoToTheJournalWhileTheApplicationIsAwayAndArePostedAfterItReturns) {
    ApplicationEndpoint application;
    server->setFeedbackURL(protocol_test::localURL(application.listener.port()));
    server->clientIsGoingAway();
    server->queue({job(kJobA)});
    advance(0.5);
    awaitStarted(1);
    EXPECT_TRUE(server->client()->isStopped());
    finishAll();
    awaitIdle();
    EXPECT_TRUE(application.messages().empty());
    // Journals are looked up by job identifier; SetUp points XDG_DATA_HOME at the test's own
    // folder.
    Journal journal(kJobA);
    ASSERT_TRUE(journal.hasJournal());
    EXPECT_EQ(Value(journal.journalAsDictionary())["summary"], Value("Done"));

    server->clientHasReturned();
    server->queue({job(kJobB)});
    advance(0.5);
    // kJobB needs no release of its own, because finishAll is still set from the first job.
    awaitIdle();
    // Two is the pair one job sends: its feedback and serverIsStopping.
    EXPECT_EQ(application.messages().size(), 2u);
    EXPECT_FALSE(Journal(kJobB).hasJournal());
}

TEST_F(DravelServerTest, FeedbackURLGivenBeforeAnyJobIsUsedByTheFirstJobsClient) {
    // No listener is started on this port; only the stored URL is compared.
    const auto url = protocol_test::localURL(23999);
    server->setFeedbackURL(url);
    server->queue({job(kJobA)});
    advance(0.5);
    awaitStarted(1);
    ASSERT_TRUE(server->client());
    EXPECT_EQ(server->client()->clientURL(), url);
    EXPECT_EQ(server->client()->identifier(), kJobA);
    EXPECT_EQ(server->currentlyQueued().front(), kJobA);
}

TEST_F(DravelServerTest, AbortOfTheRunningJobStopsItsRunnerAndPostsAllChange) {
    int allChanges = 0;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kAllChange, [&](const platform::Notification&) { ++allChanges; });
    server->queue({job(kJobA)});
    advance(0.5);
    awaitStarted(1);
    // finishAll() is not called in this test, so the job can end only through the runner's stop().
    server->abort(kJobA);
    awaitIdle();
    // The observer captures the local counter by reference and must be gone before the test
    // returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(control.stops, 1);
    EXPECT_EQ(allChanges, 1);
    EXPECT_TRUE(server->running());
}

// An abort that comes after the job became the running one but before its runner exists is not
// lost: the runner is stopped before it runs. The stop belongs to that job only.
TEST_F(DravelServerTest, AnAbortBeforeTheRunnerExistsStopsItAndNoLaterJob) {
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = false, waiting = false;
    // This factory holds the job thread at the gate, which keeps the job in the state between
    // becoming the running one and having a runner. The runners still report to the fixture's
    // control.
    server = std::make_unique<DravelServer>([&](auto job, auto client) {
        std::unique_lock lock(gateMutex);
        waiting = true;
        gateChanged.notify_all();
        gateChanged.wait(lock, [&] { return gateOpen; });
        return std::make_unique<ControlledRunner>(control, job, client);
    });
    server->queue({job(kJobA)});
    advance(0.5);
    {
        std::unique_lock lock(gateMutex);
        // Once waiting is set, the factory has been entered and no runner exists yet, so the abort
        // below falls in that gap.
        ASSERT_TRUE(gateChanged.wait_for(lock, std::chrono::seconds(5), [&] { return waiting; }));
    }
    server->abort(kJobA);
    {
        std::lock_guard lock(gateMutex);
        gateOpen = true;
        gateChanged.notify_all();
    }
    awaitIdle();
    {
        std::lock_guard lock(control.mutex);
        EXPECT_EQ(control.stops, 1);
        // run() was still called after the stop: it recorded the start and returned without
        // waiting for finishAll().
        EXPECT_EQ(control.started, (std::vector<std::string>{kJobA}));
    }
    server->queue({job("x-coredata://B/CompressionJob/p2")});
    advance(0.5);
    // The aborted job counts as the first start, so the second job brings the total to two. The
    // gate is still open for its factory.
    awaitStarted(2);
    finishAll();
    awaitIdle();
    std::lock_guard lock(control.mutex);
    EXPECT_EQ(control.stops, 1) << "the next job runs unstopped";
}

}  // namespace
