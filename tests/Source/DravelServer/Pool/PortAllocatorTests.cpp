// The server pool with a fake launcher whose "servers" are real endpoints on loopback, on a
// private range of ports (PELLUX_PORT_BASE) and a manual clock: start-up and its 20 s wait, the
// port search, the 10 s check with its quiet threshold and death checks, termination only of a
// checked process, and reconnection to servers left running.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>

#include "../../../support/FreePorts.h"
#include "../../../support/ProtocolTestSupport.h"
#include "../../../support/ServerTestSupport.h"
#include "DravelServer/Pool/PortAllocator.h"
#include "DravelServer/Pool/Ports.h"
#include "foundation/NotificationCenter.h"

using platform::RunLoop;

namespace {

// A manual clock that tells the test when another thread starts waiting on it, so the test moves
// time only while the code under test is blocked in one of its waits.
class SteppingClock : public platform::Clock {
public:
    double now() const override { return inner_.now(); }
    bool isRealTime() const override { return false; }
    // The observer is registered with the inner clock before the count rises. A test that sees the
    // new count can therefore move time at once, knowing that the waiting thread will not miss it.
    ObserverToken addTimeObserver(TimeObserver observer) const override {
        const auto token = inner_.addTimeObserver(std::move(observer));
        std::lock_guard lock(mutex_);
        ++registrations_;
        changed_.notify_all();
        return token;
    }
    void removeTimeObserver(ObserverToken token) const override { inner_.removeTimeObserver(token); }
    void advance(double seconds) { inner_.advance(seconds); }
    std::uint64_t registrations() const {
        std::lock_guard lock(mutex_);
        return registrations_;
    }
    // Waits for a wait on the clock begun after `seen`, then moves the clock; answers false,
    // without moving it, once `finished` says the work is done.
    bool stepAfter(std::uint64_t& seen, double seconds, const std::function<bool()>& finished) {
        {
            // The 20 ms are real time. `finished` is asked only after such a pause without a new
            // registration, which catches work that ends without waiting on the clock again.
            std::unique_lock lock(mutex_);
            while (!changed_.wait_for(lock, std::chrono::milliseconds(20), [&] { return registrations_ > seen; })) {
                if (finished()) return false;
            }
            // Takes over the latest count, so the next step needs a wait begun after this one and
            // no wait is stepped twice.
            seen = registrations_;
        }
        // Done after the lock is released: moving the clock can set off a new registration, which
        // takes the same mutex in addTimeObserver.
        advance(seconds);
        return true;
    }

private:
    platform::ManualClock inner_{1000};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::uint64_t registrations_ = 0;
};

// A server as the pool sees it over HTTP.
class FakeServer : public protocol_test::RecordingServer {
public:
    explicit FakeServer(int pid) : pid_(pid) {}
    bool isAlive() override {
        ++probes;
        if (!alive) platform::Exception::raise("Hung", "not answering");
        return true;
    }
    int processID() override { return pid_; }
    std::vector<std::string> currentlyQueued() override { return queued; }
    std::atomic<int> probes{0};
    std::atomic<bool> alive{true};
    std::vector<std::string> queued;

private:
    const int pid_;
};

struct FakeEndpoint {
    // The caller chooses the port, as the pool expects its server on a given one. Starting in the
    // constructor body means that the handler and its target already exist when the first request
    // arrives.
    explicit FakeEndpoint(int port, int pid) : server(pid) {
        started = listener.startServer({{"port", port}, {"mode", "threadpool"}});
    }
    FakeServer server;
    std::unique_ptr<OperationTable> target = makeServerOperationsTarget(server);
    InvocationHandler handler{target.get(), serverEndpointOperations()};
    SimpleEHSServer listener{&handler};
    bool started = false;
};

// What the pool did to the processes it was handed; outlives each handle.
struct ProcessRecord {
    // One record serves all handles of a launcher, so signals add up over several processes and
    // stay readable after the pool has dropped the handle.
    std::vector<int> signals;
    int handedOut = 0;
    bool endsOnSignal = true;
};

struct FakeProcess : ServerProcessControl {
    explicit FakeProcess(ProcessRecord& record) : record_(record) {}
    int sendSignal(int signalNumber) override {
        record_.signals.push_back(signalNumber);
        return 0;
    }
    // With endsOnSignal the process counts as ended from the first recorded signal on; without it
    // the process never ends, which forces the pool to wait out its limit.
    bool hasEnded(int& error) override {
        error = 0;
        return record_.endsOnSignal && !record_.signals.empty();
    }
    ProcessRecord& record_;
};

// Launching starts an endpoint on the port (unless told not to); the process checks are scripted.
class FakeLauncher : public ServerLauncher {
public:
    struct Launch {
        std::string executable;
        std::vector<std::string> arguments;
    };
    int launch(const std::string& executable, const std::vector<std::string>& arguments, int port) override {
        launches.push_back({executable, arguments});
        // Derived from the port, so a test can work out the expected process id: port base + 2
        // gives 5000 + base + 2.
        const int pid = 5000 + port;
        // The new endpoint is built before the assignment destroys an older one on the same port.
        // A test that reuses a port must therefore erase the old endpoint first.
        if (startServers) endpoints[port] = std::make_unique<FakeEndpoint>(port, pid);
        return pid;
    }
    std::unique_ptr<ServerProcessControl> openServer(int pid, int, std::string& why) override {
        // Recorded before the decision, so `opened` counts refused attempts as well, while
        // handedOut counts only the handles really given.
        opened.push_back(pid);
        if (!processIsOurs) {
            why = "the process runs another program";
            return nullptr;
        }
        ++processes.handedOut;
        return std::make_unique<FakeProcess>(processes);
    }
    std::vector<Launch> launches;
    std::vector<int> opened;
    std::map<int, std::unique_ptr<FakeEndpoint>> endpoints;
    ProcessRecord processes;
    bool startServers = true;
    bool processIsOurs = true;
};

using server_test::ForeignListener;

class PortAllocatorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerProtocolArchivableClasses(); }
    void SetUp() override {
        base = server_test::exportFreePortBase();
        // A base of 0 means that no free range was found; no test could run on it.
        ASSERT_NE(base, 0);
        // Installed before the pool is made, so that the timer of the pool follows the manual
        // clock and not real time.
        RunLoop::current().setClock(clock);
        seen = clock->registrations();
        makePool({});
        poolCreated = clock->now();
        toastToken = platform::NotificationCenter::defaultCenter().addObserver(
            kServerOnPortIsToast, [this](const platform::Notification& n) { toasts.push_back(n.object); });
    }
    void TearDown() override {
        // The observer holds `this`, so it has to go before the fixture does.
        platform::NotificationCenter::defaultCenter().removeObserver(toastToken);
        // The pool is destroyed while the manual clock is still installed; the system clock is put
        // back for later tests only afterwards.
        pool.reset();
        RunLoop::current().setClock(platform::Clock::system());
        ::unsetenv("PELLUX_PORT_BASE");
    }
    void makePool(PortAllocatorSettings settings) {
        pool.reset();
        auto fake = std::make_unique<FakeLauncher>();
        // The pool owns the launcher. This plain pointer is valid until the pool is reset, and
        // every call of makePool renews it.
        launcher = fake.get();
        settings.serverExecutable = "/opt/pellux/PelluxServer";
        // Only settings left unset are filled in, so a test can choose its own limit or niceness.
        if (!settings.beNice) settings.beNice = false;
        if (!settings.maximumConcurrentTasks) settings.maximumConcurrentTasks = 4;
        pool = std::make_unique<PortAllocator>(std::move(fake), settings);
    }
    // Runs `work` on another thread, moving the clock 1 s whenever it waits; answers the steps.
    int runStepping(const std::function<void()>& work) {
        std::atomic<bool> done{false};
        auto result = std::async(std::launch::async, [&] {
            work();
            done = true;
        });
        int steps = 0;
        while (steps <= 100 && clock->stepAfter(seen, 1, [&] { return done.load(); })) ++steps;
        // Waits for the thread and rethrows what `work` threw. Results that `work` writes through
        // references may be read only after this.
        result.get();
        return steps;
    }
    // Starts a server, which answers at the first 1 s step.
    std::shared_ptr<HTTPOutOfProcProxy> startServer() {
        std::shared_ptr<HTTPOutOfProcProxy> proxy;
        // newServer blocks until the server answers, so it runs on another thread while this one
        // moves the clock.
        runStepping([&] { proxy = pool->newServer(); });
        return proxy;
    }

    std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
    std::uint64_t seen = 0;
    double poolCreated = 0;
    int base = 0;
    FakeLauncher* launcher = nullptr;
    std::unique_ptr<PortAllocator> pool;
    std::vector<platform::ObjectRef> toasts;
    platform::NotificationCenter::ObserverToken toastToken = 0;
};

// The foreign listener holds base + 1, so the search moves on to base + 2. The port base itself is
// no candidate: it is where the feedback URL points.
TEST_F(PortAllocatorTest, NewServerTakesTheFirstFreePortSkippingForeignOnesAndTellsItTheFeedbackURL) {
    ForeignListener foreign(base + 1);
    ASSERT_TRUE(foreign.ok);
    const auto proxy = startServer();
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->usingPort(), base + 2);
    ASSERT_EQ(launcher->launches.size(), 1u);
    EXPECT_EQ(launcher->launches[0].executable, "/opt/pellux/PelluxServer");
    EXPECT_EQ(launcher->launches[0].arguments, (std::vector<std::string>{std::to_string(base + 2)}));
    EXPECT_EQ(launcher->endpoints.at(base + 2)->server.calls(),
              (std::vector<std::string>{"setFeedbackURL:http://localhost:" + std::to_string(base)}));
    ASSERT_TRUE(pool->portInfoOnPort(base + 2));
    EXPECT_EQ(pool->portInfoOnPort(base + 2)->processID(), 5000 + base + 2);
    EXPECT_EQ(pool->proxyOnPort(base + 2), proxy);
}

// /bin/true merely has to exist, since nothing is launched here. With it the server path becomes
// the first argument and the port the second; otherwise the port is the only argument.
TEST_F(PortAllocatorTest, NiceRunsTheServerOnlyWhenAskedAndPresent) {
    struct Case {
        bool beNice;
        std::string nice;
        std::string executable;
        std::size_t argumentCount;
    };
    const Case cases[] = {
        {true, "/bin/true", "/bin/true", 2},
        {true, "/nonexistent/nice", "/opt/pellux/PelluxServer", 1},
        {false, "/bin/true", "/opt/pellux/PelluxServer", 1},
    };
    for (const auto& c : cases) {
        PortAllocatorSettings settings;
        settings.beNice = c.beNice;
        settings.niceExecutable = c.nice;
        makePool(settings);
        EXPECT_EQ(pool->getExecutable(), c.executable);
        const auto arguments = pool->argumentsForPort(base + 3);
        ASSERT_EQ(arguments.size(), c.argumentCount);
        EXPECT_EQ(arguments.back(), std::to_string(base + 3));
        if (c.argumentCount == 2) {
            EXPECT_EQ(arguments.front(), "/opt/pellux/PelluxServer");
        }
    }
}

// With a limit of 2 the pool has room after the first server and none after the second.
TEST_F(PortAllocatorTest, TheLimitFillsThePoolAndFurtherJobsGoToARunningServer) {
    PortAllocatorSettings settings;
    settings.maximumConcurrentTasks = 2;
    makePool(settings);
    const auto first = startServer();
    EXPECT_TRUE(pool->poolNotFull());
    const auto second = startServer();
    EXPECT_FALSE(pool->poolNotFull());
    EXPECT_EQ(pool->allocatedPorts(), (std::vector<int>{base + 1, base + 2}));
    // Both servers are idle, so either choice is right; what counts is that the answer comes from
    // the pool each time.
    for (int i = 0; i < 10; ++i) {
        const auto chosen = pool->leastLoadedServer();
        EXPECT_TRUE(chosen == first || chosen == second);
    }
}

TEST_F(PortAllocatorTest, AServerThatNeverAnswersFailsAfterTwentyOneSecondSteps) {
    // The launch still returns a process id, but nothing ever listens on the port.
    launcher->startServers = false;
    std::string failure;
    // The exception is caught inside the work; if it left the lambda, runStepping would rethrow it
    // and the number of steps would be lost.
    const int steps = runStepping([&] {
        try {
            pool->newServer();
        } catch (const platform::Exception& e) {
            failure = e.name() + ": " + e.reason();
        }
    });
    EXPECT_EQ(failure, "ServerDidntStart: We waited 20s for the server, but couldn't see it");
    // Twenty waits of 1 s each make up the 20 s named in the message.
    EXPECT_EQ(steps, 20);
    // The reservation is gone: the port is offered again.
    EXPECT_TRUE(pool->allocatedPorts().empty());
    EXPECT_EQ(pool->findNextPort(), base + 1);
}

TEST_F(PortAllocatorTest, EveryPortTakenRaisesNoPortAvailable) {
    std::vector<std::unique_ptr<ForeignListener>> foreign;
    // Runs up to and including the last server port; a single free one would let the search
    // succeed.
    for (int port = base + 1; port <= base + ports::kServerPortCount; ++port) {
        foreign.push_back(std::make_unique<ForeignListener>(port));
    }
    try {
        // Called directly on this thread: the search fails before there is a server to wait for,
        // so the clock need not move.
        pool->newServer();
        FAIL() << "a port was found";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "NoPortAvailable");
        EXPECT_EQ(e.reason(), "There are no free ports available");
    }
    EXPECT_TRUE(launcher->launches.empty());
}

// No time passes before the check: a port where nothing listens any more is enough, without the
// quiet period. The second check finds no entry left, so the notice is posted once, and with the
// server gone no process is opened.
TEST_F(PortAllocatorTest, AServerKilledFromOutsideIsGivenUpAtTheNextCheckOnce) {
    const auto proxy = startServer();
    launcher->endpoints.at(base + 1)->listener.stopServer();
    pool->expireOldPorts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0], proxy);
    EXPECT_FALSE(pool->proxyOnPort(base + 1));
    pool->expireOldPorts();
    EXPECT_EQ(toasts.size(), 1u);
    EXPECT_TRUE(launcher->opened.empty());
}

TEST_F(PortAllocatorTest, TheTenSecondTimerRunsTheCheck) {
    startServer();
    launcher->endpoints.at(base + 1)->listener.stopServer();
    // Starting the server has already moved the clock, so the step is worked out from the creation
    // of the pool. After a start of 1 s it is 8.9 s, which ends just short of the 10 s.
    clock->advance(poolCreated + 9.9 - clock->now());
    // A timer that has come due fires only when the loop runs, so each move of the clock is
    // followed by one pass.
    RunLoop::current().runOnce(0);
    EXPECT_TRUE(toasts.empty());
    clock->advance(0.1);
    RunLoop::current().runOnce(0);
    EXPECT_EQ(toasts.size(), 1u);
}

TEST_F(PortAllocatorTest, AQuietServerIsProbedOnTheSecondAndThirdCheckAndTerminatedAtTheFourth) {
    startServer();
    auto& server = launcher->endpoints.at(base + 1)->server;
    // Start-up may have probed the server already, so the checks below count from here.
    const int probesAtStart = server.probes.load();
    clock->advance(120);
    // The limit has to be exceeded, not just reached, so the death checks do not begin yet.
    pool->expireOldPorts();  // exactly 120 s: not quiet yet
    EXPECT_EQ(pool->proxyOnPort(base + 1)->deathCheckCount(), 0);
    clock->advance(1);
    // Totals after checks one to three. The server answers each probe but shows no activity, so
    // the fourth check gives it up.
    const std::vector<int> probesAfterCheck = {0, 1, 2};
    for (const int probes : probesAfterCheck) {
        pool->expireOldPorts();
        EXPECT_EQ(server.probes.load() - probesAtStart, probes);
        EXPECT_TRUE(toasts.empty());
        clock->advance(10);
    }
    // Can run on this thread because the fake process ends with the first signal; a wait on the
    // manual clock would find nobody to move it.
    pool->expireOldPorts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(launcher->opened, (std::vector<int>{5000 + base + 1}));
    EXPECT_EQ(launcher->processes.signals, (std::vector<int>{SIGTERM}));
    EXPECT_FALSE(pool->proxyOnPort(base + 1));
}

// The check comes 200 s after the start but only 100 s after the progress, which is below the 120
// s limit. Without the notice the server would be quiet and its count would rise.
TEST_F(PortAllocatorTest, ProgressKeepsAServerFromBeingQuiet) {
    const auto proxy = startServer();
    auto job = std::make_shared<ExportParameters>();
    job->setIdentifier("p1");
    // Gives the proxy the identifier by which the pool finds the server that the progress belongs
    // to.
    proxy->queue({job});
    clock->advance(100);
    pool->receivedProgressNotification("p1");
    clock->advance(100);
    pool->expireOldPorts();
    EXPECT_EQ(proxy->deathCheckCount(), 0);
    EXPECT_EQ(pool->portInfoOnPort(base + 1)->lastActivityTime(), clock->now() - 100);
}

TEST_F(PortAllocatorTest, AProcessThatIsNotOursIsNeverSignalledAndAStuckOneIsWaitedForFiveSeconds) {
    startServer();
    launcher->endpoints.at(base + 1)->server.alive = false;
    launcher->processIsOurs = false;
    clock->advance(121);
    // The first quiet check only counts; the one after it probes.
    pool->expireOldPorts();
    pool->expireOldPorts();  // the probe fails: dead
    EXPECT_EQ(toasts.size(), 1u);
    EXPECT_EQ(launcher->opened.size(), 1u);
    // The process was looked at but refused, so no handle and no signal exist, yet the server is
    // still given up and announced.
    EXPECT_EQ(launcher->processes.handedOut, 0);
    EXPECT_TRUE(launcher->processes.signals.empty());

    // Closes the old listener, so the next server can have base + 1 again.
    launcher->endpoints.erase(base + 1);
    startServer();
    launcher->endpoints.at(base + 1)->server.alive = false;
    launcher->processIsOurs = true;
    launcher->processes.endsOnSignal = false;
    clock->advance(121);
    pool->expireOldPorts();
    // This check signals the process and then waits for its end, so it needs the stepping thread:
    // five steps of 1 s.
    const int steps = runStepping([&] { pool->expireOldPorts(); });
    EXPECT_EQ(steps, 5);
    // Still a single SIGTERM: no further signal follows when the wait runs out.
    EXPECT_EQ(launcher->processes.signals, (std::vector<int>{SIGTERM}));
    EXPECT_EQ(toasts.size(), 2u);
}

// After 30 s the server is far from the 120 s limit, so only the notice can make it due. It is not
// due at the very moment of the notice but half a second later. As its port is closed by then, the
// check gives it up without opening a process.
TEST_F(PortAllocatorTest, ANoticeOfTerminationMakesTheServerDueAndAFreePortGivesItUp) {
    startServer();
    clock->advance(30);
    pool->serverShuttingDown(base + 1);
    EXPECT_FALSE(pool->portInfoOnPort(base + 1)->exceedsMonitorTime());
    clock->advance(0.5);
    EXPECT_TRUE(pool->portInfoOnPort(base + 1)->exceedsMonitorTime());
    launcher->endpoints.at(base + 1)->listener.stopServer();
    pool->expireOldPorts();
    EXPECT_EQ(toasts.size(), 1u);
    EXPECT_TRUE(launcher->opened.empty());
}

// These servers were not started by this pool, so it has to learn their process ids and queues by
// asking them. The two ports mark the ends of the probed range, which would expose a loop that is
// one short on either side.
TEST_F(PortAllocatorTest, ServersLeftRunningAreReconnectedOnTheFirstAndLastProbedPorts) {
    FakeEndpoint first(base + 1, 777);
    FakeEndpoint last(base + ports::kProbedServerPortCount, 778);
    // Another HTTP service on a port of the range: it answers, but not as a server.
    OperationTable nothing;
    // With no operations at all it speaks HTTP but can carry out none of the calls, so base + 5
    // must not appear among the allocated ports.
    InvocationHandler refusing(&nothing, {});
    SimpleEHSServer foreign(&refusing);
    ASSERT_TRUE(foreign.startServer({{"port", base + 5}, {"mode", "threadpool"}}));
    ASSERT_TRUE(first.started && last.started);
    first.server.queued = {"a1", "a2"};
    last.server.queued = {"b1"};
    // The identifiers come in the order of the ports, not in the order in which servers reply.
    EXPECT_EQ(pool->refreshProxyCache(), (std::vector<std::string>{"a1", "a2", "b1"}));
    EXPECT_EQ(pool->allocatedPorts(), (std::vector<int>{base + 1, base + ports::kProbedServerPortCount}));
    EXPECT_EQ(pool->portInfoOnPort(base + 1)->processID(), 777);
    EXPECT_EQ(pool->proxyRunningIdentifier("b1")->usingPort(), base + ports::kProbedServerPortCount);
    EXPECT_EQ(pool->queuedIdentifiersForAllProxies(), (std::vector<std::string>{"a1", "a2", "b1"}));

    pool->informServersOfFeedbackURL();
    pool->informServersThatUIIsGoingAway();
    const std::string url = "setFeedbackURL:http://localhost:" + std::to_string(base);
    // The order is part of the check: the feedback address has to arrive before the news that the
    // client is back.
    EXPECT_EQ(first.server.calls(), (std::vector<std::string>{url, "clientHasReturned", "clientIsGoingAway"}));
    EXPECT_EQ(last.server.calls(), first.server.calls());
}

}  // namespace
