// The LCD panels' geometry and texts as tables: corner radii and the rounded outline, the three
// layers, where the position text sits, the cut to four decimals the slider comparison uses, the
// parameters line falling back as the panel narrows, and the zero texts of a disabled display.
#include <gtest/gtest.h>

#include "Controls/LCDGeometry.h"

namespace {

TEST(LCDGeometry, RoundedPanel) {
    struct Case {
        QRectF rect;
        double radius, used;
    };
    for (const Case c : {Case{{0, 0, 100, 30}, 3, 3}, Case{{0, 0, 4, 30}, 3, 2}, Case{{0, 0, 100, 0}, 3, 0},
                         Case{{0, 0, 100, 30}, 20, 15}}) {
        EXPECT_DOUBLE_EQ(lcd::cornerRadius(c.rect, c.radius), c.used) << c.rect.width() << "x" << c.rect.height();
    }
    const QPainterPath path = lcd::roundedRectPath({0, 0, 100, 30}, 3);
    EXPECT_EQ(path.boundingRect(), QRectF(0, 0, 100, 30));
    EXPECT_TRUE(path.contains(QPointF(50, 15)));
    EXPECT_TRUE(path.contains(QPointF(1.5, 15)));    // the straight left edge
    EXPECT_FALSE(path.contains(QPointF(0.3, 0.3)));  // cut off by the corner's arc
    EXPECT_FALSE(path.contains(QPointF(99.7, 29.7)));
    const auto layers = lcd::panelLayers({0, 0, 112, 30});
    EXPECT_EQ(layers[0], QRectF(0, 0, 112, 30));
    EXPECT_EQ(layers[1], QRectF(1, 1, 110, 28));
    EXPECT_EQ(layers[2], QRectF(2, 2, 108, 26));
}

TEST(LCDGeometry, PositionTextAndRounding) {
    EXPECT_EQ(lcd::centredTextBox({100, 30}, 60, 16), QRectF(20, 8, 60, 16));
    EXPECT_EQ(lcd::centredTextBox({104, 24}, 104, 14), QRectF(0, 6, 104, 14));
    struct Case {
        double value, rounded;
    };
    for (const Case c : {Case{0.12345678, 0.1234}, Case{-0.12345, -0.1234}, Case{1, 1}, Case{0.99999, 0.9999},
                         Case{std::nan(""), 0}, Case{1.0 / 0.0, 0}}) {
        EXPECT_DOUBLE_EQ(lcd::roundFloat(c.value), c.rounded) << c.value;
    }
    EXPECT_EQ(lcd::zeroPositionText(true), QStringLiteral("00:00:00:00"));
    EXPECT_EQ(lcd::zeroPositionText(false), QStringLiteral("00:00:00"));
}

TEST(LCDGeometry, ParametersLineFallsBackAsThePanelNarrows) {
    struct Case {
        QString codec;
        qsizetype room;
        QString expected;
    };
    const Case cases[] = {
        {"H.264", 40, "H.264, 1920 x 1080, 29.97 fps"},
        {"H.264", 25, "1920 x 1080, 29.97 fps"},
        {"H.264", 15, "1920 x 1080"},
        {"H.264", 5, "1920 ..."},
        {"A", 40, "A1920 x 1080, 29.97 fps"},  // a one-letter codec takes no separator
    };
    for (const Case& c : cases) {
        const QString line = lcd::movieParametersLine(
            c.codec, QStringLiteral("1920 x 1080"), QStringLiteral("29.97"),
            [&](const QString& text) { return text.size() <= c.room; },
            [](const QString& text) { return text.left(4) + QStringLiteral(" ..."); });
        EXPECT_EQ(line, c.expected) << c.room;
    }
}

}  // namespace
