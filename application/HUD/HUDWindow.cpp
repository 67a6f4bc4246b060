/*
 * Paints a translucent panel from one cached image and does the work of a window frame itself. A
 * paint asks sizedHUDBackground() for the image, which calls drawBackground() again only if the
 * pixel size or the title differs from the cached one; resize and title events merely request a
 * paint. Child widgets sit on top of that image, with the layout's top margin keeping content
 * below the drawn title bar. Mouse events move the window by a remembered offset, and a close
 * first runs the owner's callback.
 */
#include "HUD/HUDWindow.h"

#include <QCloseEvent>
#include <QEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The close widget: a small round grey button with a cross, darker while pressed.
QIcon closeIcon() {
    QIcon icon;
    for (const bool pressed : {false, true}) {
        // 26 pixels at a ratio of 2 make 13 logical units, the side of the close button, so the
        // drawing below uses coordinates from 0 to 13.
        QPixmap pixmap(26, 26);
        pixmap.setDevicePixelRatio(2.0);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 200, 200, pressed ? 110 : 220));
        p.drawEllipse(QRectF(0.5, 0.5, 12, 12));
        p.setPen(QPen(QColor(40, 40, 40, pressed ? 140 : 255), 1.4));
        p.drawLine(QPointF(4, 4), QPointF(9, 9));
        p.drawLine(QPointF(9, 4), QPointF(4, 9));
        p.end();
        icon.addPixmap(pixmap, pressed ? QIcon::Active : QIcon::Normal);
    }
    return icon;
}

}  // namespace

HUDWindow::HUDWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("HUDWindow"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Closing only hides the panel; the object stays alive and can be shown again by its owner.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    // The top margin is 19 + 6 = 25, which keeps the content clear of the title bar that is
    // painted, not laid out.
    layout->setContentsMargins(8, kTitleBarHeight + 6, 8, 10);
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("hudContent"));
    layout->addWidget(content_);
    addCloseWidget();
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    setPalette(palette);
}

void HUDWindow::addCloseWidget() {
    // The button is a direct child outside the layout, so it can sit in the title bar's area,
    // which the layout's margin leaves free.
    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("hudClose"));
    close_->setFixedSize(kCloseButtonSize, kCloseButtonSize);
    close_->move(3, 3);
    close_->setAutoRaise(true);
    close_->setFocusPolicy(Qt::NoFocus);
    close_->setIcon(closeIcon());
    close_->setIconSize(QSize(kCloseButtonSize, kCloseButtonSize));
    close_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
    close_->setToolTip(QStringLiteral("Close"));
    connect(close_, &QToolButton::clicked, this, [this] { close(); });
}

void HUDWindow::setFloatsOnTop(bool onTop) {
    // Leaving early when nothing changes avoids the hide and show that a flag change costs.
    if (onTop == onTop_) return;
    onTop_ = onTop;
    // Visibility is read before the flag changes, since afterwards a shown panel would already
    // report itself hidden.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (visible) show();  // changing the flags hides a window
}

// Draws in logical units into an image sized in device pixels: 300 x 220 at a ratio of 1.5 becomes
// 450 x 330. What lies outside the two paths stays transparent, which is what rounds the corners.
QImage HUDWindow::drawBackground(QSize size, double ratio) const {
    const int w = size.width();
    const int h = size.height();
    QImage image(QSize(qRound(w * ratio), qRound(h * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = kCornerRadius;
    const double bar = kTitleBarHeight;
    // In the window's own coordinates (y down): the title bar at the top, rounded above; the body
    // below it, rounded at the bottom.
    QPainterPath body;
    body.moveTo(0, bar);
    body.lineTo(w, bar);
    body.lineTo(w, h - r);
    // Angles start at three o'clock and negative sweeps run clockwise, so this arc goes from the
    // right edge down to the bottom edge; the next one goes from the bottom to the left edge.
    body.arcTo(QRectF(w - 2 * r, h - 2 * r, 2 * r, 2 * r), 0, -90);
    body.lineTo(r, h);
    body.arcTo(QRectF(0, h - 2 * r, 2 * r, 2 * r), -90, -90);
    body.closeSubpath();
    QLinearGradient gradient(0, bar, 0, h);
    gradient.setColorAt(0, QColor::fromRgbF(0, 0, 0, 0.85f));
    gradient.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.92f));
    p.fillPath(body, gradient);
    QPainterPath titleBar;
    titleBar.moveTo(0, bar);
    titleBar.lineTo(0, r);
    titleBar.arcTo(QRectF(0, 0, 2 * r, 2 * r), 180, -90);
    titleBar.lineTo(w - r, 0);
    titleBar.arcTo(QRectF(w - 2 * r, 0, 2 * r, 2 * r), 90, -90);
    titleBar.lineTo(w, bar);
    titleBar.closeSubpath();
    p.fillPath(titleBar, QColor::fromRgbF(0.25f, 0.25f, 0.25f, 0.85f));
    QFont font = this->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    p.setFont(font);
    p.setPen(Qt::white);
    // The title is inset by the bar's height on both sides, which keeps it centred and clear of
    // the close button, whose right edge is at 3 + 13 = 16. A panel 300 wide leaves 300 - 38 = 262
    // for the text before it is elided.
    const QRectF titleRect(bar, 0, w - 2 * bar, bar);
    const QString title =
        QFontMetrics(font).elidedText(windowTitle(), Qt::ElideRight, static_cast<int>(titleRect.width()));
    p.drawText(titleRect, Qt::AlignCenter, title);
    return image;
}

const QImage& HUDWindow::sizedHUDBackground() {
    const double ratio = devicePixelRatioF();
    const QSize wanted(qRound(width() * ratio), qRound(height() * ratio));
    // Comparing device pixels also catches a move to a screen with another ratio: a width of 300
    // needs 300 pixels at 1 but 600 at 2.
    if (background_.isNull() || background_.size() != wanted || backgroundTitle_ != windowTitle()) {
        background_ = drawBackground(size(), ratio);
        backgroundTitle_ = windowTitle();
    }
    return background_;
}

void HUDWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Source mode copies the image's alpha as it is instead of blending it with what the surface
    // already holds.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPoint(0, 0), sizedHUDBackground());
}

void HUDWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    close_->move(3, 3);
    update();
}

void HUDWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowTitleChange) update();  // the title is part of the background
    QWidget::changeEvent(event);
}

void HUDWindow::closeEvent(QCloseEvent* event) {
    if (willClose_) willClose_();
    QWidget::closeEvent(event);
}

void HUDWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        // The offset is the grip point inside the window. Pressed at (510, 310) with the window at
        // (500, 300) it is (10, 10), so a pointer at (530, 310) puts the window at (520, 300).
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QWidget::mousePressEvent(event);
}

void HUDWindow::mouseMoveEvent(QMouseEvent* event) {
    // The held button is checked as well as the flag, so a release that never arrived here does
    // not leave the panel stuck to the pointer.
    if (dragging_ && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - dragOffset_);
    QWidget::mouseMoveEvent(event);
}

void HUDWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}
