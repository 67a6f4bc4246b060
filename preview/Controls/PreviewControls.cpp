/*
 * Builds the strip of controls and passes the transport, the selected recordings and the selected
 * presets on to the child displays. A change of transport or recordings also runs updateButtons,
 * which enables the transport buttons only when both a transport and a recording are there. The
 * play button's look is brought up to date in two ways, by reading the transport directly after a
 * click or such a change, and by queued updates from the play, pause and stop notices. Both end in
 * setPlaying.
 */
#include "Controls/PreviewControls.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "Controls/LCDMovieParameters.h"
#include "Controls/LCDMoviePosition.h"
#include "Controls/LCDPanel.h"
#include "Controls/PresetSummary.h"
#include "Controls/PreviewTransport.h"
#include "Controls/ScrubberSlider.h"
#include "Widgets/GiganticGradientSplit.h"

namespace {

enum class Glyph { ToBeginning, Play, Pause, ToEnd };

// The transport glyphs drawn light on the dark strip, at pixel ratios 1 and 2.
QIcon transportIcon(Glyph glyph) {
    QIcon icon;
    // Drawing the disabled mode too gives a disabled button this darker glyph instead of one that
    // Qt derives from the normal picture.
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
        for (const int ratio : {1, 2}) {
            QPixmap pixmap(QSize(18, 18) * ratio);
            // At ratio 2 the pixmap has 36 by 36 pixels, but the painter still works in 18 by 18
            // units, so one set of coordinates serves both sizes. The ratio has to be set before
            // the painter is opened.
            pixmap.setDevicePixelRatio(ratio);
            // A new pixmap's contents are undefined, so it is cleared before drawing.
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(Qt::NoPen);
            painter.setBrush(mode == QIcon::Normal ? QColor(225, 225, 225) : QColor(105, 105, 105));
            // The first x is the upright side and the second the tip at mid-height, so (5, 15)
            // points right and (15, 5) points left.
            const auto triangle = [&](double x0, double x1) {
                painter.drawPolygon(QPolygonF({QPointF(x0, 3), QPointF(x1, 9), QPointF(x0, 15)}));
            };
            switch (glyph) {
                case Glyph::Play:
                    triangle(5, 15);
                    break;
                case Glyph::Pause:
                    painter.drawRect(QRectF(4.5, 3, 3.5, 12));
                    painter.drawRect(QRectF(10, 3, 3.5, 12));
                    break;
                case Glyph::ToBeginning:
                    painter.drawRect(QRectF(3, 3, 2, 12));
                    triangle(15, 5);
                    break;
                case Glyph::ToEnd:
                    triangle(3, 13);
                    painter.drawRect(QRectF(13, 3, 2, 12));
                    break;
            }
            // Painting ends before the pixmap is copied into the icon, so the icon receives the
            // finished drawing.
            painter.end();
            icon.addPixmap(pixmap, mode);
        }
    }
    return icon;
}

QToolButton* transportButton(Glyph glyph, const char* name, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);  // owned by the strip
    button->setIcon(transportIcon(glyph));
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setIconSize(QSize(18, 18));
    // Stays disabled until updateButtons finds both a transport and a recording.
    button->setEnabled(false);
    return button;
}

}  // namespace

PreviewControls::PreviewControls(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("previewControls"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* background = new GiganticGradientSplit(this);
    background->coloriseForPanel();
    background->setStartColor(QColor(70, 70, 70));
    background->setEndColor(QColor(38, 38, 38));
    layout->addWidget(background);

    auto* column = new QVBoxLayout(background);
    column->setContentsMargins(8, 4, 8, 6);
    column->setSpacing(4);
    scrubber_ = new ScrubberSlider(background);
    scrubber_->setEnabled(false);
    column->addWidget(scrubber_);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    toBeginning_ = transportButton(Glyph::ToBeginning, "toBeginning", tr("Go to the beginning"), background);
    play_ = transportButton(Glyph::Play, "play", tr("Play or pause"), background);
    // Lets the button look pressed during playback. Qt also flips the checked state on each click,
    // which the click handler then sets from the transport.
    play_->setCheckable(true);
    toEnd_ = transportButton(Glyph::ToEnd, "toEnd", tr("Go to the end"), background);
    row->addWidget(toBeginning_);
    row->addWidget(play_);
    row->addWidget(toEnd_);

    positionPanel_ = new LCDPanel(background);
    positionPanel_->setObjectName(QStringLiteral("lcdPositionPanel"));
    positionPanel_->setFixedSize(112, 30);
    auto* panelLayout = new QHBoxLayout(positionPanel_);
    panelLayout->setContentsMargins(4, 2, 4, 2);
    position_ = new LCDMoviePosition(positionPanel_);
    position_->setToolTip(tr("Click to switch between time code and hours, minutes and seconds"));
    panelLayout->addWidget(position_);
    position_->setScrubberSlider(scrubber_);
    row->addWidget(positionPanel_);

    parameters_ = new LCDMovieParameters(background);
    parameters_->setFixedHeight(30);
    // The stretch factors share the spare width 2 to 3 with the summary: of 500 pixels, about 200
    // go here and 300 to the summary, as far as their minimum sizes allow.
    row->addWidget(parameters_, 2);
    summary_ = new PresetSummary(background);
    summary_->setFixedHeight(30);
    row->addWidget(summary_, 3);
    // The row was made without a parent; adding it here hands its ownership to the column.
    column->addLayout(row);

    QObject::connect(play_, &QToolButton::clicked, this, [this] {
        if (transport_) transport_->playOrPause();
        // The state is read back rather than assumed, so a transport that did not start leaves the
        // button showing play. The pointer is tested afresh in case the call above led to its
        // being cleared.
        if (transport_) setPlaying(transport_->isPlaying());
    });
    QObject::connect(toBeginning_, &QToolButton::clicked, this, [this] {
        if (transport_) transport_->goToBeginning();
    });
    QObject::connect(toEnd_, &QToolButton::clicked, this, [this] {
        if (transport_) transport_->goToEnd();
    });
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name : {kPreviewPlayingNotice, kPreviewPausedNotice, kPreviewStoppedNotice}) {
        // The string_view compares the text and not the addresses. The result is captured by
        // value, so each observer keeps the state that belongs to its own notice.
        const bool playing = std::string_view(name) == kPreviewPlayingNotice;
        playObservers_.push_back(center.addObserver(name, [this, playing](const platform::Notification&) {
            // With this as the context object, Qt drops a call still queued when the strip is
            // destroyed.
            QMetaObject::invokeMethod(
                this, [this, playing] { setPlaying(playing); }, Qt::QueuedConnection);
        }));
    }
}

PreviewControls::~PreviewControls() {
    for (const auto token : playObservers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

void PreviewControls::setTransport(PreviewTransport* transport) {
    transport_ = transport;
    position_->setTransport(transport);
    if (transport) scrubber_->installKeyHandler();
    updateButtons();
}

void PreviewControls::setSelectedRecordings(const std::vector<std::shared_ptr<VideoRecording>>& recordings) {
    position_->setSelectedVideos(recordings);
    parameters_->setSelectedVideos(recordings);
    summary_->setSelectedVideos(recordings);
    // Read after the position display has taken the new selection; any earlier and the buttons
    // would follow the previous one.
    hasRecording_ = position_->videoRecording() != nullptr;
    updateButtons();
}

void PreviewControls::setSelectedPresets(const PresetAwareView::Presets& presets) {
    parameters_->setPresetSelection(presets);
    summary_->setPresetSelection(presets);
}

void PreviewControls::setSelectedPresetsProvider(std::function<PresetAwareView::Presets()> provider) {
    // Copied here and moved on the next line; the other way round, this display would be given a
    // moved-from function.
    parameters_->setSelectedPresetsProvider(provider);
    summary_->setSelectedPresetsProvider(std::move(provider));
}

void PreviewControls::updateButtons() {
    const bool enabled = transport_ != nullptr && hasRecording_;
    for (QToolButton* button : {toBeginning_, play_, toEnd_}) button->setEnabled(enabled);
    // A transport connected while it is already playing thus shows the pause glyph at once,
    // without waiting for a notice.
    if (transport_) setPlaying(transport_->isPlaying());
}

void PreviewControls::setPlaying(bool playing) {
    // setChecked does not emit clicked, so this cannot set off the click handler and toggle
    // playback again.
    play_->setChecked(playing);
    play_->setIcon(transportIcon(playing ? Glyph::Pause : Glyph::Play));
}

PreviewControls* makePreviewControls(QWidget* parent) {
    return new PreviewControls(parent);
}
