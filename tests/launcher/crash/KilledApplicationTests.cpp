// The real program killed with SIGKILL while a job of its store runs on a real server, then
// started again: the outcome the server journalled while the application was away is taken at
// the restart and logged exactly once. This test process plays the earlier run of the
// application that queued the job (the same store, folders and ports as the program), so the
// shipped program needs no way in for tests.

#include <signal.h>
#include <stdlib.h>

#include <QFile>
#include <algorithm>
#include <filesystem>

#include "../process/PelluxProcess.h"
#include "DravelServer/Pool/HTTPOutOfProcProxy.h"
#include "DravelServer/Protocol/DravelInvocation.h"
#include "DravelServer/Queue/Journal.h"
#include "model/QueueTestSupport.h"

namespace {

using pellux_test::PelluxRun;
using pellux_test::PelluxSession;

// The switches that log the last start-up step (messaging) and a job's end (debug).
const char* kDefaults =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\"><dict><key>logging</key><true/><key>debugLogging</key><true/>"
    "<key>messagingLogging</key><true/><key>videoLogging</key><true/>"
    "<key>checkForUpdateOnStartup</key><false/></dict></plist>\n";

constexpr const char* kToldServers = "Telling servers where the UI is ... Done";
constexpr const char* kJobEnded = "server stopping!";
// Long enough (well over ten seconds of converting) that the job still runs when the program has
// started, made the factory presets of its first start, and is killed.
constexpr int kFrames = 7500;
constexpr int kWidth = 320;
constexpr int kHeight = 240;

bool serverHolds(int port, const std::string& identifier) {
    try {
        HTTPOutOfProcProxy proxy(port);
        const auto queued = proxy.currentlyQueued();
        return std::find(queued.begin(), queued.end(), identifier) != queued.end();
    } catch (const platform::Exception&) {
        return false;
    }
}

class KilledApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X display (test.sh runs under xvfb-run)";
        if (session_.busAddress().isEmpty()) GTEST_SKIP() << "dbus-daemon could not be started";
        ASSERT_NE(session_.portBase(), 0);
        ASSERT_TRUE(session_.usePrivateDisplay());
        QFile defaults(session_.home() + "/config/Pellux/com.vellicor.pellux.plist");
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly | QIODevice::Truncate));
        defaults.write(kDefaults);
        defaults.close();
        // The store, the journals and the servers of the program's session.
        const auto environment = session_.environment();
        for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "PELLUX_PORT_BASE"}) {
            ::setenv(name, environment.value(name).toLocal8Bit().constData(), 1);
        }
        serverPort_ = session_.portBase() + 1;
    }
    void TearDown() override {
        // The servers outlive the program, as they outlive the application.
        for (int port = serverPort_; port > 0 && port <= serverPort_ + 1; ++port) {
            try {
                HTTPOutOfProcProxy proxy(port);
                // Never 0 or -1, which would signal the test's own process group or every process.
                if (const int pid = proxy.processID(); pid > 1) ::kill(pid, SIGKILL);
            } catch (const platform::Exception&) {
            }
        }
    }

    // A recording of the store with a job converting it, handed to a real server as the
    // application hands it; answers the job's identifier once the server holds it.
    std::string queueJobOnAServer(const std::string& folder) {
        registerProtocolArchivableClasses();
        queue_test::NextToSourceNaming naming(folder);
        auto context = model_test::makeContext(session_.storePath().toStdString());
        // Every frame kept (25 per second), the sound dropped.
        auto preset = model_test::makePreset(*context, "Slow", 25);
        preset->setValueForKey(2, "changeAudio");
        context->save();
        auto job = queue_test::makeJob(*context, preset, folder, "Long", kFrames, kWidth, kHeight);
        const std::string identifier = job->uriRepresentation();

        PortAllocatorSettings settings;
        settings.serverExecutable = PELLUX_SERVER_BINARY;
        settings.beNice = false;
        settings.maximumConcurrentTasks = 1;
        PortAllocator pool(std::make_unique<ProcessServerLauncher>(PELLUX_SERVER_BINARY), settings);
        queue_test::FakeCrashFinder crashFinder;
        queue_test::FakePresenter presenter;
        CompressionQueue::Setup setup;
        setup.useInProcServer = false;
        setup.pool = &pool;
        setup.crashFinder = &crashFinder;
        setup.presenter = &presenter;
        CompressionQueue queue(context, std::move(setup));
        queue.queueJobs({job});
        EXPECT_TRUE(model_test::runMainUntil([&] { return serverHolds(serverPort_, identifier); }, 30));
        // The server's reference reaches the store.
        EXPECT_TRUE(model_test::runMainUntil([&] { return job->serverReference() == std::to_string(serverPort_); }, 5));
        context->save();
        return identifier;
    }

    PelluxSession session_;
    int serverPort_ = 0;
};

TEST_F(KilledApplicationTest, KilledMidJobAndStartedAgainLogsTheJournalledOutcomeOnce) {
    const std::string folder = session_.home().toStdString() + "/movies";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(session_.dataFolder().toStdString());
    const std::string identifier = queueJobOnAServer(folder);
    ASSERT_FALSE(HasFailure());

    {
        // The program takes the job over from the server and is killed while it runs.
        PelluxRun first(session_, pellux_test::builtPellux());
        ASSERT_TRUE(first.waitFor(kToldServers, 30000)) << first.output().toStdString() << first.errors().toStdString();
        const auto pid = static_cast<pid_t>(first.process().processId());
        ASSERT_GT(pid, 1) << first.errors().toStdString();
        ::kill(pid, SIGKILL);
        ASSERT_TRUE(first.process().waitForFinished(5000));
        EXPECT_FALSE(first.output().contains(kJobEnded));
        ASSERT_TRUE(serverHolds(serverPort_, identifier)) << "the job ended before the program was killed";
    }

    // With nobody listening, the server keeps the outcome in the job's journal.
    ASSERT_TRUE(model_test::runMainUntil([&] { return !serverHolds(serverPort_, identifier); }, 120));
    ASSERT_TRUE(model_test::runMainUntil([&] { return Journal(identifier).hasJournal(); }, 5));

    {
        PelluxRun second(session_, pellux_test::builtPellux());
        ASSERT_TRUE(second.waitFor(kJobEnded, 30000)) << second.output().toStdString() << second.errors().toStdString();
        ASSERT_TRUE(second.waitFor(kToldServers, 30000)) << second.output().toStdString();
        second.terminate();
        EXPECT_EQ(second.waitForExit(), 0) << second.errors().toStdString();
    }
    // Replayed once: the journal is gone, so no later start logs the job again.
    EXPECT_FALSE(Journal(identifier).hasJournal());

    // Read back from the store file.
    auto context = model_test::makeContext(session_.storePath().toStdString());
    EXPECT_TRUE(context->allObjects(kCompressionJobEntity).empty());
    const auto recordings = context->allObjects(kVideoRecordingEntity);
    ASSERT_EQ(recordings.size(), 1u);
    const auto entries = recordings.front()->toMany("logEntries");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries.front()->primitiveValue("success").boolValue())
        << entries.front()->primitiveValue("summary").stringValue() << ": "
        << entries.front()->primitiveValue("detail").stringValue();
    EXPECT_EQ(context->allObjects(kLogEntryEntity).size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(folder + "/Long (Slow).mov"));
}

}  // namespace
