/*
 * Turns mouse drags on grips into new sizes for the widgets around them. Both classes follow one
 * pattern: a press on the grip records the starting point and sizes, each move works out the new
 * size from that record, and the release ends the drag. Because sizes come from the whole distance
 * since the press, rounding does not build up from move to move.
 */
#include "Widgets/DragHandles.h"

#include <QMouseEvent>
#include <algorithm>

#include "KVDCommonTiger/Logging.h"
#include "Widgets/SaneSplitView.h"

HorizSplitView::HorizSplitView(QWidget* parent) : QWidget(parent) {}

void HorizSplitView::setGrabControl(QWidget* control) {
    if (grabControl_) grabControl_->unsetCursor();
    grabControl_ = control;
    if (grabControl_) grabControl_->setCursor(Qt::OpenHandCursor);
}

// The search starts at the parent, so a split view passed in is never its own answer; the press
// handler relies on this to climb two levels by calling it twice.
SaneSplitView* HorizSplitView::findSuperSplitView(const QWidget* view) {
    for (QWidget* parent = view ? view->parentWidget() : nullptr; parent; parent = parent->parentWidget()) {
        if (auto* split = dynamic_cast<SaneSplitView*>(parent)) return split;
    }
    return nullptr;
}

QWidget* HorizSplitView::findViewUserClickedOn(const QPointF& point) const {
    if (!grabControl_) return nullptr;
    // mapTo needs the grip to be a descendant of this view.
    const QRect frame(grabControl_->mapTo(this, QPoint(0, 0)), grabControl_->size());
    logMessage("HorizSplitView", kLoggingDebug, "View frame %@",
               std::to_string(frame.x()) + " " + std::to_string(frame.y()) + " " + std::to_string(frame.width()) + " " +
                   std::to_string(frame.height()));
    return frame.contains(point.toPoint()) ? grabControl_ : nullptr;
}

void HorizSplitView::mousePressEvent(QMouseEvent* event) {
    // The split view that holds the pane: the one enclosing this view's own split view.
    SaneSplitView* split = findSuperSplitView(findSuperSplitView(this));
    if (event->button() != Qt::LeftButton || !findViewUserClickedOn(event->position()) || !split ||
        split->count() < 2) {
        return QWidget::mousePressEvent(event);
    }
    logMessage("HorizSplitView", kLoggingDebug, "User clicked on %@", grabControl_->objectName().toStdString());
    tracking_ = split;
    // Measured in the outer split view's coordinates, which stay put while this view moves with
    // the divider.
    pressY_ = split->mapFromGlobal(event->globalPosition()).y();
    pressHeight_ = split->widget(1)->height();
    event->accept();
}

void HorizSplitView::mouseMoveEvent(QMouseEvent* event) {
    if (!tracking_) return QWidget::mouseMoveEvent(event);
    SaneSplitView* split = tracking_;
    const double d = pressY_ - split->mapFromGlobal(event->globalPosition()).y();
    int height = static_cast<int>(pressHeight_ + d);
    // Read as the split view reads them: maxGap is the last pane's least extent, minGap the
    // first pane's, so the dragged pane may grow only until the first pane is down to minGap.
    const int room = split->extent() - static_cast<int>(split->handleWidth()) - split->minGap();
    if (split->minGap() != 0) height = std::min(height, room);
    // Applied after minGap, so the last pane's limit wins when both cannot hold.
    if (split->maxGap() != 0) height = std::max(height, split->maxGap());
    height = std::clamp(height, 0, split->extent() - split->handleWidth());
    // Turns the pane height back into a divider position. With extent 400, handle width 6 and
    // minGap 100, room is 294; a pane 150 high dragged up by 200 asks for 350, gets 294, and the
    // divider lands at 100.
    split->setDividerPosition(split->extent() - split->handleWidth() - height);
    split->repaint();
    event->accept();
}

void HorizSplitView::mouseReleaseEvent(QMouseEvent* event) {
    if (!tracking_) return QWidget::mouseReleaseEvent(event);
    tracking_ = nullptr;
    event->accept();
}

TarvSourceView::TarvSourceView(QWidget* parent) : QWidget(parent) {}

QRect TarvSourceView::gripRect() const {
    return QRect(width() - 17, height() - 23, 17, 23);
}

void TarvSourceView::mousePressEvent(QMouseEvent* event) {
    QWidget* super = parentWidget();
    QWidget* grand = super ? super->parentWidget() : nullptr;
    if (event->button() != Qt::LeftButton || !gripRect().contains(event->position().toPoint()) || !grand) {
        return QWidget::mousePressEvent(event);
    }
    tracking_ = true;
    // Kept in global coordinates, since the grip can move along with the superview it resizes.
    pressGlobal_ = event->globalPosition();
    pressSuperSize_ = super->size();
    pressGrandSize_ = grand->size();
    event->accept();
}

void TarvSourceView::mouseMoveEvent(QMouseEvent* event) {
    if (!tracking_) return QWidget::mouseMoveEvent(event);
    QWidget* super = parentWidget();
    QWidget* grand = super->parentWidget();
    const QPointF delta = event->globalPosition() - pressGlobal_;
    // A superview 300 wide at the press and dragged 250 to the left asks for 50 and gets 80.
    super->resize(std::max(kLeastExtent, static_cast<int>(pressSuperSize_.width() + delta.x())), super->height());
    grand->resize(grand->width(), std::max(kLeastExtent, static_cast<int>(pressGrandSize_.height() + delta.y())));
    grand->update();
    event->accept();
}

void TarvSourceView::mouseReleaseEvent(QMouseEvent* event) {
    if (!tracking_) return QWidget::mouseReleaseEvent(event);
    tracking_ = false;
    event->accept();
}
