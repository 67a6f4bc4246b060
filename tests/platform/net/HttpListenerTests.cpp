// The loopback listener and the libcurl client together: replies, refusals, limits, failures of
// the handler, serial handling and the client's own failures.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "../../support/RawConnection.h"
#include "foundation/Exception.h"
#include "net/HttpClient.h"
#include "net/HttpListener.h"

using platform::net::HttpClient;
using platform::net::HttpListener;
using platform::net::HttpListenerLimits;
using platform::net::HttpRequest;
using platform::net::HttpResponse;

namespace {

// Widens text to the byte vector that requests and replies carry. Both iterators copy by length,
// so an embedded NUL or an empty string survives the trip.
std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}
std::string text(const std::vector<std::uint8_t>& data) {
    return {data.begin(), data.end()};
}

// Echoes the body reversed; "throw" raises ours, "bad_alloc" raises a foreign exception, "wait"
// blocks until released. Counts requests running at once.
class TestListener : public HttpListener {
public:
    // The limits are optional; the plain fixture takes the listener's defaults, while the limits
    // fixture passes its own with a clock inside.
    explicit TestListener(platform::net::HttpListenerLimits limits = {}) : HttpListener(std::move(limits)) {}
    // The order matters. A handler blocked on a "wait" body has to be let go before stop(), and
    // stop() has to run here, while the mutex, condition and request copy that handleRequest()
    // uses still exist. Left to the base class, it would come after they are destroyed.
    ~TestListener() override {
        release();
        stop();
    }
    void release() {
        std::lock_guard lock(mutex_);
        // Nothing sets this back to false, so after one release() later "wait" requests return at
        // once.
        released_ = true;
        condition_.notify_all();
    }
    int maximumConcurrent() const { return maximum_.load(); }
    // Returns a copy made under the lock, because the handler writes last_ from the listener's
    // side while the test reads it.
    HttpRequest lastRequest() {
        std::lock_guard lock(mutex_);
        return last_;
    }

protected:
    int handleRequest(const HttpRequest& request, HttpResponse& response) override {
        // The incremented value counts this call too, so a lone request sees 1 and a second one
        // running beside it would see 2.
        const int now = ++running_;
        maximum_ = std::max(maximum_.load(), now);
        // The destructor lowers the count on each way out, including the two throws below. Without
        // it a failed request would count as running for good and later maxima would be too high.
        struct Leave {
            std::atomic<int>& running;
            ~Leave() { --running; }
        } leave{running_};
        {
            // The inner block gives the mutex back before the body is looked at; the "wait" branch
            // locks the same non-recursive mutex again. The request is stored first, so one that
            // ends in a throw is recorded as well.
            std::lock_guard lock(mutex_);
            last_ = request;
        }
        const std::string body = text(request.body);
        if (body == "throw") platform::Exception::raise("TestFailure", "asked to fail");
        if (body == "bad_alloc") throw std::bad_alloc();
        if (body == "wait") {
            std::unique_lock lock(mutex_);
            // The predicate covers a release() that came before the wait as well as spurious
            // wake-ups. While blocked, wait() gives up the mutex, so release() and lastRequest()
            // can still take it.
            condition_.wait(lock, [&] { return released_; });
        }
        response.body.assign(request.body.rbegin(), request.body.rend());
        return 200;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool released_ = false;
    HttpRequest last_;
    std::atomic<int> running_{0};
    std::atomic<int> maximum_{0};
};

class HttpListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, so the URL can be built only after start() has
        // succeeded.
        ASSERT_TRUE(listener.start({{"port", 0}, {"mode", "threadpool"}}));
        url = "http://localhost:" + std::to_string(listener.port());
    }
    // Uses a new client for each call. The five-second limit turns a listener that never answers
    // into a curl error instead of a hanging test run, so a "wait" body must be released within
    // that time.
    platform::net::HttpResult post(const std::string& body, std::vector<std::string> headers = {}) {
        HttpClient client(url);
        client.setTotalTimeoutSeconds(5);
        return client.post(bytes(body), headers);
    }
    TestListener listener;
    std::string url;
};

TEST_F(HttpListenerTest, AnswersWithTheHandlersStatusAndBody) {
    const auto result = post("abc", {"Content-Type: application/octet-stream", "X-Test: 1"});
    EXPECT_EQ(result.curlCode, 0);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(text(result.body), "cba");
    const auto request = listener.lastRequest();
    EXPECT_EQ(request.method, "POST");
    // The names were sent in mixed case and are found in lower case: the listener folds header
    // names before the handler sees them.
    EXPECT_EQ(request.headers.at("content-type"), "application/octet-stream");
    EXPECT_EQ(request.headers.at("x-test"), "1");
}

TEST_F(HttpListenerTest, RefusedAndFailingRequestsGetAnErrorAndTheListenerGoesOn) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> headers;
        long status;
    };
    // The last row declares 67108865 bytes, one more than 64 * 1024 * 1024, but carries only
    // three. Its refusal therefore has to come from the declared length, not from counting what
    // arrives.
    const Case cases[] = {
        {"origin header", "abc", {"Origin: http://example.com"}, 403},
        {"our exception", "throw", {}, 500},
        {"foreign exception", "bad_alloc", {}, 500},
        {"declared length over the limit", "abc", {"Content-Length: 67108865"}, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = post(c.body, c.headers);
        // The status is checked only when the transfer completed. Whatever became of the refused
        // request, the "ok" request after it must be answered.
        if (result.curlCode == 0) {
            EXPECT_EQ(result.status, c.status);
            EXPECT_TRUE(result.body.empty());
        }
        const auto next = post("ok");
        EXPECT_EQ(next.status, 200);
        EXPECT_EQ(text(next.body), "ko");
    }
}

TEST_F(HttpListenerTest, ABodyOverSixtyFourMebibytesIsRefused) {
    // 64 << 20 is 67108864, so one more byte makes the smallest body over the limit.
    const std::string huge((64u << 20) + 1, 'x');
    const auto result = post(huge);
    // The listener may close before the client has sent everything.
    if (result.curlCode == 0) {
        EXPECT_EQ(result.status, 413);
    }
    EXPECT_EQ(text(post("ok").body), "ko");
}

// One thread posts "wait" and three post "x". release() may come before or after the "wait"
// request reaches the handler; the outcome is the same, since the flag stays set.
TEST_F(HttpListenerTest, RequestsAtOnceAreHandledOneAfterTheOther) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates under them. The values are read only after the joins.
    std::vector<long> statuses(4);
    threads.emplace_back([&] { statuses[0] = post("wait").status; });
    // The index is captured by value because the loop goes on changing it while the threads run.
    for (int i = 1; i < 4; ++i) threads.emplace_back([&, i] { statuses[i] = post("x").status; });
    listener.release();
    for (auto& t : threads) t.join();
    EXPECT_EQ(listener.maximumConcurrent(), 1);
    for (long status : statuses) EXPECT_EQ(status, 200);
}

TEST_F(HttpListenerTest, ClientReportsTimeOutsAndRefusedConnectionsAsCodes) {
    HttpClient slow(url);
    // The handler stays blocked on the "wait" body until release() below, so no reply can beat the
    // 0.2 seconds.
    slow.setTotalTimeoutSeconds(0.2);
    EXPECT_EQ(slow.post(bytes("wait"), {}).curlCode, 28);  // CURLE_OPERATION_TIMEDOUT
    listener.release();

    // Read while the listener is still running; after stop() the same port has nobody listening on
    // it.
    const int port = listener.port();
    listener.stop();
    HttpClient nobody("http://localhost:" + std::to_string(port));
    EXPECT_EQ(nobody.post(bytes("x"), {}).curlCode, 7);  // CURLE_COULDNT_CONNECT
}

TEST(HttpClientTests, OnlyLoopbackHttpURLsAreServed) {
    const std::pair<const char*, bool> cases[] = {
        {"http://localhost:23346", true},
        {"http://LOCALHOST:23346/", true},
        {"http://127.0.0.1:23346", true},
        {"http://127.255.1.2", true},
        {"http://10.1.2.3:23346", false},
        {"http://128.0.0.1", false},
        {"http://localhost@10.1.2.3:23346", false},
        {"http://localhost.example.com", false},
        {"http://[::1]:23346", false},
        {"https://localhost:23346", false},
        {"file:///etc/passwd", false},
        {"localhost:23346", false},
        {"", false},
    };
    // The predicate and the constructor are checked against the same table, so they cannot drift
    // apart unnoticed.
    for (const auto& [url, loopback] : cases) {
        EXPECT_EQ(platform::net::isLoopbackHttpURL(url), loopback) << url;
        if (loopback) {
            EXPECT_NO_THROW(HttpClient{url}) << url;
        } else {
            EXPECT_THROW(HttpClient{url}, platform::Exception) << url;
        }
    }
}

TEST_F(HttpListenerTest, ABusyPortOrWrongParametersDoNotStart) {
    // The fixture's listener still holds its port, which makes the first start() fail. The same
    // object then refuses a port with trailing text and an unknown mode, and still starts at the
    // end: failed starts leave it usable, and a port given as text is accepted when all of it is a
    // number.
    TestListener second;
    EXPECT_FALSE(second.start({{"port", listener.port()}, {"mode", "threadpool"}}));
    EXPECT_FALSE(second.start({{"port", "12x"}, {"mode", "threadpool"}}));
    EXPECT_FALSE(second.start({{"port", 0}, {"mode", "single"}}));
    EXPECT_TRUE(second.start({{"port", "0"}, {"mode", "threadpool"}}));
}

TEST_F(HttpListenerTest, AnotherUsersProcessIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another uid";
    HttpClient warmUp(url);  // initialises the library before the fork
    // Only the calling thread is copied into the child, so the listener goes on serving in the
    // parent while the child acts as a client.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first: once the user id is dropped the process no longer has the
        // right to change its group. Exit code 3 means the change failed, 0 that the transfer
        // failed as wanted, 1 that the request was answered with 200 and 2 that it got another
        // status. _exit() keeps the child from running the parent's exit handlers.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        HttpClient client(url);
        client.setTotalTimeoutSeconds(5);
        const auto result = client.post(bytes("abc"), {});
        ::_exit(result.curlCode != 0 ? 0 : (result.status == 200 ? 1 : 2));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's request was answered";
    EXPECT_EQ(text(post("ok").body), "ko");
}

// The start of a request whose headers never end.
constexpr const char* kUnfinishedHeaders = "POST / HTTP/1.1\r\nHost: localhost\r\n";

// A listener with small limits on a manual clock, and a post that also tells the test the
// request thread has taken in every connection made before it.
class HttpListenerLimitsTest : public ::testing::Test {
protected:
    // Has to be called before post() or unfinished(), which need the listener and its port. A
    // clock already set in the limits is replaced by the fixture's.
    void start(HttpListenerLimits limits) {
        limits.clock = clock;
        listener = std::make_unique<TestListener>(std::move(limits));
        ASSERT_TRUE(listener->start({{"port", 0}, {"mode", "threadpool"}}));
        url = "http://localhost:" + std::to_string(listener->port());
    }
    platform::net::HttpResult post(const std::string& body) {
        HttpClient client(url);
        client.setTotalTimeoutSeconds(5);
        return client.post(bytes(body), {});
    }
    std::unique_ptr<RawConnection> unfinished() {
        auto connection = std::make_unique<RawConnection>(listener->port());
        EXPECT_TRUE(connection->connected());
        EXPECT_TRUE(connection->send(kUnfinishedHeaders));
        return connection;
    }
    // Shared with the listener, so advance() in a test moves the time the listener measures by.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(100);
    std::unique_ptr<TestListener> listener;
    std::string url;
};

TEST_F(HttpListenerLimitsTest, ANewConnectionOverTheCapDropsTheOldestStillReceiving) {
    HttpListenerLimits limits;
    limits.maximumConnections = 4;
    start(limits);
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < 4; ++i) waiting.push_back(unfinished());
    EXPECT_FALSE(waiting[0]->closedByPeerWithin(0.2)) << "four are within the cap";
    waiting.push_back(unfinished());
    EXPECT_TRUE(waiting[0]->closedByPeerWithin(5)) << "the fifth drops the oldest";
    // Connections 1 to 4 now fill the cap of four. The post below is one more and pushes out
    // number 1, while number 4, the newest, stays.
    for (int i = 1; i < 5; ++i) EXPECT_FALSE(waiting[i]->closedByPeerWithin(0.05)) << i;
    // A whole request still gets through; its connection takes the place of the next oldest.
    const auto result = post("ok");
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(text(result.body), "ko");
    EXPECT_TRUE(waiting[1]->closedByPeerWithin(5));
    EXPECT_FALSE(waiting[4]->closedByPeerWithin(0.05));
}

TEST_F(HttpListenerLimitsTest, ARequestNotReceivedInTimeIsClosedHoweverItTrickles) {
    HttpListenerLimits limits;
    limits.requestReceiveSeconds = 10;
    start(limits);
    auto early = unfinished();
    // The clock must not move before the listener has seen this connection, or its receive time
    // would start at the later reading.
    ASSERT_EQ(post("ok").status, 200);  // the request thread has taken `early` in
    clock->advance(6);
    auto late = unfinished();
    ASSERT_EQ(post("ok").status, 200);
    // `early` starts at 0 s and `late` at 6 s. Three steps bring the clock to 9 s and the next
    // advance to 10.5 s, past the limit of 10 for `early` but only 4.5 s for `late`. The last
    // advance reaches 16.5 s, which is 10.5 s for `late`.
    for (int step = 0; step < 3; ++step) {
        ASSERT_TRUE(early->send("X"));  // a byte now and then does not buy more time
        clock->advance(1);
    }
    EXPECT_FALSE(early->closedByPeerWithin(0.2)) << "9 s into its request";
    clock->advance(1.5);
    EXPECT_TRUE(early->closedByPeerWithin(5)) << "10.5 s into its request";
    EXPECT_FALSE(late->closedByPeerWithin(0.2)) << "4.5 s into its request";
    clock->advance(6);
    EXPECT_TRUE(late->closedByPeerWithin(5));
    EXPECT_EQ(post("ok").status, 200);
}

TEST_F(HttpListenerLimitsTest, BodiesBeyondTheSharedCapAreAnswered503) {
    HttpListenerLimits limits;
    limits.maximumBufferedBodyBytes = 1000;
    start(limits);
    // Only 10 of the 800 declared bytes are sent, yet the whole declared length counts against the
    // cap of 1000: 800 + 2 fits, 800 + 300 does not.
    RawConnection holder(listener->port());
    ASSERT_TRUE(
        holder.send("POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 800\r\n\r\n" + std::string(10, 'a')));
    EXPECT_EQ(post("ok").status, 200) << "802 bytes fit";
    EXPECT_EQ(post(std::string(300, 'b')).status, 503) << "1100 bytes do not";

    // Without a length the body is counted as it comes, and refused once it passes the cap.
    RawConnection chunked(listener->port());
    std::string request = "POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Chunk sizes are hexadecimal, so 64 announces 100 bytes. With the 800 held, the total is 1000
    // after two chunks and 1100 after the third.
    for (int i = 0; i < 3; ++i) request += "64\r\n" + std::string(100, 'c') + "\r\n";
    ASSERT_TRUE(chunked.send(request + "0\r\n\r\n"));
    EXPECT_EQ(chunked.readStatus(5), 503);

    // The held body completes and is answered; its share is free again.
    ASSERT_TRUE(holder.send(std::string(790, 'a')));
    EXPECT_EQ(holder.readStatus(5), 200);
    EXPECT_EQ(post(std::string(300, 'b')).status, 200);
}

TEST_F(HttpListenerLimitsTest, TwoContentLengthsAreABadRequest) {
    start({});
    // The first pair agrees and the second differs in both value and spelling of the name. Both
    // get 400, so a repeated length is refused even when the two say the same.
    for (const std::string& lengths : {std::string("Content-Length: 3\r\nContent-Length: 3\r\n"),
                                       std::string("Content-Length: 3\r\ncontent-length: 30\r\n")}) {
        RawConnection connection(listener->port());
        ASSERT_TRUE(connection.send("POST / HTTP/1.1\r\nHost: localhost\r\n" + lengths + "\r\nabc"));
        EXPECT_EQ(connection.readStatus(5), 400) << lengths;
    }
    EXPECT_EQ(text(post("ok").body), "ko");
}

}  // namespace
