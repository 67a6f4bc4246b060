/*
 * Paints two panel backgrounds, one of them with a fitted text. The ruler view refits its font
 * through sizeFont whenever its text or size changes, so paintEvent only reads the font and the
 * measured size already worked out.
 */
#include "Widgets/PanelViews.h"

#include <QPainter>

#include "KVDCommonTiger/Logging.h"

GreyBackground::GreyBackground(QWidget* parent) : QWidget(parent) {
    color_ = QColor::fromRgbF(1, 1, 1, 0.02f);
    logMessage("GreyBackground", kLoggingDebug, "Setting up with grey colour");
}

void GreyBackground::setColor(const QColor& color) {
    color_ = color;
    update();
}

void GreyBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), color_);
}

NSOpaqueGrayRulerView::NSOpaqueGrayRulerView(QWidget* parent) : QWidget(parent) {
    // Tells Qt not to clear the view first, so paintEvent must cover every pixel, as its gradient
    // fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

void NSOpaqueGrayRulerView::setText(const QString& text) {
    text_ = text;
    sizeFont();
}

void NSOpaqueGrayRulerView::resizeEvent(QResizeEvent* event) {
    sizeFont();
    QWidget::resizeEvent(event);
}

void NSOpaqueGrayRulerView::sizeFont() {
    fontSizer_.setText(text_);
    // The sizer applies its own 80 % on top: a view 200 wide passes 160, and growth stops once the
    // text is 128 wide or reaches the height limit.
    fontSizer_.sizeUsingWidthHeight(static_cast<int>(width() * 0.8), height(), 5);
}

void NSOpaqueGrayRulerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // At 90 degrees: white 0.87 along the bottom edge, 0.9 along the top.
    QLinearGradient gradient(QPointF(0, height()), QPointF(0, 0));
    gradient.setColorAt(0, QColor::fromRgbF(0.87f, 0.87f, 0.87f));
    gradient.setColorAt(1, QColor::fromRgbF(0.9f, 0.9f, 0.9f));
    painter.fillRect(rect(), gradient);
    if (text_.isEmpty()) return;
    painter.setFont(fontSizer_.font());
    painter.setPen(QColor(Qt::lightGray));
    const QSizeF textSize = fontSizer_.textSize();
    const QRectF box(QPointF(width() / 2.0 - textSize.width() / 2, height() / 2.0 - textSize.height() / 2), textSize);
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text_);
}
