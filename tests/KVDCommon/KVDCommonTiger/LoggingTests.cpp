#include "KVDCommonTiger/Logging.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "CapturedOutput.h"
#include "foundation/UserDefaults.h"

namespace {

class JobQueue : public Loggable<JobQueue> {
public:
    static constexpr const char* kClassName = "JobQueue";
};

// An object whose class name is its dynamic one, as platform objects are.
class Recording : public platform::Object, public Loggable<Recording> {
public:
    std::string className() const override { return "Recording"; }
};
class ScreenRecording : public Recording {
public:
    std::string className() const override { return "ScreenRecording"; }
};

// Counts how often it is described, to show that a switched-off call formats nothing.
struct Counted {
    int* calls;
    std::string description() const {
        ++*calls;
        return "counted";
    }
};

struct Throwing {
    std::string description() const { throw std::runtime_error("not a platform exception"); }
};

std::string prefix(const std::string& className) {
    return "[" + getNameForCurrentThread() + "] [" + className + "] - ";
}

class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override { setEnableGlobalLogging(true); }
    void TearDown() override { setEnableGlobalLogging(false); }
};

TEST_F(LoggingTest, SwitchesDecideWhichLinesAreWritten) {
    struct Case {
        const char* what;
        bool global;
        std::optional<bool> channel;  // none: never switched
        bool logWrites;
        bool messageWrites;
    };
    const Case cases[] = {
        {"all off", false, std::nullopt, false, false},
        {"channel on, global off", false, true, false, false},
        {"global on, channel never switched", true, std::nullopt, true, false},
        {"global on, channel on", true, true, true, true},
        {"global on, channel switched off", true, false, true, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string channel = "test.channel." + std::to_string(index++);
        if (c.channel) enableLogging(channel, *c.channel);
        setEnableGlobalLogging(c.global);
        CapturedOutput out(STDOUT_FILENO);
        logLine("Plain", "log %d", 1);
        logMessage("Plain", channel, "message %d", 2);
        const std::string text = out.take();
        setEnableGlobalLogging(true);
        std::string expected;
        if (c.logWrites) expected += prefix("Plain") + "log 1\r\n";
        if (c.messageWrites) expected += prefix("Plain") + "message 2\r\n";
        EXPECT_EQ(expected, text) << c.what;
        EXPECT_EQ(c.channel.value_or(false), canLogTo(channel)) << c.what;
    }
}

TEST_F(LoggingTest, SwitchedOffCallsFormatNothing) {
    setEnableGlobalLogging(false);
    enableLogging(kLoggingVideo, true);
    int calls = 0;
    CapturedOutput err(STDERR_FILENO);
    JobQueue queue;
    queue.log("%@", Counted{&calls});
    queue.logMessage(kLoggingVideo, "%@", Counted{&calls});
    logLine("Plain", "%d", "a bad format is never looked at");
    EXPECT_EQ(0, calls);
    EXPECT_EQ("", err.take());
}

TEST_F(LoggingTest, LineCarriesThreadClassAndMessageExactly) {
    CapturedOutput out(STDOUT_FILENO);
    JobQueue queue;
    queue.log("Queued %d of %@", 3, std::string("Grüße – 日本"));
    logLine(JobQueue::kClassName, "class-level %s", "call");
    ScreenRecording recording;
    recording.log("dynamic");
    const Recording& asBase = recording;
    logLine(asBase, "through the object");
    EXPECT_EQ(prefix("JobQueue") + "Queued 3 of Grüße – 日本\r\n" + prefix("JobQueue") + "class-level call\r\n" +
                  prefix("ScreenRecording") + "dynamic\r\n" + prefix("ScreenRecording") + "through the object\r\n",
              out.take());
}

TEST_F(LoggingTest, BadFormatIsReportedToTheSystemLogInsteadOfALine) {
    std::string formatError;
    try {
        platform::format("%d", "text");
    } catch (const platform::Exception& e) {
        formatError = e.description();
    }
    ASSERT_FALSE(formatError.empty());

    CapturedOutput out(STDOUT_FILENO);
    CapturedOutput err(STDERR_FILENO);
    logLine("Plain", "%d", "text");
    EXPECT_EQ("Exception occuring during logging of %d, " + formatError + "\r\n", err.take());
    EXPECT_EQ("", out.take());
}

TEST_F(LoggingTest, OtherExceptionsReachTheCaller) {
    EXPECT_THROW(logLine("Plain", "%@", Throwing{}), std::runtime_error);
}

TEST_F(LoggingTest, HistoryKeepsTheNewestLinesOldestFirst) {
    CapturedOutput out(STDOUT_FILENO);
    logLine("Plain", "before any history");
    EXPECT_FALSE(loggingHistory().has_value());

    setLoggingHistorySize(3);
    for (int i = 1; i <= 5; ++i) logLine("Plain", "line %d", i);
    EXPECT_EQ(
        (std::vector<std::string>{prefix("Plain") + "line 3", prefix("Plain") + "line 4", prefix("Plain") + "line 5"}),
        loggingHistory().value_or(std::vector<std::string>{}));

    setLoggingHistorySize(1);
    EXPECT_EQ(3u, loggingHistory()->size()) << "the size takes effect from the next line";
    logLine("Plain", "line 6");
    EXPECT_EQ((std::vector<std::string>{prefix("Plain") + "line 6"}), loggingHistory().value());
    setLoggingHistorySize(0);
}

TEST_F(LoggingTest, UserDefaultsSetOnlyChannelsWithNumbers) {
    enableLogging("sync.string", true);
    // Never written: the defaults here live in memory only.
    platform::UserDefaults defaults("/nonexistent/pellux-logging-tests.plist");
    defaults.registerDefaults({
        {"sync.on", platform::Value(true)},
        {"sync.integer", platform::Value(1)},
        {"sync.off", platform::Value(true)},
        {"sync.string", platform::Value("NO")},
    });
    defaults.setObject(platform::Value(0), "sync.off");
    synchronizeWithNSUserDefaultsUsingKeys({"sync.on", "sync.integer", "sync.off", "sync.string", "sync.missing"},
                                           defaults);

    EXPECT_TRUE(canLogTo("sync.on"));
    EXPECT_TRUE(canLogTo("sync.integer"));
    EXPECT_FALSE(canLogTo("sync.off")) << "the persistent value wins over the registered one";
    EXPECT_TRUE(canLogTo("sync.string")) << "a string value leaves the channel as it was";
    const auto table = getLoggingDictionary();
    EXPECT_FALSE(table.contains("sync.missing"));
    ASSERT_TRUE(table.contains("sync.integer"));
    EXPECT_EQ(platform::Value(1), table.at("sync.integer"));
}

// Lines of many threads stay whole, each thread keeps one name, and switches and history may
// change meanwhile.
TEST_F(LoggingTest, ThreadsLogWholeLinesUnderOneNameEach) {
    constexpr int kThreads = 6;
    constexpr int kLines = 150;
    enableLogging("busy", true);
    CapturedOutput out(STDOUT_FILENO);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) logMessage("Worker", "busy", "worker %d line %d", t, i);
            });
        }
        for (int i = 0; i < 200; ++i) {
            enableLogging("other." + std::to_string(i % 7), i % 2 == 0);
            setLoggingHistorySize(i % 5);
            (void)loggingHistory();
        }
    }
    setLoggingHistorySize(0);
    const std::string text = out.take();

    // Each line: "[<Main or Thread n>] [Worker] - worker <t> line <i>"
    std::map<std::string, std::set<std::string>> namesOfWorker;
    size_t lines = 0;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find("\r\n", start);
        ASSERT_NE(std::string::npos, end);
        const std::string line = text.substr(start, end - start);
        start = end + 2;
        const size_t close = line.find("] [Worker] - worker ");
        ASSERT_TRUE(line.front() == '[' && close != std::string::npos) << line;
        const std::string name = line.substr(1, close - 1);
        ASSERT_TRUE(name == "Main" || (name.rfind("Thread ", 0) == 0 && name.size() > 7)) << line;
        const std::string rest = line.substr(close + std::string("] [Worker] - worker ").size());
        const size_t space = rest.find(" line ");
        ASSERT_NE(std::string::npos, space) << line;
        namesOfWorker[rest.substr(0, space)].insert(name);
        ++lines;
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kLines), lines);
    std::set<std::string> allNames;
    for (const auto& [worker, names] : namesOfWorker) {
        EXPECT_EQ(1u, names.size()) << "worker " << worker;
        allNames.insert(names.begin(), names.end());
    }
    EXPECT_EQ(static_cast<size_t>(kThreads), allNames.size());
}

// The first thread that logs is Main whichever it is; later threads are numbered in the order
// they first log, and a thread that ended never lends its name to a new one. The names are
// process-wide, so this runs in a freshly started copy of the test program.
void logFromSeveralThreadsAndCompare() {
    CapturedOutput out(STDOUT_FILENO);
    setEnableGlobalLogging(true);
    std::promise<void> workerLogged, mainLogged;
    std::thread worker([&] {
        logLine("Worker", "first");
        workerLogged.set_value();
        mainLogged.get_future().wait();
        logLine("Worker", "again");
    });
    workerLogged.get_future().wait();
    JobQueue queue;
    queue.log("from the main thread");
    mainLogged.set_value();
    worker.join();
    for (int i = 0; i < 2; ++i) std::thread([] { logLine("Short", "short-lived"); }).join();
    const std::string text = out.take();
    const std::string expected =
        "[Main] [Worker] - first\r\n"
        "[Thread 1] [JobQueue] - from the main thread\r\n"
        "[Main] [Worker] - again\r\n"
        "[Thread 2] [Short] - short-lived\r\n"
        "[Thread 3] [Short] - short-lived\r\n";
    if (text == expected) std::_Exit(0);
    std::fprintf(stderr, "got:\n%s", text.c_str());
    std::_Exit(1);
}

TEST(LoggingThreadNamesDeathTest, FirstThreadIsMainAndLaterOnesAreNumbered) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(logFromSeveralThreadsAndCompare(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
