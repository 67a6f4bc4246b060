// The Help menu's pages (settings' hosts, fixed paths, only http(s) opened), support tickets
// started with the product's arguments and the window's snapshot, the support list fetched off
// the main thread for its fallback page, and the lost-server alert that offers a ticket.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <thread>

#include "../../support/QtTestSupport.h"
#include "CrashReports/CrashOffers.h"
#include "Help/LinkController.h"
#include "Help/Support.h"
#include "Web/WebSites.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "foundation/runloop/RunLoop.h"
#include "net/HttpListener.h"
#include "ui/ScriptedPrompts.h"

namespace {

// Being a function-local static, the directory is created on first use, which is already during
// the initialization of the globals below, and it is removed with its contents when the process
// exits.
QTemporaryDir& home() {
    static QTemporaryDir dir;
    return dir;
}
// The lambda runs for its side effect. Both variables point into the temporary folder before a
// test body runs, so the snapshot's Desktop folder and the stored settings stay out of the home of
// whoever runs the tests.
const bool kEnvironment = [] {
    ::setenv("HOME", home().path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (home().path() + "/config").toLocal8Bit().constData(), 1);
    return true;
}();

// The support list's site: answers `body` after `delayMs`.
class SupportSite final : public platform::net::HttpListener {
public:
    // Port 0 asks for a free port, so url() means something only once the start has succeeded. A
    // constructor cannot return that result, hence the public flag. The body and the delay are
    // initialized before the listener starts, as a request may arrive at once.
    SupportSite(std::string body, int delayMs = 0) : body_(std::move(body)), delayMs_(delayMs) {
        started = start({{"port", 0}, {"mode", "threadpool"}});
    }
    // Stops while body_ and delayMs_ still exist and handleRequest still resolves to this class.
    // Left to the base destructor, a late request would find neither.
    ~SupportSite() override { stop(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/store/support.info.plist"; }
    bool started = false;

protected:
    // The request itself is ignored, so each path gets the same answer. The sleep holds back the
    // reply, which makes the caller's wait at least delayMs_ long.
    int handleRequest(const platform::net::HttpRequest&, platform::net::HttpResponse& response) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
        response.body.assign(body_.begin(), body_.end());
        return 200;
    }

private:
    std::string body_;
    int delayMs_;
};

// The address goes into the XML as it is, without escaping, so it must not contain characters such
// as & or <.
std::string supportList(const std::string& fallback) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>fallbackURL</key><string>" +
           fallback + "</string></dict></plist>";
}

// Each test gets its own LinkController whose effects are recorded instead of carried out:
// addresses land in opened_, ended support requests in requests_, and alerts in the scripted
// prompts.
class HelpTest : public ::testing::Test {
protected:
    void SetUp() override {
        pellux_test::application();
        prompts_ = std::make_shared<platform::ui::ScriptedPrompts>();
        platform::ui::setPrompts(prompts_);
        auto& defaults = platform::UserDefaults::standardUserDefaults();
        // The defaults are shared by the tests of this process. Without the removal, a host set by
        // one test would still apply in the next, and the built-in hosts could not be checked.
        for (const char* key : {web::kMainSiteKey, web::kHelpSiteKey, web::kForumsSiteKey})
            defaults.removeObjectForKey(key);
        links_ = std::make_unique<LinkController>();
        // Returning true reports a successful opening, so the controller behaves as if a browser
        // had taken the address.
        links_->setURLOpener([this](const std::string& url) {
            opened_.push_back(url);
            return true;
        });
        // The count rises at different moments: at once when the ticket program is started, but
        // only after the fetch has ended when the fallback page is needed.
        links_->setSupportRequestObserver([this] { ++requests_; });
        // Nothing exists at this path until installTicketProgram creates it. Whether a test calls
        // that method therefore decides between the ticket program and the fallback page.
        links_->setTicketProgram(folder_.path().toStdString() + "/Brisquel.app/Contents/MacOS/Brisquel");
        links_->awakeFromNib();
    }
    // The controller goes first, because its callbacks hold this fixture. The prompts are then
    // uninstalled so that the next test does not inherit scripted answers.
    void TearDown() override {
        links_.reset();
        platform::ui::setPrompts(nullptr);
    }
    // A ticket program that writes its arguments, one a line, next to itself.
    std::string installTicketProgram() {
        const std::string folder = folder_.path().toStdString() + "/Brisquel.app/Contents/MacOS";
        std::filesystem::create_directories(folder);
        const std::string program = folder + "/Brisquel";
        // The script writes under a temporary name and renames the file when it is complete, so a
        // reader that waits for the final name cannot see half of the arguments. The stream is a
        // temporary object, closed at the end of this statement and thus before the script can be
        // started.
        std::ofstream(program)
            << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.arguments.tmp\"\nmv \"$0.arguments.tmp\" \"$0.arguments\"\n";
        ::chmod(program.c_str(), 0755);
        return program;
    }
    // The program runs as a process of its own, so its file is polled for, 100 times 50 ms or
    // about 5 seconds at most. If it does not appear, the result is an empty list.
    std::vector<std::string> ticketArguments(const std::string& program) {
        const std::string path = program + ".arguments";
        for (int i = 0; i < 100 && !std::filesystem::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream file(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        // Removed so that a second call waits for the next start instead of reading the arguments
        // of the previous one.
        std::filesystem::remove(path);
        return lines;
    }
    // Turns the main run loop while waiting, because the end of a fetch is reported there. Gives
    // false if the count is not reached before the deadline.
    bool awaitRequests(int count) {
        auto& loop = platform::RunLoop::main();
        return loop.runUntil([&] { return requests_ >= count; }, loop.now() + 40);
    }

    QTemporaryDir folder_;
    std::shared_ptr<platform::ui::ScriptedPrompts> prompts_;
    std::unique_ptr<LinkController> links_;
    std::vector<std::string> opened_;
    int requests_ = 0;
};

TEST_F(HelpTest, TheMenusPagesAreTheSettingsHostsWithTheFixedPaths) {
    links_->showWebsite();
    links_->showPelluxHelpWebsite();
    links_->showPelluxDocumentation();
    links_->showForums();
    links_->showDocumentation();
    EXPECT_EQ(opened_,
              (std::vector<std::string>{"https://www.vellicor.com/", "https://help.vellicor.com/pellux",
                                        "https://help.vellicor.com/pellux/manual", "https://forums.vellicor.com/",
                                        "https://www.vellicor.com/home/download/files/Lumetta%20Manual.pdf"}));
    opened_.clear();
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(platform::Value("http://help.example.org/"), web::kHelpSiteKey);
    links_->showPelluxDocumentation();
    EXPECT_EQ(opened_, std::vector<std::string>{"http://help.example.org/pellux/manual"});
    // Only web addresses are opened, whatever the setting says.
    opened_.clear();
    // The closing slashes would turn a path appended to this value into a script comment, so the
    // script would stay valid. Only the check of the scheme keeps it from being opened.
    defaults.setObject(platform::Value("javascript:alert(1)//"), web::kMainSiteKey);
    defaults.setObject(platform::Value("file:///etc"), web::kForumsSiteKey);
    links_->showWebsite();
    links_->showForums();
    EXPECT_FALSE(links_->openURL("smb://server/share"));
    EXPECT_TRUE(opened_.empty());
}

TEST_F(HelpTest, ATicketStartsTheProgramWithTheProductAndTheWindowsSnapshot) {
    const std::string program = installTicketProgram();
    auto& bundle = platform::Bundle::mainBundle();
    // Takes the bundle's entry if it is a string and the fallback otherwise, so the expectations
    // hold with or without an info dictionary. With no CFBundleName, for example, "-productName"
    // must be followed by "Pellux".
    const auto info = [&](const char* key, const char* fallback) {
        const platform::Value value = bundle.objectForInfoDictionaryKey(key);
        return value.isString() ? value.stringValue() : std::string(fallback);
    };
    QWidget window;
    window.resize(320, 200);
    auto* label = new QLabel(QStringLiteral("Main window"), &window);  // owned by the window
    label->move(20, 20);
    window.setStyleSheet(QStringLiteral("background: rgb(200, 40, 40);"));
    // Only the label is handed over, and its window is not shown, so the picture cannot depend on
    // the window being on screen.
    links_->setViewToIncludeInSupportRequest(label);
    links_->createSupportRequest();
    // The run loop has not turned since the call, so with the program present the request is
    // counted before createSupportRequest returns.
    EXPECT_EQ(requests_, 1);
    const std::string snapshot = Support::snapshotPath();
    EXPECT_EQ(snapshot,
              home().path().toStdString() + "/Desktop/" + info("CFBundleExecutable", "Pellux") + "_screenshot.png");
    EXPECT_EQ(ticketArguments(program),
              (std::vector<std::string>{"-productName", info("CFBundleName", "Pellux"), "-shortVersion",
                                        info("CFBundleShortVersionString", "1.0"), "-longVersion",
                                        info("CFBundleVersion", "1.0"), "-imagePath", snapshot}));
    // The whole window, not only the view.
    const QImage image(QString::fromStdString(snapshot));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(320, 200));
    // This point is 20 pixels inside the bottom right corner, far from the label at (20, 20), so
    // its red value of 200 can only come from the window's background.
    EXPECT_EQ(qRed(image.pixel(300, 180)), 200);
    // The lost-server request (the handler's notice) starts one too; without a window, no image.
    links_->setViewToIncludeInSupportRequest(nullptr);
    platform::NotificationCenter::defaultCenter().post(kOOPHShowBrisquelPlease);
    EXPECT_EQ(requests_, 2);
    const auto arguments = ticketArguments(program);
    // Three names with their values. The first ticket had eight arguments, and the pair of
    // "-imagePath" and its file is left out here.
    ASSERT_EQ(arguments.size(), 6u);
    EXPECT_EQ(arguments[0], "-productName");
    EXPECT_TRUE(opened_.empty());
}

TEST_F(HelpTest, WithoutTheTicketProgramTheFallbackPageOfTheSupportListIsOpened) {
    const struct {
        std::string fallback;
        std::vector<std::string> opened;
    } cases[] = {
        {"https://www.vellicor.com/support", {"https://www.vellicor.com/support"}},
        {"file:///etc/passwd", {}},
        {"javascript:alert(1)", {}},
    };
    for (const auto& c : cases) {
        // A fetch on the main thread would take at least these 600 ms and break the limit of 300
        // below. The site lives for one round of the loop, which covers the wait for its answer.
        SupportSite site(supportList(c.fallback), 600);
        ASSERT_TRUE(site.started);
        links_->setSupportDataURL(site.url());
        opened_.clear();
        const int before = requests_;
        QElapsedTimer timer;
        timer.start();
        links_->createSupportRequest();
        // The list is fetched off the main thread.
        EXPECT_LT(timer.elapsed(), 300) << c.fallback;
        EXPECT_EQ(requests_, before);
        // The count also rises for addresses that are refused, so the wait does not depend on a
        // page being opened.
        ASSERT_TRUE(awaitRequests(before + 1)) << c.fallback;
        EXPECT_EQ(opened_, c.opened) << c.fallback;
    }
    // Nothing answering: nothing opens, nothing is said.
    int port = 0;
    {
        // The inner scope ends the site before its port is used, which leaves a number taken from
        // a real listener but with nothing listening on it.
        SupportSite gone("");
        port = gone.port();
    }
    links_->setSupportDataURL("http://127.0.0.1:" + std::to_string(port) + "/store/support.info.plist");
    opened_.clear();
    const int before = requests_;
    links_->createSupportRequest();
    // A failed fetch is reported to the observer as well, so a request always ends with a count in
    // these cases.
    ASSERT_TRUE(awaitRequests(before + 1));
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(prompts_->askedAlerts().empty());
}

TEST_F(HelpTest, TheLostServerAlertOffersATicketAndStartsItOnOK) {
    const std::string program = installTicketProgram();
    // The presenter is not given links_, so the count rising after OK shows that its request
    // reaches the controller set up by the fixture.
    CrashSheetPresenter presenter(program);
    EXPECT_TRUE(presenter.supportTicketApplicationPresent());
    EXPECT_FALSE(CrashSheetPresenter(folder_.path().toStdString() + "/none").supportTicketApplicationPresent());
    // The answer has to be in place before the offer, which asks and acts within one call. Buttons
    // count from the first return value, so adding 1 picks the second of "OK" and "Cancel".
    prompts_->answerAlert(platform::ui::kAlertFirstButtonReturn + 1);  // Cancel
    presenter.offerSupportTicket();
    EXPECT_EQ(requests_, 0);
    prompts_->answerAlert(platform::ui::kAlertFirstButtonReturn);  // OK
    presenter.offerSupportTicket();
    EXPECT_EQ(requests_, 1);
    ASSERT_EQ(prompts_->askedAlerts().size(), 2u);
    EXPECT_EQ(prompts_->askedAlerts()[0].messageText, "Opps! Something went wrong");
    EXPECT_EQ(prompts_->askedAlerts()[0].informativeText,
              "The server stopped responding, would you like to send a problem ticket to vellicor?");
    EXPECT_EQ(prompts_->askedAlerts()[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
    // Shows that the program was really run, not only that a request was counted.
    EXPECT_EQ(ticketArguments(program).front(), "-productName");
}

TEST(SupportTest, TheSummaryKeepsTheLinesOfTheListedKeys) {
    platform::Value data(platform::Value::Dictionary{
        {"systemProfilerKeys",
         platform::Value(platform::Value::Array{platform::Value("Model Name"), platform::Value("Memory")})}});
    const std::string report = "Hardware:\n  Model Name: Desktop\n  Memory: 16 GB\n  Memory Slots 4\n  Serial: X\n";
    // Kept lines retain their indentation and line ends. "Memory Slots 4" starts with a listed key
    // but has no colon after it and is dropped, as are "Hardware:" and "Serial: X", whose keys are
    // not listed.
    EXPECT_EQ(Support::extractSummaryFrom(report, data), "  Model Name: Desktop\n  Memory: 16 GB\n");
    // Without a list of keys there is nothing to select by, and the report comes back whole.
    EXPECT_EQ(Support::extractSummaryFrom(report, platform::Value(platform::Value::Dictionary{})), report);
}

}  // namespace
