/*
 * Checks how a logging notice sets the global switch and the four channel switches of a process,
 * and what is sent when a handler posts one. One test hands a notice straight to a handler; the
 * others post through kick() over the session bus and are skipped without a bus address. Posted
 * notices come back through the main run loop, so those tests turn it until the expected one
 * arrives or ten seconds pass. The switches are process-wide, so SetUp turns them all off before
 * each test.
 */
#include "DravelServer/Queue/LoggingChangeHandler.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include "foundation/runloop/MainThread.h"
#include "foundation/runloop/RunLoop.h"

// POSIX leaves this declaration to the program. The peer is started with this environment so that
// it finds the same session bus.
extern char** environ;

using platform::Value;

namespace {

class LoggingChangeHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::markMainThread();
        setEnableGlobalLogging(false);
        for (const char* channel : {kLoggingVideo, kLoggingMessaging, kLoggingDebug, kLoggingQueueing}) {
            enableLogging(channel, false);
        }
    }

    // Calls the handler directly, so no bus or run loop is involved.
    static void apply(const Value::Dictionary& userInfo) {
        LoggingChangeHandler handler;
        handler.loggingOptionsChanged(platform::Notification{kLoggingOptionsChanged, nullptr, userInfo});
    }

    // In the order global, video, messaging, debug, queueing. A channel reports its own value even
    // while the global switch is off.
    static std::vector<bool> switches() {
        return {isGlobalLoggingEnabed(), canLogTo(kLoggingVideo), canLogTo(kLoggingMessaging), canLogTo(kLoggingDebug),
                canLogTo(kLoggingQueueing)};
    }

    static bool haveSessionBus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }
};

TEST_F(LoggingChangeHandlerTest, NoticeSetsTheGlobalSwitchAndChannelsOnlyWhenOn) {
    // Video starts on, so an untouched channel can be told from one that was switched off.
    enableLogging(kLoggingVideo, true);
    // With logging off the channel keys are ignored: video stays on despite false, and queueing
    // stays off despite true.
    apply({{"logging", false}, {"videoLogging", false}, {"queueLogging", true}});
    EXPECT_EQ((std::vector<bool>{false, true, false, false, false}), switches()) << "channels keep their values";

    apply({{"logging", true}, {"queueLogging", true}, {"videoLogging", "yes"}});
    EXPECT_EQ((std::vector<bool>{true, false, false, false, true}), switches())
        << "missing and non-number keys count as NO";

    // An empty dictionary is not read as a missing "logging" key, which would have turned the
    // global switch off.
    apply({});
    EXPECT_EQ((std::vector<bool>{true, false, false, false, true}), switches()) << "no user information: nothing";
}

TEST_F(LoggingChangeHandlerTest, NoticeFromOneProcessReachesAnother) {
    if (!haveSessionBus()) GTEST_SKIP() << "needs a session bus (./test.sh runs the tests under dbus-run-session)";
    int fromPeer[2];
    ASSERT_EQ(0, ::pipe(fromPeer));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The peer's standard output becomes the write end of the pipe, and the read end stays with
    // the test.
    posix_spawn_file_actions_adddup2(&actions, fromPeer[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fromPeer[0]);
    std::string peer = PELLUX_LOGGING_SWITCH_PEER;
    char* argv[] = {peer.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, peer.c_str(), &actions, nullptr, argv, environ));
    posix_spawn_file_actions_destroy(&actions);
    ::close(fromPeer[1]);
    // The parent's write end is closed by now, so fgets returns at end of file if the peer dies,
    // instead of waiting forever.
    FILE* output = ::fdopen(fromPeer[0], "r");
    char line[256] = {};
    // The notice is posted only after this line, since one sent before the peer is listening could
    // be missed.
    ASSERT_TRUE(std::fgets(line, sizeof line, output));
    ASSERT_STREQ("ready\n", line);

    LoggingChangeHandler::registerNewHandler();
    LoggingChangeHandler::defaultHandler()->kick({{"logging", true}, {"queueLogging", true}, {"debugLogging", true}},
                                                 false);
    ASSERT_TRUE(std::fgets(line, sizeof line, output));
    EXPECT_STREQ("global=1 video=0 messaging=0 debug=1 queue=1\n", line);
    std::fclose(output);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_EQ(0, WEXITSTATUS(status));

    // The poster receives its own notice too.
    auto& loop = platform::RunLoop::main();
    // Waiting for one switch is enough, because a single notice sets them all.
    EXPECT_TRUE(loop.runUntil([] { return canLogTo(kLoggingQueueing); }, loop.now() + 10));
    EXPECT_EQ((std::vector<bool>{true, false, false, true, true}), switches());
}

TEST_F(LoggingChangeHandlerTest, OnlyOnceKicksPostOnce) {
    if (!haveSessionBus()) GTEST_SKIP() << "needs a session bus (./test.sh runs the tests under dbus-run-session)";
    auto& center = platform::DistributedNotificationCenter::defaultCenter();
    std::vector<Value::Dictionary> received;
    const auto token = center.addObserver(
        kLoggingOptionsChanged, [&](const std::string&, const Value::Dictionary& d) { received.push_back(d); });
    LoggingChangeHandler handler;
    handler.kick({{"queueLogging", true}}, true);
    handler.kick({{"videoLogging", true}}, true);
    // The kick without the once-only limit also marks the end: when it arrives, a second once-only
    // notice would have arrived before it. The expected two are therefore the queueing and the
    // debug notice.
    handler.kick({{"debugLogging", true}}, false);
    auto& loop = platform::RunLoop::main();
    loop.runUntil([&] { return !received.empty() && Value(received.back())["debugLogging"].boolValue(); },
                  loop.now() + 10);
    center.removeObserver(token);
    ASSERT_EQ(2u, received.size());
    EXPECT_TRUE(Value(received[0])["queueLogging"].boolValue());
    EXPECT_FALSE(Value(received[0])["videoLogging"].boolValue());
    EXPECT_TRUE(handler.kicked());
}

// The notice carries the five switches alone: the rest of the user's defaults (names, addresses,
// values past the receivers' size limit) never reaches the bus, and the switches still arrive.
TEST_F(LoggingChangeHandlerTest, OnlyTheFiveSwitchesAreBroadcast) {
    if (!haveSessionBus()) GTEST_SKIP() << "needs a session bus (./test.sh runs the tests under dbus-run-session)";
    auto& center = platform::DistributedNotificationCenter::defaultCenter();
    std::vector<Value::Dictionary> received;
    const auto token = center.addObserver(
        kLoggingOptionsChanged, [&](const std::string&, const Value::Dictionary& d) { received.push_back(d); });
    // Mixes valid switches, a switch of the wrong type, two missing switches and unrelated
    // entries, one of them 2 x 1,048,576 = 2,097,152 bytes long.
    const Value::Dictionary defaults = {
        {"logging", true},
        {"messagingLogging", true},
        {"videoLogging", "yes"},
        {"supportName", "Ada Example"},
        {"supportEmail", "ada@example.com"},
        {"recentFolders", Value::Data(2u << 20, 0x41)},
    };
    LoggingChangeHandler handler;
    handler.kick(defaults, false);
    auto& loop = platform::RunLoop::main();
    loop.runUntil([&] { return !received.empty(); }, loop.now() + 10);
    center.removeObserver(token);
    ASSERT_EQ(1u, received.size());
    // All five keys are present even where the defaults lack them: "yes" is not a number and
    // becomes false, as do the missing debug and queue switches.
    const Value::Dictionary expected = {{"logging", true},
                                        {"videoLogging", false},
                                        {"messagingLogging", true},
                                        {"debugLogging", false},
                                        {"queueLogging", false}};
    EXPECT_EQ(Value(expected), Value(received[0]));
    // switchesFrom() gives the same dictionary without the bus.
    EXPECT_EQ(Value(expected), Value(LoggingChangeHandler::switchesFrom(defaults)));
}

}  // namespace
