// Invocations round-tripped through a real listener and client on loopback: every operation of
// the wire, each reply type, the named failures with their reasons, serial handling, bad bodies,
// the exact request on the wire, a second process and a refused other user.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "../../../support/ProtocolTestSupport.h"
#include "DravelServer/Job/ClientOperations.h"
#include "DravelServer/Protocol/CURL/DravelCURL.h"
#include "foundation/Task.h"
#include "foundation/archiving/ArchivedException.h"
#include "foundation/runloop/Clock.h"
#include "net/HttpClient.h"

using platform::Value;
using protocol_test::localURL;

namespace {

// Sends invocations over loopback HTTP to a listener and checks both the caller's result and what
// the target recorded. A call travels from DravelCURL as an archived POST to the listener, through
// InvocationHandler to the operation, and comes back as a value, a null for an empty body, or an
// exception raised again at the caller. Tests on the fixture share one recording server within a
// test, while the others build their own table, handler and listener. Those three must be declared
// in that order, because each holds a pointer to the one before.
class InvocationEndpointTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerProtocolArchivableClasses(); }
    // A fatal failure in SetUp keeps the test body from running, so no test calls an endpoint that
    // isn't listening.
    void SetUp() override { ASSERT_TRUE(endpoint.started); }

    // Makes a new client for each call. Without arguments the list key is left out, and a failure
    // at the server surfaces here as a platform::Exception.
    Value call(const std::string& name, std::optional<Value::Array> arguments = std::nullopt) {
        DravelInvocation invocation(name);
        if (arguments) invocation.setArgument(Value(*arguments), "kServerMethodArguments");
        DravelCURL curl(endpoint.url());
        return curl.perform(invocation);
    }

    protocol_test::ServerEndpoint endpoint;
};

std::shared_ptr<ExportParameters> job(const std::string& identifier) {
    auto parameters = std::make_shared<ExportParameters>();
    parameters->setIdentifier(identifier);
    parameters->setDestinationMovieFilename("/tmp/" + identifier + ".mov");
    return parameters;
}

TEST_F(InvocationEndpointTest, EveryServerOperationIsPerformedAndAnswered) {
    struct Case {
        std::string name;
        std::optional<Value::Array> arguments;
        Value reply;
        std::string recorded;  // empty: nothing recorded
    };
    // Each void operation expects a null reply and a record, while the three queries expect a
    // value and leave no record. The argument of queue: is itself a list, so it sits as the one
    // element of the argument list.
    const Case cases[] = {
        {"isAlive", std::nullopt, Value(1), ""},
        {"processID", std::nullopt, Value(4242), ""},
        {"currentlyQueued", std::nullopt, Value(Value::Array{"job-a", "job-b"}), ""},
        {"queue:", Value::Array{Value(Value::Array{Value(job("p1")), Value(job("p2"))})}, Value(), "queue:p1,p2,"},
        {"abort:", Value::Array{"p1"}, Value(), "abort:p1"},
        {"setFeedbackURL:", Value::Array{Value(localURL(23346))}, Value(), "setFeedbackURL:http://localhost:23346"},
        {"clientIsGoingAway", std::nullopt, Value(), "clientIsGoingAway"},
        {"clientHasReturned", std::nullopt, Value(), "clientHasReturned"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call(c.name, c.arguments), c.reply);
        const auto calls = endpoint.server.calls();
        // The record grows over all cases, so only its last entry belongs to this one. Queries are
        // covered by the total after the loop: five recording operations, five entries.
        if (!c.recorded.empty()) {
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back(), c.recorded);
        }
    }
    EXPECT_EQ(endpoint.server.calls().size(), 5u);
    // A char reply reads as a number, a void one does not.
    EXPECT_TRUE(DravelInvocation::responseAsNumber(call("isAlive")).boolValue());
    EXPECT_EQ(DravelInvocation::responseAsArray(call("currentlyQueued")).arrayValue().size(), 2u);
}

TEST_F(InvocationEndpointTest, NamedFailuresReachTheCallerWithTheirReasons) {
    struct Case {
        const char* what;
        std::string name;
        std::optional<Value::Array> arguments;
        const char* exception;
        std::string reason;
    };
    // abort: takes one argument, so its signature has 3 slots and the list starts at index 2. "a"
    // fits there, and "b" would need index 3. serverIsStopping is an operation of the
    // application's endpoint, so the server's name list refuses it.
    const Case cases[] = {
        {"not allowed", "shutdown", std::nullopt, "NoSelector", "No selector on server called shutdown"},
        {"client operation at a server", "serverIsStopping", std::nullopt, "NoSelector",
         "No selector on server called serverIsStopping"},
        {"target's own failure", "abort:", Value::Array{"fail"}, "TargetFailure", "cannot abort fail"},
        {"wrong class of object", "queue:", Value::Array{"not a list"}, "NSInvalidArgumentException",
         "queue: takes a list of ExportParameters, not NSString"},
        {"list of the wrong things", "queue:", Value::Array{Value(Value::Array{"p1"})}, "NSInvalidArgumentException",
         "queue: takes a list of ExportParameters, not NSString"},
        {"too many arguments", "abort:", Value::Array{"a", "b"}, "NSRangeException",
         "Index 3 out of bounds for a signature of 3 arguments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            call(c.name, c.arguments);
            ADD_FAILURE() << "no exception";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), c.exception);
            EXPECT_EQ(e.reason(), c.reason);
        }
    }
    // None of the failures left a record, the target's own included.
    EXPECT_TRUE(endpoint.server.calls().empty());
    try {
        // The call itself succeeds with an empty body, and it is the reader on the caller's side
        // that raises.
        DravelInvocation::responseAsNumber(call("clientHasReturned"));
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "UnexpectedResponse");
        EXPECT_EQ(e.reason(), "Expected numeric response, got (null)");
    }
}

// An operation the endpoint allows but the target lacks, and the binding failures of each code.
TEST(InvocationEndpointTargets, BindingAndMissingMethodFailuresTravelBack) {
    // A plain TEST has no fixture to register the classes, so it does this itself and doesn't
    // depend on which tests ran before.
    registerProtocolArchivableClasses();
    std::vector<std::string> performed;
    OperationTable target;
    // Runs on the listener's side while the caller waits for the reply, so the vector is complete
    // once the last perform has returned.
    target.add("progressUpdate:eta:", {"v", {"d", "@"}}, [&](const auto& a) {
        performed.push_back("progress " + platform::shortestRealText(a[0].doubleValue()) +
                            (a[1].isNull() ? " nil" : " " + a[1].stringValue()));
        return Value();
    });
    target.add("feedback:detail:success:", {"v", {"@", "@", "c"}}, [&](const auto& a) {
        performed.push_back("feedback " + std::to_string(a[2].integerValue()));
        return Value();
    });
    // "i" serves as a return code elsewhere, but no conversion exists for it as an argument. 23350
    // therefore fails while binding and the function isn't run.
    target.add("serverIsTerminating", {"v", {"i"}}, [](const auto&) { return Value(); });
    InvocationHandler handler(&target, applicationEndpointOperations());
    SimpleEHSServer listener(&handler);
    // Port 0 lets the system pick a free port, which listener.port() then reports. The option is
    // given as text here and as a number in other tests.
    ASSERT_TRUE(listener.startServer({{"port", "0"}, {"mode", "threadpool"}}));

    struct Case {
        std::string name;
        Value::Array arguments;
        std::string exception;  // empty: performed
        std::string reason;
    };
    // 42.5 alone leaves eta null and records "progress 42.5 nil", and true binds to "c" as 1.
    // serverIsStopping passes the application's name list but has no entry in this table.
    const Case cases[] = {
        {"progressUpdate:eta:", {Value(42.5)}, "", ""},
        {"progressUpdate:eta:", {Value(7), "1 min"}, "", ""},
        {"progressUpdate:eta:", {"fast", "1 min"}, "DoubleError", "Cant convert a fast to a double. Incorrect arg"},
        {"feedback:detail:success:", {"s", "d", Value(true)}, "", ""},
        {"feedback:detail:success:", {"s", "d", "yes"}, "CharError", "Cant convert a yes to a char. Incorrect arg"},
        {"serverIsTerminating",
         {Value(23350)},
         "CantAddArgument",
         "Hey, you'd better write some code to convert arg 2 (NSNumber) to a i"},
        {"serverIsStopping", {}, "NoMethod", "No method on server called serverIsStopping"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.exception);
        DravelInvocation invocation(c.name);
        invocation.setArgument(Value(c.arguments), "kServerMethodArguments");
        DravelCURL curl(localURL(listener.port()));
        try {
            EXPECT_TRUE(curl.perform(invocation).isNull());
            // Reaching this line means nothing was thrown, so a case that names an exception fails
            // here.
            EXPECT_TRUE(c.exception.empty());
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), c.exception);
            EXPECT_EQ(e.reason(), c.reason);
        }
    }
    // Three of the seven cases reach their function, in the order sent.
    EXPECT_EQ(performed, (std::vector<std::string>{"progress 42.5 nil", "progress 7 1 min", "feedback 1"}));
}

TEST_F(InvocationEndpointTest, RequestsSentAtOnceArePerformedOneAfterTheOther) {
    // The listener's one thread runs every operation; two calls at once must not overlap.
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0, maximum = 0, done = 0;
    OperationTable target;
    target.add("isAlive", {"c", {}}, [&](const auto&) {
        // The wait below gives up this lock while it sleeps. That lets an overlapping call enter
        // and raise the count to 2, so the lock can't hide an overlap from the test.
        std::unique_lock lock(mutex);
        maximum = std::max(maximum, ++inside);
        // The first call waits a little for the second to arrive; serial handling keeps it out.
        platform::waitFor(*platform::Clock::system(), lock, changed, 0.2, [&] { return inside > 1; });
        --inside;
        // The running count makes the two replies 1 and 2, so the test can tell that each request
        // had its own run.
        return Value(++done);
    });
    InvocationHandler handler(&target, serverEndpointOperations());
    SimpleEHSServer listener(&handler);
    ASSERT_TRUE(listener.startServer({{"port", 0}, {"mode", "threadpool"}}));
    // Each thread writes its own element, and both are joined before the elements are read.
    std::vector<Value> replies(2);
    std::thread first([&] { replies[0] = DravelCURL(localURL(listener.port())).perform(DravelInvocation("isAlive")); });
    std::thread second(
        [&] { replies[1] = DravelCURL(localURL(listener.port())).perform(DravelInvocation("isAlive")); });
    first.join();
    second.join();
    EXPECT_EQ(maximum, 1);
    EXPECT_NE(replies[0], replies[1]);
    EXPECT_EQ(done, 2);
}

TEST_F(InvocationEndpointTest, BadBodiesGetAnErrorAndTheListenerGoesOnServing) {
    const auto valid = DravelInvocation("isAlive").archived();
    Value::Data truncated(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2));
    // Opens with the header of a binary property list but is too short to be one, so a check of
    // the header alone wouldn't catch it.
    Value::Data garbage = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xff, 0x13, 0x00, 0x42};
    // A well-formed archive whose root is an array, so it decodes but isn't an invocation.
    const auto wrongRoot = platform::KeyedArchiver::archivedDataWithRootObject(Value(Value::Array{"isAlive"}));
    // Also well formed, but its class is one that replies may hold and requests may not.
    const auto notAllowedClass = platform::KeyedArchiver::archivedDataWithRootObject(
        Value(std::make_shared<platform::ArchivedException>("X", "an exception is no request")));
    struct Case {
        const char* what;
        Value::Data body;
    };
    // The last body is 67,108,865 bytes, one more than 64 MiB.
    const Case cases[] = {{"empty", {}},
                          {"garbage", garbage},
                          {"truncated", truncated},
                          {"wrong root class", wrongRoot},
                          {"exception as request", notAllowedClass},
                          {"huge", Value::Data((64u << 20) + 1, 'x')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Posts raw bytes, since DravelCURL would turn an error status into an exception and hide
        // the details checked here.
        platform::net::HttpClient raw(endpoint.url().absoluteString());
        const auto result = raw.post(c.body, DravelCURL::requestHeaderLines());
        // A listener may close the connection while a large body is still being sent. The transfer
        // then ends in a curl error with no status to look at, which counts as a refusal too.
        if (result.curlCode == 0) {
            EXPECT_GE(result.status, 400);
            EXPECT_TRUE(result.body.empty());
        }
        // A normal call after each bad body shows that the listener survived that body.
        EXPECT_EQ(call("isAlive"), Value(1));
    }
    // A valid invocation without an operation name: 200 and an empty body.
    platform::net::HttpClient raw(endpoint.url().absoluteString());
    const auto unnamed = raw.post(DravelInvocation().archived(), DravelCURL::requestHeaderLines());
    EXPECT_EQ(unnamed.status, 200);
    EXPECT_TRUE(unnamed.body.empty());
}

// Sees the request exactly as the client sends it.
class CapturingListener : public platform::net::HttpListener {
public:
    // Stops the listener before the request member and this class's override are destroyed. Left
    // to the base destructor, a request still arriving could use them after they are gone.
    ~CapturingListener() override { stop(); }
    platform::net::HttpRequest request;

protected:
    int handleRequest(const platform::net::HttpRequest& r, platform::net::HttpResponse&) override {
        request = r;
        return 200;
    }
};

TEST(InvocationClient, SendsThePostTheEndpointExpects) {
    registerProtocolArchivableClasses();
    CapturingListener listener;
    ASSERT_TRUE(listener.start({{"port", 0}, {"mode", "threadpool"}}));
    DravelCURL curl(localURL(listener.port()));
    const auto body = DravelInvocation("isAlive").archived();
    // This overload takes bytes already archived, which lets the test compare them with the body
    // received. The empty 200 answer reads as null.
    EXPECT_TRUE(curl.perform(body).isNull());
    const auto& request = listener.request;
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, body);
    // The listener keeps header names in lower case, so lookups must use that form.
    EXPECT_EQ(request.headers.at("content-type"), "application/octet-stream");
    EXPECT_EQ(request.headers.at("content-length"), std::to_string(body.size()));
    EXPECT_EQ(request.headers.count("transfer-encoding"), 0u);
    EXPECT_EQ(request.headers.count("expect"), 0u);
    // A header line with nothing after its colon tells libcurl to leave that header out. This is
    // why the two counts above are zero and the body is sent at once with its length.
    EXPECT_EQ(DravelCURL::requestHeaderLines(),
              (std::vector<std::string>{"Content-Type: application/octet-stream", "Transfer-Encoding:", "Expect:"}));
    EXPECT_EQ(DravelCURL::totalTimeoutFor("isAlive"), 10);
    EXPECT_EQ(DravelCURL::totalTimeoutFor("abort:"), 300);
}

TEST(InvocationClient, FailuresBeforeAndDuringTheTransfer) {
    // Port 1 is never contacted: perform without data fails before any transfer starts.
    DravelCURL curl(localURL(1));
    try {
        curl.perform();
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.reason(), "No upload data specified for request");
    }
    // Starts a listener to learn a free port, then leaves the scope so that it stops. The number
    // then belongs to nobody, and curl reports error 7, could not connect.
    int port = 0;
    {
        CapturingListener probe;
        ASSERT_TRUE(probe.start({{"port", 0}, {"mode", "threadpool"}}));
        port = probe.port();
    }
    try {
        DravelCURL(localURL(port)).perform(DravelInvocation("isAlive"));
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "CurlFailure");
        EXPECT_EQ(e.reason(), "Failed to perform invocation, curl error 7");
    }
}

TEST_F(InvocationEndpointTest, AnotherUsersProcessIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another uid";
    DravelCURL warmUp(endpoint.url());  // the library is initialised before the fork
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first, because after setuid the process may no longer change it.
        // The child leaves through _exit so that it doesn't run the test framework's or the
        // parent's cleanup, and its status tells the outcome: 0 for a failed transfer, 1 for an
        // answer, 2 for another exception, 3 if the ids couldn't be changed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        try {
            DravelCURL curl(endpoint.url());
            curl.setTotalTimeoutSeconds(5);
            curl.perform(DravelInvocation("isAlive"));
            ::_exit(1);  // answered
        } catch (const platform::Exception& e) {
            ::_exit(e.name() == "CurlFailure" ? 0 : 2);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child exited normally and wasn't killed by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The listener still answers its own user after refusing the other one.
    EXPECT_EQ(call("isAlive"), Value(1));
}

// The application's side of a second process: it learns the peer's port from the peer's
// "serverIsTerminating" notice, then calls the peer's server operations over HTTP.
class PeerNotices : public InvocationHandler {
public:
    // The null target is never used, because the override below handles an invocation before any
    // lookup or binding.
    PeerNotices() : InvocationHandler(nullptr, applicationEndpointOperations()) {}
    // Reads the port and identifier by key and not from an argument list. Returning nullopt gives
    // the peer an empty reply.
    std::optional<Invocation> performInvocationDispatch(const DravelInvocation& invocation) override {
        if (invocation.selectorHasName("serverIsTerminating")) {
            // This runs for the listener while the test waits. Both fields are set under one lock,
            // so a waiter that sees the port also sees the identifier.
            std::lock_guard lock(mutex);
            peerPort = static_cast<int>(invocation.arguments().at("kServerPortNumber").integerValue());
            identifier = invocation.arguments().at("kCompressionJobIdentifier").stringValue();
            changed.notify_all();
        }
        return std::nullopt;
    }
    std::mutex mutex;
    std::condition_variable changed;
    // Zero means that no notice has come yet, and the test waits for it to change.
    int peerPort = 0;
    std::string identifier;
};

TEST(InvocationSecondProcess, APeerProcessAnswersOverHttp) {
    registerProtocolArchivableClasses();
    PeerNotices notices;
    SimpleEHSServer feedback(&notices);
    ASSERT_TRUE(feedback.startServer({{"port", 0}, {"mode", "threadpool"}}));
    // The endpoint must already be listening, since the peer posts its notice to this port as soon
    // as its own listener is up.
    const auto peer = platform::Task::launch({PELLUX_PROTOCOL_PEER, {std::to_string(feedback.port())}});
    int port = 0;
    {
        std::unique_lock lock(notices.mutex);
        ASSERT_TRUE(platform::waitFor(*platform::Clock::system(), lock, notices.changed, 10,
                                      [&] { return notices.peerPort != 0; }));
        // The port is copied out so that the lock isn't held during the calls that follow.
        port = notices.peerPort;
        EXPECT_EQ(notices.identifier, "global");
    }
    EXPECT_EQ(DravelCURL(localURL(port)).perform(DravelInvocation("isAlive")), Value(1));
    // Matching the launched task's pid shows that the answer came from the other process.
    EXPECT_EQ(DravelCURL(localURL(port)).perform(DravelInvocation("processID")), Value(static_cast<int>(peer->pid())));
    EXPECT_EQ(DravelCURL(localURL(port)).perform(DravelInvocation("currentlyQueued")),
              Value(Value::Array{"job-a", "job-b"}));
    // Must be the last call, because the peer stops its listener and exits once told.
    EXPECT_TRUE(DravelCURL(localURL(port)).perform(DravelInvocation("clientIsGoingAway")).isNull());
    ASSERT_TRUE(peer->waitUntilExit(10));
    // The peer returns 0 only when it was told to go, and 4 if its own 20 seconds ran out.
    EXPECT_EQ(peer->terminationStatus(), 0);
}

}  // namespace
