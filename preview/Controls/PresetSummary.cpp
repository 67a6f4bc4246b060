/*
 * Draws a video line and an audio line for one preset and, when two or more are selected, cycles
 * through them with a fade. One timer drives both phases: in single-shot mode it is the hold that
 * ends in switchPresetInfo, in repeating mode it steps modifyFadeVars, which goes back to the hold
 * after a fade in. The index and alpha are the state shared with paintEvent, which only reads
 * them. A recomputed summary arrives through setPresetSelection as well, so it restarts the cycle
 * at the first preset.
 */
#include "Controls/PresetSummary.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>

#include "CompressionPreset.h"
#include "Controls/PresetSummaryText.h"
#include "KVDCommonTiger/Logging.h"
#include "VideoRecording.h"
#include "Widgets/FontSizing.h"

namespace {
constexpr const char* kClassName = "PresetSummary";
}

PresetSummary::PresetSummary(QWidget* parent) : PresetAwareView(parent) {
    setObjectName(QStringLiteral("presetSummary"));
    setMinimumSize(160, 28);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        // The single-shot timer is the hold, the repeating one the fade steps.
        if (timer_.isSingleShot()) {
            switchPresetInfo();
        } else {
            modifyFadeVars();
        }
    });
    // A changed value needs just a repaint, because paintEvent gathers its inputs anew; the fade
    // carries on where it was.
    valueObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kCompressionPresetValueChanged, [this](const platform::Notification&) { update(); });
}

PresetSummary::~PresetSummary() {
    platform::NotificationCenter::defaultCenter().removeObserver(valueObserver_);
    stopFadeTimer();
}

void PresetSummary::setPresetSelection(const Presets& presets) {
    PresetAwareView::setPresetSelection(presets);
    if (presets.size() < 2) {
        stopFadeTimer();
        currentPresetIndex_ = 0;
        currentAlpha_ = 1.0;
        fadeDirection_ = kNoFading;
    } else {
        logMessage(kClassName, kLoggingDebug, "Beginning to show multiple presets");
        stopFadeTimer();
        currentAlpha_ = 1.0;
        startFadeTimer();
        currentPresetIndex_ = 0;
    }
    update();
}

void PresetSummary::startFadeTimer() {
    // Alpha does not move during the hold, since the timer makes no step until switchPresetInfo
    // turns the direction round.
    fadeDirection_ = kFadingIn;
    timer_.setSingleShot(true);
    timer_.start(kHoldMilliseconds);
}

void PresetSummary::switchPresetInfo() {
    fadeDirection_ = kFadingOut;
    // Clearing single-shot is also what makes the timeout handler call modifyFadeVars from here
    // on.
    timer_.setSingleShot(false);
    timer_.start(kFadeStepMilliseconds);
}

void PresetSummary::stopFadeTimer() {
    timer_.stop();
}

void PresetSummary::modifyFadeVars() {
    if (fadeDirection_ == kFadingOut) {
        currentAlpha_ -= 0.08;
        // From 1.0, twelve steps leave about 0.04 and the thirteenth goes below 0, so a fade takes
        // about 0.65 s. The preset changes only at this point, while the text is invisible.
        if (currentAlpha_ < 0) {
            const int count = static_cast<int>(selectedPresetInfo().size());
            // With three presets, index 2 wraps to 0. The count test avoids a modulo by zero when
            // a step is made with nothing selected.
            currentPresetIndex_ = count > 0 ? (currentPresetIndex_ + 1) % count : 0;
            currentAlpha_ = 0;
            fadeDirection_ = kFadingIn;
        }
    } else if (fadeDirection_ == kFadingIn) {
        currentAlpha_ += 0.08;
        // The thirteenth step from 0 reaches about 1.04 and is cut to 1; startFadeTimer then puts
        // the timer back in single-shot mode.
        if (currentAlpha_ > 1) {
            currentAlpha_ = 1;
            stopFadeTimer();
            startFadeTimer();
        }
    } else {
        currentAlpha_ = 1;
    }
    update();
}

std::string PresetSummary::videoLine() const {
    const auto& presets = selectedPresetInfo();
    if (presets.empty()) return {};
    // The modulo keeps the subscript within the list, and the empty test above keeps it from
    // dividing by zero.
    const auto& preset = presets[static_cast<std::size_t>(currentPresetIndex_) % presets.size()];
    return preset_summary::videoLine(PresetSummaryInputs::from(*preset, videoRecording().get()));
}

std::string PresetSummary::audioLine() const {
    const auto& presets = selectedPresetInfo();
    if (presets.empty()) return {};
    const auto& preset = presets[static_cast<std::size_t>(currentPresetIndex_) % presets.size()];
    return preset_summary::audioLine(PresetSummaryInputs::from(*preset, videoRecording().get()));
}

void PresetSummary::paintEvent(QPaintEvent*) {
    const auto& presets = selectedPresetInfo();
    if (presets.empty()) return;
    const auto& preset = presets[static_cast<std::size_t>(currentPresetIndex_) % presets.size()];
    const PresetSummaryInputs inputs = PresetSummaryInputs::from(*preset, videoRecording().get());
    const QString video = QString::fromStdString(preset_summary::videoLine(inputs));
    const QString audio = QString::fromStdString(preset_summary::audioLine(inputs));
    const double w = width(), h = height();
    QPainter painter(this);
    QColor colour = QColor::fromRgbF(0.9f, 0.9f, 0.9f);
    colour.setAlphaF(static_cast<float>(std::clamp(currentAlpha_, 0.0, 1.0)));
    painter.setPen(colour);
    QFont lineFont = font();
    // Fitted to a fixed sample rather than to the line itself, so the size stays the same from
    // preset to preset.
    lineFont.setPointSize(TextUtilities::findLargestFontFor(QSizeF(w, h / 2), QStringLiteral("Some compressor")));
    const QFontMetricsF lineMetrics(lineFont);
    double x = 0;
    if (presets.size() > 1) {
        QFont nameFont = font();
        nameFont.setPointSize(TextUtilities::findLargestFontFor(QSizeF(w, h), QStringLiteral("H264")));
        QString name = QString::fromStdString(preset->name());
        // The name gets what the video line leaves after a gap of 20: in a panel 400 wide with a
        // line of 250, that is 130.
        const QRectF room(0, 2, w - lineMetrics.horizontalAdvance(video) - 20, h);
        if (TextUtilities::outOfBounds(name, room, nameFont, QPointF(0, 2))) {
            name = TextUtilities::makeTextFit(room, name, nameFont, QPointF(0, 2));
        }
        painter.setFont(nameFont);
        const QFontMetricsF nameMetrics(nameFont);
        painter.drawText(QPointF(0, h - 2 - nameMetrics.descent()), name);
        x = 20 + nameMetrics.horizontalAdvance(name);
    }
    painter.setFont(lineFont);
    // The point given to drawText is the baseline, so the descent is taken off to keep descenders
    // above the middle.
    painter.drawText(QPointF(x, h / 2 - lineMetrics.descent()), video);
    painter.drawText(QPointF(x, h - 2 - lineMetrics.descent()), audio);
}
