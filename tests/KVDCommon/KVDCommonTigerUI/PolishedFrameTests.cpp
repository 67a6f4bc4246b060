// The custom window frame drawn offscreen and read back by pixels from grab(), at device pixel
// ratios 1 and 2: the title bar's grey levels, the etched title at its two alphas, the bottom
// bar's edge, the corner and resize images, the rounded or square corners, and the geometry.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>

#include "../../support/QtTestSupport.h"
#include "KVDCommonTigerUI/EtchedText.h"
#include "KVDCommonTigerUI/PolishedWindow.h"

using pellux_test::nearGrey;

namespace {

class PolishedFrameTests : public ::testing::TestWithParam<double> {
protected:
    double ratio() const { return GetParam(); }

    // The grab of a shown window, kept as an artifact.
    QImage shoot(QWidget& window, const QString& name) {
        const QImage image = window.grab().toImage();
        pellux_test::saveArtifact(image, QStringLiteral("%1@%2x").arg(name).arg(ratio()));
        return image;
    }
    // Device pixel of a logical point.
    int px(double logical) const { return static_cast<int>(logical * ratio()); }

    struct Range {
        int darkest = 255, lightest = 0;
    };
    Range range(const QImage& image, QRectF logical) const {
        Range r;
        for (int y = px(logical.top()); y < px(logical.bottom()); ++y) {
            for (int x = px(logical.left()); x < px(logical.right()); ++x) {
                r.darkest = std::min(r.darkest, pellux_test::greyAt(image, x, y));
                r.lightest = std::max(r.lightest, pellux_test::greyAt(image, x, y));
            }
        }
        return r;
    }
};

}  // namespace

TEST_P(PolishedFrameTests, TitleBarBarsCornersAndResizeControlByPixels) {
    pellux_test::application(ratio());
    PolishedWindow window;
    window.setWindowTitle("Pellux");
    window.resize(300, 200);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QImage shot = shoot(window, "PolishedFrame");
    ASSERT_EQ(shot.size(), QSize(px(300), px(200)));

    // Title bar: a light top line, the dark edge at its foot, the outer gradient in the outermost
    // columns and the inner one inside, both halfway between their ends at mid-height.
    EXPECT_TRUE(nearGrey(shot, px(150), 0, 222));
    EXPECT_TRUE(nearGrey(shot, px(150), px(24), 102));
    EXPECT_TRUE(nearGrey(shot, px(40), px(12.5), (197 + 150) / 2, 4));
    EXPECT_TRUE(nearGrey(shot, 0, px(12.5), (179 + 139) / 2, 4));
    // The title: dark text with its white shadow, centred.
    const auto title = range(shot, QRectF(100, 2, 100, 22));
    EXPECT_LT(title.darkest, 60);
    EXPECT_GT(title.lightest, 235);
    const auto beside = range(shot, QRectF(20, 8, 40, 10));
    EXPECT_GT(beside.darkest, 150);

    // Content area: the frame's background shows through the content view.
    EXPECT_TRUE(nearGrey(shot, px(150), px(100), 224));
    // Bottom bar, 35 high: its first line dark, the next light.
    EXPECT_LT(pellux_test::greyAt(shot, px(150), px(165)), 160);
    EXPECT_GT(pellux_test::greyAt(shot, px(150), px(166.5)), 200);

    // Corners: outside the rounded outline nothing is drawn; the corner images' rims inside.
    EXPECT_EQ(shot.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(shot.pixelColor(px(300) - 1, px(200) - 1).alpha(), 0);
    EXPECT_GT(pellux_test::greyAt(shot, 0, px(6.5)), 225);          // top-left light rim
    EXPECT_GT(pellux_test::greyAt(shot, px(299.5), px(6.5)), 225);  // top-right light rim
    EXPECT_LT(pellux_test::greyAt(shot, 0, px(193.5)), 100);        // bottom-left dark rim
    // The resize control's grip lines, dark and light, at the bottom right.
    const auto grip = range(shot, QRectF(288, 187, 11, 11));
    EXPECT_LT(grip.darkest, 110);
    EXPECT_GT(grip.lightest, 215);
}

TEST_P(PolishedFrameTests, TitleIsFainterWhileAnotherWindowIsActive) {
    pellux_test::application(ratio());
    PolishedWindow window;
    window.setWindowTitle("Pellux");
    window.resize(300, 120);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const int active = range(shoot(window, "PolishedFrameActive"), QRectF(100, 2, 100, 22)).darkest;

    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    const int inactive = range(shoot(window, "PolishedFrameInactive"), QRectF(100, 2, 100, 22)).darkest;
    // Black at alpha 0.9 and at 0.5 over the title bar's grey.
    EXPECT_LT(active, 45);
    EXPECT_GT(inactive, 60);
    EXPECT_LT(inactive, 120);
}

TEST_P(PolishedFrameTests, WithoutTitleBarTheTopCornersAreSquareAndTheContentStaysBelow) {
    pellux_test::application(ratio());
    PolishedWindow window;
    window.setWindowTitle("Sheet");
    window.setHasTitleBar(false);
    window.resize(240, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage shot = shoot(window, "PolishedFrameNoTitleBar");
    EXPECT_EQ(window.titleBarHeight(), 0.0);
    EXPECT_EQ(window.contentView()->geometry(), QRect(0, 25, 240, 95));
    EXPECT_TRUE(nearGrey(shot, 0, 0, 224));  // square corner, background colour
    EXPECT_TRUE(nearGrey(shot, px(120), px(12), 224));
    EXPECT_EQ(shot.pixelColor(0, px(120) - 1).alpha(), 0);  // the bottom corners stay round
}

TEST_P(PolishedFrameTests, EtchedTextHasItsShadowOnePixelBelow) {
    pellux_test::application(ratio());
    EtchedText text("Il");
    QFont font = text.font();
    font.setPointSize(20);
    text.setFont(font);
    text.setAutoFillBackground(true);
    QPalette palette = text.palette();
    palette.setColor(QPalette::Window, QColor(128, 128, 128));
    palette.setColor(QPalette::WindowText, Qt::black);
    text.setPalette(palette);
    text.resize(60, 40);
    const QImage shot = shoot(text, "EtchedText");
    // Below the lowest dark pixel of a column lies a white one.
    int found = 0;
    for (int x = 0; x < shot.width(); ++x) {
        int lowestDark = -1;
        for (int y = 0; y < shot.height(); ++y) {
            if (pellux_test::greyAt(shot, x, y) < 40) lowestDark = y;
        }
        if (lowestDark >= 0 && lowestDark + 1 < shot.height() && pellux_test::greyAt(shot, x, lowestDark + 1) > 215)
            ++found;
    }
    EXPECT_GT(found, 0);
    EXPECT_EQ(text.shadowColor(), QColor(Qt::white));
}

INSTANTIATE_TEST_SUITE_P(DevicePixelRatios, PolishedFrameTests, ::testing::Values(1.0, 2.0), [](const auto& ratioInfo) {
    return "Ratio" + std::to_string(static_cast<int>(ratioInfo.param));
});

TEST(PolishedFrameGeometryTests, BarsContentRectAndClippingPath) {
    pellux_test::application();
    PolishedWindow window;
    auto* frame = window.frameView();
    EXPECT_EQ(window.titleBarHeight(), 25.0);
    EXPECT_EQ(window.bottomBarHeight(), 35.0);
    EXPECT_EQ(window.midBarHeight(), 0.0);
    window.setHasBottomBar(false);
    EXPECT_EQ(window.bottomBarHeight(), 0.0);
    frame->setToolbarHeight(30);
    EXPECT_EQ(window.titleBarHeight(), 55.0);
    window.setTitleBarHeight(40);
    EXPECT_EQ(window.titleBarHeight(), 70.0);

    // The 25 points of the content inset are fixed, whatever the bars.
    EXPECT_EQ(PolishedFrame::contentRectForFrameRect(QRectF(10, 20, 300, 200)), QRectF(10, 45, 300, 175));
    EXPECT_EQ(PolishedFrame::frameRectForContentRect(QRectF(10, 45, 300, 175)), QRectF(10, 20, 300, 200));

    const QRectF bounds(0, 0, 100, 50);
    EXPECT_FALSE(frame->clippingPathForFrame(bounds).contains(QPointF(0.5, 0.5)));
    EXPECT_TRUE(frame->clippingPathForFrame(bounds).contains(QPointF(5, 5)));
    window.setHasTitleBar(false);
    EXPECT_TRUE(frame->clippingPathForFrame(bounds).contains(QPointF(0.5, 0.5)));
    EXPECT_FALSE(frame->clippingPathForFrame(bounds).contains(QPointF(99.5, 49.5)));
}
