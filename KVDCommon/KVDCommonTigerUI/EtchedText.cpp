#include "KVDCommonTigerUI/EtchedText.h"

#include <QPainter>

void drawEtchedText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font, const QColor& color,
                    const QColor& shadowColor, Qt::Alignment alignment) {
    painter.save();
    painter.setFont(font);
    // The platform's shadow lies (0, -1) in its upward coordinates: one pixel down here.
    painter.setPen(shadowColor);
    painter.drawText(rect.translated(0, 1), static_cast<int>(alignment) | Qt::TextSingleLine, text);
    painter.setPen(color);
    painter.drawText(rect, static_cast<int>(alignment) | Qt::TextSingleLine, text);
    painter.restore();
}

EtchedText::EtchedText(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

EtchedText::EtchedText(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
}

void EtchedText::setShadowColor(const QColor& color) {
    mShadowColor = color;
    update();
}

void EtchedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawEtchedText(painter, contentsRect(), text(), font(), palette().color(foregroundRole()), mShadowColor,
                   alignment());
}
