// The PelluxServer program against a hostile local client: connections trickling a byte at a
// time, unfinished bodies, a doubled Content-Length, a feedback URL off the machine; and what the
// shipped program leaves out or keeps to itself: test hooks, the user's defaults on the session
// bus, one keep-awake line per job. Each test uses its own range of free ports and XDG folders.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "../platform/media/MovieFixtures.h"
#include "../support/FreePorts.h"
#include "../support/RawConnection.h"
#include "../support/ServerTestSupport.h"
#include "DravelServer/Job/ExportParameters.h"
#include "DravelServer/Pool/HTTPOutOfProcProxy.h"
#include "DravelServer/Protocol/InvocationHandler.h"
#include "DravelServer/Protocol/OperationTargets.h"
#include "QuickTime/FourCharCode.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "foundation/DistributedNotificationCenter.h"
#include "foundation/Task.h"
#include "foundation/runloop/MainThread.h"
#include "foundation/runloop/RunLoop.h"

using platform::Value;

namespace {

// Starts a server program as a child process for each test and judges it from outside, by its
// answers, its log, its bytes on disk and its entries under /proc. Well-formed calls go through
// HTTPOutOfProcProxy, while malformed or unfinished requests are written by hand over
// RawConnection. The fixture prepares ports, folder and environment, but a test has to call launch
// itself, and the helpers that read /proc need the task launch creates. A plain isAlive call
// serves throughout as proof that the server still works.
const std::string kTestBuild = PELLUX_SERVER_BINARY;
const std::string kShipped = PELLUX_SHIPPED_SERVER_BINARY;

using FeedbackEndpoint = server_test::RecordingEndpoint;

class HardenedServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerProtocolArchivableClasses(); }
    void SetUp() override {
        base = freePortBase();
        ASSERT_NE(base, 0);
        // The base port itself stays free for a feedback endpoint, which the keep-awake test opens
        // there.
        port = base + 1;
        root = server_test::freshTestFolder("hardened-");
        environment = server_test::serverEnvironment(root, base);
    }
    void TearDown() override {
        // There is no task when a test skipped or failed before launch. Otherwise the program must
        // have exited before its folder, with the log and its homes, is removed.
        if (task) {
            task->terminate();
            task->waitUntilExit(10);
        }
        std::filesystem::remove_all(root);
    }
    // Starts the program on `port` and waits until it answers.
    void launch(const std::string& executable, std::map<std::string, std::string> extra = {}) {
        platform::TaskOptions options;
        options.executable = executable;
        options.arguments = {std::to_string(port)};
        options.outputPath = (root / "server.log").string();
        options.extraEnvironment = environment;
        // Applied last, so a test's own variables win over the fixture's.
        for (auto& [name, value] : extra) options.extraEnvironment[name] = value;
        task = platform::Task::launch(options);
        HTTPOutOfProcProxy proxy(port);
        // FAIL returns from this helper alone, which is why callers wrap launch in
        // ASSERT_NO_FATAL_FAILURE.
        if (!server_test::awaitAlive(proxy, 200, 25'000)) FAIL() << "the server never answered:\n" << output();
    }
    std::string output() const { return server_test::fileText(root / "server.log"); }
    // Seconds one "isAlive" takes.
    double timedIsAlive() {
        // A new proxy and a monotonic clock: the figure is not disturbed by changes of the system
        // time.
        HTTPOutOfProcProxy proxy(port);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(proxy.isAlive());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Finds one numeric field of the process's status. For "VmRSS:     5120 kB" the text after the
    // colon goes to stol, which skips the blanks and stops at the unit, giving 5120. The colon in
    // the comparison keeps a longer field name from matching, and -1 means the field is absent.
    long statusField(const std::string& name) const {
        std::ifstream status("/proc/" + std::to_string(task->pid()) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
        }
        return -1;
    }
    std::size_t openDescriptors() const {
        const std::filesystem::path folder = "/proc/" + std::to_string(task->pid()) + "/fd";
        // Each entry of this folder is one open descriptor, and the empty braces stand for the end
        // iterator.
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
    }

    int base = 0, port = 0;
    std::filesystem::path root;
    std::map<std::string, std::string> environment;
    std::shared_ptr<platform::Task> task;
};

TEST_F(HardenedServerTest, AThousandTricklingConnectionsLeaveIsAliveAnsweringWithinASecond) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The thousand sockets are opened by this test process, so it is its own limit that needs the
    // room.
    if (limit.rlim_max < 1200) GTEST_SKIP() << "needs room for 1,000 descriptors";
    // Only the soft limit is raised, up to the hard one: a hard limit of 1200 gives 1200, one of a
    // million gives 4096.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_NO_FATAL_FAILURE(launch(kShipped));

    std::vector<std::unique_ptr<RawConnection>> trickling;
    for (int i = 0; i < 1000; ++i) {
        trickling.push_back(std::make_unique<RawConnection>(port));
        // The header block never gets its closing blank line, so the server cannot treat the
        // request as complete.
        trickling.back()->send("POST / HTTP/1.1\r\nHost: l");
    }
    for (int round = 0; round < 3; ++round) {
        // One more byte of the host name per round keeps the connections active. The result is
        // ignored, since the server may have dropped some of them.
        for (auto& connection : trickling) connection->send("o");
        EXPECT_LT(timedIsAlive(), 1.0) << "round " << round;
    }
    // The server holds a bounded number of them, not a thousand.
    EXPECT_LT(openDescriptors(), 200u);
}

TEST_F(HardenedServerTest, UnfinishedBodiesCannotTakeTheServersMemory) {
    ASSERT_NO_FATAL_FAILURE(launch(kShipped));
    // Taken once the server has answered, so its start-up memory is not counted against the
    // bodies.
    const long before = statusField("VmRSS");
    ASSERT_GT(before, 0);
    constexpr std::size_t kDeclared = 63u << 20;
    const std::string chunk(1 << 20, 'x');
    std::vector<std::unique_ptr<RawConnection>> holders;
    int refused = 0;
    for (int i = 0; i < 16; ++i) {
        auto holder = std::make_unique<RawConnection>(port);
        bool sent = holder->send("POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(kDeclared) +
                                 "\r\n\r\n");
        // 63 MiB in chunks of 1 MiB, less one, makes 62 chunks: the body stays 1 MiB short and the
        // request never finishes. The first failed send ends the loop.
        for (std::size_t n = 0; sent && n < kDeclared / chunk.size() - 1; ++n) sent = holder->send(chunk);
        // A refusal shows either as a broken send or as a 503. An accepted body yields no status
        // in that time, as the server is still waiting for its last part.
        if (!sent || holder->readStatus(0.05) == 503) ++refused;
        // Refused or not, the connection stays open, so the memory held for the bodies is still in
        // use when it is measured.
        holders.push_back(std::move(holder));
    }
    EXPECT_LT(timedIsAlive(), 1.0);
    const long after = statusField("VmRSS");
    // 256 MiB of bodies at most, whatever 16 x 63 MiB asked for.
    EXPECT_LT(after - before, 320L << 10) << "kB: " << before << " -> " << after;
    // Four bodies take 252 MiB and a fifth would need 315, which leaves 16 - 4 = 12 refused.
    EXPECT_EQ(refused, 12) << "four bodies of 63 MiB fit in 256 MiB";
}

TEST_F(HardenedServerTest, ARequestWithTwoContentLengthsIsRefused) {
    ASSERT_NO_FATAL_FAILURE(launch(kShipped));
    const auto body = DravelInvocation("isAlive").archived();
    const std::string text(body.begin(), body.end());
    const std::string length = std::to_string(text.size());
    RawConnection doubled(port);
    // The two lengths agree and match the body, so the repetition alone is the reason for the 400.
    ASSERT_TRUE(doubled.send("POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + length +
                             "\r\nContent-Length: " + length + "\r\n\r\n" + text));
    EXPECT_EQ(doubled.readStatus(5), 400);
    // The control case: the same body with one length is accepted, so the refusal above was not
    // due to the body.
    RawConnection single(port);
    ASSERT_TRUE(single.send("POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + length + "\r\n\r\n" + text));
    EXPECT_EQ(single.readStatus(5), 200);
}

TEST_F(HardenedServerTest, OnlyAFeedbackURLOnThisMachineIsTaken) {
    ASSERT_NO_FATAL_FAILURE(launch(kShipped));
    HTTPOutOfProcProxy proxy(port);
    // Each address fails in its own way: a foreign host, localhost only as the user name before
    // the @, another scheme, localhost only as the start of a longer name, and a file.
    for (const char* url : {"http://10.1.2.3:23346", "http://localhost@10.1.2.3:23346", "https://localhost:23346",
                            "http://localhost.example.com:23346", "file:///tmp/feedback"}) {
        try {
            proxy.setFeedbackURL(platform::URL{"", url});
            // Reached only when nothing was thrown.
            ADD_FAILURE() << url << " was taken";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), platform::kInvalidArgumentException) << url;
        }
    }
    for (const char* url : {"http://localhost:23346", "http://127.0.0.1:23346"}) {
        EXPECT_NO_THROW(proxy.setFeedbackURL(platform::URL{"", url})) << url;
    }
    EXPECT_NO_THROW(proxy.setFeedbackURL(std::nullopt));
    EXPECT_TRUE(proxy.isAlive());
}

TEST_F(HardenedServerTest, TheShippedProgramHasNoTestHooks) {
    // Searches the raw bytes of a program. A file that cannot be opened gives false, just like
    // text that is absent.
    const auto contains = [](const std::string& path, const std::string& text) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        return bytes.str().find(text) != std::string::npos;
    };
    EXPECT_TRUE(contains(kTestBuild, "PELLUX_TEST_CRASH_SIGNAL")) << "the search finds them where they are";
    // Proves that the shipped program was really read; with a wrong path the checks for absence
    // below would pass without meaning anything.
    EXPECT_TRUE(contains(kShipped, "PELLUX_PORT_BASE"));
    for (const char* hook : {"PELLUX_TEST_CRASH_SIGNAL", "PELLUX_TEST_IDLE_SECONDS"}) {
        EXPECT_FALSE(contains(kShipped, hook)) << hook;
    }
    // Set anyway, they change nothing: no crash, no shortened idle time.
    ASSERT_NO_FATAL_FAILURE(
        launch(kShipped, {{"PELLUX_TEST_CRASH_SIGNAL", "SEGV"}, {"PELLUX_TEST_IDLE_SECONDS", "0.5"}}));
    // False means still running after 2 s, four times the idle time asked for.
    EXPECT_FALSE(task->waitUntilExit(2)) << output();
    EXPECT_TRUE(HTTPOutOfProcProxy(port).isAlive());
}

std::shared_ptr<ExportParameters> codecJob(const std::filesystem::path& root, const std::string& number,
                                           const std::string& source) {
    return server_test::codecJob(number, source, (root / (number + ".mov")).string(), root.string());
}

// The first job's defaults snapshot reaches the session bus as the five switches alone.
TEST_F(HardenedServerTest, TheFirstJobBroadcastsOnlyTheLoggingSwitches) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus (./test.sh gives one)";
    platform::markMainThread();
    auto& center = platform::DistributedNotificationCenter::defaultCenter();
    // The observer may be called on another thread, so the list is touched only under this lock.
    std::mutex mutex;
    std::vector<Value::Dictionary> notices;
    // Registered before the server starts, so that the first broadcast cannot be missed.
    const auto token = center.addObserver(kLoggingOptionsChanged, [&](const std::string&, const Value::Dictionary& d) {
        std::lock_guard lock(mutex);
        notices.push_back(d);
    });
    ASSERT_NO_FATAL_FAILURE(launch(kShipped));
    // The source does not exist, which is enough here: the test looks at the job's preferences,
    // not at its result.
    auto job = codecJob(root, "b1", (root / "missing.mov").string());
    job->setPreferenceValues(Value(Value::Dictionary{
        {"logging", true},
        {"videoLogging", true},
        {"messagingLogging", true},
        {"queueLogging", true},
        {"supportName", "Ada Example"},
        {"supportEmail", "ada@example.com"},
        {"recentFolders", Value::Data(2u << 20, 0x41)},
    }));
    HTTPOutOfProcProxy(port).queue({job});

    // debugLogging was not among the preferences and is still expected, as false: the broadcast
    // names all five switches.
    const Value expected(Value::Dictionary{{"logging", true},
                                           {"videoLogging", true},
                                           {"messagingLogging", true},
                                           {"debugLogging", false},
                                           {"queueLogging", true}});
    const auto seen = [&] {
        std::lock_guard lock(mutex);
        return std::any_of(notices.begin(), notices.end(), [&](const auto& d) { return Value(d) == expected; });
    };
    auto& loop = platform::RunLoop::main();
    EXPECT_TRUE(loop.runUntil(seen, loop.now() + 20)) << output();
    // The observer refers to local variables and has to go before they do.
    center.removeObserver(token);
    std::lock_guard lock(mutex);
    for (const auto& notice : notices) {
        EXPECT_EQ(notice.count("supportEmail"), 0u);
        EXPECT_EQ(notice.count("recentFolders"), 0u);
    }
}

// Without a system bus every job says once that it cannot keep the machine awake: not once per
// compressor, runner and feedback client, and not only for the first job.
TEST_F(HardenedServerTest, EachJobReportsAKeepAwakeRefusalOnce) {
    FeedbackEndpoint application(base);
    ASSERT_TRUE(application.started);
    ASSERT_NO_FATAL_FAILURE(
        launch(kShipped, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/pellux-no-system-bus"}}));
    fixtures::MovieSpec spec;
    spec.frames = 10;
    spec.audioEncoder = "aac";
    spec.audioType = platform::media::fourCC("mp4a");
    const std::string source = fixtures::makeMovie((root / "source.mov").string(), spec);
    HTTPOutOfProcProxy proxy(port);
    proxy.setFeedbackURL(platform::URL{"", "http://localhost:" + std::to_string(base)});
    proxy.queue({codecJob(root, "k1", source), codecJob(root, "k2", source)});
    // Both messages are awaited before the log is read, because counting sooner could miss the
    // second job's line.
    ASSERT_TRUE(application.awaitCount("serverIsStopping", 2, 120)) << output();
    const std::string log = output();
    std::size_t lines = 0;
    for (std::size_t at = log.find("Cannot keep the machine awake"); at != std::string::npos;
         at = log.find("Cannot keep the machine awake", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u) << log;
}

}  // namespace
