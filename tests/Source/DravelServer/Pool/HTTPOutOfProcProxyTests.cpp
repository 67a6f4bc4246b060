// The server proxy against a real endpoint on loopback: the local list of identifiers, replies of
// the wrong kind, an unreachable server, and the liveness checks of a quiet server.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "../../../support/ProtocolTestSupport.h"
#include "DravelServer/Pool/HTTPOutOfProcProxy.h"
#include "DravelServer/Protocol/CURL/DravelCURL.h"

using platform::Value;

namespace {

// Counts "isAlive" probes, which fail while `alive` is false; answers a fixed queue.
class ProbedServer : public protocol_test::RecordingServer {
public:
    bool isAlive() override {
        // Counted before the failure is raised, so a probe that fails still shows in the total.
        ++probes;
        if (!alive) platform::Exception::raise("Hung", "no answer");
        return true;
    }
    std::vector<std::string> currentlyQueued() override { return queued; }
    // Atomic because the listener answers on its own threads while the test reads the count and
    // switches `alive`.
    std::atomic<int> probes{0};
    std::atomic<bool> alive{true};
    std::vector<std::string> queued = {"running", "waiting"};
};

// Members are built in the order written and each refers to the one before it: the table to the
// server, the handler to the table, the listener to the handler. Destruction runs backwards, so
// the listener goes before the objects it calls. Reordering them would break both.
struct Endpoint {
    ProbedServer server;
    std::unique_ptr<OperationTable> target = makeServerOperationsTarget(server);
    InvocationHandler handler{target.get(), serverEndpointOperations()};
    SimpleEHSServer listener{&handler};
    // Port 0 lets the system choose a free port; listener.port() tells which one it was.
    bool started = listener.startServer({{"port", 0}, {"mode", "threadpool"}});
};

class HTTPOutOfProcProxyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerProtocolArchivableClasses(); }
    std::shared_ptr<ExportParameters> job(const std::string& identifier) {
        auto parameters = std::make_shared<ExportParameters>();
        parameters->setIdentifier(identifier);
        return parameters;
    }
    Endpoint endpoint;
    // Declared after the endpoint because its initializer needs the port of a listener that is
    // already running.
    HTTPOutOfProcProxy proxy{endpoint.listener.port()};
};

// The second call repeats p1 and adds p2. The local list grows only by p2, while the server
// receives both calls unfiltered, the second with p1 in it.
TEST_F(HTTPOutOfProcProxyTest, QueuingTheSameJobTwiceListsItOnceButSendsBothCalls) {
    ASSERT_TRUE(endpoint.started);
    proxy.queue({job("p1")});
    proxy.queue({job("p1"), job("p2")});
    EXPECT_EQ(proxy.queuedIdentifiers(), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(endpoint.server.calls(), (std::vector<std::string>{"queue:p1,", "queue:p1,p2,"}));

    // An abort removes the identifier locally and is passed on to the server too.
    proxy.abort("p1");
    EXPECT_EQ(proxy.queuedIdentifiers(), (std::vector<std::string>{"p2"}));
    EXPECT_EQ(endpoint.server.calls().back(), "abort:p1");
}

TEST_F(HTTPOutOfProcProxyTest, CurrentlyQueuedReplacesTheLocalListWithTheServers) {
    // "stale" is not in the server's fixed answer, so its disappearance proves that the list is
    // replaced and not merged.
    proxy.queue({job("stale")});
    EXPECT_EQ(proxy.currentlyQueued(), (std::vector<std::string>{"running", "waiting"}));
    EXPECT_EQ(proxy.queuedIdentifiers(), (std::vector<std::string>{"running", "waiting"}));
    // The fixed answer of RecordingServer, since ProbedServer does not override processID.
    EXPECT_EQ(proxy.processID(), 4242);
    EXPECT_TRUE(proxy.isAlive());
    proxy.setFeedbackURL(protocol_test::localURL(23346));
    proxy.clientIsGoingAway();
    proxy.clientHasReturned();
    const auto calls = endpoint.server.calls();
    // Only the last three entries matter here; the queue call at the top of the test was recorded
    // before them.
    EXPECT_EQ(
        std::vector<std::string>(calls.end() - 3, calls.end()),
        (std::vector<std::string>{"setFeedbackURL:http://localhost:23346", "clientIsGoingAway", "clientHasReturned"}));
    EXPECT_EQ(proxy.description(), "server on " + std::to_string(endpoint.listener.port()));
}

TEST_F(HTTPOutOfProcProxyTest, RepliesOfTheWrongKindRaiseUnexpectedResponse) {
    // A peer answering every call with objects of the wrong kind.
    OperationTable table;
    // Three kinds of mismatch: text for a truth value, an array for a number, and an array of the
    // right kind whose element is a number instead of a string. The last one needs the elements
    // checked as well.
    table.add("isAlive", {"@", {}}, [](const auto&) { return Value("yes"); });
    table.add("processID", {"@", {}}, [](const auto&) { return Value(Value::Array{}); });
    table.add("currentlyQueued", {"@", {}}, [](const auto&) { return Value(Value::Array{Value(5)}); });
    InvocationHandler handler(&table, serverEndpointOperations());
    SimpleEHSServer listener(&handler);
    ASSERT_TRUE(listener.startServer({{"port", 0}, {"mode", "threadpool"}}));
    HTTPOutOfProcProxy odd(listener.port());
    const std::vector<std::function<void()>> calls = {[&] { odd.isAlive(); }, [&] { odd.processID(); },
                                                      [&] { odd.currentlyQueued(); }};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        try {
            calls[i]();
            ADD_FAILURE() << "call " << i << " accepted a reply of the wrong kind";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), kUnexpectedResponse) << "call " << i;
        }
    }
    // The rejected reply must not leave anything in the local list.
    EXPECT_TRUE(odd.queuedIdentifiers().empty());
}

TEST_F(HTTPOutOfProcProxyTest, AnUnreachableServerRaisesCurlFailureAfterTheLocalChange) {
    // The proxy keeps the old port number, where nothing listens any more, so the calls fail in
    // the transport and not in the reply.
    endpoint.listener.stopServer();
    for (const auto& call :
         std::vector<std::function<void()>>{[&] { proxy.isAlive(); }, [&] { proxy.queue({job("p9")}); }}) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), kCurlFailure);
        }
    }
    // The identifier is added before the request is sent and is not taken back when sending fails.
    EXPECT_EQ(proxy.queuedIdentifiers(), (std::vector<std::string>{"p9"}));
    // A dead server's liveness probe is a failure, so the second quiet check gives up.
    EXPECT_FALSE(proxy.isDead());
    EXPECT_TRUE(proxy.isDead());
}

TEST_F(HTTPOutOfProcProxyTest, QuietChecksProbeOnTheSecondAndThirdAndGiveUpAtTheFourth) {
    // Each pair holds the answer and the total of probes so far. The server stays healthy
    // throughout: check 1 only counts, checks 2 and 3 probe, and check 4 gives up without asking
    // again, so the total stays at 2.
    const std::vector<std::pair<bool, int>> expected = {{false, 0}, {false, 1}, {false, 2}, {true, 2}, {true, 2}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(proxy.isDead(), expected[i].first) << "check " << i + 1;
        EXPECT_EQ(endpoint.server.probes.load(), expected[i].second) << "check " << i + 1;
    }
}

TEST_F(HTTPOutOfProcProxyTest, ProgressResetsTheCountAndAFailedProbeIsDeathAtOnce) {
    EXPECT_FALSE(proxy.isDead());
    EXPECT_FALSE(proxy.isDead());
    proxy.queue({job("p1")});
    // Progress sets the count back to 0 from 2, so the next check is a first one again and sends
    // no probe.
    proxy.receivedProgressNotification("p1");
    EXPECT_EQ(proxy.currentIdentifier(), "p1");
    EXPECT_EQ(proxy.deathCheckCount(), 0);
    const int probesBefore = endpoint.server.probes.load();
    EXPECT_FALSE(proxy.isDead());
    EXPECT_EQ(endpoint.server.probes.load(), probesBefore);

    endpoint.server.alive = false;
    // The second check since the progress notice, hence the one that probes. The failure ends it
    // here, without waiting for the fourth check.
    EXPECT_TRUE(proxy.isDead());
    EXPECT_EQ(endpoint.server.probes.load(), probesBefore + 1);

    // Removes the job from the local list and, as it was the current one, clears that too.
    proxy.identifierGoingAway("p1");
    EXPECT_EQ(proxy.currentIdentifier(), std::nullopt);
    EXPECT_TRUE(proxy.queuedIdentifiers().empty());
}

}  // namespace
