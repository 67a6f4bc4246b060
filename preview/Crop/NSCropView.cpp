/*
 * Draws a crop rectangle with its handles and turns mouse events into new rectangles. Hovering
 * picks an active area and with it theCorner_; a press freezes that choice and notes whether a
 * drag may begin; each move then sends its deltas through crop::draggedRect, and the result goes
 * to setCroppingRectFromMouseDrag. CropOverlay overrides that method and croppingRectForView to
 * keep the rectangle in video pixels. Code that changes the rectangle must call resetTrackingRects
 * afterwards, because hit testing and drawing read the cached areas.
 */
#include "Crop/NSCropView.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "KVDCommonTiger/Logging.h"

namespace {

constexpr const char* kClassName = "NSCropView";

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return colour;
}

}  // namespace

NSCropView::NSCropView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    QObject::connect(&repaintTimer_, &QTimer::timeout, this, [this] { doRepaint(); });
}

NSCropView::~NSCropView() {
    repaintTimer_.stop();
}

void NSCropView::setCroppingEnabled(bool enabled) {
    croppingEnabled_ = enabled;
    if (enabled) {
        // Ten ticks a second keep the outline's dashes moving, as each paint advances phase_.
        repaintTimer_.start(100);
        alpha_ = 0.75f;
    } else {
        repaintTimer_.stop();
    }
    // Mouse-moved events drive the cursor and the area a drag will change.
    setMouseTracking(enabled);
    resetTrackingRects();
}

bool NSCropView::setCroppingRectAndRedrawRectInPixels(const platform::Rect& rect) {
    return setCroppingRectAndRedrawRectInPoints(rect);
}

bool NSCropView::setCroppingRectAndRedrawRectInPoints(const platform::Rect& rect) {
    if (!parentWidget() && !isVisible()) return false;
    const float hw = static_cast<float>(handleWidth_), hh = static_cast<float>(handleHeight_);
    // Joins the rectangle last drawn, which drawEditor left in unionRect_, with the new one and
    // adds a handle's size on each side, so that the old outline is painted over.
    unionRect_ = crop::insetRect(crop::unionRect(crop::unionRect(rect, unionRect_), croppingRectForView()), -hw, -hh);
    croppingRect_ = rect;
    resetTrackingRects();
    redrawArea(unionRect_);
    return true;
}

void NSCropView::setCroppingRectFromMouseDrag(const platform::Rect& rect) {
    setCroppingRectAndRedrawRectInPoints(rect);
}

platform::Rect NSCropView::getFrameSizeInPixels() const {
    return {0, 0, static_cast<float>(width()), static_cast<float>(height())};
}

QRectF NSCropView::toWidget(const platform::Rect& r) const {
    // A Qt rectangle is anchored at its top: in a view 400 high, y 50 and height 100 give 400 - 50
    // - 100 = 250.
    return {r.origin.x, height() - r.origin.y - r.size.height, r.size.width, r.size.height};
}

platform::Point NSCropView::fromWidget(const QPointF& p) const {
    return {static_cast<float>(p.x()), static_cast<float>(height() - p.y())};
}

void NSCropView::redrawArea(const platform::Rect& area) {
    update(toWidget(area).toAlignedRect());
}

void NSCropView::resetTrackingRects() {
    cornerRects_ =
        crop::activeAreas(croppingRectForView(), static_cast<float>(handleWidth_), static_cast<float>(handleHeight_));
    if (!croppingEnabled_) {
        unsetCursor();
        hoveredArea_ = -1;
    }
}

void NSCropView::doRepaint() {
    if (!croppingEnabled_) return;
    repaintTimerFired();
    redrawArea(crop::insetRect(croppingRectForView(), -2.0f * static_cast<float>(handleWidth_),
                               -2.0f * static_cast<float>(handleHeight_)));
}

// --- Mouse -------------------------------------------------------------------------------------

void NSCropView::hoverAt(const QPointF& at) {
    if (!croppingEnabled_) return;
    const int area = crop::areaAt(cornerRects_, fromWidget(at));
    if (area == hoveredArea_) return;
    hoveredArea_ = area;
    // During a drag theCorner_ stays as it was at the press, even when the pointer crosses another
    // area; only the cursor follows.
    if (isMouseDown_) {
        logMessage(kClassName, kLoggingDebug, "Ignored event");
    } else {
        theCorner_ = area >= 0 ? crop::cornerForArea(area) : crop::kNothing;
    }
    if (area < 0) {
        unsetCursor();
    } else {
        setCursor(crop::isHandleArea(area) ? Qt::CrossCursor : Qt::OpenHandCursor);
    }
}

void NSCropView::leaveEvent(QEvent* event) {
    if (!isMouseDown_) theCorner_ = crop::kNothing;
    hoveredArea_ = -1;
    QWidget::leaveEvent(event);
}

void NSCropView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Must come before isMouseDown_ is set, since hoverAt leaves theCorner_ alone while the button
    // is down.
    hoverAt(event->position());
    const platform::Point p = fromWidget(event->position());
    allowDrag_ = croppingEnabled_ && platform::containsPoint(croppingRectForView(), p);
    isMouseDown_ = true;
    lastDragPoint_ = event->position();
    event->accept();
}

void NSCropView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    if (!(event->buttons() & Qt::LeftButton) || !isMouseDown_) {
        hoverAt(at);
        return;
    }
    hoverAt(at);
    // Taken in Qt's coordinates, where moving down gives a positive dy, as DragInput expects; only
    // the location is turned over. The deltas count from the previous event, even if that one left
    // the rectangle as it was.
    const auto dx = static_cast<float>(at.x() - lastDragPoint_.x());
    const auto dy = static_cast<float>(at.y() - lastDragPoint_.y());
    lastDragPoint_ = at;
    mouseDragged(at, dx, dy);
}

void NSCropView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    isMouseDown_ = false;
    theCorner_ = crop::kNothing;
    // Forgetting the area makes hoverAt choose theCorner_ afresh when the pointer is still in the
    // same one.
    hoveredArea_ = -1;
    hoverAt(event->position());
}

void NSCropView::mouseDragged(const QPointF& at, float dx, float dy) {
    crop::DragInput drag;
    drag.frame = getFrameSizeInPixels();
    drag.location = fromWidget(at);
    drag.dx = dx;
    drag.dy = dy;
    drag.rect = croppingRectForView();
    drag.corner = static_cast<crop::Corner>(theCorner_);
    drag.allowDrag = allowDrag_;
    drag.mouseDown = isMouseDown_;
    drag.handleWidth = static_cast<float>(handleWidth_);
    drag.handleHeight = static_cast<float>(handleHeight_);
    mouseDraggedFired();
    // No result means the event is ignored and the rectangle stays. With CropOverlay's handles of
    // 12, a corner drag can't go below 3 * 12 = 36 points a side.
    if (const auto next = crop::draggedRect(drag)) setCroppingRectFromMouseDrag(*next);
}

// --- Drawing -----------------------------------------------------------------------------------

void NSCropView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawEditor(painter);
}

void NSCropView::drawEditor(QPainter& painter) {
    const platform::Rect c = croppingRectForView();
    if (croppingEnabled_) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        const float a = alpha();
        const QRectF cw = toWidget(c);
        // The four shade bands around the rectangle (lower-left origin, as the areas): below,
        // left, right and above, the bands' y on whole device pixels.
        const double ratio = devicePixelRatioF();
        // At a ratio of 1.5, y 10.5 is 15.75 device pixels, floored to 15, which is 10 points. The
        // lower band thus meets its neighbours without a half-covered row of pixels.
        const auto Ry = static_cast<float>(std::floor(c.origin.y * ratio) / ratio);
        const auto W = static_cast<float>(width()), H = static_cast<float>(height());
        const QColor shade = withAlpha(Qt::black, a);
        // The bands touch but don't overlap, as the translucent shade would look darker where
        // drawn twice. The right and upper ones run past the widget and are clipped.
        const platform::Rect bands[4] = {{0, 0, W, Ry},
                                         {0, Ry, c.origin.x, c.size.height},
                                         {c.origin.x + c.size.width, Ry, W, c.size.height},
                                         {0, Ry + c.size.height, W, H}};
        for (const auto& band : bands) painter.fillRect(toWidget(band), shade);

        painter.setRenderHint(QPainter::Antialiasing, aliasOnRect());
        QPen outline(withAlpha(Qt::white, a * 1.33), cropLineWidth());
        // Qt counts dashes in pen widths, so the division keeps them at 6 on and 3 off for a wider
        // pen too. The pattern repeats after 9 paints.
        outline.setDashPattern({6.0 / cropLineWidth(), 3.0 / cropLineWidth()});
        outline.setDashOffset(static_cast<double>(phase_) / cropLineWidth());
        ++phase_;
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(cw.x(), cw.y() + 1, cw.width() - 1, cw.height() - 1));

        if (drawInsideRect_) {
            // The minimum lets the tint fade out with the rest once a falls below 0.06.
            const QColor inside = withAlpha(QColor::fromRgbF(0.5f, 0.5f, 0.5f), std::min(0.06f, a));
            for (int i = 4; i < crop::kAreaCount; ++i) {
                painter.fillRect(toWidget(cornerRects_[static_cast<std::size_t>(i)]), inside);
            }
        }
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(withAlpha(QColor::fromRgbF(0.25f, 0.25f, 0.25f), a * 1.33), cropLineWidth()));
        painter.setBrush(withAlpha(Qt::white, a));
        for (int i = 0; i < 4; ++i) painter.drawRect(toWidget(cornerRects_[static_cast<std::size_t>(i)]));
        painter.restore();
    }
    // The union grows with each change between paints; here it shrinks back to the rectangle just
    // drawn.
    unionRect_ = c;
}
