// The application's queue without server processes: the in-process handler runs the job table,
// the feedback endpoint routes reports to jobs on the main thread and keeps each outcome in a
// journal of its own until saved, and reconciliation at start settles each job on its own.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "../support/FreePorts.h"
#include "DravelServer/Queue/Journal.h"
#include "DravelServer/Queue/ServerResponseHandler.h"
#include "QueueTestSupport.h"
#include "foundation/AtomicFile.h"
#include "foundation/Exception.h"

using platform::Value;
namespace fs = std::filesystem;
using namespace queue_test;

namespace {

// Runs a queue against a store and journal folders of its own. Jobs delete themselves once their
// outcome is logged, so the tests wait for the job table to become empty and then look at what is
// left: log entries, output files and journals.
class CompressionQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The homes are redirected before the context or any journal path is made, so that
        // everything lands in the test's folder.
        usePrivateHomes(folder.path());
        context = model_test::makeContext(folder.storePath());
        preset = makeSmallPreset(*context);
        context->save();
    }
    // The flag is all this mode needs; the test with server processes also has to supply a pool, a
    // crash finder and a presenter.
    std::unique_ptr<CompressionQueue> inProcQueue() {
        CompressionQueue::Setup setup;
        setup.useInProcServer = true;
        return std::make_unique<CompressionQueue>(context, std::move(setup));
    }
    // Reports are carried out on the main thread, which is the test's own, so waiting means
    // running its loop. The result is false on timeout. The long default allows for real
    // compression; tests with made-up reports pass a few seconds.
    bool jobsGone(double seconds = 60) {
        return model_test::runMainUntil([&] { return context->allObjects(kCompressionJobEntity).empty(); }, seconds);
    }
    // Holds an outcome the application has received but not yet saved. It bears the same file name
    // as the server's journal for that job and differs by folder alone.
    static std::string receivedJournal(const std::string& identifier) {
        return Journal::journalDirectory(Journal::kReceivedJournalFolder) + "/" + Journal::nameFor(identifier);
    }
    static std::string serverJournal(const std::string& identifier) {
        return Journal::journalDirectory() + "/" + Journal::nameFor(identifier);
    }

    // Declared first because naming is built from its path, and because members are destroyed in
    // reverse order: the folder outlives the context whose store lies in it.
    ModelTestFolder folder;
    NextToSourceNaming naming{folder.path()};
    std::shared_ptr<platform::store::ManagedObjectContext> context;
    CompressionPreset::Ref preset;
};

TEST_F(CompressionQueueTest, InProcessHandlerRunsTheJobTableToItsOutputs) {
    auto queue = inProcQueue();
    EXPECT_TRUE(queue->usesInProcServer());
    std::vector<std::shared_ptr<CompressionJob>> jobs;
    for (const auto& row : jobTable()) jobs.push_back(makeJob(*context, preset, folder.path(), row.name, row.frames));
    queue->queueJobs(jobs);
    // No server process is involved, so there is no port to report.
    EXPECT_EQ(queue->monitorDataFor(*jobs[0])["port"], Value("N/A"));
    // The handler has taken the jobs over already, so none is waiting in front of it.
    EXPECT_EQ(queue->prequeueSize(), 0);
    ASSERT_TRUE(jobsGone());
    const auto texts = summaries(*context);
    EXPECT_EQ(texts, std::vector<std::string>(jobTable().size(), "Conversion successful"));
    expectTableOutputs(folder.path());
}

// A runner that fails in a way no platform call does.
class ThrowingRunner : public InProcRunner {
public:
    // An int is not a std::exception, so a handler that catches by that type would let it through
    // and the job would never end.
    void recompress(std::shared_ptr<ExportParameters>, std::shared_ptr<ClientOperations>) override { throw 42; }
    void stop() override {}
};

TEST_F(CompressionQueueTest, AnyExceptionOutOfAnInProcessJobEndsItWithOneFailure) {
    auto queue = inProcQueue();
    // A second handler beside the queue's own: it runs the job with the throwing runner but
    // reports back through the same queue.
    InProcHandler handler(*queue, std::make_unique<ThrowingRunner>());
    const auto job = makeJob(*context, preset, folder.path(), "Broken");
    // Read now, because the job has deleted itself by the time the file is checked.
    const std::string placeholder = job->createdDestination();
    ASSERT_TRUE(fs::exists(placeholder));
    handler.queue({job->parameters()});
    ASSERT_TRUE(jobsGone());
    EXPECT_EQ(summaries(*context), std::vector<std::string>{"Conversion failed"});
    EXPECT_FALSE(fs::exists(placeholder));
    // The handler may still list the job at the moment its row disappears, so this waits instead
    // of checking once.
    EXPECT_TRUE(model_test::runMainUntil([&] { return handler.currentlyQueued().empty(); }, 5));
}

TEST_F(CompressionQueueTest, FeedbackEndpointRoutesOnTheMainThreadAndLogsEachJobOnce) {
    const int base = freePortBase();
    // 0 means that no free range was found; the test stops before it touches the environment.
    ASSERT_NE(base, 0);
    ::setenv("PELLUX_PORT_BASE", std::to_string(base).c_str(), 1);
    auto queue = inProcQueue();
    ServerResponseHandler endpoint(*queue, queue->handler(), nullptr);
    const auto job = makeJob(*context, preset, folder.path(), "Routed");
    const std::string identifier = job->uriRepresentation();
    // Builds a report as a server sends it: the job's identifier and the method's arguments travel
    // under separate keys. Without the identifier, the report cannot be matched to a job.
    auto message = [&](const char* selector, Value::Array args, bool withIdentifier = true) {
        DravelInvocation invocation(selector);
        if (withIdentifier) invocation.setArgument(identifier, kCompressionJobIdentifier);
        invocation.setArgument(args, kServerMethodArguments);
        return invocation;
    };

    // Nothing is taken before the endpoint accepts requests.
    endpoint.performInvocationDispatch(message("progressUpdate:eta:", {Value(10.0), Value("1 min")}));
    ASSERT_TRUE(endpoint.startAcceptingRequests());
    // A report that names no job is dropped silently, unlike one of the wrong form, which throws.
    endpoint.performInvocationDispatch(message("progressUpdate:eta:", {Value(20.0)}, false));
    DravelInvocation unknown("progressUpdate:eta:");
    // The identifier is well formed and belongs to this store, but no such job exists.
    unknown.setArgument("x-coredata://" + context->storeUUID() + "/CompressionJob/p999", kCompressionJobIdentifier);
    unknown.setArgument(Value::Array{Value(30.0)}, kServerMethodArguments);
    endpoint.performInvocationDispatch(unknown);
    // Reports of the wrong form are refused (the server gets the error) and leave nothing.
    EXPECT_THROW(endpoint.performInvocationDispatch(
                     message("feedback:detail:success:", {Value(1), Value("detail"), Value(true)})),
                 platform::Exception);
    EXPECT_THROW(endpoint.performInvocationDispatch(message("progressUpdate:eta:", {Value("x")})), platform::Exception);
    EXPECT_FALSE(fs::exists(receivedJournal(identifier)));
    // The condition is never true, so the main loop runs for the full 0.2 seconds. Anything
    // wrongly posted above would be carried out now and show up as a progress of 10, 20 or 30.
    model_test::runMainUntil([] { return false; }, 0.2);
    EXPECT_EQ(job->progress(), 0.0f);

    endpoint.performInvocationDispatch(message("progressUpdate:eta:", {Value(42.5), Value("2 min")}));
    // On the main thread only: the listener's call has changed nothing yet.
    EXPECT_EQ(job->progress(), 0.0f);
    // An exact comparison is sound here, since 42.5 has an exact float representation.
    ASSERT_TRUE(model_test::runMainUntil([&] { return job->progress() == 42.5f; }, 5));
    EXPECT_EQ(job->eta(), "2 min");

    endpoint.performInvocationDispatch(
        message("feedback:detail:success:", {Value("Done"), Value("Saved"), Value(true)}));
    // On disk before the reply, whatever the main thread does.
    EXPECT_TRUE(fs::exists(receivedJournal(identifier)));
    // The outcome alone does not end the job; this report does. The job then logs "Done" and
    // deletes itself, and once that is saved the received journal goes too.
    endpoint.performInvocationDispatch(message("serverIsStopping", {}));
    ASSERT_TRUE(jobsGone(5));
    EXPECT_EQ(summaries(*context), std::vector<std::string>{"Done"});
    EXPECT_FALSE(fs::exists(receivedJournal(identifier)));

    // A late report for the ended job is dropped and leaves no journal.
    endpoint.performInvocationDispatch(message("feedback:detail:success:", {Value("Again"), Value(""), Value(false)}));
    model_test::runMainUntil([] { return false; }, 0.2);
    EXPECT_EQ(summaries(*context).size(), 1u);
    EXPECT_FALSE(fs::exists(receivedJournal(identifier)));
    ::unsetenv("PELLUX_PORT_BASE");
}

// Four jobs are left as an earlier run might leave them, each with a different journal state, and
// one journal has no job. A damaged or absent journal must fail its own job without holding up the
// others.
TEST_F(CompressionQueueTest, ReconciliationSettlesEachJobOnItsOwn) {
    struct Case {
        const char* name;
        enum { Received, Server, Corrupt, None } journal;
        const char* summary;
    };
    const std::vector<Case> cases = {{"Received", Case::Received, "From the application"},
                                     {"Journalled", Case::Server, "From the server"},
                                     {"Corrupt", Case::Corrupt, "Failed"},
                                     {"Nothing", Case::None, "Failed"}};
    std::vector<std::string> placeholders;
    std::string corruptName;
    for (const auto& c : cases) {
        const auto job = makeJob(*context, preset, folder.path(), c.name);
        placeholders.push_back(job->createdDestination());
        const std::string identifier = job->uriRepresentation();
        if (c.journal == Case::Received) {
            Journal(identifier, Journal::kReceivedJournalFolder).write({c.summary, "detail", true});
        } else if (c.journal == Case::Server) {
            // This outcome is a failure, so the job's placeholder is expected to be gone later,
            // while the received success above keeps its file.
            Journal(identifier).write({c.summary, "detail", false});
        } else if (c.journal == Case::Corrupt) {
            platform::writeFileAtomically(serverJournal(identifier), std::string_view("not an archive"), 0600);
            corruptName = Journal::nameFor(identifier);
        }
    }
    // A journal of a job that no longer exists.
    const std::string orphan = "x-coredata://" + context->storeUUID() + "/CompressionJob/p4242";
    Journal(orphan).write({"Gone", "", true});

    auto queue = inProcQueue();
    // Starts the reconciliation; until this call the jobs and journals stay as they were laid out.
    queue->refreshProxyCache();
    ASSERT_TRUE(jobsGone(10));
    auto texts = summaries(*context);
    // Sorted because the order in which the jobs are settled is not part of the test.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Failed", "Failed", "From the application", "From the server"}));
    // Failed jobs leave no placeholder; the replayed successful one keeps its (empty) output.
    EXPECT_TRUE(fs::exists(placeholders[0]));
    for (std::size_t i = 1; i < placeholders.size(); ++i) EXPECT_FALSE(fs::exists(placeholders[i])) << i;
    const fs::path setAside = fs::path(Journal::journalDirectory()) / "Set Aside";
    EXPECT_TRUE(fs::exists(setAside / corruptName));
    // The last part of the identifier, p4242, is the journal's file name. Journals that cannot be
    // used are moved here instead of being deleted.
    EXPECT_TRUE(fs::exists(setAside / "p4242"));
    std::size_t left = 0;
    // The listing does not descend into folders, and "Set Aside" is not a regular file itself, so
    // the two journals moved there are not counted.
    for (const char* name : {Journal::kServerJournalFolder, Journal::kReceivedJournalFolder})
        for (const auto& entry : fs::directory_iterator(Journal::journalDirectory(name)))
            left += entry.is_regular_file();
    EXPECT_EQ(left, 0u);
}

// A launcher whose servers never start.
class FailingLauncher : public ServerLauncher {
public:
    int launch(const std::string&, const std::vector<std::string>&, int) override {
        // Counted before the exception, so attempts that fail are included.
        ++launches;
        platform::Exception::raise("LaunchFailed", "No server program here");
    }
    std::unique_ptr<ServerProcessControl> openServer(int, int, std::string& why) override {
        why = "none";
        return nullptr;
    }
    // Atomic, so that launches on another thread can be counted while the test reads the number.
    std::atomic<int> launches{0};
};

TEST_F(CompressionQueueTest, AJobWithoutAServerIsRetriedThenFailedWithoutACrashReport) {
    const int base = freePortBase();
    ASSERT_NE(base, 0);
    ::setenv("PELLUX_PORT_BASE", std::to_string(base).c_str(), 1);
    auto launcher = std::make_unique<FailingLauncher>();
    // The pool takes ownership in the move below; this pointer stays good for reading the count as
    // long as the pool lives.
    FailingLauncher* launches = launcher.get();
    PortAllocatorSettings settings;
    settings.serverExecutable = "/nonexistent/PelluxServer";
    settings.beNice = false;
    settings.maximumConcurrentTasks = 1;
    PortAllocator pool(std::move(launcher), settings);
    // The pool and both fakes are declared before the queue, which holds pointers to them, so they
    // are destroyed after it.
    FakeCrashFinder finder;
    FakePresenter presenter;
    CompressionQueue::Setup setup;
    setup.useInProcServer = false;
    setup.pool = &pool;
    setup.crashFinder = &finder;
    setup.presenter = &presenter;
    // A short pause lets all six attempts fit easily into the ten seconds allowed below.
    setup.outOfProc.retrySeconds = 0.05;
    CompressionQueue queue(context, std::move(setup));
    const auto job = makeJob(*context, preset, folder.path(), "Stranded");
    const std::string placeholder = job->createdDestination();
    queue.queueJobs({job});
    ASSERT_TRUE(jobsGone(10));
    // The job is given up after six launches in total, and a single log entry covers them all.
    EXPECT_EQ(launches->launches.load(), 6);
    const auto entries = context->allObjects(kLogEntryEntity);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->primitiveValue("summary"), Value("Job cancelled"));
    EXPECT_EQ(entries[0]->primitiveValue("detail"),
              Value("We were unable to contact the service that was processing this job"));
    // No server ever ran, so there is no crash to look for: nothing is searched, presented or
    // ticketed.
    EXPECT_TRUE(presenter.reports.empty());
    EXPECT_EQ(presenter.tickets, 0);
    EXPECT_TRUE(finder.programs.empty());
    EXPECT_FALSE(fs::exists(placeholder));
    EXPECT_EQ(queue.prequeueSize(), 0);
    ::unsetenv("PELLUX_PORT_BASE");
}

}  // namespace
