/*
 * Keeps three fractions of the movie (value_, inMarker_, outMarker_) in step with the recording,
 * the mouse, the keys and the painting. A mouse press is classified by startTrackingAt, moves go
 * through continueTracking, and stopTracking writes a changed selection back to the recording. In
 * the other direction, a "selectionData" change reaches takeSelectionFromRecording, with
 * writingSelection_ keeping the slider's own writes from coming back. Painting also records where
 * the stretch and the knob were drawn, and the hit tests use those rectangles, so they follow the
 * last paint.
 */
#include "Controls/ScrubberSlider.h"

#include <QCursor>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "Controls/PreviewTransport.h"
#include "KVDCommonTiger/Logging.h"
#include "VideoRecording.h"
#include "media/MediaTime.h"
#include "ui/GlobalKeyHandling.h"

namespace {

constexpr const char* kClassName = "ScrubberSliderCell";

QColor rgb(int r, int g, int b, double alpha = 1.0) {
    QColor colour(r, g, b);
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

// Gives the passed alpha to each of the three colours, so one set of stops serves both the enabled
// and the dimmed bar.
QLinearGradient barGradient(const QRectF& r, const QColor (&stops)[3], double alpha) {
    // Stops from the bottom of the bar upwards, as the gradient is drawn from below.
    QLinearGradient gradient(r.bottomLeft(), r.topLeft());
    auto at = [alpha](QColor c) {
        c.setAlphaF(static_cast<float>(alpha));
        return c;
    };
    gradient.setColorAt(0, at(stops[0]));
    // The first colour is repeated here to keep the lower part flat. The next stop lies only 0.001
    // higher, which makes a hard edge, and above it the second colour blends into the third at the
    // top.
    gradient.setColorAt(0.549, at(stops[0]));
    gradient.setColorAt(0.55, at(stops[1]));
    gradient.setColorAt(1.0, at(stops[2]));
    return gradient;
}

// The registry keeps its handlers for the life of the process; this one follows its slider and
// answers nothing once the slider is gone.
class ScrubberKeyHandler final : public platform::ui::KeyEventHandler {
public:
    explicit ScrubberKeyHandler(ScrubberSlider* slider) : slider_(slider) {}
    bool handleKeyEvent(const QKeyEvent& event) override { return slider_ && slider_->handleKeyEvent(event); }
    bool handleFlagsChanged(const QKeyEvent& event) override { return slider_ && slider_->handleFlagsChanged(event); }

private:
    // QPointer turns null when the widget is destroyed, so both handlers test it before they call
    // through.
    QPointer<ScrubberSlider> slider_;
};

}  // namespace

ScrubberSlider::ScrubberSlider(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("scrubberSlider"));
    // Clicks and tabbing do not move the keyboard focus here; the keys arrive through the handler
    // that installKeyHandler registers.
    setFocusPolicy(Qt::NoFocus);
    setMinimumSize(60, 22);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);  // the cursor over the stretch follows the Control key
}

ScrubberSlider::~ScrubberSlider() {
    // The observer's lambda holds a bare this, and the shared recording can outlive the slider, so
    // the observer has to go first.
    if (recording_ && selectionObserver_) recording_->removeObserver(selectionObserver_);
}

void ScrubberSlider::installKeyHandler() {
    // The flag is not cleared again, so repeated calls leave one handler per slider.
    if (keyHandlerInstalled_) return;
    keyHandlerInstalled_ = true;
    platform::ui::registerKeyDownHandler(std::make_shared<ScrubberKeyHandler>(this));
}

scrubber::Metrics ScrubberSlider::metrics() const {
    return {static_cast<double>(width()), static_cast<double>(height()), kKnobThickness};
}

// Moves the observer from the old recording to the new one. The old one must be released before
// recording_ is replaced, since the token belongs to it, and a token of 0 means that nothing is
// observed. A null recording is allowed and puts both markers at 0.
void ScrubberSlider::setVideoRecording(const std::shared_ptr<VideoRecording>& recording) {
    if (recording == recording_) return;
    if (recording_ && selectionObserver_) recording_->removeObserver(selectionObserver_);
    selectionObserver_ = 0;
    recording_ = recording;
    if (recording_) {
        selectionObserver_ = recording_->addObserver("selectionData", [this](const platform::KeyValueChange&) {
            // During sendSelectionAsDataToObserver the markers are the source of the change, so
            // they are not recomputed from the times just written.
            if (!writingSelection_) takeSelectionFromRecording();
        });
    }
    takeSelectionFromRecording();
}

void ScrubberSlider::setValue(double value) {
    // std::clamp passes NaN through, so a value that is not finite becomes 0 before it can reach
    // the drawing code.
    const double clamped = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    if (clamped == value_) return;
    value_ = clamped;
    update();
}

void ScrubberSlider::setInMarker(double value) {
    inMarker_ = std::clamp(value, 0.0, 1.0);
    if (inMarker_ > outMarker_) outMarker_ = inMarker_;
    value_ = inMarker_;
    update();
}

void ScrubberSlider::setOutMarker(double value) {
    outMarker_ = std::clamp(value, 0.0, 1.0);
    if (inMarker_ > outMarker_) inMarker_ = outMarker_;
    value_ = outMarker_;
    update();
}

double ScrubberSlider::doubleValue() const {
    if (selectedMarker_ == kInMarker) return inMarker_;
    if (selectedMarker_ == kOutMarker) return outMarker_;
    return value_;
}

// Callers divide by the length and its scale, so a zero or negative one is reported as no
// duration.
std::optional<platform::Time> ScrubberSlider::recordingDuration() const {
    if (!recording_) return std::nullopt;
    auto length = recording_->length();
    if (!length || length->scale <= 0 || length->value <= 0) return std::nullopt;
    return length;
}

// The transport's answer takes precedence over the recording's length when both are there.
platform::Time ScrubberSlider::timeForFraction(double fraction) const {
    if (transport_) return transport_->movieTimeForPercentage(fraction);
    // Without a preview the recording's own duration gives the times.
    const auto duration = recordingDuration();
    if (!duration) return {0, 600, 0};
    const double f = std::clamp(fraction, 0.0, 1.0);
    // Truncates to a whole unit of the duration's scale: a quarter of 6000/600 gives 1500/600.
    return {static_cast<std::int64_t>(std::trunc(static_cast<double>(duration->value) * f)), duration->scale, 0};
}

platform::TimeRange ScrubberSlider::selectionAsQTTimeRange() const {
    if (!recording_) return {};
    // The second member is a length, so the distance between the markers is converted, not the out
    // marker's position.
    return {timeForFraction(inMarker_), timeForFraction(outMarker_ - inMarker_)};
}

// Recomputes both markers from the recording. Without a usable duration they stay at 0, while
// value_ keeps its position.
void ScrubberSlider::takeSelectionFromRecording() {
    inMarker_ = outMarker_ = 0;
    const auto duration = recordingDuration();
    if (!duration) {
        // No recording, or one whose duration is unknown or zero: nothing to divide by.
        update();
        return;
    }
    const platform::TimeRange selection = recording_->selection();
    auto fraction = [&](const platform::Time& t) {
        if (t.scale <= 0) return 0.0;
        // Both times are turned into seconds first, so their scales may differ: 1200/600 in a
        // movie of 10/1 is 2 s of 10 s, or 0.2.
        return (static_cast<double>(t.value) / t.scale) / (static_cast<double>(duration->value) / duration->scale);
    };
    const double start = fraction(selection.start);
    // The end is the start plus the length. A start without a scale counts as zero in the length's
    // scale, and a length without a scale makes the selection empty at its start.
    const double end =
        selection.duration.scale > 0
            ? fraction(platform::media::addTimes(
                  selection.start.scale > 0 ? selection.start : platform::Time{0, selection.duration.scale, 0},
                  selection.duration))
            : start;
    // The marker set last decides where the slider's value ends.
    if (selectedMarker_ == kOutMarker) {
        setInMarker(start);
        setOutMarker(end);
    } else {
        setOutMarker(end);
        setInMarker(start);
    }
}

void ScrubberSlider::sendSelectionAsDataToObserver() {
    if (!recording_) return;
    writingSelection_ = true;
    try {
        recording_->setSelection(selectionAsQTTimeRange());
    } catch (...) {
        // If the flag stayed set after an exception, later changes of the recording's selection
        // would be ignored.
        writingSelection_ = false;
        throw;
    }
    writingSelection_ = false;
}

// Steps the movie when no marker is selected. Otherwise it moves one end of the recording's
// selection and takes the preview to that end, which needs both a recording and a transport.
void ScrubberSlider::advanceFrame(int amount) {
    if (!inOutMarkerSelected()) {
        if (transport_) transport_->advanceFrame(amount);
        return;
    }
    if (!recording_ || !transport_) return;
    const platform::TimeRange selection = recording_->selection();
    platform::TimeRange stepped;
    if (selectedMarker_ == kInMarker) {
        const platform::Time from = selection.start.scale > 0 ? selection.start : transport_->movieTimeForPercentage(0);
        stepped = scrubber::selectionWithInPoint(selection, transport_->nextInterestingTimeFromTime(from, amount));
        // writingSelection_ stays false here, so the recording's change notice is what moves the
        // markers to the stepped selection.
        recording_->setSelection(stepped);
        transport_->setCurrentTime(stepped.start);
    } else {
        const platform::Time start =
            selection.start.scale > 0 ? selection.start : transport_->movieTimeForPercentage(0);
        const platform::Time end =
            selection.duration.scale > 0 ? platform::media::addTimes(start, selection.duration) : start;
        stepped = scrubber::selectionWithOutPoint(selection, transport_->nextInterestingTimeFromTime(end, amount));
        recording_->setSelection(stepped);
        // The end is taken from the stepped range, not from the requested time, because the step
        // may have been stopped at the in point.
        transport_->setCurrentTime(platform::media::addTimes(stepped.start, stepped.duration));
    }
}

bool ScrubberSlider::handleKeyEvent(const QKeyEvent& event) {
    const bool command = event.modifiers() & Qt::ControlModifier;
    const bool option = event.modifiers() & Qt::AltModifier;
    // Reports the key as handled even when there is no transport to act on it.
    auto withTransport = [this](void (PreviewTransport::*operation)()) {
        if (transport_) (transport_->*operation)();
        return true;
    };
    switch (event.key()) {
        case Qt::Key_I:
            setInMarker(doubleValue());
            sendSelectionAsDataToObserver();
            return true;
        case Qt::Key_O:
            setOutMarker(doubleValue());
            sendSelectionAsDataToObserver();
            return true;
        case Qt::Key_Space:
            return withTransport(&PreviewTransport::playOrPause);
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Toggles play with Command, yet leaves the key to the window.
            if (command && transport_) transport_->playOrPause();
            return false;
        case Qt::Key_J:
            return withTransport(&PreviewTransport::decreaseMovieRate);
        case Qt::Key_K:
            return withTransport(&PreviewTransport::stopRate);
        case Qt::Key_L:
            return withTransport(&PreviewTransport::increaseMovieRate);
        case Qt::Key_Left:
            // Command is tested before Option, so with both held the movie plays backwards instead
            // of jumping to its beginning.
            if (command) return withTransport(&PreviewTransport::playBackwards);
            if (option) return withTransport(&PreviewTransport::goToBeginning);
            advanceFrame(-1);
            return true;
        case Qt::Key_Right:
            if (command) return withTransport(&PreviewTransport::playForwards);
            if (option) return withTransport(&PreviewTransport::goToEnd);
            advanceFrame(1);
            return true;
        case Qt::Key_Up:
            return withTransport(option ? &PreviewTransport::volumeToMaximum : &PreviewTransport::volumeUp);
        case Qt::Key_Down:
            return withTransport(option ? &PreviewTransport::volumeToMinimum : &PreviewTransport::volumeDown);
        default:
            return false;
    }
}

bool ScrubberSlider::handleFlagsChanged(const QKeyEvent& event) {
    bool down = event.modifiers() & Qt::ControlModifier;
    // The Control key's own press and release carry the state before the change.
    if (event.key() == Qt::Key_Control) down = event.type() == QEvent::KeyPress;
    isCommandDown_ = down;
    // Refreshes the cursor at once, since the key can change while the mouse stands still.
    updateCursor();
    return false;
}

void ScrubberSlider::updateCursor() {
    // An empty stretch has a rectangle of zero width, which is not valid, so it gets no hand
    // cursor.
    if (isCommandDown_ && inOutRect_.isValid() && inOutRect_.contains(mapFromGlobal(QCursor::pos()))) {
        setCursor(Qt::OpenHandCursor);
    } else {
        unsetCursor();
    }
}

// --- Tracking --------------------------------------------------------------------------------

bool ScrubberSlider::startTrackingAt(const QPointF& p) {
    const scrubber::Metrics m = metrics();
    const QRectF inArea = scrubber::inMarkerHitArea(m, inMarker_);
    const QRectF outArea = scrubber::outMarkerHitArea(m, outMarker_);
    const QRectF bar = scrubber::insideBarRect(m);
    // Set for each press that gets here, even one that hits nothing, while isTracking_ is set only
    // once something can be dragged.
    isDragging_ = true;
    dragInOutArea_ = isCommandDown_;
    // The width is fixed at the press, so the stretch keeps its length however far it is dragged.
    originalMarkerWidth_ = std::max(0.0, outMarker_ - inMarker_);
    snapToInMarker_ = scrubber::snapsToInMarker(m, p.x(), inMarker_, outMarker_);
    selectionOffset_ = 0;
    // Taken before the drag moves anything; stopTracking compares against it to decide whether to
    // write.
    startingSelection_ = selectionAsQTTimeRange();
    trackingStartPoint_ = p;
    isTracking_ = false;
    platformTracking_ = false;
    const int previous = selectedMarker_;
    if (dragInOutArea_) {
        selectedMarker_ = kKnob;
        if (inOutRect_.contains(p)) {
            isTracking_ = true;
            // Remembers how far into the stretch the press was, in whole pixels. A press at x =
            // 130 on a stretch drawn from 100 gives 30, and without it the stretch would jump to
            // start under the pointer.
            selectionOffset_ = static_cast<int>(std::trunc(p.x() - inOutRect_.x()));
        }
    } else {
        // The in marker is tested first, so it wins where the two hit areas overlap.
        if (inArea.contains(p)) {
            logMessage(kClassName, kLoggingDebug, "In marker clicked");
            selectedMarker_ = kInMarker;
            // Setting the marker to its own position leaves it in place but brings value_, and
            // with it the knob, to the marker.
            setInMarker(inMarker_);
            isTracking_ = true;
        } else if (outArea.contains(p)) {
            logMessage(kClassName, kLoggingDebug, "Out marker clicked");
            selectedMarker_ = kOutMarker;
            setOutMarker(outMarker_);
            isTracking_ = true;
        } else {
            selectedMarker_ = lastKnobRect_.contains(p) ? kKnob : kNone;
        }
    }
    if (selectedMarker_ != previous) resetLayers();
    if (!isTracking_ && !dragInOutArea_ && (bar.contains(p) || selectedMarker_ == kKnob)) {
        // The slider's own tracking (the bar or the knob): the knob jumps to the point.
        isTracking_ = true;
        platformTracking_ = true;
        setValue(scrubber::fractionForX(m, p.x(), 0));
        if (scrubbingAction_) scrubbingAction_(doubleValue());
    }
    return isTracking_;
}

// Applies one move of the drag that startTrackingAt set up. Selected markers come first, then the
// stretch, then the knob; the offset is 0 except in a stretch drag.
bool ScrubberSlider::continueTracking(const QPointF& last, const QPointF& current) {
    if (last == current) return true;
    const scrubber::Metrics m = metrics();
    const double f = scrubber::fractionForX(m, current.x(), selectionOffset_);
    if (selectedMarker_ == kInMarker) {
        setInMarker(f);
    } else if (selectedMarker_ == kOutMarker) {
        setOutMarker(f);
    } else if (dragInOutArea_) {
        const double start = scrubber::stretchStart(f, originalMarkerWidth_);
        // The order decides only where value_ ends. For a width of 0.3 starting at 0.4 the markers
        // land at 0.4 and 0.7 either way, and value_ becomes 0.4 when snapping to the in marker,
        // else 0.7.
        if (snapToInMarker_) {
            setOutMarker(start + originalMarkerWidth_);
            setInMarker(start);
        } else {
            setInMarker(start);
            setOutMarker(start + originalMarkerWidth_);
        }
    } else if (platformTracking_) {
        setValue(f);
        // A press on the bare bar selects nothing; the knob becomes selected with the first move.
        if (selectedMarker_ == kNone) {
            selectedMarker_ = kKnob;
            resetLayers();
        }
    }
    if (scrubbingAction_) scrubbingAction_(doubleValue());
    return true;
}

void ScrubberSlider::stopTracking(const QPointF& p) {
    isDragging_ = false;
    isTracking_ = false;
    platformTracking_ = false;
    // The recording is written once at the end of a drag, not on each move. A click without
    // movement writes nothing, nor does a knob drag, which leaves the markers alone.
    if (p != trackingStartPoint_) {
        const platform::TimeRange now = selectionAsQTTimeRange();
        if (!(now == startingSelection_)) sendSelectionAsDataToObserver();
    }
}

void ScrubberSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled()) return QWidget::mousePressEvent(event);
    // Read from the event itself, so Ctrl-dragging also works when no key handler is installed.
    isCommandDown_ = event->modifiers() & Qt::ControlModifier;
    lastPoint_ = event->position();
    startTrackingAt(lastPoint_);
    event->accept();
}

void ScrubberSlider::mouseMoveEvent(QMouseEvent* event) {
    // Mouse tracking also delivers moves with no button down; those only refresh the Control state
    // and the cursor.
    if (!isTracking_) {
        isCommandDown_ = event->modifiers() & Qt::ControlModifier;
        updateCursor();
        return QWidget::mouseMoveEvent(event);
    }
    const QPointF current = event->position();
    continueTracking(lastPoint_, current);
    lastPoint_ = current;
}

void ScrubberSlider::mouseReleaseEvent(QMouseEvent* event) {
    // Tests isDragging_ and not isTracking_, so a press that hit nothing is also finished by
    // stopTracking.
    if (event->button() != Qt::LeftButton || !isDragging_) return QWidget::mouseReleaseEvent(event);
    stopTracking(event->position());
    // The knob lands on a selected marker.
    if (inOutMarkerSelected()) setValue(doubleValue());
    update();
}

void ScrubberSlider::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        // The position is given up on disabling and does not come back on enabling; the markers
        // keep theirs.
        if (!isEnabled()) value_ = 0;
        resetLayers();
    }
    QWidget::changeEvent(event);
}

// --- Drawing ---------------------------------------------------------------------------------

void ScrubberSlider::resetLayers() {
    // A null pixmap makes drawBar render the bar again, which is needed after an enabled change
    // because the alpha is baked into it.
    barLayer_ = QPixmap();
    update();
}

// Later calls paint over earlier ones, so the knob ends up above the markers and the bar.
void ScrubberSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawBar(painter);
    drawMarkers(painter);
    drawKnob(painter);
}

void ScrubberSlider::drawBar(QPainter& painter) {
    const scrubber::Metrics m = metrics();
    const double alpha = isEnabled() ? 1.0 : 0.3;
    const qreal ratio = devicePixelRatioF();
    if (barLayer_.isNull() || barLayer_.deviceIndependentSize() != QSizeF(size())) {
        // The pixmap is sized in device pixels: a 200 by 22 control at ratio 2 gets 400 by 44,
        // which still measures 200 by 22 in the size check above.
        barLayer_ = QPixmap(size() * ratio);
        barLayer_.setDevicePixelRatio(ratio);
        barLayer_.fill(Qt::transparent);
        QPainter layer(&barLayer_);
        const QRectF bar = scrubber::insideBarRect(m);
        const QColor stops[3] = {rgb(172, 178, 147), rgb(165, 171, 135), rgb(165, 175, 142)};
        layer.fillRect(bar, barGradient(bar, stops, alpha));
    }
    painter.drawPixmap(0, 0, barLayer_);
    // The stretch changes with the markers, so it is painted directly and not kept in the cached
    // layer.
    if (inMarker_ < outMarker_) {
        const QRectF r = scrubber::inOutBarRect(m, inMarker_, outMarker_);
        const QColor stops[3] = {rgb(132, 137, 113), rgb(127, 131, 104), rgb(130, 135, 109)};
        painter.fillRect(QRectF(r.x(), r.y(), r.width() + 0.5, r.height()), barGradient(r, stops, alpha));
        painter.setPen(QPen(rgb(90, 109, 93, alpha), 1));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel offsets centre the pen, 1 wide, on the pixels. With the height reduced by
        // 1 the lower line ends on the bar's bottom edge.
        painter.drawRect(QRectF(r.x() + 0.5, r.y() + 0.5, r.width(), r.height() - 1));
    }
}

void ScrubberSlider::drawMarkers(QPainter& painter) {
    const scrubber::Metrics m = metrics();
    const double alpha = isEnabled() ? 1.0 : 0.3;
    const int inX = scrubber::inMarkerDrawX(m, inMarker_);
    const int outX = scrubber::outMarkerDrawX(m, outMarker_);
    const double c = std::trunc(m.height / 7);
    // This is the area for Ctrl-dragging and the hand cursor. At a height of 22, c is 3, so it
    // runs from y = 7 to 16. The width is held at 0 when the markers' draw positions cross.
    inOutRect_ = QRectF(inX, m.height - 5 * c, std::max(0, outX - inX), 3 * c);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const auto marker : {scrubber::Marker::In, scrubber::Marker::Out}) {
        const bool selected = (marker == scrubber::Marker::In && selectedMarker_ == kInMarker) ||
                              (marker == scrubber::Marker::Out && selectedMarker_ == kOutMarker);
        const int x = marker == scrubber::Marker::In ? inX : outX;
        // The saved state undoes the translation, so the second marker is not shifted by the first
        // one's position.
        painter.save();
        painter.translate(x, 0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(selected ? rgb(86, 86, 86) : rgb(212, 212, 212));
        painter.drawPolygon(scrubber::markerPath(m, marker, scrubber::Pass::Fill));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(selected ? rgb(51, 51, 51, alpha) : rgb(142, 142, 121, alpha), 1));
        painter.drawPolygon(scrubber::markerPath(m, marker, scrubber::Pass::Outline));
        painter.restore();
    }
}

void ScrubberSlider::drawKnob(QPainter& painter) {
    const scrubber::Metrics m = metrics();
    const double alpha = isEnabled() ? 1.0 : 0.3;
    QRectF knob = scrubber::knobRect(m, isEnabled() ? value_ : 0.0);
    // A disabled control shows its knob flush with the left edge, whatever the markers say.
    if (!isEnabled()) knob.moveLeft(0);
    // Kept for startTrackingAt, which tests a press against the knob as it was last drawn.
    lastKnobRect_ = knob;
    painter.save();
    painter.translate(knob.topLeft());
    const QColor stem = rgb(115, 108, 114, alpha);
    painter.fillRect(scrubber::knobStem(knob.width(), knob.height()), stem);
    const QPolygonF triangle = scrubber::knobTriangle(knob.width(), knob.height());
    QLinearGradient gradient(triangle.boundingRect().bottomLeft(), triangle.boundingRect().topLeft());
    if (selectedMarker_ == kKnob) {
        // The selected knob's opacity multiplies with the dimming: 0.8 when enabled, 0.8 * 0.3 =
        // 0.24 when disabled.
        gradient.setColorAt(0, rgb(106, 106, 106, 0.8 * alpha));
        gradient.setColorAt(1, rgb(67, 67, 67, 0.8 * alpha));
    } else {
        gradient.setColorAt(0, rgb(221, 205, 221, alpha));
        gradient.setColorAt(1, rgb(217, 222, 196, alpha));
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(gradient);
    painter.setPen(QPen(stem, 1));
    painter.drawPolygon(triangle);
    painter.restore();
}
