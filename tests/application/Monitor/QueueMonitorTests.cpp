// The queue monitor as a person uses it while jobs run: the application's own queue with its
// pre-queue, a real PelluxServer running a job (first row green "Yes", the others black "No"),
// an idle server outside the pool in red, and a server that stops answering (SIGSTOP), which
// costs only its own rows while the window keeps answering.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QTableView>
#include <chrono>
#include <filesystem>

#include "../../model/QueueTestSupport.h"
#include "../../support/FreePorts.h"
#include "../../support/QtTestSupport.h"
#include "../../support/ServerTestSupport.h"
#include "DravelServer/Pool/PortAllocator.h"
#include "DravelServer/Protocol/DravelInvocation.h"
#include "DravelServer/Queue/ServerResponseHandler.h"
#include "Monitor/MonitorSources.h"
#include "Monitor/QueueMonitorController.h"
#include "foundation/Task.h"

namespace {

using platform::Value;
using queue_test::makeJob;

// The pool's server and the one outside the pool run this same executable, so their rows differ
// only by who started them and what they do.
const std::string kServer = PELLUX_BINARY_DIR "/bin/PelluxServer";

// The pictures are for people to look at. The result of saving is not checked, so a folder that
// cannot be written does not fail a test.
void saveScreenshot(QWidget& window, const QString& name) {
    const QString folder = QStringLiteral(PELLUX_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    window.grab().toImage().save(folder + "/" + name + ".png");
}

std::string text(const Value::Dictionary& row, const char* key) {
    const auto it = row.find(key);
    if (it == row.end()) return "<none>";
    return it->second.isString() ? it->second.stringValue() : it->second.description();
}

// The condition is checked while the main loop turns, so work posted to the main thread can make
// it true. The deadline counts from the call.
bool runMainUntil(const std::function<bool()>& done, double seconds) {
    auto& loop = platform::RunLoop::main();
    return loop.runUntil(done, loop.now() + seconds);
}

// Wires up the real chain: the pool launches server processes, the queue hands them jobs, the
// listener takes in their responses, and the monitor reads both queue and pool. Only the crash
// finder and the presenter are fakes.
class QueueMonitorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerProtocolArchivableClasses(); }
    void SetUp() override {
        pellux_test::application();
        // Chosen before the pool and the listener are built, since the tests count ports from it:
        // base_ + 1 for the pool's server and base_ + 12 for the one outside the pool.
        base_ = server_test::exportFreePortBase();
        ASSERT_NE(base_, 0);
        queue_test::usePrivateHomes(folder_.path());
        context_ = model_test::makeContext(folder_.storePath());
        preset_ = queue_test::makeSmallPreset(*context_);
        context_->save();
        PortAllocatorSettings settings;
        settings.serverExecutable = kServer;
        settings.beNice = false;
        // With one task at a time, the three jobs share one server and just the first runs, which
        // is what the expected "Yes", "No", "No" rests on.
        settings.maximumConcurrentTasks = 1;
        pool_ = std::make_unique<PortAllocator>(std::make_unique<ProcessServerLauncher>(kServer), settings);
        CompressionQueue::Setup setup;
        // The jobs must run in a separate process, or stopping the server with a signal would stop
        // the test too.
        setup.useInProcServer = false;
        // The queue is given plain pointers to the pool, the crash finder and the presenter, so
        // these must outlive it. The order of the members and of TearDown sees to that.
        setup.pool = pool_.get();
        setup.crashFinder = &crashFinder_;
        setup.presenter = &presenter_;
        queue_ = std::make_unique<CompressionQueue>(context_, std::move(setup));
        listener_ = std::make_unique<ServerResponseHandler>(*queue_, queue_->handler(), pool_.get());
        ASSERT_TRUE(listener_->startAcceptingRequests());
        monitor_ = std::make_unique<QueueMonitorController>(std::make_shared<CompressionQueueSource>(*queue_),
                                                            std::make_shared<ServerPoolSource>(*pool_));
        // Counts passes whose result has arrived, not passes asked for, so waiting for a higher
        // count means that the rows are up to date.
        monitor_->setServerPassObserver([this] { ++passes_; });
    }
    void TearDown() override {
        // The monitor's sources refer to the queue and the pool, so it has to go before either of
        // them.
        monitor_.reset();
        for (const int port : pool_->allocatedPorts()) {
            // The limit matters because kill treats small numbers specially: 0 would hit the
            // test's own process group, -1 every process it may signal, and 1 is the system's
            // first process.
            if (const auto info = pool_->portInfoOnPort(port); info && info->processID() > 1)
                ::kill(info->processID(), SIGKILL);
        }
        // The pool does not know this server, so the loop above does not reach it. Waiting for its
        // exit keeps it from holding its port into the next test.
        if (foreign_) {
            foreign_->signal(SIGCONT);
            foreign_->signal(SIGKILL);
            foreign_->waitUntilExit(5);
        }
        // Taken down in the reverse order of construction: the listener refers to the queue, and
        // the queue to the pool.
        listener_.reset();
        queue_.reset();
        pool_.reset();
        ::unsetenv("PELLUX_PORT_BASE");
    }
    // One server pass, shown.
    bool serverPass(double seconds = 30) {
        // Read before the request, so even a pass that ends at once is noticed. If one is already
        // under way, its end satisfies the wait.
        const int before = passes_;
        monitor_->updateServer();
        return runMainUntil([&] { return passes_ > before; }, seconds);
    }
    // A server outside the pool.
    int startForeignServer() {
        // Well away from base_ + 1, where the pool starts its server, so the two cannot compete
        // for a port.
        const int port = base_ + 12;
        platform::TaskOptions options;
        options.executable = kServer;
        options.arguments = {std::to_string(port)};
        options.outputPath = folder_.path() + "/foreign.log";
        options.extraEnvironment = server_test::serverEnvironment(folder_.path(), base_);
        foreign_ = platform::Task::launch(options);
        HTTPOutOfProcProxy probe(port);
        // Returns once the server answers. If it never does, the failure is recorded but the test
        // goes on.
        EXPECT_TRUE(server_test::awaitAlive(probe, 100, 100'000));
        return port;
    }

    ModelTestFolder folder_;
    // Built from folder_, which therefore has to be declared above it.
    queue_test::NextToSourceNaming naming_{folder_.path()};
    int base_ = 0;
    std::shared_ptr<platform::store::ManagedObjectContext> context_;
    CompressionPreset::Ref preset_;
    queue_test::FakeCrashFinder crashFinder_;
    queue_test::FakePresenter presenter_;
    std::unique_ptr<PortAllocator> pool_;
    std::unique_ptr<CompressionQueue> queue_;
    std::unique_ptr<ServerResponseHandler> listener_;
    std::unique_ptr<QueueMonitorController> monitor_;
    std::shared_ptr<platform::Task> foreign_;
    int passes_ = 0;
};

TEST_F(QueueMonitorTest, ShowsThePrequeueAndARunningServersQueueAndAForeignIdleServer) {
    EXPECT_EQ(QueueMonitorController::kServerRequestTimeoutSeconds, 10.0);
    const int foreignPort = startForeignServer();
    // The first job must still be running when the server pass is read, as its row is expected to
    // say "Yes".
    std::vector<std::shared_ptr<CompressionJob>> jobs = {
        makeJob(*context_, preset_, folder_.path(), "Holiday", 1500, 640, 480),
        makeJob(*context_, preset_, folder_.path(), "Birthday"),
        makeJob(*context_, preset_, folder_.path(), "Wedding")};
    monitor_->showMonitor();
    EXPECT_TRUE(monitor_->isMonitoring());
    queue_->queueJobs(jobs);
    // While the first server starts, the jobs wait in the pre-queue.
    monitor_->updateInternal();
    ASSERT_EQ(monitor_->internalRows().size(), 3u);
    int prequeued = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(text(monitor_->internalRows()[i], "order"), std::to_string(i));
        if (text(monitor_->internalRows()[i], "port") == "PreQ") ++prequeued;
    }
    // Two and not three, because the first job may already have been assigned to the starting
    // server. The order numbers 0 to 2 hold either way.
    EXPECT_GE(prequeued, 2);
    EXPECT_EQ(monitor_->internalTable()->model()->rowCount(), 3);
    saveScreenshot(*monitor_, QStringLiteral("queue-monitor-prequeue"));

    // The server holds all three and runs the first.
    const std::string serverPort = std::to_string(base_ + 1);
    // Both conditions are needed. While a job is still in the pre-queue the server's list is
    // short, and before there is progress no row could say "Yes". Refreshing inside the condition
    // keeps the wait independent of the monitor's own timer.
    ASSERT_TRUE(runMainUntil(
        [&] {
            monitor_->updateInternal();
            const auto& rows = monitor_->internalRows();
            return rows.size() == 3 &&
                   std::all_of(rows.begin(), rows.end(),
                               [&](const auto& row) { return text(row, "port") == serverPort; }) &&
                   jobs[0]->progress() > 0;
        },
        60));
    ASSERT_TRUE(serverPass());
    const auto& rows = monitor_->serverRows();
    ASSERT_EQ(rows.size(), 4u) << Value(Value::Array(rows.begin(), rows.end())).description();
    // Three job rows of the pool's server come first, in queue order, followed by a single row for
    // the idle server, which has no job to name.
    const struct {
        const char* filename;
        int port;
        const char* running;
        const char* color;
    } expected[] = {{"Holiday.mov", base_ + 1, "Yes", "green"},
                    {"Birthday.mov", base_ + 1, "No", "black"},
                    {"Wedding.mov", base_ + 1, "No", "black"},
                    {"Idle", foreignPort, "Avail", "red"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(text(rows[i], "filename"), expected[i].filename) << i;
        EXPECT_EQ(text(rows[i], "port"), std::to_string(expected[i].port)) << i;
        EXPECT_EQ(text(rows[i], "running"), expected[i].running) << i;
        EXPECT_EQ(text(rows[i], "color"), expected[i].color) << i;
    }
    // An idle server's row stands for no job, so it has no place in a queue.
    EXPECT_EQ(text(rows[3], "order"), "<none>");
    // The table shows them, the running job's row in green.
    auto* model = monitor_->serverTable()->model();
    ASSERT_EQ(model->rowCount(), 4);
    EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("Holiday.mov"));
    EXPECT_EQ(model->index(0, 3).data().toString(), QStringLiteral("Yes"));
    // The row's colour name becomes a brush in the model: "green" is shown as (0, 150, 0) and
    // "red" as (210, 0, 0). Column 1 holds the file name and column 3 the running state.
    EXPECT_EQ(model->index(0, 1).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(0, 150, 0));
    EXPECT_EQ(model->index(3, 1).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(210, 0, 0));
    saveScreenshot(*monitor_, QStringLiteral("queue-monitor"));

    // Closing stops both timers and empties the tables; opening again starts them once.
    monitor_->close();
    EXPECT_FALSE(monitor_->isMonitoring());
    EXPECT_TRUE(monitor_->serverRows().empty());
    EXPECT_EQ(monitor_->serverTable()->model()->rowCount(), 0);
    monitor_->showMonitor();
    monitor_->showMonitor();
    EXPECT_TRUE(monitor_->isMonitoring());
}

TEST_F(QueueMonitorTest, AServerThatStopsAnsweringCostsOnlyItsOwnRowsAndTheWindowKeepsAnswering) {
    // This healthy server is the control: its row must survive the pass in which the other one
    // does not answer.
    const int foreignPort = startForeignServer();
    std::vector<std::shared_ptr<CompressionJob>> jobs = {
        makeJob(*context_, preset_, folder_.path(), "Holiday", 1500, 640, 480)};
    queue_->queueJobs(jobs);
    ASSERT_TRUE(runMainUntil([&] { return jobs[0]->progress() > 0; }, 60));
    const auto info = pool_->portInfoOnPort(base_ + 1);
    ASSERT_TRUE(info);
    // The server running the job stops answering (and its job stands still).
    ASSERT_GT(info->processID(), 1) << "the pool does not know the server's process";
    // A stopped process keeps its listening socket, so connections still succeed and requests hang
    // until they time out. Killing it would get them refused at once and would not test the
    // waiting.
    ASSERT_EQ(::kill(info->processID(), SIGSTOP), 0);
    monitor_->showMonitor();
    // Shortened from the usual 10 seconds, yet long enough for the checks below to happen while
    // the pass is still waiting.
    monitor_->setServerRequestTimeoutSeconds(2);
    const int before = passes_;
    QElapsedTimer timer;
    timer.start();
    monitor_->updateServer();
    EXPECT_LT(timer.elapsed(), 500);  // the requests do not run on the main thread
    EXPECT_TRUE(monitor_->serverPassRunning());
    // The main thread keeps working while the stopped server is waited for.
    int turns = 0;
    // The block can run only if the main loop turns. One second is allowed, less than the request
    // timeout of 2, so success means that the loop was not held up by the stopped server.
    platform::RunLoop::main().perform([&] { ++turns; });
    runMainUntil([&] { return turns > 0; }, 1);
    EXPECT_EQ(turns, 1);
    monitor_->updateInternal();
    // These rows come from the queue in this process, so the job stays listed although its server
    // is silent.
    EXPECT_EQ(monitor_->internalRows().size(), 1u);
    // A pass asked for meanwhile is not started on top of the waiting one.
    monitor_->updateServer();
    ASSERT_TRUE(runMainUntil([&] { return passes_ > before; }, 30));
    // The lower bound shows that the pass really waited for the 2 second timeout, with some
    // tolerance, instead of skipping the stopped server.
    EXPECT_GE(timer.elapsed(), 1500);
    EXPECT_EQ(passes_, before + 1);
    {
        const auto& rows = monitor_->serverRows();
        // The silent server's job is left out rather than shown with old values.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(text(rows[0], "filename"), "Idle");
        EXPECT_EQ(text(rows[0], "port"), std::to_string(foreignPort));
    }
    saveScreenshot(*monitor_, QStringLiteral("queue-monitor-server-stopped"));
    // Answering again, it is back in the next pass.
    ::kill(info->processID(), SIGCONT);
    ASSERT_TRUE(serverPass());
    const auto& rows = monitor_->serverRows();
    // One row for the resumed job and one for the idle server, again with the pool's server first.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(text(rows[0], "port"), std::to_string(base_ + 1));
    EXPECT_EQ(text(rows[1], "port"), std::to_string(foreignPort));
}

}  // namespace
