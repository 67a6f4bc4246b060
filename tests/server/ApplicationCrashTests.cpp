// The application side killed with SIGKILL at a random moment of its job's life and started
// again, twenty times in a row against the same store and server: every job ends with exactly one
// log entry, taken from the server's journal or the application's own received-outcome journal
// when the outcome came while it was away or just before it died.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "../model/QueueTestSupport.h"
#include "../support/FreePorts.h"
#include "foundation/Task.h"

namespace fs = std::filesystem;

namespace {

const std::string kApplication = PELLUX_QUEUE_APPLICATION;

std::string readText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class ApplicationCrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = freePortBase();
        ASSERT_NE(base, 0);
        for (const char* name : {"XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
            environment[name] = folder.path() + "/" + name;
        environment["PELLUX_PORT_BASE"] = std::to_string(base);
    }
    void TearDown() override {
        // The server the programs left running.
        for (int port = base + 1; port <= base + 2; ++port) {
            HTTPOutOfProcProxy proxy(port);
            try {
                // Never 0 or -1, which would signal the test's own process group or every process.
                if (const int pid = proxy.processID(); pid > 1) ::kill(pid, SIGKILL);
            } catch (const platform::Exception&) {
            }
        }
    }
    std::shared_ptr<platform::Task> launch(const std::vector<std::string>& arguments, const std::string& log) {
        platform::TaskOptions options;
        options.executable = kApplication;
        options.arguments = arguments;
        options.outputPath = log;
        options.extraEnvironment = environment;
        return platform::Task::launch(options);
    }

    ModelTestFolder folder;
    int base = 0;
    std::map<std::string, std::string> environment;
};

TEST_F(ApplicationCrashTest, KilledAndRestartedTwentyTimesLosesAndDoublesNoOutcome) {
    constexpr int kTrials = 20;
    fixtures::MovieSpec spec;
    spec.frames = 200;
    const std::string fixture = fixtures::makeMovie(folder.path() + "/fixture.mov", spec);
    std::mt19937 pick(20261219);
    // Kills are drawn from [0, latestKillMs] after queueing. A job that ended before its kill
    // shows the bound is past this machine's job time, so it shrinks under that kill's delay.
    int latestKillMs = 800;
    int killedMidJob = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        const std::string movie = folder.path() + "/Trial" + std::to_string(trial) + ".mov";
        fs::copy_file(fixture, movie);
        const std::string startLog = folder.path() + "/start" + std::to_string(trial) + ".log";
        const auto started = launch({folder.path(), "start", movie}, startLog);
        bool queued = false;
        for (int i = 0; i < 400 && !queued; ++i) {
            queued = readText(startLog).find("QUEUED") != std::string::npos;
            if (!queued) ::usleep(25'000);
        }
        ASSERT_TRUE(queued) << readText(startLog);
        const int delayMs = std::uniform_int_distribution<int>(0, latestKillMs)(pick);
        ::usleep(static_cast<useconds_t>(delayMs) * 1000);
        ::kill(started->pid(), SIGKILL);
        ASSERT_TRUE(started->waitUntilExit(10));
        if (readText(startLog).find("DONE") == std::string::npos)
            ++killedMidJob;
        else
            latestKillMs = std::max(20, delayMs * 3 / 4);

        const std::string resumeLog = folder.path() + "/resume" + std::to_string(trial) + ".log";
        const auto resumed = launch({folder.path(), "resume"}, resumeLog);
        ASSERT_TRUE(resumed->waitUntilExit(150)) << readText(resumeLog);
        const std::string output = readText(resumeLog);
        ASSERT_NE(output.find("DONE " + std::to_string(trial + 1) + "\n"), std::string::npos)
            << "trial " << trial << ": " << output;
    }

    EXPECT_GT(killedMidJob, kTrials / 2) << "the kills should fall while the job is in hand (latest kill "
                                         << latestKillMs << " ms)";

    // Read back independently: one entry per recording, none without one.
    auto context = model_test::makeContext(folder.path() + "/Pellux.xml");
    EXPECT_TRUE(context->allObjects(kCompressionJobEntity).empty());
    const auto recordings = context->allObjects(kVideoRecordingEntity);
    ASSERT_EQ(recordings.size(), static_cast<std::size_t>(kTrials));
    int successes = 0;
    for (const auto& recording : recordings) {
        const auto entries = recording->toMany("logEntries");
        EXPECT_EQ(entries.size(), 1u) << recording->primitiveValue("filename").stringValue();
        for (const auto& entry : entries) successes += entry->primitiveValue("success").boolValue();
    }
    EXPECT_EQ(context->allObjects(kLogEntryEntity).size(), static_cast<std::size_t>(kTrials));
    // Most jobs had reached the server before the kill; their real outcome is kept.
    EXPECT_GT(successes, kTrials / 2);
}

}  // namespace
