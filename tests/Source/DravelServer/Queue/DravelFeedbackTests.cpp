// The feedback client against a real application-side endpoint, and the journals written while the
// application is away: names, round trip, corrupt journals skipped.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "../../../support/FakeLogind.h"
#include "../../../support/ProtocolTestSupport.h"
#include "DravelServer/Queue/DravelFeedback.h"
#include "DravelServer/Queue/Journal.h"
#include "foundation/runloop/Clock.h"

using platform::Value;
using protocol_test::localURL;

namespace {

// The application's endpoint as the server sees it: records each invocation's arguments; the
// first progress message can be held until released.
class ApplicationEndpoint : public InvocationHandler {
public:
    ApplicationEndpoint() : InvocationHandler(nullptr, applicationEndpointOperations()) {
        listener.startServer({{"port", 0}, {"mode", "threadpool"}});
    }
    // A handler may still be held on the first message. Releasing it before the stop keeps the
    // stop from waiting for a request that can't finish.
    ~ApplicationEndpoint() override {
        release();
        listener.stopServer();
    }
    // Records the arguments before it may block, so a test can see that a message has arrived
    // while its sender is still waiting for the reply.
    std::optional<Invocation> performInvocationDispatch(const DravelInvocation& invocation) override {
        std::unique_lock lock(mutex);
        received.push_back(invocation.arguments());
        changed.notify_all();
        // The wait gives up the lock, so messages() and release() work during the hold. Only the
        // first message is held, and later ones pass even if nothing was released.
        if (holdFirst && received.size() == 1) changed.wait(lock, [&] { return released; });
        return std::nullopt;
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    // Returns a copy made under the lock, because the listener may add a message at any moment.
    std::vector<Value::Dictionary> messages() {
        std::lock_guard lock(mutex);
        return received;
    }
    platform::URL url() { return localURL(listener.port()); }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Value::Dictionary> received;
    // Has to be set before the first message is sent, as it is looked at when that message
    // arrives.
    bool holdFirst = false;
    bool released = false;
    // Declared last so that the mutex, condition and list exist before it and outlive it, since
    // requests use them.
    SimpleEHSServer listener{this};
};

// The last part of this identifier, p7, becomes the name of the job's journal file.
constexpr const char* kJob = "x-coredata://4C1D/CompressionJob/p7";

class DravelFeedbackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerProtocolArchivableClasses(); }
    void SetUp() override {
        // The process id keeps test processes that run side by side apart, and removing the folder
        // clears what an earlier process with the same id left.
        root = std::filesystem::temp_directory_path() / ("feedback-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        // Nested and missing: the journal folder is made with its parents.
        ::setenv("XDG_DATA_HOME", (root / "data" / "home").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    // The path below the root repeats XDG_DATA_HOME, followed by the application's own journal
    // folder.
    std::filesystem::path journalFile(const std::string& name) { return root / "data/home/Pellux/Journals" / name; }

    std::filesystem::path root;
};

TEST_F(DravelFeedbackTest, PostsEachMessageTaggedWithTheJobIdentifier) {
    ApplicationEndpoint application;
    DravelFeedback feedback(kJob);
    feedback.setClientURL(application.url());
    feedback.progressUpdateEta(12.5, "3 min");
    feedback.progressUpdateEta(50, std::nullopt);
    feedback.feedbackDetailSuccess("Done", "all well", true);
    feedback.serverIsStopping();
    const auto messages = application.messages();
    ASSERT_EQ(messages.size(), 4u);
    // A missing eta shortens the list to one element and isn't sent as a null, so 50 arrives as
    // [50.0]. A message without arguments has no list key, which reads as null.
    const std::vector<std::pair<std::string, Value>> expected = {
        {"progressUpdate:eta:", Value(Value::Array{Value(12.5), "3 min"})},
        {"progressUpdate:eta:", Value(Value::Array{Value(50.0)})},
        {"feedback:detail:success:", Value(Value::Array{"Done", "all well", Value(true)})},
        {"serverIsStopping", Value()},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Value message(messages[i]);
        EXPECT_EQ(message["kServerMethodSelector"], Value(expected[i].first));
        EXPECT_EQ(message["kServerMethodArguments"], expected[i].second);
        EXPECT_EQ(message["kCompressionJobIdentifier"], Value(kJob));
    }
    // The outcome was delivered, so no journal is written for it.
    EXPECT_FALSE(std::filesystem::exists(journalFile("p7")));

    DravelFeedback global("global");
    global.setClientURL(application.url());
    global.serverIsTerminating(23350);
    const Value notice(application.messages().back());
    // The port travels under its own key beside the identifier and not in an argument list.
    EXPECT_EQ(notice["kServerPortNumber"], Value(23350));
    EXPECT_EQ(notice["kCompressionJobIdentifier"], Value("global"));
}

TEST_F(DravelFeedbackTest, GoingAwayDuringAPostLetsItFinishThenJournalsTheOutcome) {
    ApplicationEndpoint application;
    application.holdFirst = true;
    DravelFeedback feedback(kJob);
    feedback.setClientURL(application.url());
    // The post blocks until the endpoint replies, so it needs its own thread while this one stops
    // the client.
    std::thread job([&] { feedback.progressUpdateEta(10, "1 min"); });
    {
        std::unique_lock lock(application.mutex);
        // Waits until the message is at the endpoint, so that the stop really falls during a post
        // and not before it.
        application.changed.wait(lock, [&] { return !application.received.empty(); });
    }
    feedback.stopInvocations();  // must not wait for the post in flight
    EXPECT_TRUE(feedback.isStopped());
    application.release();
    job.join();
    // While stopped, progress is dropped but an outcome is kept in the journal. The endpoint's
    // count stays at 1 because neither is sent.
    feedback.progressUpdateEta(20, "1 min");
    feedback.feedbackDetailSuccess("Failed", "disk full", false);
    EXPECT_EQ(application.messages().size(), 1u);
    EXPECT_EQ(Journal(kJob).record(), (JournalRecord{"Failed", "disk full", false}));

    // Posting resumes on the same client, and the new outcome goes to the application as its
    // second message.
    feedback.startInvocations();
    feedback.feedbackDetailSuccess("Done", "ok", true);
    EXPECT_EQ(application.messages().size(), 2u);
}

TEST_F(DravelFeedbackTest, AnUnreachableApplicationGetsAJournalWithAllThreeKeys) {
    int port = 0;
    {
        // Leaving the scope stops the endpoint, so its port is a real one that nothing listens on
        // any more.
        ApplicationEndpoint gone;
        port = gone.listener.port();
    }
    DravelFeedback feedback(kJob);
    feedback.setClientURL(localURL(port));
    feedback.progressUpdateEta(10, std::nullopt);  // dropped quietly
    feedback.feedbackDetailSuccess("Done", "", true);
    const auto dictionary = Journal(kJob).journalAsDictionary();
    // An empty detail is still stored under its key, because a journal with a key missing can't be
    // read back.
    EXPECT_EQ(Value(dictionary), Value(Value::Dictionary{{"summary", "Done"}, {"detail", ""}, {"success", true}}));

    // Without a client URL the outcome isn't journaled, unlike the case where a known application
    // can't be reached.
    DravelFeedback noURL("x-coredata://4C1D/CompressionJob/p8");
    noURL.feedbackDetailSuccess("Done", "ok", true);
    EXPECT_FALSE(std::filesystem::exists(journalFile("p8")));
}

TEST_F(DravelFeedbackTest, JournalNamesComeFromTheIdentifierAfterTheEntityName) {
    struct Case {
        std::string identifier;
        std::string name;  // empty: refused
    };
    // The name is the part after CompressionJob, with a trailing slash ignored. Another entity, a
    // missing name and an identifier of another form are refused, and so is "..", which would lead
    // out of the journal folder.
    const Case cases[] = {
        {"x-coredata://4C1D/CompressionJob/p7", "p7"}, {"x-coredata://4C1D/CompressionJob/p12/", "p12"},
        {"x-coredata://4C1D/Preset/p7", ""},           {"x-coredata://4C1D/CompressionJob", ""},
        {"x-coredata://4C1D/CompressionJob/..", ""},   {"global", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        if (c.name.empty()) {
            EXPECT_THROW(Journal{c.identifier}, platform::Exception);
        } else {
            EXPECT_EQ(Journal(c.identifier).journalName(), c.name);
        }
    }
}

TEST_F(DravelFeedbackTest, JournalsRoundTripAndCorruptOnesAreSkipped) {
    const std::string good1 = "x-coredata://4C1D/CompressionJob/p1";
    const std::string good2 = "x-coredata://4C1D/CompressionJob/p4";
    Journal(good1).write({"Done", "first", true});
    Journal(good2).write({"Failed", "second", false});
    const Journal garbage("x-coredata://4C1D/CompressionJob/p2");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the journal is read.
    std::ofstream(garbage.journalPath()) << "not an archive";
    const Journal partial("x-coredata://4C1D/CompressionJob/p3");
    // A well-formed archive without the success key, which tests the check of the contents and not
    // that of the format.
    const auto noSuccess = platform::KeyedArchiver::archivedDataWithRootObject(
        Value(Value::Dictionary{{"summary", "Done"}, {"detail", "x"}}));
    std::ofstream(partial.journalPath(), std::ios::binary)
        .write(reinterpret_cast<const char*>(noSuccess.data()), static_cast<std::streamsize>(noSuccess.size()));

    EXPECT_THROW(garbage.record(), platform::Exception);
    EXPECT_THROW(partial.record(), platform::Exception);
    // Of six identifiers two come back, in the order given. p2 and p3 can't be read, "not a job"
    // has no journal name and p9 has no file, and none of these stops the rest.
    const auto outcomes =
        Journal::recoverAll({good1, "x-coredata://4C1D/CompressionJob/p2", "not a job",
                             "x-coredata://4C1D/CompressionJob/p3", "x-coredata://4C1D/CompressionJob/p9", good2});
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0], (std::pair<std::string, JournalRecord>{good1, {"Done", "first", true}}));
    EXPECT_EQ(outcomes[1], (std::pair<std::string, JournalRecord>{good2, {"Failed", "second", false}}));

    const Journal first(good1);
    // Recovering leaves the file in place, so the caller has to remove it once the outcome has
    // been dealt with.
    EXPECT_TRUE(first.hasJournal());
    first.remove();
    EXPECT_FALSE(first.hasJournal());
    // With no file recover gives an empty result and doesn't throw.
    EXPECT_FALSE(first.recover());
}

}  // namespace

namespace {

// The journal folder is made private; one that others can change (or a link to elsewhere) is
// refused, and an outcome meant for it is dropped rather than written there.
TEST_F(DravelFeedbackTest, TheJournalFolderIsPrivateAndOneOthersCanChangeIsRefused) {
    // Asking for the folder also creates it, so the permissions can be checked before any journal
    // is written.
    const std::filesystem::path folder = Journal::journalDirectory();
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    const std::filesystem::path elsewhere = root / "elsewhere";
    std::filesystem::create_directories(elsewhere);

    struct Case {
        const char* what;
        std::function<void()> spoil;
    };
    // The functions run later, inside the loop. 0770 lets the group write and 0703 lets others
    // write, each while the owner keeps full access.
    const Case cases[] = {
        {"group-writable", [&] { std::filesystem::permissions(folder, std::filesystem::perms(0770)); }},
        {"writable by others", [&] { std::filesystem::permissions(folder, std::filesystem::perms(0703)); }},
        {"a link to another folder",
         [&] {
             // The name has to be free before the link can take it.
             std::filesystem::remove_all(folder);
             std::filesystem::create_directory_symlink(elsewhere, folder);
         }},
    };
    int port = 0;
    {
        // A port nobody listens on makes each outcome fall back to the journal, which is where the
        // folder is checked.
        ApplicationEndpoint gone;
        port = gone.listener.port();
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Journal::journalDirectory(), folder.string());  // made again, private
        c.spoil();
        EXPECT_THROW(Journal::journalDirectory(), platform::Exception);
        DravelFeedback feedback(kJob);
        feedback.setClientURL(localURL(port));
        // The refusal of the folder stays inside the feedback client, so the job that reports its
        // outcome sees no exception.
        EXPECT_NO_THROW(feedback.feedbackDetailSuccess("Done", "outcome", true));
        std::error_code ignored;
        EXPECT_FALSE(std::filesystem::exists(folder / "p7", ignored));
        // For the link case this shows that nothing was written through it.
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        EXPECT_TRUE(Journal::recoverAll({kJob}).empty());
        // Removing a link takes away the link and not its target, so "elsewhere" survives for the
        // next check and the next case starts without a folder.
        std::filesystem::remove_all(folder);
    }
    // Made again, private, it takes the outcome.
    DravelFeedback feedback(kJob);
    feedback.setClientURL(localURL(port));
    feedback.feedbackDetailSuccess("Done", "outcome", true);
    EXPECT_EQ(Journal(kJob).record(), (JournalRecord{"Done", "outcome", true}));
}

}  // namespace

namespace {

// Progress keeps the machine awake for the job; the end of the job lets go, even while the
// server keeps the client for reports about the job.
TEST_F(DravelFeedbackTest, ProgressHoldsAnIdleInhibitorUntilTheJobEnds) {
    FakeLogind logind;
    ASSERT_TRUE(logind.ready());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", logind.systemBusAddress().c_str(), 1);
    ApplicationEndpoint application;
    // This client stays in scope to the end of the test, so the release seen below can't come from
    // its destructor.
    DravelFeedback feedback(kJob);
    feedback.setClientURL(application.url());
    feedback.progressUpdateEta(10, std::nullopt);
    feedback.progressUpdateEta(20, std::nullopt);
    // The second progress message uses the inhibitor already held and doesn't ask for another.
    EXPECT_EQ(logind.calls().size(), 1u);
    EXPECT_FALSE(logind.allReleased());
    feedback.serverIsStopping();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    bool released = false;
    // The fake service may notice the release a little later, so this polls up to 500 times with
    // 10 ms between, about 5 seconds, and stops at the first success.
    for (int i = 0; i < 500 && !(released = logind.allReleased()); ++i) ::usleep(10'000);
    EXPECT_TRUE(released);
    // Holding and releasing the inhibitor doesn't replace or delay any post: two progress messages
    // and the stop all arrived.
    EXPECT_EQ(application.messages().size(), 3u);
}

}  // namespace
