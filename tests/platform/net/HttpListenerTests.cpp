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

#include "foundation/Exception.h"
#include "net/HttpClient.h"
#include "net/HttpListener.h"

using platform::net::HttpClient;
using platform::net::HttpListener;
using platform::net::HttpRequest;
using platform::net::HttpResponse;

namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

// Echoes the body reversed; "throw" raises ours, "bad_alloc" raises a foreign exception, "wait"
// blocks until released. Counts requests running at once.
class TestListener : public HttpListener {
public:
    ~TestListener() override {
        release();
        stop();
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        condition_.notify_all();
    }
    int maximumConcurrent() const { return maximum_.load(); }
    HttpRequest lastRequest() {
        std::lock_guard lock(mutex_);
        return last_;
    }

protected:
    int handleRequest(const HttpRequest& request, HttpResponse& response) override {
        const int now = ++running_;
        maximum_ = std::max(maximum_.load(), now);
        struct Leave {
            std::atomic<int>& running;
            ~Leave() { --running; }
        } leave{running_};
        {
            std::lock_guard lock(mutex_);
            last_ = request;
        }
        const std::string body = text(request.body);
        if (body == "throw") platform::Exception::raise("TestFailure", "asked to fail");
        if (body == "bad_alloc") throw std::bad_alloc();
        if (body == "wait") {
            std::unique_lock lock(mutex_);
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
        ASSERT_TRUE(listener.start({{"port", 0}, {"mode", "threadpool"}}));
        url = "http://localhost:" + std::to_string(listener.port());
    }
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
    const Case cases[] = {
        {"origin header", "abc", {"Origin: http://example.com"}, 403},
        {"our exception", "throw", {}, 500},
        {"foreign exception", "bad_alloc", {}, 500},
        {"declared length over the limit", "abc", {"Content-Length: 67108865"}, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = post(c.body, c.headers);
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
    const std::string huge((64u << 20) + 1, 'x');
    const auto result = post(huge);
    // The listener may close before the client has sent everything.
    if (result.curlCode == 0) {
        EXPECT_EQ(result.status, 413);
    }
    EXPECT_EQ(text(post("ok").body), "ko");
}

TEST_F(HttpListenerTest, RequestsAtOnceAreHandledOneAfterTheOther) {
    std::vector<std::thread> threads;
    std::vector<long> statuses(4);
    threads.emplace_back([&] { statuses[0] = post("wait").status; });
    for (int i = 1; i < 4; ++i) threads.emplace_back([&, i] { statuses[i] = post("x").status; });
    listener.release();
    for (auto& t : threads) t.join();
    EXPECT_EQ(listener.maximumConcurrent(), 1);
    for (long status : statuses) EXPECT_EQ(status, 200);
}

TEST_F(HttpListenerTest, ClientReportsTimeOutsAndRefusedConnectionsAsCodes) {
    HttpClient slow(url);
    slow.setTotalTimeoutSeconds(0.2);
    EXPECT_EQ(slow.post(bytes("wait"), {}).curlCode, 28);  // CURLE_OPERATION_TIMEDOUT
    listener.release();

    const int port = listener.port();
    listener.stop();
    HttpClient nobody("http://localhost:" + std::to_string(port));
    EXPECT_EQ(nobody.post(bytes("x"), {}).curlCode, 7);  // CURLE_COULDNT_CONNECT
}

TEST_F(HttpListenerTest, ABusyPortOrWrongParametersDoNotStart) {
    TestListener second;
    EXPECT_FALSE(second.start({{"port", listener.port()}, {"mode", "threadpool"}}));
    EXPECT_FALSE(second.start({{"port", "12x"}, {"mode", "threadpool"}}));
    EXPECT_FALSE(second.start({{"port", 0}, {"mode", "single"}}));
    EXPECT_TRUE(second.start({{"port", "0"}, {"mode", "threadpool"}}));
}

TEST_F(HttpListenerTest, AnotherUsersProcessIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another uid";
    HttpClient warmUp(url);  // initialises the library before the fork
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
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

}  // namespace
