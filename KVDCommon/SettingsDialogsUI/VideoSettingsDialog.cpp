#include "SettingsDialogsUI/VideoSettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "QuickTime/Constants.h"
#include "SettingsDialogs/VideoSettings.h"
#include "SettingsDialogsUI/DialogText.h"
#include "imaging/PixelBuffer.h"

using settings_ui::text;

namespace {

constexpr int kPreviewWidth = 160;

QImage imageOf(const platform::imaging::PixelBuffer& buffer) {
    QImage image(buffer.width(), buffer.height(), QImage::Format_RGB32);
    for (int y = 0; y < buffer.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < buffer.width(); ++x) row[x] = 0xFF000000u | buffer.argbAt(x, y);
    }
    return image;
}

// Bytes per second from the shown figure, and back.
std::uint32_t bytesPerSecond(int shown, bool kilobits) {
    return static_cast<std::uint32_t>(shown) * (kilobits ? 125u : 1024u);
}
int shownDataRate(std::uint32_t bytes, bool kilobits) {
    return static_cast<int>(bytes / (kilobits ? 125u : 1024u));
}

}  // namespace

VideoSettingsDialog::VideoSettingsDialog(const platform::media::ComponentRegistry& registry,
                                         const VideoCompressionSettings& settings, const VideoDialogRequest& request,
                                         QWidget* parent)
    : QDialog(parent),
      original_(settings),
      dataRateInKilobits_((request.preferenceFlags & VideoSettings::kShowDataRateAsKilobits) != 0),
      codec_(new QComboBox(this)),
      quality_(new QSlider(Qt::Horizontal, this)),
      qualityLabel_(new QLabel(this)),
      frameRate_(new QDoubleSpinBox(this)),
      keyFrameRate_(new QSpinBox(this)),
      dataRate_(new QSpinBox(this)),
      multipass_(new QCheckBox(text("Multi-pass"), this)) {
    setWindowTitle(text("Compression Settings"));
    codec_->setObjectName("codec");
    quality_->setObjectName("quality");
    qualityLabel_->setObjectName("qualityLabel");
    frameRate_->setObjectName("frameRate");
    keyFrameRate_->setObjectName("keyFrameRate");
    dataRate_->setObjectName("dataRate");
    multipass_->setObjectName("multipass");

    settings_ui::fillCodes(*codec_, registry.find({platform::media::kImageCompressorType, 0, 0, 0, 0}),
                           settings.codecType);

    for (int i = 0; i < Constants::kCodecQualityCount; ++i)
        qualities_.push_back(static_cast<std::uint32_t>(Constants::toCodecQuality(i)));
    std::sort(qualities_.begin(), qualities_.end());
    // A value between the table's entries shows as the nearest entry below it.
    const auto above = std::upper_bound(qualities_.begin(), qualities_.end(), settings.spatialQuality);
    originalQualityPosition_ = std::max(0, static_cast<int>(above - qualities_.begin()) - 1);
    quality_->setRange(0, static_cast<int>(qualities_.size()) - 1);
    quality_->setPageStep(1);
    quality_->setTickPosition(QSlider::TicksBelow);
    quality_->setValue(originalQualityPosition_);
    connect(quality_, &QSlider::valueChanged, this, &VideoSettingsDialog::showQualityLabel);
    showQualityLabel();

    frameRate_->setRange(0, 240);
    frameRate_->setDecimals(3);
    frameRate_->setSpecialValueText(text("Current"));
    frameRate_->setValue(settings.frameRate);
    keyFrameRate_->setRange(0, 100000);
    keyFrameRate_->setSpecialValueText(text("Automatic"));
    keyFrameRate_->setSuffix(" " + text("frames"));
    keyFrameRate_->setValue(settings.keyFrameRate);
    dataRate_->setRange(0, 1000000);
    dataRate_->setSpecialValueText(text("Automatic"));
    dataRate_->setSuffix(" " + text(dataRateInKilobits_ ? "kbits/sec" : "KBytes/sec"));
    dataRate_->setValue(shownDataRate(settings.dataRate, dataRateInKilobits_));
    multipass_->setChecked(settings.multipass);

    auto* form = new QFormLayout;
    form->addRow(text("Compression type:"), codec_);
    auto* qualityRow = new QVBoxLayout;
    qualityRow->addWidget(quality_);
    qualityRow->addWidget(qualityLabel_);
    form->addRow(text("Quality:"), qualityRow);
    form->addRow(text("Frame rate:"), frameRate_);
    form->addRow(text("Key frame every:"), keyFrameRate_);
    form->addRow(text("Data rate:"), dataRate_);
    form->addRow(QString(), multipass_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    if (request.testImage) {
        auto* preview = new QLabel(this);
        preview->setObjectName("testImage");
        preview->setPixmap(QPixmap::fromImage(imageOf(*request.testImage).scaledToWidth(kPreviewWidth)));
        layout->addWidget(preview, 0, Qt::AlignHCenter);
    }
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void VideoSettingsDialog::showQualityLabel() {
    qualityLabel_->setText(QString::fromStdString(Constants::videoQualityForCodecQ(
        static_cast<std::int32_t>(qualities_[static_cast<std::size_t>(quality_->value())]))));
}

VideoCompressionSettings VideoSettingsDialog::settings() const {
    VideoCompressionSettings s = original_;
    s.codecType = settings_ui::selectedCode(*codec_);
    // An untouched slider keeps a value that lies between the table's entries.
    if (quality_->value() != originalQualityPosition_)
        s.spatialQuality = s.temporalQuality = qualities_[static_cast<std::size_t>(quality_->value())];
    s.frameRate = frameRate_->value();
    s.keyFrameRate = keyFrameRate_->value();
    // A figure the widget could not show exactly stays as it was.
    if (dataRate_->value() != shownDataRate(original_.dataRate, dataRateInKilobits_))
        s.dataRate = bytesPerSecond(dataRate_->value(), dataRateInKilobits_);
    s.multipass = multipass_->isChecked();
    if (s.multipass && s.maxPasses == 0) s.maxPasses = 2;
    if (!s.multipass) s.maxPasses = 0;
    return s;
}
