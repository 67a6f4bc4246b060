// The crash finder over a crash-report folder (prefix, newest, the 120 s window, the last of
// several reports), the crash report's form post to a local endpoint (fields, user agent, the
// reply's judgement, and which addresses may receive it), and the crash sheet (typed names
// kept, one sheet at a time, sending with success and failure).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <fstream>
#include <thread>

#include "../../support/QtTestSupport.h"
#include "CrashReports/CrashFinder.h"
#include "CrashReports/CrashOffers.h"
#include "CrashReports/CrashPoster.h"
#include "CrashReports/CrashReporting.h"
#include "CrashTestEndpoint.h"
#include "Web/WebTransfer.h"
#include "foundation/Task.h"
#include "foundation/UserDefaults.h"
#include "foundation/runloop/RunLoop.h"
#include "ui/ScriptedPrompts.h"

namespace {

using crash_test::CrashEndpoint;

constexpr double kNow = 1'800'000'000.0;

// The user defaults of this test program, in a folder of its own.
QTemporaryDir& home() {
    static QTemporaryDir dir;
    return dir;
}
const bool kEnvironment = [] {
    ::setenv("HOME", home().path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (home().path() + "/config").toLocal8Bit().constData(), 1);
    return true;
}();

class CrashFolder {
public:
    CrashFolder() : folder_(dir_.path().toStdString()) {}
    std::string path(const std::string& name) const { return folder_ + "/" + name; }
    // Writes `text` to `name` and dates its modification `ageSeconds` before kNow.
    void write(const std::string& name, const std::string& text, double ageSeconds = 0) const {
        std::ofstream(path(name), std::ios::binary) << text;
        const double when = kNow - ageSeconds;
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
        times[0].tv_nsec = times[1].tv_nsec =
            static_cast<long>((when - static_cast<double>(static_cast<time_t>(when))) * 1e9);
        ::utimensat(AT_FDCWD, path(name).c_str(), times, 0);
    }
    CrashFinder finder() const {
        return CrashFinder(folder_, [] { return kNow; });
    }
    const std::string& folder() const { return folder_; }

private:
    QTemporaryDir dir_;
    std::string folder_;
};

TEST(CrashFinderTest, TheNewestReportOfTheProgramIsChosenAndTheFallbackStandsForNone) {
    CrashFolder folder;
    const CrashFinder finder = folder.finder();
    EXPECT_EQ(finder.crashReportFullFilename("PelluxServer"), folder.path("PelluxServer.crash.log"));
    folder.write("PelluxServer_2026-01-01_100.crash", "first\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // creation times one after the other
    folder.write("PelluxServer-zzz.crash", "second\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    folder.write("Pellux_2026.crash", "another program's\n");
    folder.write("Other_PelluxServer.crash", "not a prefix\n");
    // The later one wins whatever follows the name (and whatever its modification date says).
    folder.write("PelluxServer_2026-01-01_100.crash", "first, modified last\n", 0);
    EXPECT_EQ(finder.crashReportFullFilename("PelluxServer"), folder.path("PelluxServer-zzz.crash"));
    // Each line is collected with its line feed, the empty one after the last too.
    EXPECT_EQ(finder.lastLogFor("PelluxServer"), std::optional<std::string>("second\n\n"));
    EXPECT_EQ(finder.crashReportFullFilename("Nothing"), folder.path("Nothing.crash.log"));
    EXPECT_EQ(finder.lastLogFor("Nothing"), std::nullopt);
}

TEST(CrashFinderTest, OnlyTheLastOfSeveralReportsIsReadWithItsLinesTrimmed) {
    const struct {
        const char* text;
        std::optional<std::string> expected;
    } cases[] = {
        {"one\n  **********  \ntwo\n\t**********\n   third a  \n third b\n", "third a\nthird b\n\n"},
        {"no separator\n  indented\n", "no separator\nindented\n\n"},
        {"report\n**********\n", "\n"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        CrashFolder folder;
        folder.write("PelluxServer_1.crash", c.text);
        EXPECT_EQ(folder.finder().lastLogFor("PelluxServer"), c.expected) << c.text;
    }
}

TEST(CrashFinderTest, AReportCountsAsRecentOnlyWithinTheWindowInEitherDirection) {
    const struct {
        double ageSeconds;
        bool recent;
    } cases[] = {{0, true}, {119, true}, {121, false}, {-119, true}, {-121, false}, {3600, false}};
    for (const auto& c : cases) {
        CrashFolder folder;
        folder.write("PelluxServer_1.crash", "crash\n", c.ageSeconds);
        EXPECT_EQ(folder.finder().lastCrashOccuredWithin("PelluxServer", 120), c.recent) << c.ageSeconds;
        RecentCrashFinder recent(folder.finder());
        EXPECT_EQ(recent.recentCrashLog("PelluxServer", 120).has_value(), c.recent) << c.ageSeconds;
    }
    CrashFolder empty;
    EXPECT_FALSE(empty.finder().lastCrashOccuredWithin("PelluxServer", 120));
}

TEST(CrashPosterTest, AReportIsPostedAsAFormWithItsFourFieldsAndTheUserAgent) {
    CrashEndpoint endpoint;
    ASSERT_TRUE(endpoint.started);
    const CrashPoster poster(endpoint.url());
    CrashPoster::Report report;
    report.crashLog = "Thread 0 Crashed\n\t0 PelluxServer ; : @ & = / + % \xc3\xa9";
    report.customerName = "Ada Lovelace";
    report.email = "ada@example.org";
    report.applicationName = "Pellux";
    const auto reply = poster.postReport(report);
    EXPECT_TRUE(CrashPoster::isSuccess(reply));
    const auto requests = endpoint.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/store/crash.php");
    EXPECT_EQ(request.headers.at("user-agent"), "KVDCrashReporter");
    EXPECT_EQ(request.headers.at("content-type"), "application/x-www-form-urlencoded");
    const std::string body(request.body.begin(), request.body.end());
    // The reserved characters are escaped too, so the form cannot be split by the report's text.
    EXPECT_NE(body.find("crashLog=Thread%200%20Crashed%0A%090%20PelluxServer%20%3B%20%3A%20%40%20%26%20%3D%20%2F%20%2B%"
                        "20%25%20%C3%A9"),
              std::string::npos)
        << body;
    const auto fields = CrashEndpoint::decodeForm(body);
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields.at("crashLog"), report.crashLog);
    EXPECT_EQ(fields.at("customerName"), "Ada Lovelace");
    EXPECT_EQ(fields.at("email"), "ada@example.org");
    EXPECT_EQ(fields.at("applicationName"), "Pellux");
}

TEST(CrashPosterTest, RepliesThatAreNotAnOkPropertyListAreFailuresWithTheirReason) {
    CrashEndpoint endpoint;
    ASSERT_TRUE(endpoint.started);
    const struct {
        int status;
        std::string body;
        std::string message;      // a part of the reply's message
        const char* payload;      // the raw answer kept, when not a property list
        bool errorStatus = true;  // the reply says "error" (a reply without "status" keeps none)
    } cases[] = {
        {200, CrashEndpoint::errorReply("Database is down"), "Database is down", nullptr},
        {200, "<html>Welcome</html>", "", "<html>Welcome</html>"},
        {200,
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>message</key><string>hi</string></dict></plist>",
         "hi", nullptr, false},
        {500, "oops", "Curl error 0, no transfer error, the server answered HTTP status 500", nullptr},
    };
    for (const auto& c : cases) {
        endpoint.answer(c.status, c.body);
        const auto reply = CrashPoster(endpoint.url()).makeRequest({{"crashLog", "x"}});
        EXPECT_FALSE(CrashPoster::isSuccess(reply)) << c.body;
        if (c.errorStatus) {
            EXPECT_EQ(platform::Value(reply)["status"], platform::Value("error")) << c.body;
        }
        EXPECT_NE(platform::Value(reply)["message"].stringValue().find(c.message), std::string::npos)
            << platform::Value(reply).description();
        if (c.payload) {
            EXPECT_EQ(platform::Value(reply)["payload"], platform::Value(c.payload));
        }
    }
    // Nothing listening: the library's failure.
    const int port = endpoint.port();
    endpoint.stop();
    const auto unreachable =
        CrashPoster("http://127.0.0.1:" + std::to_string(port) + "/store/crash.php").makeRequest({});
    EXPECT_EQ(platform::Value(unreachable)["message"].stringValue().rfind("Curl error 7, ", 0), 0u)
        << platform::Value(unreachable).description();
}

TEST(CrashPosterTest, ReportsGoOnlyOverHttpsOrToThisComputer) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://www.vellicor.com/store/crash.php", true},
        {"HTTPS://www.vellicor.com/store/crash.php", true},
        {"http://127.0.0.1:9/store/crash.php", true},
        {"http://localhost:9/store/crash.php", true},
        {"http://www.vellicor.com/store/crash.php", false},
        {"http://127.0.0.1.example.com/store/crash.php", false},
        {"http://user@10.0.0.1/store/crash.php", false},
        {"ftp://127.0.0.1/store/crash.php", false},
        {"file:///etc/passwd", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(web::isPrivateURL(c.url), c.allowed) << c.url;
        if (!c.allowed) {
            const auto reply = CrashPoster(c.url).makeRequest({{"email", "ada@example.org"}});
            EXPECT_NE(platform::Value(reply)["message"].stringValue().find("Only https addresses"), std::string::npos)
                << c.url << " " << platform::Value(reply).description();
        }
    }
    // The registered default endpoint is https.
    EXPECT_EQ(CrashPoster().endpointURL().rfind("https://", 0), 0u) << CrashPoster().endpointURL();
}

// An https endpoint with a certificate nobody signed: the transfer stops at the certificate.
TEST(CrashPosterTest, AnHttpsEndpointWhoseCertificateIsNotTrustedGetsNothing) {
    QTemporaryDir dir;
    const std::string key = dir.path().toStdString() + "/key.pem";
    const std::string cert = dir.path().toStdString() + "/cert.pem";
    platform::TaskOptions make;
    make.executable = "/usr/bin/openssl";
    make.arguments = {"req",     "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                      "-keyout", key,     "-out",    cert,       "-days",  "1"};
    make.outputPath = dir.path().toStdString() + "/openssl.log";
    const auto maker = platform::Task::launch(make);
    ASSERT_TRUE(maker->waitUntilExit(60));
    ASSERT_EQ(maker->terminationStatus(), 0);
    // A free port for the server.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    ::close(probe);
    platform::TaskOptions serve;
    serve.executable = "/usr/bin/openssl";
    serve.arguments = {"s_server", "-quiet", "-cert", cert, "-key", key, "-accept", "127.0.0.1:" + std::to_string(port),
                       "-www"};
    serve.outputPath = dir.path().toStdString() + "/server.log";
    const auto server = platform::Task::launch(serve);
    CrashPoster::Report report;
    report.email = "ada@example.org";
    platform::Value::Dictionary reply;
    for (int attempt = 0; attempt < 50; ++attempt) {
        reply = CrashPoster("https://localhost:" + std::to_string(port) + "/store/crash.php").postReport(report);
        if (platform::Value(reply)["message"].stringValue().find("Curl error 7,") != 0) break;  // up
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    server->terminate();
    server->waitUntilExit(5);
    EXPECT_FALSE(CrashPoster::isSuccess(reply));
    // CURLE_PEER_FAILED_VERIFICATION: the certificate was checked and refused.
    EXPECT_EQ(platform::Value(reply)["message"].stringValue().rfind("Curl error 60, ", 0), 0u)
        << platform::Value(reply).description();
}

class CrashSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        pellux_test::application();
        prompts_ = std::make_shared<platform::ui::ScriptedPrompts>();
        platform::ui::setPrompts(prompts_);
        auto& defaults = platform::UserDefaults::standardUserDefaults();
        defaults.setObject(platform::Value("Typed Name"), CrashReporting::kNameKey);
        defaults.setObject(platform::Value("typed@example.org"), CrashReporting::kEmailKey);
        sheet_ = std::make_unique<CrashReporting>();
        sheet_->setPoster(CrashPoster(endpoint_.url()));
        sheet_->setSendObserver([this](bool sent) { outcomes_.push_back(sent); });
    }
    void TearDown() override {
        sheet_.reset();
        platform::ui::setPrompts(nullptr);
    }
    bool awaitOutcome() {
        return platform::RunLoop::main().runUntil([this] { return !outcomes_.empty(); },
                                                  platform::RunLoop::main().now() + 30);
    }
    void turn() {
        while (platform::RunLoop::main().runOnce(0)) {
        }
    }

    CrashEndpoint endpoint_;
    std::shared_ptr<platform::ui::ScriptedPrompts> prompts_;
    std::unique_ptr<CrashReporting> sheet_;
    std::vector<bool> outcomes_;
};

TEST_F(CrashSheetTest, TheTypedNameAndEmailStayAndOffersWaitForTheSheet) {
    sheet_->reportCrashMessage("PelluxServer", "first crash");
    ASSERT_TRUE(sheet_->isVisible());
    EXPECT_EQ(sheet_->nameField()->text(), QStringLiteral("Typed Name"));
    EXPECT_EQ(sheet_->emailField()->text(), QStringLiteral("typed@example.org"));
    EXPECT_EQ(sheet_->headline()->text(),
              QStringLiteral("The application \"PelluxServer\" just crashed.  Would you like to send this crash log to "
                             "Vellicor to help them improve PelluxServer?"));
    sheet_->reportCrashMessage("PelluxServer", "second crash");
    EXPECT_EQ(sheet_->pendingOffers(), 1u);
    EXPECT_EQ(sheet_->crashLog(), "first crash");
    // Editing the field edits the default.
    QTest::keyClicks(sheet_->nameField(), " Jr");
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults().stringForKey(CrashReporting::kNameKey), "Typed Name Jr");
    QTest::mouseClick(sheet_->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet_->isVisible());
    turn();
    ASSERT_TRUE(sheet_->isVisible());
    EXPECT_EQ(sheet_->crashLog(), "second crash");
    EXPECT_EQ(sheet_->pendingOffers(), 0u);
    EXPECT_EQ(sheet_->nameField()->text(), QStringLiteral("Typed Name Jr"));
    EXPECT_TRUE(endpoint_.requests().empty());
    pellux_test::saveArtifact(sheet_->grab().toImage(), QStringLiteral("crash-report-sheet"));
}

TEST_F(CrashSheetTest, SendingPostsTheComposedReportAndThanksTheUser) {
    sheet_->reportCrashMessage("PelluxServer", "Thread 0 Crashed");
    sheet_->setWasDoing("Converting a long movie. ");
    prompts_->answerAlert(platform::ui::kAlertFirstButtonReturn);
    QTest::mouseClick(sheet_->sendButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet_->isSending());
    EXPECT_FALSE(sheet_->sendButton()->isEnabled());
    ASSERT_TRUE(awaitOutcome());
    EXPECT_EQ(outcomes_, std::vector<bool>{true});
    EXPECT_FALSE(sheet_->isVisible());
    ASSERT_EQ(prompts_->askedAlerts().size(), 1u);
    EXPECT_EQ(prompts_->askedAlerts()[0].messageText, "Crash report submitted");
    const auto requests = endpoint_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto fields = CrashEndpoint::decodeForm(std::string(requests[0].body.begin(), requests[0].body.end()));
    EXPECT_EQ(fields.at("crashLog").rfind("Converting a long movie. Product Version: ", 0), 0u)
        << fields.at("crashLog");
    EXPECT_NE(fields.at("crashLog").find("\n------------------------\nThread 0 Crashed"), std::string::npos);
    EXPECT_EQ(fields.at("customerName"), "Typed Name");
    EXPECT_EQ(fields.at("email"), "typed@example.org");
}

TEST_F(CrashSheetTest, AFailedSendShowsTheServersMessageAndKeepsTheSheet) {
    endpoint_.answer(200, CrashEndpoint::errorReply("Try again later"));
    sheet_->reportCrashMessage("PelluxServer", "crash");
    prompts_->answerAlert(platform::ui::kAlertFirstButtonReturn);
    sheet_->sendReport();
    ASSERT_TRUE(awaitOutcome());
    EXPECT_EQ(outcomes_, std::vector<bool>{false});
    EXPECT_TRUE(sheet_->isVisible());
    EXPECT_TRUE(sheet_->sendButton()->isEnabled());
    ASSERT_EQ(prompts_->askedAlerts().size(), 1u);
    EXPECT_EQ(prompts_->askedAlerts()[0].messageText.rfind("We had a problem while talking to the server at ", 0), 0u);
    EXPECT_NE(prompts_->askedAlerts()[0].informativeText.find("We received 'Try again later'."), std::string::npos);
    // With no "what were you doing", the report begins with the version.
    const auto requests = endpoint_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto fields = CrashEndpoint::decodeForm(std::string(requests[0].body.begin(), requests[0].body.end()));
    EXPECT_EQ(fields.at("crashLog").rfind("Product Version: ", 0), 0u);
}

}  // namespace
