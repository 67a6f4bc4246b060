// The update check against a loopback test host: a newer version, the same one, damaged or
// oversized feeds, error statuses, addresses that are not http; the background check answers
// on the main run loop, and no feed means no check.

#include <atomic>
#include <mutex>

#include "../support/QtTestSupport.h"
#include "Update/UpdateChecker.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "foundation/runloop/RunLoop.h"
#include "net/HttpListener.h"

namespace {

// Serves one body with one status for every request.
class FeedHost final : public platform::net::HttpListener {
public:
    // Port 0 asks the system for a free port, so parallel runs do not collide; url() reads the
    // real number from port().
    FeedHost() { start({{"port", platform::Value(0)}, {"mode", platform::Value("threadpool")}}); }
    // Stops here because handleRequest uses mutex_ and body_, which are already gone by the time
    // the base class destructor runs.
    ~FeedHost() override { stop(); }
    // Status and body change under one lock, so a request sees a matching pair and not the new
    // status with the old body.
    void serve(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    std::string url(const std::string& path = "/pellux/update.plist") const {
        return "http://127.0.0.1:" + std::to_string(port()) + path;
    }
    // Atomic because the listener's threads count while the test thread reads.
    std::atomic<int> requests{0};

protected:
    int handleRequest(const platform::net::HttpRequest& request, platform::net::HttpResponse& response) override {
        // Counted before the method is looked at, so a request refused with 405 shows up in the
        // count too.
        ++requests;
        if (request.method != "GET") return 405;
        std::lock_guard lock(mutex_);
        response.body.assign(body_.begin(), body_.end());
        return status_;
    }

private:
    std::mutex mutex_;
    int status_ = 200;
    std::string body_;
};

std::string feed(const std::string& version, const std::string& url) {
    return platform::xmlPropertyList(platform::Value(
        platform::Value::Dictionary{{"version", platform::Value(version)}, {"url", platform::Value(url)}}));
}

// The parts compare as numbers: 10 beats 9 in "1.10" against "1.9", where comparing text would say
// the opposite. Missing parts count as zero, so "1.0" is not newer than "1". Text without a
// leading number, such as "garbage", is never newer than "1.0" here.
TEST(UpdateChecker, ComparesDottedVersionsNumberByNumber) {
    EXPECT_TRUE(UpdateChecker::isNewerVersion("1.10", "1.9"));
    EXPECT_TRUE(UpdateChecker::isNewerVersion("2", "1.9.9"));
    EXPECT_FALSE(UpdateChecker::isNewerVersion("1.0", "1"));
    EXPECT_FALSE(UpdateChecker::isNewerVersion("1.0.0", "1.0"));
    EXPECT_FALSE(UpdateChecker::isNewerVersion("0.9", "1.0"));
    EXPECT_TRUE(UpdateChecker::isNewerVersion("1.2b3", "1.1"));
    EXPECT_FALSE(UpdateChecker::isNewerVersion("garbage", "1.0"));
}

TEST(UpdateChecker, ReadsTheFeedOfTheTestHost) {
    FeedHost host;
    ASSERT_TRUE(host.isListening());
    using Kind = UpdateChecker::Result::Kind;
    struct Case {
        const char* name;
        int status;
        std::string body;
        Kind kind;
    };
    // Each feed is judged against the running version "1.0" passed to fetch below. The 404 case
    // carries a feed that would otherwise count as newer, so the status alone must make it fail;
    // likewise version 9.0 does not help a page address that is not on the web.
    const Case cases[] = {
        {"newer", 200, feed("1.2", "https://example.org/pellux"), Kind::NewerVersion},
        {"same", 200, feed("1.0", "https://example.org/pellux"), Kind::UpToDate},
        {"older", 200, feed("0.9.5", "https://example.org/pellux"), Kind::UpToDate},
        {"page not on the web", 200, feed("9.0", "file:///etc/passwd"), Kind::Failed},
        {"no version", 200, platform::xmlPropertyList(platform::Value(platform::Value::Dictionary{})), Kind::Failed},
        {"not a property list", 200, "<html>hello</html>", Kind::Failed},
        {"too large", 200, std::string(UpdateChecker::kMaximumFeedBytes + 10, 'x'), Kind::Failed},
        {"not found", 404, feed("9.0", "https://example.org/pellux"), Kind::Failed},
    };
    // Stays false throughout, so no fetch here is asked to stop early.
    std::atomic<bool> stop{false};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.serve(c.status, c.body);
        const auto result = UpdateChecker::fetch(host.url(), "1.0", stop);
        EXPECT_EQ(result.kind, c.kind) << result.problem;
        if (c.kind == Kind::NewerVersion) {
            EXPECT_EQ(result.newestVersion, "1.2");
            EXPECT_EQ(result.pageURL, "https://example.org/pellux");
        }
        if (c.kind == Kind::Failed) {
            EXPECT_FALSE(result.problem.empty());
        }
    }
    // Taken after the cases above have made their requests; the refused schemes must leave the
    // count where it is.
    const int asked = host.requests;
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
        const auto result = UpdateChecker::fetch(url, "1.0", stop);
        EXPECT_EQ(result.kind, Kind::Failed) << url;
    }
    EXPECT_EQ(host.requests, asked);
}

TEST(UpdateChecker, ChecksInTheBackgroundAndAnswersOnTheMainRunLoop) {
    pellux_test::application();
    FeedHost host;
    host.serve(200, feed("3.1", "https://example.org/pellux"));
    // These defaults are shared by the whole process, so the test removes the feed key both before
    // it starts and when it is done.
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    auto checker = std::make_shared<UpdateChecker>("3.0");
    defaults.removeObjectForKey(UpdateChecker::kFeedURLKey);
    EXPECT_FALSE(checker->checkForUpdatesInBackground());  // no feed, no check
    EXPECT_EQ(host.requests, 0);
    defaults.setObject(platform::Value(host.url()), UpdateChecker::kFeedURLKey);
    std::vector<UpdateChecker::Result> results;
    // A default-made id stands for no thread, so it cannot equal the current one unless the
    // completion has really set it.
    std::thread::id answeredOn;
    checker->setCompletion([&](const UpdateChecker::Result& result) {
        results.push_back(result);
        answeredOn = std::this_thread::get_id();
    });
    ASSERT_TRUE(checker->checkForUpdatesInBackground());
    // The main run loop has not turned since the first call, so that check's answer is still
    // undelivered and the second call must be refused.
    EXPECT_FALSE(checker->checkForUpdatesInBackground());  // one check at a time
    // The answer arrives on this thread's run loop, so the test has to turn the loop instead of
    // just sleeping. It gives up at 20 past now() if no answer comes. As the completion runs on
    // this thread, the results vector needs no lock.
    ASSERT_TRUE(
        platform::RunLoop::main().runUntil([&] { return !results.empty(); }, platform::RunLoop::main().now() + 20));
    EXPECT_EQ(answeredOn, std::this_thread::get_id());
    EXPECT_EQ(results[0].kind, UpdateChecker::Result::Kind::NewerVersion);
    EXPECT_EQ(results[0].newestVersion, "3.1");
    // One request in all: neither the call without a feed nor the refused second call reached the
    // host.
    EXPECT_EQ(host.requests, 1);
    defaults.removeObjectForKey(UpdateChecker::kFeedURLKey);
}

}  // namespace
