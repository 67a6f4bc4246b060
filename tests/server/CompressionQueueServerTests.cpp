// The application's queue with real PelluxServer processes: five jobs over at most two servers,
// progress and outcomes reaching the jobs on the main thread; the user's cancel of a pre-queued,
// a waiting and a running job; a server killed mid-job failing its jobs with one crash-report
// offer each. And the in-process handler finishing a job while the main thread is blocked.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <thread>

#include "../model/QueueTestSupport.h"
#include "../support/FreePorts.h"
#include "DravelServer/Protocol/OperationTargets.h"
#include "DravelServer/Queue/Journal.h"
#include "DravelServer/Queue/ServerResponseHandler.h"

using platform::Value;
namespace fs = std::filesystem;
using namespace queue_test;

namespace {

// Runs a CompressionQueue end to end against a real model store, with jobs handed to server
// processes from a PortAllocator or to the in-process handler. The fixture builds store, pool,
// queue and response endpoint in that order, and each later part keeps a reference or pointer to
// an earlier one. A test queues or cancels jobs, then turns the main run loop until the store, the
// pool or the fakes show the result. A job that has ended is gone from the store, so an empty job
// table is the common sign of completion.
const std::string kServer = PELLUX_SERVER_BINARY;

class QueueServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerProtocolArchivableClasses(); }
    void SetUp() override {
        base = freePortBase();
        // A failed assertion here skips the test body but not TearDown, which therefore has to
        // cope with a pool that was never made.
        ASSERT_NE(base, 0);
        ::setenv("PELLUX_PORT_BASE", std::to_string(base).c_str(), 1);
        usePrivateHomes(folder.path());
        context = model_test::makeContext(folder.storePath());
        preset = makeSmallPreset(*context);
        context->save();
    }
    void TearDown() override {
        // Taken down against the order of construction: the endpoint refers to the queue and the
        // pool, and the queue points at the pool. The pool goes last because its port table
        // supplies the process ids to kill.
        endpoint.reset();
        queue.reset();
        if (pool) {
            // kill treats 0 and negative ids as process groups, so only a positive id is
            // signalled.
            for (int port : pool->allocatedPorts())
                if (const auto info = pool->portInfoOnPort(port); info && info->processID() > 0)
                    ::kill(info->processID(), SIGKILL);
        }
        pool.reset();
        ::unsetenv("PELLUX_PORT_BASE");
    }
    void makeQueue(int maximumServers) {
        PortAllocatorSettings settings;
        settings.serverExecutable = kServer;
        settings.beNice = false;
        settings.maximumConcurrentTasks = maximumServers;
        pool = std::make_unique<PortAllocator>(std::make_unique<ProcessServerLauncher>(kServer), settings);
        CompressionQueue::Setup setup;
        setup.useInProcServer = false;
        setup.pool = pool.get();
        setup.crashFinder = &crashFinder;
        setup.presenter = &presenter;
        // The callback captures the fixture, so the queue must not outlive it; TearDown resets the
        // queue while the list still exists.
        setup.outOfProc.abortNotice = [this](const std::string& movie) { notices.push_back(movie); };
        queue = std::make_unique<CompressionQueue>(context, std::move(setup));
        // The endpoint takes the queue and its handler by reference, so the queue has to be
        // complete first.
        endpoint = std::make_unique<ServerResponseHandler>(*queue, queue->handler(), pool.get());
        ASSERT_TRUE(endpoint->startAcceptingRequests());
    }
    bool jobsGone(double seconds) {
        return model_test::runMainUntil([&] { return context->allObjects(kCompressionJobEntity).empty(); }, seconds);
    }
    // Runs the main loop until the running job has reported progress and `waiting` is on its server.
    bool runningWith(const std::shared_ptr<CompressionJob>& running, const std::string& waiting) {
        // Both conditions are needed: progress shows that the first job is under way, and a proxy
        // for the other identifier shows that this job has left the pre-queue for a server.
        return model_test::runMainUntil(
            [&] { return running->progress() > 0 && pool->proxyRunningIdentifier(waiting) != nullptr; }, 60);
    }
    static std::size_t journalFiles() {
        std::size_t count = 0;
        // Both the server's journals and the application's received ones count. The iterator
        // throws if a folder does not exist.
        for (const char* name : {Journal::kServerJournalFolder, Journal::kReceivedJournalFolder})
            for (const auto& entry : fs::directory_iterator(Journal::journalDirectory(name)))
                count += entry.is_regular_file();
        return count;
    }

    ModelTestFolder folder;
    // Its initializer reads the folder's path, so it must stay declared after folder.
    NextToSourceNaming naming{folder.path()};
    int base = 0;
    std::shared_ptr<platform::store::ManagedObjectContext> context;
    CompressionPreset::Ref preset;
    FakeCrashFinder crashFinder;
    FakePresenter presenter;
    std::vector<std::string> notices;
    std::unique_ptr<PortAllocator> pool;
    std::unique_ptr<CompressionQueue> queue;
    std::unique_ptr<ServerResponseHandler> endpoint;
};

TEST_F(QueueServerTest, FiveJobsRunOnTwoServersAndReportOnTheMainThread) {
    makeQueue(2);
    std::vector<std::shared_ptr<CompressionJob>> jobs;
    for (const auto& row : jobTable()) jobs.push_back(makeJob(*context, preset, folder.path(), row.name, row.frames));
    queue->queueJobs(jobs);
    std::set<std::string> references;
    bool progressSeen = false;
    const bool ended = model_test::runMainUntil(
        [&] {
            // The predicate runs on the main thread: what it sees was changed there.
            for (const auto& job : jobs) {
                // The vector keeps the job objects alive after the store has deleted them, so
                // deleted ones are skipped before their attributes are read.
                if (job->isDeleted()) continue;
                // Latched, because a job that showed progress may be deleted before the loop ends.
                progressSeen = progressSeen || job->progress() > 0;
                if (!job->serverReference().empty()) references.insert(job->serverReference());
            }
            return context->allObjects(kCompressionJobEntity).empty();
        },
        180);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(progressSeen);
    EXPECT_EQ(pool->allocatedPorts(), (std::vector<int>{base + 1, base + 2}));
    // A server reference is the port as text: with a base of 5000 the set must be exactly "5001"
    // and "5002", so both servers took work.
    EXPECT_EQ(references, (std::set<std::string>{std::to_string(base + 1), std::to_string(base + 2)}));
    // Comparing with one success per table row catches a missing entry, a doubled one and a failed
    // one alike.
    EXPECT_EQ(summaries(*context), std::vector<std::string>(jobTable().size(), "Conversion successful"));
    expectTableOutputs(folder.path());
    EXPECT_EQ(journalFiles(), 0u);
    EXPECT_TRUE(presenter.reports.empty());
}

TEST_F(QueueServerTest, CancelledJobsLeaveNoLogEntryAndNoDestination) {
    makeQueue(1);
    // 600 larger frames keep this job running long enough for the other to be seen waiting behind
    // it on the single server.
    const auto running = makeJob(*context, preset, folder.path(), "Running", 600, 320, 240);
    const auto waiting = makeJob(*context, preset, folder.path(), "Waiting");
    const auto prequeued = makeJob(*context, preset, folder.path(), "Prequeued");
    // Read before the cancels, because the jobs are deleted by the time the paths are checked.
    std::vector<std::string> destinations;
    for (const auto& job : {running, waiting, prequeued}) destinations.push_back(job->destinationFilename());
    const std::string prequeuedMovie = prequeued->forRecording()->filename();
    queue->queueJobs({running, waiting, prequeued});
    // The first server takes at least a second to start: the last job is still in the pre-queue.
    EXPECT_EQ(queue->monitorDataFor(*prequeued)["port"], Value("PreQ"));
    queue->cancelJobs({prequeued});
    EXPECT_EQ(notices, std::vector<std::string>{prequeuedMovie});

    ASSERT_TRUE(runningWith(running, waiting->uriRepresentation()));
    EXPECT_EQ(queue->monitorDataFor(*waiting)["port"], Value(std::to_string(base + 1)));
    EXPECT_TRUE(queue->isRunningJob(*running));
    queue->cancelJobs({running, waiting});
    ASSERT_TRUE(jobsGone(10));
    // The server's own reports of the aborts arrive and are dropped.
    const auto proxy = pool->proxyOnPort(base + 1);
    ASSERT_TRUE(proxy);
    // The store forgets cancelled jobs before the server does, so the server's own list is awaited
    // separately.
    ASSERT_TRUE(model_test::runMainUntil([&] { return proxy->currentlyQueued().empty(); }, 30));
    // The predicate is never true, so the main loop turns for a full second and any late report
    // gets its chance to do harm.
    model_test::runMainUntil([] { return false; }, 1);
    EXPECT_TRUE(summaries(*context).empty());
    for (const auto& path : destinations) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_EQ(journalFiles(), 0u);
    // Still the one notice from the pre-queued job: cancelling the running and the waiting job
    // added none.
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_TRUE(presenter.reports.empty());
}

TEST_F(QueueServerTest, AServerKilledMidJobFailsEachOfItsJobsAndOffersTheReportOnce) {
    makeQueue(1);
    crashFinder.crashLog = "Thread 0 Crashed";
    const auto running = makeJob(*context, preset, folder.path(), "Running", 600, 320, 240);
    const auto waiting = makeJob(*context, preset, folder.path(), "Waiting");
    const std::vector<std::string> destinations = {running->destinationFilename(), waiting->destinationFilename()};
    queue->queueJobs({running, waiting});
    ASSERT_TRUE(runningWith(running, waiting->uriRepresentation()));
    const auto info = pool->portInfoOnPort(base + 1);
    ASSERT_TRUE(info);
    ASSERT_GT(info->processID(), 0);
    ASSERT_GT(info->processID(), 1);
    ASSERT_EQ(::kill(info->processID(), SIGKILL), 0);

    // Given up at the pool's next 10 s check.
    ASSERT_TRUE(jobsGone(30));
    // Half a second more, so that a second entry or a repeated offer would show up in the counts
    // below.
    model_test::runMainUntil([] { return false; }, 0.5);
    const auto entries = context->allObjects(kLogEntryEntity);
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry->primitiveValue("summary"), Value("Job cancelled"));
        EXPECT_EQ(entry->primitiveValue("detail"),
                  Value("We were unable to contact the service that was processing this job, Thread 0 Crashed"));
        EXPECT_EQ(entry->primitiveValue("success"), Value(false));
    }
    // One crash with two jobs on the server gives two offers, one for each job, with the same
    // program and log.
    ASSERT_EQ(presenter.reports.size(), 2u);
    for (const auto& report : presenter.reports)
        EXPECT_EQ(report, (std::pair<std::string, std::string>{"PelluxServer", "Thread 0 Crashed"}));
    for (const auto& path : destinations) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(pool->allocatedPorts().empty());
}

TEST(InProcessQueueTest, AJobCompletesWhileTheMainThreadIsBlocked) {
    ModelTestFolder folder;
    NextToSourceNaming naming{folder.path()};
    usePrivateHomes(folder.path());
    auto context = model_test::makeContext(folder.storePath());
    const auto preset = makeSmallPreset(*context);
    context->save();
    CompressionQueue::Setup setup;
    // No pool is set up, so the work runs on a thread of this process.
    setup.useInProcServer = true;
    CompressionQueue queue(context, std::move(setup));
    const auto job = makeJob(*context, preset, folder.path(), "Blocked", 25);
    // Path and identifier are copied now, since the job is deleted once its outcome is applied.
    const std::string destination = job->destinationFilename();
    const std::string identifier = job->uriRepresentation();
    queue.queueJobs({job});
    // The main loop has to turn until the handler holds the job; blocking any earlier could stop
    // it from starting at all.
    ASSERT_TRUE(model_test::runMainUntil([&] { return queue.handler().isRunningIdentifier(identifier); }, 10));

    // Nothing runs on the main thread for 15 s; the job thread finishes the output meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(15));
    // Read before the main loop turns again, so these frames can only have been written without
    // its help.
    const auto frames = model_test::shownFrames(destination);
    EXPECT_EQ(frames.size(), 10u);

    // Only now can the outcome reach the store, which removes the job and adds its log entry.
    ASSERT_TRUE(model_test::runMainUntil([&] { return context->allObjects(kCompressionJobEntity).empty(); }, 10));
    EXPECT_EQ(summaries(*context), std::vector<std::string>{"Conversion successful"});
}

}  // namespace
