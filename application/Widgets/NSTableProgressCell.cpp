/*
 * Draws a percentage as a bar in a table cell. As a delegate, paint lets the style draw the row
 * background, then hands the model's value to drawProgress. That gets the bar from barRect and
 * layers the grey fill, the blue done part and a thin outline. The drawing functions are static
 * and keep no state between calls.
 */
#include "Widgets/NSTableProgressCell.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "KVDCommonTigerUI/ScreenHelpers.h"

namespace {

QColor rgb(double r, double g, double b) {
    QColor color;
    color.setRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
    return color;
}

QColor white(double level, double alpha = 1.0) {
    QColor color;
    color.setRgbF(static_cast<float>(level), static_cast<float>(level), static_cast<float>(level),
                  static_cast<float>(alpha));
    return color;
}

}  // namespace

QLinearGradient NSTableProgressCell::blueAquaGradient(const QRectF& bar) {
    // At 90 degrees the gradient runs from the bottom edge (position 0) to the top.
    QLinearGradient gradient(bar.bottomLeft(), bar.topLeft());
    gradient.setColorAt(0, rgb(0.40, 0.63, 1.00));
    gradient.setColorAt(0.5, rgb(0.28, 0.57, 0.93));
    gradient.setColorAt(0.5, rgb(0.21, 0.51, 0.95));
    gradient.setColorAt(1, rgb(0.32, 0.63, 1.00));
    return gradient;
}

QLinearGradient NSTableProgressCell::normalButtonGradient(const QRectF& bar) {
    // The standard grey button shading, drawn at 270 degrees: its first colour at the top.
    QLinearGradient gradient(bar.topLeft(), bar.bottomLeft());
    gradient.setColorAt(0, white(0.98));
    gradient.setColorAt(0.5, white(0.91));
    gradient.setColorAt(0.5, white(0.86));
    gradient.setColorAt(1, white(0.95));
    return gradient;
}

QRectF NSTableProgressCell::barRect(const QRectF& cell, const QWidget* view) {
    const QPointF offset = view ? view->mapTo(view->window(), QPointF(0, 0)) : QPointF();
    QRectF bar = cell.translated(offset);
    // A cell 100 wide gets side margins of 5, one 50 wide gets the least margin of 3, and one 130
    // wide gets 6, because 6.5 is cut to a whole number. At a width of 6 the margins use up the
    // cell and the result is empty.
    const double margin = std::trunc(std::max(3.0, bar.width() * 0.05));
    bar.adjust(margin, 2, -margin, -2);
    if (!(bar.width() > 0) || !(bar.height() > 0)) return {};
    return Utils::integralizeAndFloorForView(bar.translated(-offset), view);
}

void NSTableProgressCell::drawProgress(QPainter& painter, const QRectF& cell, const QVariant& value,
                                       const QWidget* view) {
    bool isNumber = false;
    const double percentage = value.typeId() == QMetaType::QString ? 0 : value.toDouble(&isNumber);
    if (!isNumber || percentage == 0 || !std::isfinite(percentage)) return;
    const QRectF bar = barRect(cell, view);
    if (bar.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(bar, normalButtonGradient(bar));
    // Values out of range are clamped: 150 fills the bar and -5 leaves it all grey. At 40, a bar
    // 90 wide gets 36 of blue.
    const double done = bar.width() * std::clamp(percentage, 0.0, 100.0) / 100.0;
    const QRectF doneRect(bar.x(), bar.y(), done, bar.height());
    if (done > 0) painter.fillRect(doneRect, blueAquaGradient(doneRect));
    QPen pen(white(0.5, 0.5));
    pen.setWidth(0);  // one device pixel, whatever the ratio
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // drawRect puts the right and bottom lines just outside the rectangle, so both sides are
    // pulled in by one device pixel, which is half a point at ratio 2.
    painter.drawRect(
        bar.adjusted(0, 0, -1.0 / painter.device()->devicePixelRatioF(), -1.0 / painter.device()->devicePixelRatioF()));
    painter.restore();
}

void NSTableProgressCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The row's selection and background as the style draws them; the bar replaces the text.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, option.widget);
    drawProgress(*painter, option.rect, index.data(Qt::EditRole), option.widget);
}
