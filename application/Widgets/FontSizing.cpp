/*
 * Finds font sizes by measuring text with the font's metrics, and shortens text to a width.
 * FontSizingInfo holds a text, a font and the results of the last measurement. Its setters do not
 * refresh those results, so a sizing call has to follow them.
 */
#include "Widgets/FontSizing.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <algorithm>

namespace {
// Sizes beyond this are taken for a runaway (a box of absurd size).
constexpr int kLargestPointSize = 2000;
}  // namespace

FontSizingInfo::FontSizingInfo() : font_(QFontDatabase::systemFont(QFontDatabase::GeneralFont)) {
    font_.setPointSize(5);
}

FontSizingInfo FontSizingInfo::sizingWithString(const QString& text) {
    FontSizingInfo info;
    info.text_ = text;
    return info;
}

FontSizingInfo FontSizingInfo::sizingWithStringAndFont(const QString& text, const QFont& font) {
    FontSizingInfo info;
    info.text_ = text;
    info.font_ = font;
    info.sizeFromFont();
    return info;
}

FontSizingInfo FontSizingInfo::sizingForSizeAndString(int width, int height, const QString& text) {
    auto info = sizingWithString(text);
    info.sizeUsingWidthHeight(width, height);
    return info;
}

QSizeF FontSizingInfo::measure() const {
    const QFontMetricsF metrics(font_);
    return QSizeF(metrics.horizontalAdvance(text_), metrics.height());
}

void FontSizingInfo::sizeFromFont() {
    fontHeight_ = font_.pointSize();
    textSize_ = measure();
}

void FontSizingInfo::sizeUsingWidthHeight(int width, int height, int increment) {
    const int step = std::max(increment, 1);
    int size = 5;
    font_.setPointSize(size);
    // Starting from zero rather than from the measure at size 5 makes a box with positive sides
    // take at least one step, so the default increment gives 10 or more.
    QSizeF measured(0, 0);
    // Stops at the first size that reaches either limit, so the text can end up past 80 %. For a
    // box of 100 by 40 the limits are 80 and 32. Empty text has no width, which leaves the height
    // to end the growth.
    while (measured.width() < 0.8 * width && measured.height() < 0.8 * height && size < kLargestPointSize) {
        size += step;
        font_.setPointSize(size);
        measured = measure();
    }
    fontHeight_ = size;
    textSize_ = measured;
}

namespace TextUtilities {

int findLargestFontFor(const QSizeF& box, const QString& text) {
    auto info = FontSizingInfo::sizingWithString(text);
    info.sizeUsingWidthHeight(static_cast<int>(box.width()), static_cast<int>(box.height()), 1);
    return info.fontHeight();
}

bool outOfBounds(const QString& text, const QRectF& rect, const QFont& font, const QPointF& at) {
    // In a rectangle 100 wide with x at 10, a text width of 86 still fits and 87 does not.
    return QFontMetricsF(font).horizontalAdvance(text) + at.x() > rect.width() - 4.0;
}

QString makeTextFit(const QRectF& rect, const QString& text, const QFont& font, const QPointF& at) {
    // Each length is measured with its suffix; text under four characters skips the loop and gives
    // the empty text.
    for (qsizetype length = text.size(); length >= 4; --length) {
        const QString candidate = text.left(length) + QStringLiteral(" ...");
        if (!outOfBounds(candidate, rect, font, at)) return candidate;
    }
    return {};
}

}  // namespace TextUtilities
