/*
 * Paints a vertical gradient through a cached pixmap and, in the subclass, a faint picture over
 * it. The colour and edge setters drop the cache through resetShadings and ask for a repaint. The
 * next paintEvent rebuilds the layer with drawGradientInto, which takes its colour stops from
 * shadings.
 */
#include "Widgets/GiganticGradientSplit.h"

#include <QPainter>
#include <algorithm>

#include "Widgets/ImageAdditions.h"
#include "ui/ImageCatalog.h"

namespace {
QColor white(double level) {
    QColor color;
    color.setRgbF(static_cast<float>(level), static_cast<float>(level), static_cast<float>(level));
    return color;
}
}  // namespace

GiganticGradientSplit::GiganticGradientSplit(QWidget* parent)
    : QWidget(parent),
      bottomWindowEdgeColor_(Qt::black),
      edgeColor_(white(226 / 255.0)),
      startColor_(white(197 / 255.0)),
      endColor_(white(160 / 255.0)) {}

void GiganticGradientSplit::coloriseForPanel() {
    bottomWindowEdgeColor_ = white(0.4);
    edgeColor_ = white(0.9);
    startColor_ = white(0.9);
    endColor_ = white(0.87);
    drawBottomEdge_ = false;
    drawBorder_ = true;
    resetShadings();
}

// Takes the panel look first and then replaces two colours, so a change to coloriseForPanel shows
// here too.
void GiganticGradientSplit::coloriseForTableView() {
    coloriseForPanel();
    edgeColor_ = white(0.75);
    endColor_ = white(0.8);
    resetShadings();
}

void GiganticGradientSplit::setBottomWindowEdgeColor(const QColor& color) {
    bottomWindowEdgeColor_ = color;
    resetShadings();
}
void GiganticGradientSplit::setEdgeColor(const QColor& color) {
    edgeColor_ = color;
    resetShadings();
}
void GiganticGradientSplit::setStartColor(const QColor& color) {
    startColor_ = color;
    resetShadings();
}
void GiganticGradientSplit::setEndColor(const QColor& color) {
    endColor_ = color;
    resetShadings();
}
void GiganticGradientSplit::setDrawBottomEdge(bool flag) {
    drawBottomEdge_ = flag;
    resetShadings();
}
void GiganticGradientSplit::setDrawBorder(bool flag) {
    drawBorder_ = flag;
    resetShadings();
}

void GiganticGradientSplit::resetShadings() {
    layer_ = QPixmap();
    update();
}

// The edge lines are fixed in points, so their positions are divided by the height. At height 20,
// with neither border nor bottom edge, the stops are 0, 0.05, 0.15 and 0.95. With a border the
// start colour sits at 0 and the edge colour goes unused.
QGradientStops GiganticGradientSplit::shadings(double height) const {
    QGradientStops stops;
    if (!(height > 0)) return stops;
    const auto at = [height](double points) { return std::clamp(points / height, 0.0, 1.0); };
    if (!drawBorder_) {
        stops << QGradientStop(0, bottomWindowEdgeColor_) << QGradientStop(at(1), edgeColor_);
    }
    stops << QGradientStop(drawBorder_ ? 0.0 : at(3), startColor_) << QGradientStop(at(height - 1), endColor_);
    if (drawBottomEdge_) stops << QGradientStop(1, bottomWindowEdgeColor_);
    // Stops must rise; a strip too low for its edges keeps the later colour at a shared position.
    std::stable_sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return stops;
}

void GiganticGradientSplit::drawGradientInto(QPainter& painter, const QRectF& bounds) const {
    QRectF area = bounds;
    if (drawBorder_) {
        painter.fillRect(bounds, bottomWindowEdgeColor_);
        area.adjust(1, 1, -1, -1);
    }
    // Bounds no more than two points wide or high are all border, with no room left for a
    // gradient.
    if (area.isEmpty()) return;
    QLinearGradient gradient(area.topLeft(), area.bottomLeft());
    gradient.setStops(shadings(area.height()));
    painter.fillRect(area, gradient);
}

void GiganticGradientSplit::redrawLayer() {
    const double ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    // Colours are not compared here; a colour change empties the layer instead, so a new setter
    // must call resetShadings.
    if (!layer_.isNull() && layer_.size() == pixels && layer_.devicePixelRatio() == ratio) return;
    layer_ = QPixmap(pixels);
    // Set before painting so that the drawing is in points: 100 by 20 at ratio 2 covers 200 by 40
    // pixels.
    layer_.setDevicePixelRatio(ratio);
    layer_.fill(Qt::transparent);
    QPainter painter(&layer_);
    drawGradientInto(painter, QRectF(QPointF(0, 0), QSizeF(size())));
}

void GiganticGradientSplit::paintEvent(QPaintEvent*) {
    // An empty widget would give a null pixmap, which cannot be painted on.
    if (width() <= 0 || height() <= 0) return;
    redrawLayer();
    QPainter painter(this);
    painter.drawPixmap(QPointF(0, 0), layer_);
}

void GradientWithImage::setPdfImageName(const QString& name) {
    pdfImageName_ = name;
    update();
}

void GradientWithImage::paintEvent(QPaintEvent* event) {
    // A disabled view drops the gradient but keeps the picture. The base class's painter is gone
    // before the next one opens on this widget.
    if (isEnabled()) GiganticGradientSplit::paintEvent(event);
    if (pdfImageName_.isEmpty()) return;
    const QPixmap source =
        platform::ui::ImageCatalog::shared().imageNamed(pdfImageName_.toStdString(), devicePixelRatioF());
    if (source.isNull()) return;
    const QPixmap faint = imageWithAlpha(source, 0.7, QPainter::CompositionMode_SourceOver);
    const QSizeF fitted = scaleKeepingAspectRatioTo(source.deviceIndependentSize(), QSizeF(size()), 0.9);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Together with the 0.7 of the faint copy, the picture shows at about 0.14 opacity.
    painter.setOpacity(0.2);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawPixmap(target, faint, QRectF(faint.rect()));
}
