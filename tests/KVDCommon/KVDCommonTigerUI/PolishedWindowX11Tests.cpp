// The custom window frame as a real X11 window on a private X server: its screenshot checked by
// pixels, then moved by dragging its title bar and resized by dragging its resize control with
// synthetic pointer input, once under a window manager (openbox, which answers the frame's move
// and resize requests) and once without one (the frame moves and resizes the window itself).
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QScreen>
#include <QTest>
#include <functional>

#include "../../support/QtTestSupport.h"
#include "../../support/XServer.h"
#include "KVDCommonTigerUI/PolishedWindow.h"

using pellux_test::greyAt;
using pellux_test::nearGrey;

namespace {

enum class WindowManager { Openbox, None };

class PolishedWindowX11Tests : public ::testing::TestWithParam<WindowManager> {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.start()) << "Xvfb did not start";
        if (GetParam() == WindowManager::Openbox) {
            ASSERT_TRUE(server_.startWindowManager()) << "openbox did not start";
        }
        qputenv("QT_QPA_PLATFORM", "xcb");
        pellux_test::application(1.0);
    }
    void TearDown() override { pellux_test::applicationSlot().app.reset(); }

    QString name(const char* step) const {
        return QStringLiteral("PolishedWindowX11-%1-%2")
            .arg(GetParam() == WindowManager::Openbox ? "openbox" : "noWM", step);
    }

    // Turns Qt's event loop until `done`, for at most three seconds of real time (the X server
    // and the window manager are other processes).
    static bool waitFor(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 3000) QTest::qWait(10);
        return done();
    }

    // The screen's picture of the window's area, kept as an artifact.
    QImage screenshot(const QRect& area, const char* step) {
        QTest::qWait(100);  // let the last paint reach the server
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        pellux_test::saveArtifact(screen, name(step));
        return screen.copy(area);
    }

    // Presses at `from`, drags by `by` in steps, releases (positions on the screen).
    void drag(QPoint from, QPoint by) {
        server_.movePointer(from.x(), from.y());
        QTest::qWait(50);
        server_.pressButton();
        QTest::qWait(150);
        for (int step = 1; step <= 10; ++step) {
            server_.movePointer(from.x() + by.x() * step / 10, from.y() + by.y() * step / 10);
            QTest::qWait(20);
        }
        QTest::qWait(100);
        server_.releaseButton();
        QTest::qWait(100);
    }

    static void expectFramePixels(const QImage& window) {
        const int w = window.width(), h = window.height();
        EXPECT_TRUE(nearGrey(window, w / 2, 0, 222));    // title bar's light top line
        EXPECT_TRUE(nearGrey(window, w / 2, 24, 102));   // its dark foot
        EXPECT_TRUE(nearGrey(window, 40, 12, 174, 5));   // inner gradient at mid-height
        EXPECT_TRUE(nearGrey(window, w / 2, 100, 224));  // background under the content
        int darkest = 255;
        for (int y = 3; y < 22; ++y) {
            for (int x = w / 2 - 40; x < w / 2 + 40; ++x) darkest = std::min(darkest, greyAt(window, x, y));
        }
        EXPECT_LT(darkest, 70);  // the title
        // Cut corners show the black root; the corner images' rims lie just inside.
        EXPECT_TRUE(nearGrey(window, 0, 0, 0));
        EXPECT_TRUE(nearGrey(window, w - 1, h - 1, 0));
        EXPECT_GT(greyAt(window, 0, 6), 215);
        EXPECT_LT(greyAt(window, 0, h - 7), 100);
        int gripDark = 255;
        for (int y = h - 13; y < h - 2; ++y) {
            for (int x = w - 12; x < w - 1; ++x) gripDark = std::min(gripDark, greyAt(window, x, y));
        }
        EXPECT_LT(gripDark, 110);
    }

    pellux_test::XServer server_;
};

}  // namespace

TEST_P(PolishedWindowX11Tests, ShowsItsFrameAndMovesAndResizesByMouse) {
    PolishedWindow window;
    window.setWindowTitle("Pellux");
    window.setGeometry(100, 100, 320, 200);
    window.show();
    const bool exposed = QTest::qWaitForWindowExposed(&window);
    if (!exposed) screenshot(QRect(), "notExposed");
    ASSERT_TRUE(exposed) << "visible " << window.isVisible() << " handle " << (window.windowHandle() != nullptr);
    window.activateWindow();
    EXPECT_TRUE(waitFor([&] { return window.isActiveWindow(); }));
    ASSERT_TRUE(waitFor([&] { return window.geometry().size() == QSize(320, 200); }));
    const QRect start = window.geometry();

    expectFramePixels(screenshot(start, "shown"));

    // Moved by its title bar, away from the title text.
    drag(start.topLeft() + QPoint(40, 12), QPoint(120, 90));
    ASSERT_TRUE(waitFor([&] { return window.geometry().topLeft() == start.topLeft() + QPoint(120, 90); }))
        << "window at " << window.geometry().x() << "," << window.geometry().y();
    const QRect moved = window.geometry();
    EXPECT_EQ(moved.size(), start.size());
    const QImage afterMove = screenshot(moved, "moved");
    EXPECT_TRUE(nearGrey(afterMove, moved.width() / 2, 0, 222));
    EXPECT_TRUE(nearGrey(afterMove, moved.width() / 2, 24, 102));

    // Resized by its resize control at the bottom right.
    drag(moved.bottomRight() - QPoint(5, 5), QPoint(60, 40));
    ASSERT_TRUE(waitFor([&] { return window.geometry().size() == start.size() + QSize(60, 40); }))
        << "window size " << window.geometry().width() << "x" << window.geometry().height();
    EXPECT_EQ(window.geometry().topLeft(), moved.topLeft());
    QTest::qWait(100);
    expectFramePixels(screenshot(window.geometry(), "resized"));
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, PolishedWindowX11Tests,
                         ::testing::Values(WindowManager::Openbox, WindowManager::None), [](const auto& managerInfo) {
                             return managerInfo.param == WindowManager::Openbox ? std::string("Openbox")
                                                                                : std::string("NoWindowManager");
                         });
