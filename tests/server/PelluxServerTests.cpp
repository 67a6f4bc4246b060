// The PelluxServer program as the application meets it: argument and port errors, start-up by the
// pool with a real launcher, "isAlive" and "processID" over HTTP, jobs converted and reported back
// (or journalled), a server killed mid-job given up by the pool, idle shutdown announced to a
// feedback endpoint, termination of a checked process, and crash logs on fatal signals. Every test
// uses its own range of free ports (PELLUX_PORT_BASE) and its own XDG folders.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "../platform/media/MovieFixtures.h"
#include "../support/FreePorts.h"
#include "../support/ServerTestSupport.h"
#include "DravelServer/Job/ExportParameters.h"
#include "DravelServer/Pool/HTTPOutOfProcProxy.h"
#include "DravelServer/Pool/PortAllocator.h"
#include "DravelServer/Pool/Ports.h"
#include "DravelServer/Protocol/InvocationHandler.h"
#include "DravelServer/Protocol/OperationTargets.h"
#include "DravelServer/Queue/Journal.h"
#include "QuickTime/FourCharCode.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Task.h"
#include "media/FrameDecoder.h"
#include "media/Movie.h"

using platform::Value;

namespace {

// Runs the built server as a separate process, started either directly by launch() or through a
// PortAllocator from realPool(), and watches it from the application's side. SetUp picks the port
// range: a recording endpoint plays the application on the base port, and the server takes base +
// 1. Requests go out through an HTTPOutOfProcProxy, while notices, progress and outcomes come back
// to the endpoint as messages that the tests read by selector. The endpoint has to be listening,
// and the server told of it, before a job is queued.
const std::string kServer = PELLUX_SERVER_BINARY;

using server_test::ForeignListener;
using FeedbackEndpoint = server_test::RecordingEndpoint;

class PelluxServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerProtocolArchivableClasses(); }
    void SetUp() override {
        // A base of 0 means no free range was found. The fatal assertion then skips the test body,
        // but TearDown still runs.
        base = server_test::exportFreePortBase();
        ASSERT_NE(base, 0);
        root = server_test::freshTestFolder("pelluxserver-");
        environment = server_test::serverEnvironment(root, base);
    }
    void TearDown() override {
        ::unsetenv("PELLUX_PORT_BASE");
        // The folder holds the server's log and the movies, so a test that leaves a server running
        // should end it before this point.
        std::filesystem::remove_all(root);
    }
    // Output of a direct launch goes to server.log under root, which output() reads back for
    // checks and failure messages. The caller keeps the task and has to see to its end.
    std::shared_ptr<platform::Task> launch(std::vector<std::string> arguments,
                                           std::map<std::string, std::string> extra = {}) {
        platform::TaskOptions options;
        options.executable = kServer;
        options.arguments = std::move(arguments);
        options.outputPath = (root / "server.log").string();
        options.extraEnvironment = environment;
        // Applied after the common environment, so a name given in `extra` wins over the same name
        // there.
        for (auto& [name, value] : extra) options.extraEnvironment[name] = value;
        return platform::Task::launch(options);
    }
    std::string output() { return server_test::fileText(root / "server.log"); }
    std::unique_ptr<PortAllocator> realPool() {
        PortAllocatorSettings settings;
        settings.serverExecutable = kServer;
        settings.beNice = true;
        // The tests ask their pool for one server each, so a limit of 4 never stands in the way.
        settings.maximumConcurrentTasks = 4;
        return std::make_unique<PortAllocator>(std::make_unique<ProcessServerLauncher>(kServer), settings);
    }
    // An ordinary codec job: H.264 through the frame-by-frame compressor.
    std::shared_ptr<ExportParameters> codecJob(const std::string& number, const std::string& source,
                                               const std::string& name) {
        return server_test::codecJob(number, source, (root / name).string(), root.string());
    }

    int base = 0;
    std::filesystem::path root;
    std::map<std::string, std::string> environment;
};

TEST_F(PelluxServerTest, AWrongArgumentCountExitsWithMinusOne) {
    // The server wants exactly one argument, its port: the first case has too few, the second too
    // many.
    for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"23347", "extra"}}) {
        const auto task = launch(arguments);
        ASSERT_TRUE(task->waitUntilExit(10));
        // An exit status keeps only its low eight bits, so -1 arrives as 255.
        EXPECT_EQ(task->terminationStatus(), 255);
        EXPECT_NE(output().find("Not enough parameters - expected server and port name"), std::string::npos);
    }
}

TEST_F(PelluxServerTest, APortThatCannotBeBoundEndsAtOnceWithoutATerminationNotice) {
    FeedbackEndpoint application(base);
    ASSERT_TRUE(application.started);
    ForeignListener holder(base + 1);
    ASSERT_TRUE(holder.ok);
    // The first port is taken by `holder`, the second is no number, and 0 must be refused because
    // bind() would read it as "any free port".
    for (const std::string& port : std::vector<std::string>{std::to_string(base + 1), "not-a-port", "0"}) {
        // With a one-second idle limit, a server that came up after all would end and announce
        // itself within the ten-second wait, which gives the check for no messages its meaning.
        const auto task = launch({port}, {{"PELLUX_TEST_IDLE_SECONDS", "1"}});
        ASSERT_TRUE(task->waitUntilExit(10)) << port;
        EXPECT_EQ(task->terminationStatus(), 1) << port;
        // The port is part of the text looked for, so a line about another port cannot satisfy the
        // check.
        EXPECT_NE(output().find("Unable to listen on port " + port), std::string::npos) << port;
    }
    EXPECT_FALSE(application.awaitMessages(1, 0.2));
}

TEST_F(PelluxServerTest, APooledServerAnswersAndAnnouncesItsIdleShutdown) {
    FeedbackEndpoint application(base);
    ASSERT_TRUE(application.started);
    ::setenv("PELLUX_TEST_IDLE_SECONDS", "1.5", 1);
    auto pool = realPool();
    // The idle limit reaches the server through the environment inherited from this process, so it
    // is set just before the launch and removed right after, out of reach of later tests.
    const auto proxy = pool->newServer();
    ::unsetenv("PELLUX_TEST_IDLE_SECONDS");
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->usingPort(), base + 1);
    EXPECT_TRUE(proxy->isAlive());
    const auto info = pool->portInfoOnPort(base + 1);
    ASSERT_TRUE(info);
    // Two separate sources have to agree: the process ID the server gives over HTTP and the one
    // the pool recorded.
    EXPECT_EQ(proxy->processID(), info->processID());
    EXPECT_TRUE(proxy->currentlyQueued().empty());

    // The calls above have to be through before the 1.5 s idle limit ends the server; the ten
    // seconds here leave room for a slow machine.
    ASSERT_TRUE(application.awaitMessages(1, 10));
    const Value notice(application.received[0]);
    EXPECT_EQ(notice["kServerMethodSelector"], Value("serverIsTerminating"));
    EXPECT_EQ(notice["kServerPortNumber"].intValue(), base + 1);
    EXPECT_EQ(notice["kCompressionJobIdentifier"], Value("global"));

    // The port is free once the notice came: the next check gives the server up.
    int toasts = 0;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kServerOnPortIsToast, [&](const platform::Notification&) { ++toasts; });
    // The shutdown notice and the port check both concern the same server, yet together they may
    // post only one notification, hence the count of 1.
    pool->serverShuttingDown(base + 1);
    pool->expireOldPorts();
    // The observer holds a reference to the local `toasts`, so it has to go before the test
    // returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(toasts, 1);
}

// Two jobs sent to a real server: converted one after the other, each reported back to the
// application; the second, sent while the application is away, lands in its journal.
TEST_F(PelluxServerTest, AServerConvertsQueuedJobsAndJournalsWhileTheApplicationIsAway) {
    FeedbackEndpoint application(base);
    ASSERT_TRUE(application.started);
    const int port = base + 1;
    const auto task = launch({std::to_string(port)});
    HTTPOutOfProcProxy proxy(port);
    // The process has been started but may not be listening yet; queuing before it answers would
    // fail for the wrong reason.
    ASSERT_TRUE(server_test::awaitAlive(proxy, 100, 50'000)) << output();

    fixtures::MovieSpec spec;
    spec.frames = 10;
    spec.audioEncoder = "aac";
    spec.audioType = platform::media::fourCC("mp4a");
    const std::string source = fixtures::makeMovie((root / "source.mov").string(), spec);
    // Built by hand instead of with codecJob(), because this job names its compressor by three
    // four-character codes and carries default video settings. The last part of the identifier
    // matters later: it becomes the journal's file name.
    auto job = [&](const std::string& number, const std::string& name) {
        auto p = std::make_shared<ExportParameters>();
        p->setIdentifier("x-coredata://5C1D2E3F/CompressionJob/" + number);
        p->setSourceMovieFilename(source);
        p->setDestinationMovieFilename((root / name).string());
        p->setTemporaryFileLocation(root.string());
        p->setSpecialistCompressorType("spit");
        p->setSpecialistCompressorSubType("MooV");
        p->setSpecialistCompressorManufacturer("appl");
        p->setVideoSettings(std::make_shared<SavedSettings>());
        return p;
    };
    // Sent before the job is queued, so that the outcome has an address to go to.
    proxy.setFeedbackURL(platform::URL{"", "http://localhost:" + std::to_string(base)});
    proxy.queue({job("p1", "first.mov")});

    // Looks for the outcome among everything received so far, under the endpoint's lock, and
    // returns a copy that stays valid once the lock is released.
    auto outcome = [&]() -> std::optional<Value> {
        std::lock_guard lock(application.mutex);
        for (const auto& message : application.received) {
            if (Value(message)["kServerMethodSelector"] == Value("feedback:detail:success:")) return Value(message);
        }
        return std::nullopt;
    };
    // Other messages may arrive before the outcome, so one wait is not enough: each pass waits up
    // to 0.1 s for one message more than there are, then looks again, for about a minute in all.
    for (int i = 0; i < 600 && !outcome(); ++i) application.awaitMessages(application.received.size() + 1, 0.1);
    const auto reported = outcome();
    ASSERT_TRUE(reported) << output();
    EXPECT_EQ((*reported)["kCompressionJobIdentifier"], Value("x-coredata://5C1D2E3F/CompressionJob/p1"));
    const Value::Array arguments = (*reported)["kServerMethodArguments"].arrayValue();
    // The three arguments follow the selector's parts: summary, detail and success.
    ASSERT_EQ(arguments.size(), 3u);
    EXPECT_EQ(arguments[0].stringValue(), "Conversion successful") << reported->description();
    EXPECT_EQ(arguments[1].stringValue(), "Saved to " + (root / "first.mov").string());
    EXPECT_TRUE(arguments[2].boolValue());
    auto movie = platform::media::Movie::open((root / "first.mov").string());
    ASSERT_NE(movie->firstTrackOfType(platform::media::kVideoMediaType), nullptr);
    EXPECT_NE(movie->firstTrackOfType(platform::media::kSoundMediaType), nullptr);

    // The endpoint goes on listening, so it is this call, not a failed delivery, that sends the
    // second outcome to the journal.
    proxy.clientIsGoingAway();
    proxy.queue({job("p2", "second.mov")});
    ::setenv("XDG_DATA_HOME", environment["XDG_DATA_HOME"].c_str(), 1);
    // XDG_DATA_HOME now has the server's value, so this process looks for the journal where the
    // server writes it. It stays set until the record has been read.
    const Journal journal("x-coredata://5C1D2E3F/CompressionJob/p2");
    // Polls for up to 600 × 50 ms, or 30 seconds.
    for (int i = 0; i < 600 && !journal.hasJournal(); ++i) ::usleep(50'000);
    ASSERT_TRUE(journal.hasJournal()) << journal.journalPath() << "\n" << output();
    EXPECT_EQ(std::filesystem::path(journal.journalPath()).filename(), "p2");
    const auto record = journal.record();
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(record.summary, "Conversion successful") << record.detail;
    EXPECT_TRUE(record.success);
    EXPECT_TRUE(std::filesystem::exists(root / "second.mov"));
    // No pool looks after a directly launched server, so the test stops it and waits before
    // TearDown removes its folders.
    task->terminate();
    task->waitUntilExit(10);
}

// The whole path through the pool: a server it started converts an H.264 job; progress reaches the
// application's endpoint before the outcome, rises to 100, and the result decodes back frame by frame.
TEST_F(PelluxServerTest, APooledServerReportsProgressThenTheOutcomeOfAnOrdinaryCodecJob) {
    FeedbackEndpoint application(base);
    ASSERT_TRUE(application.started);
    auto pool = realPool();
    const auto proxy = pool->newServer();
    ASSERT_TRUE(proxy);
    // Comes after newServer(), so that the new server is among those told, and before queue(), so
    // that no progress is missed.
    pool->informServersOfFeedbackURL();

    fixtures::MovieSpec spec;
    spec.frames = 30;  // the top colour tells frames 0 to 29 apart
    const std::string source = fixtures::makeMovie((root / "source.mov").string(), spec);
    proxy->queue({codecJob("c1", source, "coded.mov")});
    // The list is kept on the proxy's side: the test that kills a server still reads it when
    // nobody is left to ask.
    EXPECT_EQ(proxy->queuedIdentifiers(), std::vector<std::string>{"x-coredata://5C1D2E3F/CompressionJob/c1"});

    ASSERT_TRUE(application.awaitSelector("feedback:detail:success:", 60)) << output();
    std::vector<double> progress;
    bool outcomeSeen = false;
    for (const Value& message : application.messages()) {
        EXPECT_EQ(message["kCompressionJobIdentifier"], Value("x-coredata://5C1D2E3F/CompressionJob/c1"));
        const std::string selector = message["kServerMethodSelector"].stringValue();
        const Value::Array arguments = message["kServerMethodArguments"].arrayValue();
        if (selector == "progressUpdate:eta:") {
            // The flag catches wrong order, which counting messages by selector would not.
            EXPECT_FALSE(outcomeSeen) << "progress after the outcome";
            ASSERT_FALSE(arguments.empty());
            progress.push_back(arguments[0].doubleValue());
        } else if (selector == "feedback:detail:success:") {
            outcomeSeen = true;
            ASSERT_EQ(arguments.size(), 3u);
            EXPECT_EQ(arguments[0].stringValue(), "Conversion successful") << arguments[1].stringValue();
            EXPECT_TRUE(arguments[2].boolValue());
        }
    }
    // Reports come every 0.25 s while the job runs, then 100 just before the outcome.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << ::testing::PrintToString(progress);
    EXPECT_GE(progress.front(), 0);
    // A first value below 100 shows that a report came while the job ran, and not just the closing
    // 100.
    EXPECT_LT(progress.front(), 100);
    EXPECT_EQ(progress.back(), 100);

    const auto movie = platform::media::Movie::open((root / "coded.mov").string());
    const auto* track = movie->firstTrackOfType(platform::media::kVideoMediaType);
    ASSERT_NE(track, nullptr);
    // The decoder wants a track number but the lookup gave a pointer, so the number is found by
    // comparing addresses.
    std::size_t index = 0;
    while (index < movie->trackCount() && &movie->track(index) != track) ++index;
    platform::media::FrameDecoder decoder(movie, index);
    std::vector<platform::imaging::PixelBuffer> frames;
    while (auto frame = decoder.nextFrame()) frames.push_back(std::move(frame->buffer));
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(spec.frames));
    // The picture survives: the top half tells the frame, the bottom half is the fixed colour.
    for (const int i : {0, spec.frames - 1}) {
        // Samples are taken in the middle of each half, well away from the edge between the
        // colours. In a pixel 0xFF204060 the shift by 8 yields green, 0x40, and the plain mask
        // blue, 0x60. The tolerance of 12 allows for lossy coding.
        const std::uint32_t top = frames[static_cast<std::size_t>(i)].argbAt(spec.width / 2, spec.height / 4);
        const std::uint32_t bottom = frames[static_cast<std::size_t>(i)].argbAt(spec.width / 2, 3 * spec.height / 4);
        EXPECT_NEAR(static_cast<int>((top >> 8) & 0xFF), fixtures::topColour(i).g, 12) << "frame " << i;
        EXPECT_NEAR(static_cast<int>(bottom & 0xFF), fixtures::kBottomColour.b, 12) << "frame " << i;
    }

    const auto info = pool->portInfoOnPort(proxy->usingPort());
    ASSERT_TRUE(info);
    pool->terminateServer(*info);
}

// A server gone without a word while converting: the pool's check notices the port is free, gives
// the server up once and posts kServerOnPortIsToast while the proxy still lists the unfinished job.
TEST_F(PelluxServerTest, AServerKilledMidJobIsGivenUpWhileItsJobIsStillListed) {
    FeedbackEndpoint application(base);
    ASSERT_TRUE(application.started);
    auto pool = realPool();
    const auto proxy = pool->newServer();
    ASSERT_TRUE(proxy);
    pool->informServersOfFeedbackURL();
    const int port = proxy->usingPort();
    // Fetched before the kill, since the pool forgets the port once it gives the server up.
    const auto info = pool->portInfoOnPort(port);
    ASSERT_TRUE(info);

    fixtures::MovieSpec spec;
    // Long enough that the job is still running when the first progress report arrives; the
    // assertion before the kill checks this.
    spec.frames = 250;
    spec.width = 320;
    spec.height = 240;
    const std::string source = fixtures::makeMovie((root / "long.mov").string(), spec);
    const std::string identifier = "x-coredata://5C1D2E3F/CompressionJob/k1";
    proxy->queue({codecJob("k1", source, "never.mov")});
    ASSERT_TRUE(application.awaitSelector("progressUpdate:eta:", 30)) << output();
    // A timeout of 0 looks only at what has already arrived.
    ASSERT_FALSE(application.awaitSelector("feedback:detail:success:", 0)) << "the job ended before the kill";

    // kill() takes 0 and -1 as groups of processes, and 1 is the init process, so a bad ID must
    // stop the test here.
    ASSERT_GT(info->processID(), 1);
    // SIGKILL cannot be caught, so the server has no chance to send a termination notice.
    ASSERT_EQ(::kill(info->processID(), SIGKILL), 0);
    for (int i = 0; i < 200 && PortAllocator::serverOnPort(port); ++i) ::usleep(10'000);
    ASSERT_FALSE(PortAllocator::serverOnPort(port));

    // The job list is copied inside the notification, because what counts is what the proxy lists
    // at that moment, not afterwards.
    std::vector<std::pair<platform::ObjectRef, std::vector<std::string>>> toasts;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kServerOnPortIsToast, [&](const platform::Notification& notification) {
            const auto toasted = std::dynamic_pointer_cast<HTTPOutOfProcProxy>(notification.object);
            toasts.emplace_back(notification.object,
                                toasted ? toasted->queuedIdentifiers() : std::vector<std::string>{});
        });
    pool->expireOldPorts();
    // The second check finds the port still free and must not post again.
    pool->expireOldPorts();
    platform::NotificationCenter::defaultCenter().removeObserver(token);

    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].first, std::static_pointer_cast<platform::Object>(proxy));
    EXPECT_EQ(toasts[0].second, std::vector<std::string>{identifier});
    EXPECT_EQ(pool->portInfoOnPort(port), nullptr);
    EXPECT_EQ(pool->proxyRunningIdentifier(identifier), nullptr);
    EXPECT_FALSE(application.awaitSelector("feedback:detail:success:", 0));
}

TEST_F(PelluxServerTest, TerminationSignalsOnlyTheCheckedServerProcess) {
    auto pool = realPool();
    const auto proxy = pool->newServer();
    const auto info = pool->portInfoOnPort(base + 1);
    ASSERT_TRUE(info);

    // Another process passed off as the server: never signalled.
    const auto sleeper = platform::Task::launch({"/bin/sleep", {"30"}});
    // Pairs the real proxy with the sleeper's process ID, so only a check of the process itself
    // can tell that this is not the server.
    const PortInfo impostor(pool.get(), proxy, sleeper->pid(), pool->clock());
    pool->terminateServer(impostor);
    // False means the sleeper was still running after 0.2 s.
    EXPECT_FALSE(sleeper->waitUntilExit(0.2));
    sleeper->terminate();

    pool->terminateServer(*info);
    // Checked without any waiting, so terminateServer() may return only when the port is free.
    EXPECT_FALSE(PortAllocator::serverOnPort(base + 1));
    // With nobody answering, isAlive() throws rather than returning false, and callers have to be
    // ready for that.
    EXPECT_THROW(proxy->isAlive(), platform::Exception);
}

TEST_F(PelluxServerTest, AFatalSignalLeavesACrashLog) {
    for (const auto& [name, signalNumber] :
         std::vector<std::pair<std::string, int>>{{"SEGV", SIGSEGV}, {"ABRT", SIGABRT}}) {
        const auto task = launch({std::to_string(base + 1)}, {{"PELLUX_TEST_CRASH_SIGNAL", name}});
        ASSERT_TRUE(task->waitUntilExit(10));
        // The server must still die of the signal after writing its log, not exit normally.
        EXPECT_EQ(task->terminationReason(), platform::Task::TerminationReason::UncaughtSignal);
        // The status is 128 plus the signal number: 11 for SIGSEGV gives 139, 6 for SIGABRT gives
        // 134.
        EXPECT_EQ(task->terminationStatus(), 128 + signalNumber);

        const auto folder = root / "XDG_STATE_HOME" / "Pellux" / "CrashReports";
        // Both rounds write to the same folder, so the process ID in the name picks out this
        // round's log.
        const std::regex pattern("PelluxServer_\\d{14}_" + std::to_string(task->pid()) + "\\.crash");
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (std::regex_match(entry.path().filename().string(), pattern)) {
                std::ifstream file(entry.path());
                // Only the first line is read, so the signal has to be named there. If no file
                // matches, the text stays empty and the check below fails.
                std::getline(file, text);
            }
        }
        EXPECT_NE(text.find("received SIG" + name), std::string::npos) << text;
    }
}

}  // namespace
