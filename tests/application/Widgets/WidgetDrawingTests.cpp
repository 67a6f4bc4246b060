// The drawn widgets read back by pixels from grab(), at device pixel ratios 1 and 2: the
// progress cell (alone, down to no width at all, and in a real table), the gradient strips
// against their stops, and the ruler view.
#include <gtest/gtest.h>

#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <algorithm>

#include "../../support/QtTestSupport.h"
#include "Widgets/GiganticGradientSplit.h"
#include "Widgets/NSTableProgressCell.h"
#include "Widgets/PanelViews.h"

namespace {

// A plain view whose only drawing is one progress cell over its whole area.
class ProgressHost final : public QWidget {
public:
    // The translucent background leaves unpainted pixels at alpha 0 in a grab, which is how the
    // tests tell the margins from the bar.
    explicit ProgressHost(QVariant value) : value_(std::move(value)) { setAttribute(Qt::WA_TranslucentBackground); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        NSTableProgressCell::drawProgress(painter, QRectF(rect()), value_, this);
    }

private:
    QVariant value_;
};

// Asks for a clear lead of blue over red, which a grey lacks, and for full opacity, so a
// half-covered edge pixel does not count.
bool isBlue(const QColor& c) {
    return c.alpha() == 255 && c.blue() > c.red() + 60 && c.blue() > 200;
}
// Red and blue may differ by less than 8, which leaves room for a slight tint but rules out the
// blue part of the bar.
bool isLightGrey(const QColor& c) {
    return c.alpha() == 255 && std::abs(c.red() - c.blue()) < 8 && c.red() > 200;
}

// The parameter is the device pixel ratio, so each test runs once per ratio. Positions are written
// in logical points and turned into image pixels with px().
class WidgetDrawingTests : public ::testing::TestWithParam<double> {
protected:
    // The ratio is handed to the application before the test body creates its first widget.
    void SetUp() override { pellux_test::application(ratio()); }
    double ratio() const { return GetParam(); }
    // Cuts off the fraction: px(1.5) is row 1 at ratio 1 and row 3 at ratio 2.
    int px(double logical) const { return static_cast<int>(logical * ratio()); }
    // Waits until the window is exposed before grabbing. The ratio is part of the saved name, so
    // the runs do not overwrite each other's images.
    QImage shoot(QWidget& widget, const QString& name) {
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
        const QImage image = widget.grab().toImage();
        pellux_test::saveArtifact(image, QStringLiteral("%1@%2x").arg(name).arg(ratio()));
        return image;
    }
};

}  // namespace

TEST_P(WidgetDrawingTests, ProgressCellInsetsItsBarAndFillsTheDonePartBlue) {
    ProgressHost host(50);
    host.resize(100, 20);
    const QImage shot = shoot(host, "ProgressCell50");
    // A 100-point cell: 5 points of margin each side, 2 above and below; half of the bar is blue.
    EXPECT_EQ(shot.pixelColor(px(2), px(10)).alpha(), 0);
    EXPECT_EQ(shot.pixelColor(px(97), px(10)).alpha(), 0);
    EXPECT_EQ(shot.pixelColor(px(50), px(1)).alpha(), 0);
    // With 5-point margins the bar runs from 5 to 95, and half of its 90 points ends at 50. So 48
    // is still blue and 53 already grey.
    EXPECT_TRUE(isBlue(shot.pixelColor(px(8), px(10))));
    EXPECT_TRUE(isBlue(shot.pixelColor(px(48), px(10))));
    EXPECT_TRUE(isLightGrey(shot.pixelColor(px(53), px(10))));
    EXPECT_TRUE(isLightGrey(shot.pixelColor(px(92), px(10))));
    // The gradient's two halves meet in the middle of the bar's height.
    const QColor top = shot.pixelColor(px(20), px(5));
    // The bar spans 2 to 18 in height with its middle at 10, so rows 5 and 15 lie in different
    // halves.
    const QColor bottom = shot.pixelColor(px(20), px(15));
    EXPECT_NE(top, bottom);
}

TEST_P(WidgetDrawingTests, ProgressCellDrawsNothingForZeroTextOrCellsTooSmall) {
    struct Case {
        QVariant value;
        QSize size;
    };
    // Besides a zero, a text and an empty value, these are sizes that the margins use up: a height
    // of 4 is just the 2 points above and below, and a width of 6 just the 3 points on each side.
    const Case cases[] = {
        {0, {100, 20}}, {QString("50"), {100, 20}}, {50, {0, 20}}, {50, {3, 20}}, {50, {6, 20}}, {50, {100, 4}},
        {100, {1, 1}},  {QVariant(), {100, 20}}};
    for (const auto& c : cases) {
        // Twice the cell's size holds the whole cell at ratio 2 and leaves spare room at ratio 1,
        // where drawing outside the cell would show. At least one point each way keeps a cell of
        // zero width from giving a null image, which cannot be painted on.
        QImage image(std::max(c.size.width(), 1) * 2, std::max(c.size.height(), 1) * 2,
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio());
        image.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixels are read.
            QPainter painter(&image);
            NSTableProgressCell::drawProgress(painter, QRectF(QPointF(0, 0), QSizeF(c.size)), c.value, nullptr);
        }
        bool drawn = false;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) drawn = drawn || image.pixelColor(x, y).alpha() != 0;
        }
        EXPECT_FALSE(drawn) << c.size.width() << "x" << c.size.height();
    }
    // The smallest cell with room: 8 wide leaves a bar of 2 points between 3-point margins.
    EXPECT_EQ(NSTableProgressCell::barRect(QRectF(0, 0, 8, 20), nullptr), QRectF(3, 2, 2, 16));
}

TEST_P(WidgetDrawingTests, ProgressColumnOfARealTable) {
    QStandardItemModel model(2, 2);
    model.setData(model.index(0, 0), "clip.mov");
    model.setData(model.index(0, 1), 75);
    model.setData(model.index(1, 0), "other.mov");
    model.setData(model.index(1, 1), 0);
    QTableView table;
    table.setModel(&model);
    // The view does not take ownership of a delegate, so the table is made its parent to have it
    // deleted.
    table.setItemDelegateForColumn(1, new NSTableProgressCell(&table));
    table.setColumnWidth(1, 120);
    table.resize(320, 120);
    const QImage shot = shoot(table, "ProgressColumn");
    // visualRect() answers in viewport coordinates, while the grab covers the whole table with its
    // headers. The rectangle is therefore moved by the viewport's offset and then scaled to image
    // pixels.
    const auto cellRect = [&](int row) {
        const QRect r = table.visualRect(model.index(row, 1)).translated(table.viewport()->mapTo(&table, QPoint()));
        return QRect(px(r.x()), px(r.y()), px(r.width()), px(r.height()));
    };
    const auto countBlue = [&](QRect r) {
        int blue = 0;
        // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=
        // in both loops.
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) blue += isBlue(shot.pixelColor(x, y));
        }
        return blue;
    };
    EXPECT_GT(countBlue(cellRect(0)), 0);
    EXPECT_EQ(countBlue(cellRect(1)), 0);
}

TEST_P(WidgetDrawingTests, GradientStripFollowsItsStopsWithAndWithoutBorder) {
    GiganticGradientSplit strip;
    strip.resize(200, 30);
    const QImage plain = shoot(strip, "GradientStrip");
    // Without border: the edge line, then the start colour 3 points below the top.
    const auto stops = strip.shadings(30);
    ASSERT_EQ(stops.size(), 4);
    EXPECT_DOUBLE_EQ(stops[2].first, 3.0 / 30);
    EXPECT_EQ(stops[2].second, strip.startColor());
    // Works out the grey at height y by straight interpolation between the two stops around it.
    // The 1e-9 avoids dividing by zero when two stops share a position, and past the last stop its
    // colour holds.
    const auto expected = [&](double y, const QGradientStops& s, double height) {
        const double t = y / height;
        for (int i = 1; i < s.size(); ++i) {
            if (t <= s[i].first) {
                const double f = (t - s[i - 1].first) / std::max(s[i].first - s[i - 1].first, 1e-9);
                return qGray(s[i - 1].second.rgb()) * (1 - f) + qGray(s[i].second.rgb()) * f;
            }
        }
        return static_cast<double>(qGray(s.back().second.rgb()));
    };
    for (int row = 0; row < plain.height(); ++row) {
        // Samples the middle of the pixel row in logical points: row 5 is 5.5 at ratio 1 and 2.75
        // at ratio 2.
        const double y = (row + 0.5) / ratio();
        // Qt samples its gradient table a little coarser than exact interpolation.
        EXPECT_NEAR(pellux_test::greyAt(plain, px(100), row), expected(y, stops, 30), 8) << "row " << row;
    }

    // The strip is already on screen from shoot(), so it is grabbed again directly with its new
    // colours.
    strip.coloriseForPanel();
    const QImage panel = strip.grab().toImage();
    pellux_test::saveArtifact(panel, QStringLiteral("GradientStripPanel@%1x").arg(ratio()));
    EXPECT_TRUE(pellux_test::nearGrey(panel, 0, px(15), 102));  // the border
    EXPECT_TRUE(pellux_test::nearGrey(panel, px(100), 0, 102));
    // A white share of 0.9 is 0.9 * 255 = 229.5, within the tolerance of 2 around 229.
    EXPECT_TRUE(pellux_test::nearGrey(panel, px(100), px(1.5), 229, 2));  // the gradient starts at 0.9
}

TEST_P(WidgetDrawingTests, RulerViewGradientAndCentredText) {
    NSOpaqueGrayRulerView ruler;
    ruler.resize(200, 40);
    ruler.setText("1:00");
    const QImage shot = shoot(ruler, "RulerView");
    // Column 2 is far left of the centred text, so these two checks see the background alone.
    EXPECT_NEAR(pellux_test::greyAt(shot, 2, 0), 229, 2);                  // 0.9 along the top
    EXPECT_NEAR(pellux_test::greyAt(shot, 2, shot.height() - 1), 222, 2);  // 0.87 along the bottom
    EXPECT_GT(ruler.fontSizer().fontHeight(), 5);
    // The extremes start at the opposite ends, so the first text pixel found replaces both.
    int darkest = 255, leftmost = shot.width(), rightmost = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const int grey = pellux_test::greyAt(shot, x, y);
            // The background goes down to about 222, so anything below 210 belongs to the text.
            if (grey < 210) {
                leftmost = std::min(leftmost, x);
                rightmost = std::max(rightmost, x);
            }
            darkest = std::min(darkest, grey);
        }
    }
    EXPECT_LT(darkest, 205);  // light grey text
    // The drawn strokes need not fill their box evenly, so the middle may be off by 4 points,
    // scaled to pixels. If no text was drawn, the check on the darkest pixel above fails as well.
    EXPECT_NEAR((leftmost + rightmost) / 2.0, shot.width() / 2.0, 4 * ratio());
}

// GoogleTest allows only letters, digits and underscores in these names, so the ratio is cast to a
// whole number: Ratio1 and Ratio2. A ratio such as 1.5 would need another form, as it would also
// become Ratio1.
INSTANTIATE_TEST_SUITE_P(DevicePixelRatios, WidgetDrawingTests, ::testing::Values(1.0, 2.0), [](const auto& ratioInfo) {
    return "Ratio" + std::to_string(static_cast<int>(ratioInfo.param));
});
