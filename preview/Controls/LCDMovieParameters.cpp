/*
 * Draws two lines of text about the current recording, or a centred placeholder when there is
 * none. resizeEvent picks the two fonts from the widget's size; parametersLine measures with the
 * small font and paintEvent draws with that same font, so what was found to fit is what appears.
 * An empty line is simply not drawn.
 */
#include "Controls/LCDMovieParameters.h"

#include <QFontMetricsF>
#include <QPainter>

#include "Controls/LCDGeometry.h"
#include "VideoRecording.h"
#include "Widgets/FontSizing.h"
#include "foundation/Bundle.h"

LCDMovieParameters::LCDMovieParameters(QWidget* parent) : PresetAwareView(parent) {
    setObjectName(QStringLiteral("lcdMovieParameters"));
    setMinimumSize(120, 28);
}

void LCDMovieParameters::resizeEvent(QResizeEvent* event) {
    smallFont_ = font();
    // The two lines share the height, so the small font is sized for half of it: a height of 28
    // leaves 14 for each. A sample text sets the size, and longer text is dealt with by the
    // shortening in parametersLine.
    smallFont_.setPointSize(
        TextUtilities::findLargestFontFor(QSizeF(width(), height() / 2.0), QStringLiteral("00:00:00")));
    largeFont_ = font();
    largeFont_.setPointSize(TextUtilities::findLargestFontFor(QSizeF(size()), QStringLiteral("No video selected")));
    PresetAwareView::resizeEvent(event);
}

QString LCDMovieParameters::parametersLine(double width) const {
    const auto& recording = videoRecording();
    if (!recording) return {};
    const QString codec = QString::fromStdString(recording->codec());
    const QString size = QString::fromStdString(recording->movieSize());
    if (codec.isEmpty() || size.isEmpty()) return {};
    const QString rate = QString::fromStdString(recording->videoFPS());
    // Only the width comes from the caller; the height and the font are the widget's current ones,
    // so a result holds for the present size.
    const QRectF panel(0, 0, width, height());
    const QPointF at(0, height() / 2.0);
    // Both functions use the same panel, font and starting point, so testing and shortening agree.
    // They capture locals by reference, which works because movieParametersLine calls them before
    // it returns and does not store them.
    return lcd::movieParametersLine(
        codec, size, rate,
        [&](const QString& text) { return !TextUtilities::outOfBounds(text, panel, smallFont_, at); },
        [&](const QString& text) { return TextUtilities::makeTextFit(panel, text, smallFont_, at); });
}

QString LCDMovieParameters::audioLine() const {
    return videoRecording() ? QString::fromStdString(videoRecording()->audioFormat()) : QString();
}

void LCDMovieParameters::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor colour = QColor::fromRgbF(0.9f, 0.9f, 0.9f);
    colour.setAlphaF(isEnabled() ? 1.0f : 0.4f);
    painter.setPen(colour);
    const double h = height();
    if (!videoRecording()) {
        const QString text = QString::fromStdString(
            platform::Bundle::mainBundle().localizedString("No video selected", "No video selected"));
        painter.setFont(largeFont_);
        const QFontMetricsF metrics(largeFont_);
        // Centred horizontally, 2 points above the bottom.
        const double x = width() / 2.0 - metrics.horizontalAdvance(text) / 2;
        // drawText takes the baseline, so the descent is subtracted to keep the descenders above
        // the margin.
        painter.drawText(QPointF(x, h - 2 - metrics.descent()), text);
        return;
    }
    painter.setFont(smallFont_);
    const QFontMetricsF metrics(smallFont_);
    // The upper line's baseline sits at half the height, the lower one's 2 points above the bottom.
    const QString upper = parametersLine(width());
    // With a height of 28 and a descent of 3, the upper baseline is at 11 and its descenders end
    // at 14, half the height; the lower baseline is at 23 and its descenders end at 26.
    if (!upper.isEmpty()) painter.drawText(QPointF(0, h / 2 - metrics.descent()), upper);
    const QString lower = audioLine();
    if (!lower.isEmpty()) painter.drawText(QPointF(0, h - 2 - metrics.descent()), lower);
}
