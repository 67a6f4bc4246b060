#pragma once
// The scrubber under the preview: a flat bar with a knob for the play position (a fraction 0..1
// of the movie's duration) and two bracket-shaped markers for the in and out points of the shown
// recording's selection, the stretch between them drawn darker. Dragging the knob scrubs,
// dragging a marker moves that point, Ctrl-dragging the stretch moves the whole selection. The
// selection is read from the recording's "selectionData" and written back when a drag or a key
// changed it. The keyboard transport reaches it through the process-wide key-handler registry
// (`installKeyHandler`), with Ctrl for the Command key and Alt for Option.
//
// Threads: the main thread only.

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "Controls/ScrubberGeometry.h"
#include "foundation/KeyValueObserving.h"
#include "foundation/Time.h"

class PreviewTransport;
class VideoRecording;
class QKeyEvent;

class ScrubberSlider : public QWidget {
public:
    // selectedMarker values.
    static constexpr int kNone = -1, kInMarker = 0, kOutMarker = 1, kKnob = 2;
    static constexpr double kKnobThickness = 15;

    explicit ScrubberSlider(QWidget* parent = nullptr);
    ~ScrubberSlider() override;

    void setTransport(PreviewTransport* transport) { transport_ = transport; }
    PreviewTransport* transport() const { return transport_; }
    // The recording whose selection the markers show (none: both markers at 0).
    void setVideoRecording(const std::shared_ptr<VideoRecording>& recording);
    const std::shared_ptr<VideoRecording>& videoRecording() const { return recording_; }

    double value() const { return value_; }
    void setValue(double value);
    double inMarker() const { return inMarker_; }
    double outMarker() const { return outMarker_; }
    // in = max(0, value), pushing the out marker along; the slider value becomes in.
    void setInMarker(double value);
    // out = min(1, value), pushing the in marker along; the slider value becomes out.
    void setOutMarker(double value);
    // The selected marker's position while one is selected, else the slider's value.
    double doubleValue() const;
    int selectedMarker() const { return selectedMarker_; }
    bool inOutMarkerSelected() const { return selectedMarker_ == kInMarker || selectedMarker_ == kOutMarker; }
    bool isTracking() const { return isTracking_; }
    bool isCommandKeyDown() const { return isCommandDown_; }
    QRectF inOutRect() const { return inOutRect_; }
    scrubber::Metrics metrics() const;

    // The selection the markers make, in movie time (the empty range at 0 without a recording).
    platform::TimeRange selectionAsQTTimeRange() const;
    // Markers from the recording's selection over its duration (0 and 0 without one).
    void takeSelectionFromRecording();
    void sendSelectionAsDataToObserver();
    // One video frame back (< 0) or forward for the selected marker, else for the movie.
    void advanceFrame(int amount);

    // The keyboard transport table; true when the key was handled.
    bool handleKeyEvent(const QKeyEvent& event);
    bool handleFlagsChanged(const QKeyEvent& event);
    // Registers this slider's keys with the process-wide registry (once per slider).
    void installKeyHandler();

    // The scrubbing action: runs with doubleValue whenever the user moved the knob or a marker.
    void setScrubbingAction(std::function<void(double)> action) { scrubbingAction_ = std::move(action); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool startTrackingAt(const QPointF& p);
    bool continueTracking(const QPointF& last, const QPointF& current);
    void stopTracking(const QPointF& p);
    platform::Time timeForFraction(double fraction) const;
    std::optional<platform::Time> recordingDuration() const;
    void resetLayers();
    void updateCursor();
    void drawBar(QPainter& painter);
    void drawMarkers(QPainter& painter);
    void drawKnob(QPainter& painter);

    PreviewTransport* transport_ = nullptr;  // not owned
    std::shared_ptr<VideoRecording> recording_;
    platform::KeyValueObservable::ObserverToken selectionObserver_ = 0;
    bool writingSelection_ = false;

    double value_ = 0;
    double inMarker_ = 0;
    double outMarker_ = 0;
    double originalMarkerWidth_ = 0;
    bool snapToInMarker_ = false;
    bool isDragging_ = false;
    bool dragInOutArea_ = false;
    bool isCommandDown_ = false;
    bool isTracking_ = false;
    bool platformTracking_ = false;
    QRectF inOutRect_;
    QRectF lastKnobRect_;
    QPointF trackingStartPoint_;
    QPointF lastPoint_;
    int selectedMarker_ = kNone;
    int selectionOffset_ = 0;
    platform::TimeRange startingSelection_;
    QPixmap barLayer_;
    bool keyHandlerInstalled_ = false;
    std::function<void(double)> scrubbingAction_;
};
