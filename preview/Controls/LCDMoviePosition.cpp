/*
 * Shows the preview's time as text and keeps a scrubber, a recording and the transport in step.
 * Time flows from the transport to the slider and the text through updatePositions, queued for
 * each position notice; a scrub flows the other way, from the slider through scrubbing into the
 * recording. paintEvent remembers the text it drew, and updatePositions compares against it to
 * avoid needless repaints. Slider, transport and recording may be set in any order, because each
 * setter passes on what is already known.
 */
#include "Controls/LCDMoviePosition.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include "Controls/LCDGeometry.h"
#include "Controls/PreviewTransport.h"
#include "Controls/ScrubberSlider.h"
#include "KVDCommonTiger/Logging.h"
#include "QuickTime/QTMovieAdditions.h"
#include "VideoRecording.h"
#include "Widgets/FontSizing.h"
#include "foundation/UserDefaults.h"

namespace {
constexpr const char* kClassName = "LCDMoviePosition";
}

LCDMoviePosition::LCDMoviePosition(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("lcdMoviePosition"));
    setAttribute(Qt::WA_TranslucentBackground);
    setMinimumSize(96, 24);
    showTimeCode_ = platform::UserDefaults::standardUserDefaults().boolForKey(kShowTimeCodeKey);
    auto& center = platform::NotificationCenter::defaultCenter();
    positionObserver_ = center.addObserver(kPreviewPositionChangedNotice, [this](const platform::Notification&) {
        // On the display-link thread: queue the work, never wait for the main thread.
        QMetaObject::invokeMethod(
            this, [this] { updatePositions(); }, Qt::QueuedConnection);
    });
    terminateObserver_ = center.addObserver(platform::kApplicationWillTerminateNotification,
                                            [this](const platform::Notification&) { saveDefaults(); });
}

LCDMoviePosition::~LCDMoviePosition() {
    auto& center = platform::NotificationCenter::defaultCenter();
    // After these return no observer runs; updates already queued die with this object.
    center.removeObserver(positionObserver_);
    center.removeObserver(terminateObserver_);
    if (propertiesObserver_) center.removeObserver(propertiesObserver_);
}

void LCDMoviePosition::setScrubberSlider(ScrubberSlider* slider) {
    slider_ = slider;
    if (!slider) return;
    slider->setTransport(transport_);
    // The slider is brought up to date with the transport and recording set so far; later changes
    // reach it through setTransport and setVideoRecording.
    slider->setVideoRecording(recording_);
    slider->setScrubbingAction([this](double value) { scrubbing(value); });
    setEnabled(slider->isEnabled());
}

void LCDMoviePosition::setTransport(PreviewTransport* transport) {
    transport_ = transport;
    // The QPointer turns null when the slider is destroyed, so it is tested at each use.
    if (ScrubberSlider* slider = slider_.data()) slider->setTransport(transport);
    refreshView();
}

void LCDMoviePosition::setSelectedVideos(const std::vector<std::shared_ptr<VideoRecording>>& videos) {
    std::shared_ptr<VideoRecording> shown;
    // With A and B selected and B in the preview, B is shown; if neither is in the preview, or no
    // transport is set yet, A is. An empty selection passes on null, which disables the display.
    if (transport_) {
        for (const auto& video : videos) {
            if (video && transport_->isShowingRecording(*video)) {
                shown = video;
                break;
            }
        }
    }
    if (!shown && !videos.empty()) shown = videos.front();
    setVideoRecording(shown);
}

void LCDMoviePosition::setVideoRecording(const std::shared_ptr<VideoRecording>& recording) {
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observer is tied to one recording, so it is removed while the old recording is still
    // held. Token 0 stands for no observer, which the destructor relies on too.
    if (propertiesObserver_) center.removeObserver(propertiesObserver_);
    propertiesObserver_ = 0;
    recording_ = recording;
    if (recording_) {
        propertiesObserver_ = center.addObserver(
            kRecordingPropertiesUpdates, [this](const platform::Notification&) { refreshView(); }, recording_.get());
    }
    if (ScrubberSlider* slider = slider_.data()) {
        slider->setVideoRecording(recording_);
        slider->setEnabled(recording_ != nullptr);
    }
    setEnabled(recording_ != nullptr);
    refreshView();
}

QString LCDMoviePosition::timeCode() const {
    // A disabled display shows zeros in the current format, whatever the transport's time.
    if (!isEnabled() || !transport_) return lcd::zeroPositionText(showTimeCode_);
    const platform::Time now = transport_->currentTime();
    if (showTimeCode_) {
        // Time code needs a frame rate, which belongs to the recording; without one the rate
        // passed is 0.
        const float rate = recording_ ? recording_->videoFrameRate() : 0.0f;
        return QString::fromStdString(QTMovie::synthesizeTimeCodeForCurrentTime(rate, now));
    }
    const auto text = VideoRecording::formatQTTimeAsHMS(now);
    // The formatter may give no text for a time; zeros then take its place.
    return text ? QString::fromStdString(*text) : lcd::zeroPositionText(false);
}

void LCDMoviePosition::scrubbing(double value) {
    if (!recording_) {
        logLine(kClassName, "No video recording - skipping");
        return;
    }
    if (!transport_) return;
    // The slider's value is turned into a movie time by the transport, and only the recording is
    // told; the text follows with a later position notice.
    recording_->setCurrentPosition(transport_->movieTimeForPercentage(value));
}

void LCDMoviePosition::updatePositions() {
    ScrubberSlider* slider = slider_.data();
    // While the user drags, the slider is left alone, or it would jump back to the preview's time
    // under the pointer; the text below is still checked.
    if (slider && !slider->isTracking() && transport_) {
        const double value = lcd::roundFloat(transport_->scrubberValueForCurrentTime());
        // Both sides are cut to 4 decimals, so tiny differences do not move the slider: 0.50001
        // and 0.50004 both count as 0.5.
        if (value != lcd::roundFloat(slider->value())) {
            slider->setValue(value);
            // The recording's position is written back only when the preview is not playing, so
            // playback does not change it on each frame.
            if (!transport_->isPlaying() && recording_) recording_->setCurrentPosition(transport_->currentTime());
        }
    }
    // Compares with the text last painted, so frames that leave the text unchanged cost no
    // repaint.
    if (timeCode() != previousTimeCode_) {
        update();
        // This widget's background is translucent, so the parent's drawing beneath it is renewed
        // as well.
        if (parentWidget()) parentWidget()->update();
    }
}

void LCDMoviePosition::refreshView() {
    // Forgets the painted text, so that it cannot pass for current before the next paint stores a
    // new one.
    previousTimeCode_.clear();
    update();
    if (parentWidget()) parentWidget()->update();
}

void LCDMoviePosition::saveDefaults() const {
    platform::UserDefaults::standardUserDefaults().setObject(platform::Value(showTimeCode_), kShowTimeCodeKey);
}

void LCDMoviePosition::mousePressEvent(QMouseEvent* event) {
    // The choice changes only in memory here; saveDefaults stores it when the terminate
    // notification arrives.
    showTimeCode_ = !showTimeCode_;
    refreshView();
    event->accept();
}

void LCDMoviePosition::resizeEvent(QResizeEvent* event) {
    // The largest system font in which the widest text fits.
    largeFont_ = font();
    // Sized for the longer time code in both formats, so a click does not change the font size.
    largeFont_.setPointSize(TextUtilities::findLargestFontFor(QSizeF(size()), QStringLiteral("00:00:00:00")));
    QWidget::resizeEvent(event);
}

void LCDMoviePosition::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor colour = QColor::fromRgbF(0.2f, 0.2f, 0.2f);
    colour.setAlphaF(isEnabled() ? 1.0f : 0.4f);
    // Read once and stored below: a second call could return a later time, and previousTimeCode_
    // would then differ from what was drawn.
    const QString text = timeCode();
    painter.setFont(largeFont_);
    painter.setPen(colour);
    const QFontMetricsF metrics(largeFont_);
    const QRectF box = lcd::centredTextBox(QSizeF(size()), metrics.horizontalAdvance(text), metrics.height());
    // The box has the text's own width and height, so aligning to its top left leaves the text
    // centred.
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
    previousTimeCode_ = text;
}
