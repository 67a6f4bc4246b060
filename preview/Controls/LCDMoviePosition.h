#pragma once
// The play-position display: the preview's current time as time code ("hh:mm:ss:ff") or as
// hours, minutes and seconds, switched by a click and kept in the user default
// "lcdMoviePosition-showTimeCode" (saved when the application quits). It owns the scrubber's
// connection to the model: a scrub sets the shown recording's current position, and each new
// preview frame (the position notice) moves the slider unless the user is dragging it.
//
// Threads: the main thread. The position notice arrives on the display-link thread; its
// observer only queues `updatePositions` on this widget's thread, without waiting.

#include <QFont>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "foundation/NotificationCenter.h"

class PreviewTransport;
class ScrubberSlider;
class VideoRecording;

class LCDMoviePosition : public QWidget {
public:
    static constexpr const char* kShowTimeCodeKey = "lcdMoviePosition-showTimeCode";

    explicit LCDMoviePosition(QWidget* parent = nullptr);
    ~LCDMoviePosition() override;

    // The scrubber whose action and position this display serves.
    void setScrubberSlider(ScrubberSlider* slider);
    void setTransport(PreviewTransport* transport);
    // The shown recording: the selected one on show in the preview, else the first selected.
    void setSelectedVideos(const std::vector<std::shared_ptr<VideoRecording>>& videos);
    void setVideoRecording(const std::shared_ptr<VideoRecording>& recording);
    const std::shared_ptr<VideoRecording>& videoRecording() const { return recording_; }

    bool showTimeCode() const { return showTimeCode_; }
    QString timeCode() const;
    const QString& previousTimeCode() const { return previousTimeCode_; }
    // The scrubber's action: the shown recording's position becomes the slider's time.
    void scrubbing(double value);
    // After each preview frame: slider and text follow the preview's time.
    void updatePositions();
    void saveDefaults() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshView();

    QPointer<ScrubberSlider> slider_;
    PreviewTransport* transport_ = nullptr;  // not owned
    std::shared_ptr<VideoRecording> recording_;
    platform::NotificationCenter::ObserverToken positionObserver_ = 0;
    platform::NotificationCenter::ObserverToken propertiesObserver_ = 0;
    platform::NotificationCenter::ObserverToken terminateObserver_ = 0;
    QFont largeFont_;
    QString previousTimeCode_;
    bool showTimeCode_ = false;
};
