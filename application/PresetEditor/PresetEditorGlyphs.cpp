/*
 * Paints two icons in code: each function takes a transparent pixmap from canvas(), draws on it in
 * the colour from ink() and wraps it in a QIcon. Drawing coordinates are logical units of a 16 by
 * 16 square, which the pixmap's device pixel ratio maps to real pixels. Colour and ratio are read
 * at the call, so an icon made earlier does not follow a later change of palette or screen.
 */
#include "PresetEditor/PresetEditorGlyphs.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <cmath>

namespace {

constexpr int kSide = 16;

QPixmap canvas() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    QPixmap pixmap(static_cast<int>(kSide * ratio), static_cast<int>(kSide * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QColor ink() {
    return QApplication::palette().color(QPalette::WindowText);
}

}  // namespace

QIcon padlockIcon(bool locked) {
    QPixmap pixmap = canvas();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(ink(), 1.6);
    painter.setPen(pen);
    // The shackle: closed it reaches into the body, open it is lifted to the right.
    const QRectF shackle = locked ? QRectF(4.5, 1.5, 7, 9) : QRectF(7.5, 0.5, 7, 9);
    // QPainter counts angles in sixteenths of a degree from three o'clock, so 180 * 16 draws the
    // upper half of the ellipse.
    painter.drawArc(shackle, 0, 180 * 16);
    const double bottom = locked ? 7.5 : 5.5;
    painter.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), locked ? bottom : 7.5));
    painter.drawLine(QPointF(shackle.right(), shackle.center().y()), QPointF(shackle.right(), 7.5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink());
    painter.drawRoundedRect(QRectF(2.5, 7.5, 11, 7.5), 1.5, 1.5);
    return QIcon(pixmap);
}

QIcon gearIcon() {
    QPixmap pixmap = canvas();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath gear;
    const QPointF centre(kSide / 2.0, kSide / 2.0);
    constexpr int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        const double angle = i * M_PI / teeth;
        // Sixteen corners, 22.5 degrees apart, alternate between the outer and inner radius, which
        // gives eight pointed teeth.
        const double radius = i % 2 == 0 ? 7.2 : 5.4;
        const QPointF p(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
        if (i == 0)
            gear.moveTo(p);
        else
            gear.lineTo(p);
    }
    gear.closeSubpath();
    gear.addEllipse(centre, 2.4, 2.4);
    // Odd-even filling leaves the circle inside the outline as a hole.
    gear.setFillRule(Qt::OddEvenFill);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink());
    painter.drawPath(gear);
    return QIcon(pixmap);
}
