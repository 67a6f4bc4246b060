// The preview panel as a person meets it: the intro page without a selection and the selected
// recording's page 0.9 s after the selection changed (the state at that moment decides), shown
// and hidden by the Window menu's toggle and its close button (the setting follows and is
// written), floating on top when the preference says so, never taking the keyboard focus, and
// its drawn background rebuilt for each size and title.

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "../../model/QueueTestSupport.h"
#include "../../support/QtTestSupport.h"
#include "HUD/HUDWindow.h"
#include "HUD/HUDWindowController.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "foundation/runloop/Clock.h"
#include "foundation/runloop/RunLoop.h"

namespace {

void saveScreenshot(const QImage& image, const QString& name) {
    const QString folder = QStringLiteral(PELLUX_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    image.save(folder + "/" + name + ".png");
}

// The panel as it looks over a window behind it: its grab composed over a grey backdrop.
QImage overBackdrop(QWidget& panel) {
    const QImage shot = panel.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage composed(shot.size(), QImage::Format_RGB32);
    composed.fill(QColor(150, 150, 150));
    QPainter painter(&composed);
    painter.drawImage(0, 0, shot);
    return composed;
}

class PreviewPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        pellux_test::application();
        queue_test::usePrivateHomes(folder_.path());
        clock_ = std::make_shared<platform::ManualClock>(1000);
        platform::RunLoop::main().setClock(clock_);
        auto& defaults = platform::UserDefaults::standardUserDefaults();
        defaults.setObject(platform::Value(false), HUDWindowController::kVisibleKey);
        defaults.setObject(platform::Value(false), HUDWindowController::kOnTopKey);
        context_ = model_test::makeContext(folder_.storePath());
        fixtures::MovieSpec spec;
        spec.width = 320;
        spec.height = 240;
        spec.frames = 50;
        recording_ =
            VideoRecording::recordingFrom(fixtures::makeMovie(folder_.path() + "/Holiday.mov", spec), *context_);
        controller_ = std::make_unique<HUDWindowController>();
        controller_->awakeFromNib();
    }
    void TearDown() override {
        controller_.reset();
        platform::RunLoop::main().setClock(platform::Clock::system());
    }
    void advance(double seconds) {
        clock_->advance(seconds);
        while (platform::RunLoop::main().runOnce(0)) {
        }
    }

    ModelTestFolder folder_;
    std::shared_ptr<platform::ManualClock> clock_;
    std::shared_ptr<platform::store::ManagedObjectContext> context_;
    std::shared_ptr<VideoRecording> recording_;
    std::unique_ptr<HUDWindowController> controller_;
};

TEST_F(PreviewPanelTest, ThePageFollowsTheSelectionAfterItsDelay) {
    EXPECT_EQ(controller_->currentTab(), "intro");
    controller_->setVideoRecordings({recording_});
    advance(0.89);
    EXPECT_EQ(controller_->currentTab(), "intro");
    advance(0.02);
    EXPECT_EQ(controller_->currentTab(), "video");
    auto* title = controller_->window()->findChild<QLabel*>(QStringLiteral("videoTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("Holiday.mov"));
    auto* details = controller_->window()->findChild<QLabel*>(QStringLiteral("videoDetails"));
    ASSERT_TRUE(details);
    EXPECT_TRUE(details->text().contains(QStringLiteral("Folder: ") + QString::fromStdString(folder_.path())))
        << details->text().toStdString();
    // Deselected and selected again within the delay: the page that matches the end stays.
    controller_->setVideoRecordings({});
    advance(0.3);
    controller_->setVideoRecordings({recording_});
    advance(1.0);
    EXPECT_EQ(controller_->currentTab(), "video");
    controller_->setVideoRecordings({recording_});
    advance(0.3);
    controller_->setVideoRecordings({});
    advance(1.0);
    EXPECT_EQ(controller_->currentTab(), "intro");
}

TEST_F(PreviewPanelTest, TheToggleAndTheCloseButtonShowHideAndKeepTheSetting) {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    controller_->finishedLaunch();
    EXPECT_FALSE(controller_->window()->isVisible());
    controller_->toggleHudWindowVisibility();
    EXPECT_TRUE(controller_->window()->isVisible());
    EXPECT_TRUE(defaults.boolForKey(HUDWindowController::kVisibleKey));
    // Written at once.
    const platform::UserDefaults onDisk(defaults.path());
    EXPECT_TRUE(onDisk.boolForKey(HUDWindowController::kVisibleKey));
    QTest::mouseClick(controller_->window()->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(controller_->window()->isVisible());
    EXPECT_FALSE(defaults.boolForKey(HUDWindowController::kVisibleKey));
    controller_->toggleHudWindowVisibility();
    EXPECT_TRUE(controller_->window()->isVisible());
    // At the next launch the setting decides.
    HUDWindowController next;
    next.awakeFromNib();
    next.finishedLaunch();
    EXPECT_TRUE(next.window()->isVisible());
    next.window()->hide();
    // The preference pane's checkbox shows and hides it as well.
    defaults.setObject(platform::Value(false), HUDWindowController::kVisibleKey);
    EXPECT_FALSE(controller_->window()->isVisible());
    defaults.setObject(platform::Value(true), HUDWindowController::kVisibleKey);
    EXPECT_TRUE(controller_->window()->isVisible());
}

TEST_F(PreviewPanelTest, ItFloatsOnTopWhenAskedAndNeverTakesTheKeyboard) {
    HUDWindow& panel = *controller_->window();
    EXPECT_FALSE(panel.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    platform::UserDefaults::standardUserDefaults().setObject(platform::Value(true), HUDWindowController::kOnTopKey);
    platform::NotificationCenter::defaultCenter().post(kPreviewPreferenceChanged);
    EXPECT_TRUE(panel.floatsOnTop());
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    // The preference pane's checkboxes edit the settings directly.
    platform::UserDefaults::standardUserDefaults().setObject(platform::Value(false), HUDWindowController::kOnTopKey);
    EXPECT_FALSE(panel.floatsOnTop());
    platform::UserDefaults::standardUserDefaults().setObject(platform::Value(true), HUDWindowController::kOnTopKey);
    EXPECT_TRUE(panel.floatsOnTop());
    QWidget main;
    auto* field = new QLineEdit(&main);  // owned by the window
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), field);
    controller_->toggleHudWindowVisibility();
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(150, 100));
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_NE(QApplication::activeWindow(), &panel);
}

TEST_F(PreviewPanelTest, TheBackgroundIsDrawnForEachSizeAndTitle) {
    HUDWindow& panel = *controller_->window();
    panel.resize(300, 220);
    const QImage first = panel.sizedHUDBackground();
    ASSERT_EQ(first.size(), QSize(300, 220));
    // Title bar: white 0.25 at alpha 0.85; body: black at alpha 0.85 to 0.92; corners clear.
    const QColor bar = first.pixelColor(150, 3);
    EXPECT_NEAR(bar.alphaF(), 0.85, 0.02);
    EXPECT_NEAR(bar.redF(), 0.25, 0.02);
    const QColor top = first.pixelColor(150, 22);
    const QColor bottom = first.pixelColor(150, 216);
    EXPECT_NEAR(top.alphaF(), 0.85, 0.02);
    EXPECT_NEAR(bottom.alphaF(), 0.92, 0.02);
    EXPECT_LT(top.redF(), 0.02);
    EXPECT_EQ(first.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(first.pixelColor(299, 219).alpha(), 0);
    panel.resize(360, 260);
    EXPECT_EQ(panel.sizedHUDBackground().size(), QSize(360, 260));
    // The title is drawn in the bar: another title changes its pixels.
    const QImage before = panel.sizedHUDBackground().copy(0, 0, 360, 19);
    panel.setWindowTitle(QStringLiteral("Holiday.mov"));
    const QImage after = panel.sizedHUDBackground().copy(0, 0, 360, 19);
    EXPECT_NE(before, after);
    // Screenshots of both pages, over a grey window behind the panel.
    panel.setWindowTitle(QStringLiteral("Preview"));
    panel.resize(300, 220);
    controller_->toggleHudWindowVisibility();
    saveScreenshot(overBackdrop(panel), QStringLiteral("preview-panel-intro"));
    controller_->setVideoRecordings({recording_});
    advance(1.0);
    advance(0.5);  // the page's fade
    QTest::qWait(300);
    saveScreenshot(overBackdrop(panel), QStringLiteral("preview-panel-video"));
}

}  // namespace
