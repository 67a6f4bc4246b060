// The Window and Help menus of the real main interface as the delegate connects them: the queue
// monitor over the application's queue once the store is open, the preview panel's toggle, the
// Help pages, and the crash sheet shown on the main window.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QToolButton>

#include "../../support/FreePorts.h"
#include "../../support/QtTestSupport.h"
#include "CrashReports/CrashReporting.h"
#include "Delegate/DravelAppDelegate.h"
#include "Delegate/ModelClassBindings.h"
#include "HUD/HUDWindow.h"
#include "KVDCommonTigerUI/PolishedWindow.h"
#include "MainWindow/QuillarController.h"
#include "Monitor/QueueMonitorController.h"
#include "Shell/ShellWindows.h"
#include "foundation/UserDefaults.h"
#include "ui/ScriptedPrompts.h"

namespace {

QTemporaryDir& home() {
    static QTemporaryDir dir;
    return dir;
}
const bool kEnvironment = [] {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = home().path() + "/" + QString::fromLatin1(name).toLower();
        QDir().mkpath(path);
        ::setenv(name, path.toLocal8Bit().constData(), 1);
    }
    QFile::setPermissions(home().path() + "/xdg_runtime_dir",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ::setenv("PELLUX_PORT_BASE", std::to_string(freePortBase()).c_str(), 1);
    return true;
}();

class FakeApplication final : public ApplicationActions {
public:
    void terminate(int) override {}
    void showAboutBox() override {}
};

class ShellWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        pellux_test::application();
        prompts_ = std::make_shared<platform::ui::ScriptedPrompts>();
        platform::ui::setPrompts(prompts_);
        auto& defaults = platform::UserDefaults::standardUserDefaults();
        defaults.setObject(platform::Value(false), "checkForUpdateOnStartup");
        defaults.setObject(platform::Value(false), HUDWindowController::kVisibleKey);
        ModelClasses classes;
        bindApplicationModelClasses(classes);
        delegate_ = std::make_unique<DravelAppDelegate>(std::move(classes));
        delegate_->setApplication(&application_);
        window_ = std::make_unique<PolishedWindow>();
        window_->resize(1000, 700);
        delegate_->loadMainWindow(*window_);
        ASSERT_TRUE(delegate_->shell());
        menus_ = delegate_->quillarController()->dravelMenus;
        ASSERT_TRUE(menus_);
    }
    void TearDown() override {
        delegate_.reset();
        window_.reset();
        platform::ui::setPrompts(nullptr);
    }
    QAction* action(const char* name) { return menus_->findChild<QAction*>(QString::fromLatin1(name)); }

    FakeApplication application_;
    std::shared_ptr<platform::ui::ScriptedPrompts> prompts_;
    std::unique_ptr<DravelAppDelegate> delegate_;
    std::unique_ptr<PolishedWindow> window_;
    QMenuBar* menus_ = nullptr;
};

TEST_F(ShellWindowsTest, TheWindowAndHelpMenusHoldTheirItems) {
    const struct {
        const char* menu;
        std::vector<const char*> items;
    } expected[] = {
        {"windowMenu", {"toggleHudWindowVisibility", "showHideQueues"}},
        {"helpMenu",
         {"showPelluxHelpWebsite", "showPelluxDocumentation", "showDocumentation", "showWebsite", "showForums",
          "createSupportRequest"}},
    };
    for (const auto& e : expected) {
        auto* menu = menus_->findChild<QMenu*>(QString::fromLatin1(e.menu));
        ASSERT_TRUE(menu) << e.menu;
        std::vector<std::string> names;
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator()) names.push_back(a->objectName().toStdString());
        }
        EXPECT_EQ(names, std::vector<std::string>(e.items.begin(), e.items.end())) << e.menu;
    }
    // Help is the last menu of the bar.
    EXPECT_EQ(menus_->actions().back()->menu()->objectName(), QStringLiteral("helpMenu"));
}

TEST_F(ShellWindowsTest, TheQueueMonitorOpensOverTheApplicationsQueueOnceTheStoreIsOpen) {
    action("showHideQueues")->trigger();
    EXPECT_EQ(delegate_->shell()->queueMonitor(), nullptr);
    delegate_->loadTables();
    ASSERT_TRUE(delegate_->compressionQueue());
    action("showHideQueues")->trigger();
    QueueMonitorController* monitor = delegate_->shell()->queueMonitor();
    ASSERT_TRUE(monitor);
    EXPECT_TRUE(monitor->isVisible());
    EXPECT_TRUE(monitor->isMonitoring());
    monitor->updateInternal();
    EXPECT_TRUE(monitor->internalRows().empty());
    // The one monitor: asked again, the same window.
    action("showHideQueues")->trigger();
    EXPECT_EQ(delegate_->shell()->queueMonitor(), monitor);
}

TEST_F(ShellWindowsTest, ThePreviewPanelAndTheHelpPagesAnswerTheirItems) {
    HUDWindow* panel = delegate_->shell()->previewPanel().window();
    delegate_->applicationDidFinishLaunching();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(action("toggleHudWindowVisibility")->isCheckable());
    EXPECT_FALSE(action("toggleHudWindowVisibility")->isChecked());
    action("toggleHudWindowVisibility")->trigger();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(action("toggleHudWindowVisibility")->isChecked());
    // Closed with its own button: the item follows.
    panel->closeButton()->click();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(action("toggleHudWindowVisibility")->isChecked());
    action("toggleHudWindowVisibility")->trigger();
    EXPECT_TRUE(panel->isVisible());
    action("toggleHudWindowVisibility")->trigger();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(action("toggleHudWindowVisibility")->isChecked());
    std::vector<std::string> opened;
    delegate_->shell()->links().setURLOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    action("showPelluxHelpWebsite")->trigger();
    action("showForums")->trigger();
    EXPECT_EQ(opened, (std::vector<std::string>{"https://help.vellicor.com/pellux", "https://forums.vellicor.com/"}));
}

TEST_F(ShellWindowsTest, TheCrashSheetShowsOnTheMainWindow) {
    CrashReporting& sheet = CrashReporting::defaultReporter();
    sheet.reportCrashMessage("PelluxServer", "crash");
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.parentWidget(), window_.get());
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    sheet.cancelDontSend();
    EXPECT_FALSE(sheet.isVisible());
}

}  // namespace
