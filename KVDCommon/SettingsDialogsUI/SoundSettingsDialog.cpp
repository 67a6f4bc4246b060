#include "SettingsDialogsUI/SoundSettingsDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

#include "QuickTime/FourCharCode.h"
#include "SettingsDialogsUI/DialogText.h"

using settings_ui::text;

SoundSettingsDialog::SoundSettingsDialog(const platform::media::ComponentRegistry& registry,
                                         const SoundCompressionSettings& settings, const QString& title,
                                         QWidget* parent)
    : QDialog(parent),
      registry_(registry),
      format_(new QComboBox(this)),
      sampleRate_(new QComboBox(this)),
      sampleSize_(new QComboBox(this)),
      channels_(new QComboBox(this)) {
    setWindowTitle(title);
    format_->setObjectName("format");
    sampleRate_->setObjectName("sampleRate");
    sampleSize_->setObjectName("sampleSize");
    channels_->setObjectName("channels");

    settings_ui::fillCodes(*format_, registry.find({platform::media::kSoundEncoderType, 0, 0, 0, 0}), settings.format);
    settings_ui::fillSampleRates(*sampleRate_, settings.sampleRate);
    for (const int bits : {8, 16, 24, 32}) sampleSize_->addItem(QString::number(bits) + " " + text("bit"), bits);
    settings_ui::selectOrAdd(*sampleSize_, static_cast<int>(settings.sampleSize), QString::number(settings.sampleSize));
    settings_ui::fillChannels(*channels_, settings.channels);
    connect(format_, &QComboBox::currentIndexChanged, this, &SoundSettingsDialog::formatChanged);
    formatChanged();

    auto* form = new QFormLayout;
    form->addRow(text("Format:"), format_);
    form->addRow(text("Rate:"), sampleRate_);
    form->addRow(text("Sample size:"), sampleSize_);
    form->addRow(text("Channels:"), channels_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void SoundSettingsDialog::formatChanged() {
    const OSType format = settings_ui::selectedCode(*format_);
    sampleSize_->setEnabled(format == fourCharCode("lpcm"));
    const auto* encoder = registry_.findNext({platform::media::kSoundEncoderType, format, 0, 0, 0}, nullptr);
    const bool fixedRate = encoder && encoder->fixedSampleRate != 0;
    const bool fixedChannels = encoder && encoder->fixedChannels != 0;
    if (fixedRate)
        settings_ui::selectOrAdd(*sampleRate_, static_cast<double>(encoder->fixedSampleRate),
                                 QString::number(encoder->fixedSampleRate) + " " + text("Khz"));
    if (fixedChannels)
        settings_ui::selectOrAdd(*channels_, encoder->fixedChannels, QString::number(encoder->fixedChannels));
    sampleRate_->setEnabled(!fixedRate);
    channels_->setEnabled(!fixedChannels);
}

SoundCompressionSettings SoundSettingsDialog::settings() const {
    SoundCompressionSettings s;
    s.format = settings_ui::selectedCode(*format_);
    s.sampleRate = sampleRate_->currentData().toDouble();
    s.sampleSize = static_cast<std::uint16_t>(sampleSize_->currentData().toInt());
    s.channels = static_cast<std::uint16_t>(channels_->currentData().toInt());
    return s;
}
