/*
 * Edits a vector input by dragging a cross-hair in a small square, or two cross-hairs joined by a
 * dashed line when the vector holds two points. Mouse positions are clamped, turned into whole
 * reference units with y growing upwards, and put into a new vector with the same component count
 * as the old one. The callback to the editor runs only when a drag really changed the vector, and
 * the editor then stores it with the owner. Values coming from the owner are shown without that
 * callback, so the two directions do not feed each other.
 */
#include "Effects/EffectParameterPosition.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "imaging/FilterAttributes.h"

using platform::Value;
using platform::imaging::CIVector;
namespace img = platform::imaging;

namespace {
// A vector of the same component count as `like`, from four components.
std::shared_ptr<CIVector> sameShape(const std::shared_ptr<const CIVector>& like, float x, float y, float z, float w) {
    // Keeps the input's shape: a two-component vector stays one after a drag, and z and w are
    // dropped. With no vector to copy from, four components are made.
    switch (like ? like->count() : 4) {
        case 1:
            return std::make_shared<CIVector>(x);
        case 2:
            return CIVector::make(x, y);
        case 3:
            return std::make_shared<CIVector>(x, y, z);
        default:
            return CIVector::make(x, y, z, w);
    }
}
}  // namespace

// --- PositionEditorView ---------------------------------------------------------------------

PositionEditorView::PositionEditorView(QWidget* parent) : QWidget(parent), vector_(CIVector::make(0, 0, 0, 0)) {
    // Needed for move events while no button is held; hovering is what selects the knob and its
    // cursor.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

Value PositionEditorView::value() const {
    // The cast only satisfies Value's type. This view does not alter a vector in place, it
    // replaces the pointer with a new one.
    return Value(std::const_pointer_cast<CIVector>(vector_));
}

void PositionEditorView::setValue(const Value& value) {
    const auto vector = value.isObject() ? value.objectAs<CIVector>() : nullptr;
    // A value that is not a vector is ignored, and the last vector stays on show.
    if (!vector) return;
    setVectorValue(vector);
    updateCursor();
}

void PositionEditorView::setVectorValue(std::shared_ptr<const CIVector> vector) {
    // An equal vector leaves the old pointer in place. dragTo relies on this, as it detects a
    // change by comparing pointers.
    if (!vector || (vector_ && *vector == *vector_)) return;
    vector_ = std::move(vector);
    update();
}

float PositionEditorView::component(int index) const {
    if (!vector_) return 0;
    switch (index) {
        case 0:
            return vector_->X();
        case 1:
            return vector_->Y();
        case 2:
            return vector_->Z();
        default:
            return vector_->W();
    }
}

void PositionEditorView::setNewPoint(int x, int y) {
    // Components 2 and 3 are passed through, so moving the first point leaves the second one where
    // it was.
    setVectorValue(sameShape(vectorValue(), static_cast<float>(x), static_cast<float>(y), component(2), component(3)));
}

QPointF PositionEditorView::toWidget(float x, float y) const {
    // Widget y grows downwards, so it is turned over: in a view 150 high, a y of a quarter of
    // kReferenceSize lands at 150 - 37.5 = 112.5.
    return {x / kReferenceSize * width(), height() - y / kReferenceSize * height()};
}

QPointF PositionEditorView::currentOrigin() const {
    return toWidget(component(0), component(1));
}

QRectF PositionEditorView::getRectCenteredAcount(const QPointF& point, double inset) {
    // The empty rectangle at the point inset by `inset` (a negative inset grows it).
    return QRectF(point, QSizeF(0, 0)).adjusted(inset, inset, -inset, -inset);
}

int PositionEditorView::knobAt(const QPointF& point) const {
    // An inset of -6 makes a 12 by 12 square around the point, slightly larger than the drawn
    // circle of 10 across, so the knob is easier to hit.
    return getRectCenteredAcount(currentOrigin(), -6).contains(point) ? 0 : -1;
}

void PositionEditorView::updateCursor() {
    // While the button is down the hand stays closed, even if the press began away from a knob.
    if (ptToMove_ < 0 && !mouseDown_)
        unsetCursor();
    else
        setCursor(mouseDown_ ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
}

void PositionEditorView::drawKnobAt(QPainter& painter, const QPointF& point) const {
    painter.setPen(QPen(QColor::fromRgbF(0.15, 0.15, 0.15), 1.5));
    painter.drawLine(QPointF(point.x() - crossHairHalfWidth, point.y()),
                     QPointF(point.x() + crossHairHalfWidth, point.y()));
    painter.drawLine(QPointF(point.x(), point.y() - crossHairHalfWidth),
                     QPointF(point.x(), point.y() + crossHairHalfWidth));
    painter.setPen(QPen(QColor::fromRgbF(0.15, 0.15, 0.15, 0.5), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(getRectCenteredAcount(point, -5));
}

void PositionEditorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(250, 250, 250));
    painter.setPen(QColor::fromRgbF(0.25, 0.25, 0.25));
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    drawKnobAt(painter, currentOrigin());
}

void PositionEditorView::dragTo(const QPointF& point) {
    // The reverse of toWidget. Clamping matters because a drag goes on outside the view: an x of
    // -20 gives 0.
    const double x = std::clamp(point.x() / (width() / kReferenceSize), 0.0, double(kReferenceSize));
    const double y = std::clamp((height() - point.y()) / (height() / kReferenceSize), 0.0, double(kReferenceSize));
    // Holding the old pointer keeps that vector alive, so a new one cannot reuse its address and
    // pass for unchanged. Positions are cut to whole units, so a small movement within one unit
    // reports nothing.
    const auto before = vector_;
    setNewPoint(static_cast<int>(x), static_cast<int>(y));
    if (vector_ != before && changed_) changed_(value());
}

void PositionEditorView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    mouseDown_ = true;
    updateCursor();
    // A press moves the point at once, without first having to hit the knob.
    dragTo(event->position());
}

void PositionEditorView::mouseMoveEvent(QMouseEvent* event) {
    // The knob is not looked up again during a drag, so passing over the other one does not switch
    // to it.
    if (mouseDown_) {
        dragTo(event->position());
        return;
    }
    // The knob last under the pointer is the one a drag moves.
    ptToMove_ = knobAt(event->position());
    updateCursor();
}

void PositionEditorView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    mouseDown_ = false;
    updateCursor();
}

void PositionEditorView::leaveEvent(QEvent*) {
    // A drag continues outside the view, so its knob is forgotten only when no button is down.
    if (!mouseDown_) ptToMove_ = -1;
    updateCursor();
}

// --- RectangleVectorView --------------------------------------------------------------------

QPointF RectangleVectorView::currentOtherOrigin() const {
    return toWidget(component(2), component(3));
}

void RectangleVectorView::setNewPoint(int x, int y) {
    // Anything but 1, including -1 for no knob, moves the first point.
    if (ptToMove_ == 1) {
        setVectorValue(
            sameShape(vectorValue(), component(0), component(1), static_cast<float>(x), static_cast<float>(y)));
        return;
    }
    PositionEditorView::setNewPoint(x, y);
}

int RectangleVectorView::knobAt(const QPointF& point) const {
    // The second point is tested first and wins where the two overlap, as with the initial vector
    // of zeros, so they can be pulled apart.
    if (getRectCenteredAcount(currentOtherOrigin(), -6).contains(point)) return 1;
    return PositionEditorView::knobAt(point);
}

void RectangleVectorView::paintEvent(QPaintEvent* event) {
    // The base goes first because it fills the background, which would cover the line and second
    // knob. Its painter has ended by the time the next one opens on the same widget.
    PositionEditorView::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(90, 120, 200, 160), 1, Qt::DashLine));
    painter.drawLine(currentOrigin(), currentOtherOrigin());
    drawKnobAt(painter, currentOtherOrigin());
}

// --- EffectParameterPosition ----------------------------------------------------------------

bool EffectParameterPosition::loadNib(const std::string& nib) {
    PositionEditorView* view = nullptr;
    if (nib == "EffectPropertyEditorPosition")
        view = new PositionEditorView;
    else if (nib == "EffectPropertyEditorRectangle")
        view = new RectangleVectorView;
    else
        return false;
    // Fits the height of 172 passed below: less caption (16) and spacing (2), 154 remains.
    view->setFixedSize(150, 150);
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(view);
    row->addStretch(1);
    makeEditorView(holder, 172);
    // Replaces the holder set by makeEditorView, so that positionEditorView() finds the view.
    boundObject = view;
    return true;
}

PositionEditorView* EffectParameterPosition::positionEditorView() const {
    return dynamic_cast<PositionEditorView*>(boundObject.data());
}

void EffectParameterPosition::awakeFromNib() {
    if (auto* view = positionEditorView()) {
        view->setType(attribute(img::kCIAttributeType));
        // Both ways: a drag stores the vector; a stored change is shown (refresh).
        view->setValueChanged([this](const Value& vector) { setValue(vector); });
    }
    // Last, because the base class ends by calling refresh(), which puts the owner's value into
    // the view prepared above.
    EffectParameter::awakeFromNib();
}

void EffectParameterPosition::refresh() {
    if (auto* view = positionEditorView()) view->setValue(value());
}
