// Font fitting: the largest size for a box, and shortening a text with " ..." to a width.
#include <gtest/gtest.h>

#include <QFontMetricsF>

#include "../../support/QtTestSupport.h"
#include "Widgets/FontSizing.h"

TEST(FontSizingTests, LargestFontForABox) {
    pellux_test::application();
    EXPECT_EQ(TextUtilities::findLargestFontFor(QSizeF(0, 0), "12:34"), 5);
    EXPECT_GE(TextUtilities::findLargestFontFor(QSizeF(20, 20), "12:34"), 6);
    const int big = TextUtilities::findLargestFontFor(QSizeF(400, 200), "12:34");
    EXPECT_GT(big, TextUtilities::findLargestFontFor(QSizeF(100, 50), "12:34"));

    // Stepping by 5 from 5: the first size whose text reaches 80 % of the box either way.
    auto info = FontSizingInfo::sizingWithString("12:34");
    info.sizeUsingWidthHeight(300, 100);
    EXPECT_EQ(info.fontHeight() % 5, 0);
    EXPECT_TRUE(info.textSize().width() >= 240 || info.textSize().height() >= 80);
    QFont smaller = info.font();
    smaller.setPointSize(info.fontHeight() - 5);
    const QFontMetricsF metrics(smaller);
    EXPECT_TRUE(metrics.horizontalAdvance("12:34") < 240 && metrics.height() < 80);
}

TEST(FontSizingTests, MakeTextFitShortensWithEllipsisOrGivesUp) {
    pellux_test::application();
    QFont font;
    font.setPointSize(12);
    const QFontMetricsF metrics(font);
    const QString text = "Recording of the evening";
    const QRectF wide(0, 0, metrics.horizontalAdvance(text + " ...") + 10, 20);
    EXPECT_EQ(TextUtilities::makeTextFit(wide, text, font, QPointF(0, 0)), text + " ...");
    EXPECT_FALSE(TextUtilities::outOfBounds(text, wide, font, QPointF(0, 0)));
    EXPECT_TRUE(TextUtilities::outOfBounds(text, wide, font, QPointF(40, 0)));

    const QRectF narrow(0, 0, metrics.horizontalAdvance("Recording ...") + 4.5, 20);
    const QString fitted = TextUtilities::makeTextFit(narrow, text, font, QPointF(0, 0));
    EXPECT_TRUE(fitted.endsWith(" ...")) << fitted.toStdString();
    EXPECT_TRUE(text.startsWith(fitted.chopped(4)));
    EXPECT_LE(metrics.horizontalAdvance(fitted), narrow.width() - 4.0);

    // A three-letter text that does not fit: nothing is left to show.
    EXPECT_EQ(TextUtilities::makeTextFit(QRectF(0, 0, 10, 20), "abc", font, QPointF(0, 0)), QString());
    EXPECT_EQ(TextUtilities::makeTextFit(QRectF(0, 0, 12, 20), text, font, QPointF(0, 0)), QString());
}
