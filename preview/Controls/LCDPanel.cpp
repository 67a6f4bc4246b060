/*
 * Paints a cached background and lets subclasses draw over it. paintEvent first checks the cache
 * against the widget's current size and pixel ratio, rebuilds it if needed, copies it to the
 * screen and then calls drawContents with the same painter.
 */
#include "Controls/LCDPanel.h"

#include <QLinearGradient>
#include <QPainter>

#include "Controls/LCDGeometry.h"

LCDPanel::LCDPanel(QWidget* parent) : QWidget(parent) {}

bool LCDPanel::layerNeedsRedraw() const {
    // The cache is compared in logical units and by ratio, so moving to a screen of another
    // density rebuilds it even at an unchanged size.
    return layer_.isNull() || layer_.deviceIndependentSize() != QSizeF(size()) ||
           layer_.devicePixelRatio() != devicePixelRatioF();
}

void LCDPanel::reinitLayers() {
    const qreal ratio = devicePixelRatioF();
    // Allocated in device pixels, then given the ratio so that painting uses logical coordinates:
    // a 100 by 28 panel at ratio 2 gets 200 by 56 pixels.
    layer_ = QPixmap(size() * ratio);
    layer_.setDevicePixelRatio(ratio);
    layer_.fill(Qt::transparent);
    QPainter painter(&layer_);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const auto layers = lcd::panelLayers(QRectF(rect()));
    auto fill = [&](const QRectF& r, const QLinearGradient& gradient) {
        painter.fillPath(lcd::roundedRectPath(r, lcd::kPanelCornerRadius), gradient);
    };
    // Each gradient runs from the top (its first colour) down.
    QLinearGradient bezel(layers[0].topLeft(), layers[0].bottomLeft());
    bezel.setColorAt(0, darkTop());
    bezel.setColorAt(1, lightBottom());
    // Painted from the outside in; each later layer covers all but a 1-unit border of the one
    // before.
    fill(layers[0], bezel);
    QLinearGradient rim(layers[1].topLeft(), layers[1].bottomLeft());
    rim.setColorAt(0, darkLCD());
    rim.setColorAt(1, lcd());
    fill(layers[1], rim);
    QLinearGradient glass(layers[2].topLeft(), layers[2].bottomLeft());
    glass.setColorAt(0, lcd());
    // Two stops only 0.001 apart make a hard edge: on a glass 100 high, the colour switches at
    // about 55 and then fades back towards the bottom.
    glass.setColorAt(0.549, lcd());
    glass.setColorAt(0.55, midLCD());
    glass.setColorAt(1.0, lcd());
    fill(layers[2], glass);
}

void LCDPanel::paintEvent(QPaintEvent*) {
    if (layerNeedsRedraw()) reinitLayers();
    QPainter painter(this);
    painter.drawPixmap(0, 0, layer_);
    drawContents(painter);
}

void LCDPanel::drawContents(QPainter&) {}
