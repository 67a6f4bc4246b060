/*
 * Computes shapes, text positions and number and text formats for the LCD-style displays, without
 * keeping any state. Callers pass in sizes and, for the parameters line, the functions that
 * measure and shorten text, so nothing here depends on a widget or a font.
 */
#include "Controls/LCDGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lcd {

double cornerRadius(const QRectF& rect, double radius) {
    // A 100 by 4 rectangle with radius 3 gets min(3, 2) = 2, so opposite arcs meet without
    // overlapping; a negative radius or side gives 0.
    return std::max(0.0, std::min(radius, std::min(rect.width(), rect.height()) / 2));
}

QPainterPath roundedRectPath(const QRectF& rect, double radius) {
    const double r = cornerRadius(rect, radius);
    const QRectF inner = rect.adjusted(r, r, -r, -r);
    QPainterPath path;
    // Qt's angles run counter-clockwise from 3 o'clock with y downwards: the bottom-origin arcs
    // (lower left from pi to 3pi/2, ...) become the top-origin corners mirrored vertically.
    auto arc = [&](double cx, double cy, double startDegrees) {
        path.arcTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), startDegrees, 90);
    };
    // Starts where the lower left arc begins, on the left edge. arcTo draws a straight line from
    // the current point to the start of its arc, which yields the bottom, right and top sides;
    // closeSubpath adds the left one.
    path.moveTo(inner.left() - r, inner.bottom());
    arc(inner.left(), inner.bottom(), 180);   // lower left
    arc(inner.right(), inner.bottom(), 270);  // lower right
    arc(inner.right(), inner.top(), 0);       // upper right
    arc(inner.left(), inner.top(), 90);       // upper left
    path.closeSubpath();
    return path;
}

std::array<QRectF, 3> panelLayers(const QRectF& bounds) {
    return {bounds, bounds.adjusted(1, 1, -1, -1), bounds.adjusted(2, 2, -2, -2)};
}

QRectF centredTextBox(const QSizeF& view, double textWidth, double lineHeight) {
    // A 100 by 24 view with text 60 wide and 14 high gives x = 50 - 30 = 20 and y = 12 - 7 + 1 =
    // 6.
    return {view.width() / 2 - textWidth / 2, view.height() / 2 - lineHeight / 2 + 1, textWidth, lineHeight};
}

double roundFloat(double value) {
    if (!std::isfinite(value)) return 0;
    // For example 0.123456 becomes 1234.56, is cut to 1234 and returns as 0.1234.
    return std::trunc(value * 10000) / 10000;
}

QString movieParametersLine(const QString& codec, const QString& movieSize, const QString& frameRate,
                            const std::function<bool(const QString&)>& fits,
                            const std::function<QString(const QString&)>& shorten) {
    const QString codecText = codec.size() > 1 ? codec + QStringLiteral(", ") : codec;
    const QString full = QStringLiteral("%1%2, %3 fps").arg(codecText, movieSize, frameRate);
    // The candidates go from longest to shortest and the first that fits wins; the result of
    // shorten is returned without another test.
    if (fits(full)) return full;
    const QString sizeAndRate = QStringLiteral("%1, %2 fps").arg(movieSize, frameRate);
    if (fits(sizeAndRate)) return sizeAndRate;
    if (fits(movieSize)) return movieSize;
    return shorten(movieSize);
}

QString zeroPositionText(bool showTimeCode) {
    return showTimeCode ? QStringLiteral("00:00:00:00") : QStringLiteral("00:00:00");
}

}  // namespace lcd
