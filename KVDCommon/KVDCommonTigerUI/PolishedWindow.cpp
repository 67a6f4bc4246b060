#include "KVDCommonTigerUI/PolishedWindow.h"

#include <QEvent>
#include <QPainterPath>
#include <QRegion>
#include <QResizeEvent>

PolishedWindow::PolishedWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      frame_(new PolishedFrame(this)),  // owned by the window
      content_(new QWidget(frame_)) {   // owned by the frame
    content_->setObjectName(QStringLiteral("contentView"));
    // Where a compositor runs, the corners outside the outline are see-through (and antialiased).
    setAttribute(Qt::WA_TranslucentBackground);
    frame_->lower();
}

void PolishedWindow::setHasTitleBar(bool flag) {
    frame_->setHasTitleBar(flag);
    updateShape();
}

void PolishedWindow::resizeEvent(QResizeEvent* event) {
    frame_->setGeometry(rect());
    content_->setGeometry(PolishedFrame::contentRectForFrameRect(QRectF(rect())).toRect());
    updateShape();
    QWidget::resizeEvent(event);
    update();  // every resize redraws the whole window at once
}

void PolishedWindow::updateShape() {
    // Without a compositor nothing is see-through, so the rounded corners are cut by the
    // window's shape; the frame's clip gives the same outline with antialiased edges.
    const QPainterPath outline = frame_->clippingPathForFrame(QRectF(rect()));
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

void PolishedWindow::changeEvent(QEvent* event) {
    // The title's alpha follows whether this is the active window, and the title is the frame's.
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowTitleChange) frame_->update();
    QWidget::changeEvent(event);
}
