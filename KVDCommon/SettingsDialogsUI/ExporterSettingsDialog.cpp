#include "SettingsDialogsUI/ExporterSettingsDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include "QuickTime/Constants.h"
#include "SettingsDialogsUI/DialogText.h"

using settings_ui::text;

namespace {

std::vector<const platform::media::RegisteredComponent*> componentsOf(
    const platform::media::ComponentRegistry& registry, platform::media::FourCharCode type,
    const std::vector<platform::media::FourCharCode>& codes) {
    std::vector<const platform::media::RegisteredComponent*> found;
    for (const auto code : codes)
        if (const auto* component = registry.findNext({type, code, 0, 0, 0}, nullptr)) found.push_back(component);
    return found;
}

}  // namespace

ExporterSettingsDialog::ExporterSettingsDialog(const platform::media::ComponentRegistry& registry,
                                               const platform::media::RegisteredComponent& exporter,
                                               const ExporterSettings& settings, QWidget* parent)
    : QDialog(parent),
      registry_(registry),
      exporter_(exporter),
      original_(settings),
      options_(settings.options),
      video_(new QGroupBox(text("Video"), this)),
      videoCodec_(new QComboBox(video_)),
      videoQuality_(new QComboBox(video_)),
      videoFrameRate_(new QDoubleSpinBox(video_)),
      sound_(new QGroupBox(text("Sound"), this)),
      soundFormat_(new QComboBox(sound_)),
      soundSampleRate_(new QComboBox(sound_)),
      soundChannels_(new QComboBox(sound_)),
      optionsForm_(new QFormLayout) {
    setWindowTitle(QString::fromStdString(exporter.name) + " " + text("Settings"));
    video_->setObjectName("exportVideo");
    videoCodec_->setObjectName("videoCodec");
    videoQuality_->setObjectName("videoQuality");
    videoFrameRate_->setObjectName("videoFrameRate");
    sound_->setObjectName("exportSound");
    soundFormat_->setObjectName("soundFormat");
    soundSampleRate_->setObjectName("soundSampleRate");
    soundChannels_->setObjectName("soundChannels");

    video_->setCheckable(true);
    video_->setChecked(settings.exportVideo && !exporter.videoCodecs.empty());
    video_->setEnabled(!exporter.videoCodecs.empty());
    settings_ui::fillCodes(*videoCodec_,
                           componentsOf(registry, platform::media::kImageCompressorType, exporter.videoCodecs),
                           settings.video.codecType);
    // In the table's own order (Lossless before Max), as the menus list it.
    for (int i = 0; i < Constants::kCodecQualityCount; ++i)
        videoQuality_->addItem(QString::fromStdString(Constants::videoQualityLabel(i)),
                               static_cast<uint>(Constants::toCodecQuality(i)));
    settings_ui::selectOrAdd(*videoQuality_, static_cast<uint>(settings.video.spatialQuality),
                             QString::fromStdString(Constants::videoQualityForCodecQ(
                                 static_cast<std::int32_t>(settings.video.spatialQuality))));
    videoFrameRate_->setRange(0, 240);
    videoFrameRate_->setDecimals(3);
    videoFrameRate_->setSpecialValueText(text("Current"));
    videoFrameRate_->setValue(settings.video.frameRate);
    auto* videoForm = new QFormLayout(video_);
    videoForm->addRow(text("Compression type:"), videoCodec_);
    videoForm->addRow(text("Quality:"), videoQuality_);
    videoForm->addRow(text("Frame rate:"), videoFrameRate_);

    sound_->setCheckable(true);
    sound_->setChecked(settings.exportSound && !exporter.soundCodecs.empty());
    sound_->setEnabled(!exporter.soundCodecs.empty());
    settings_ui::fillCodes(*soundFormat_,
                           componentsOf(registry, platform::media::kSoundEncoderType, exporter.soundCodecs),
                           settings.sound.format);
    settings_ui::fillSampleRates(*soundSampleRate_, settings.sound.sampleRate);
    settings_ui::fillChannels(*soundChannels_, settings.sound.channels);
    auto* soundForm = new QFormLayout(sound_);
    soundForm->addRow(text("Format:"), soundFormat_);
    soundForm->addRow(text("Rate:"), soundSampleRate_);
    soundForm->addRow(text("Channels:"), soundChannels_);

    connect(videoCodec_, &QComboBox::currentIndexChanged, this, &ExporterSettingsDialog::rebuildOptions);
    rebuildOptions();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(video_);
    layout->addWidget(sound_);
    layout->addLayout(optionsForm_);
    layout->addWidget(buttons);
}

std::map<std::string, std::string> ExporterSettingsDialog::chosenOptions() const {
    std::map<std::string, std::string> chosen = options_;
    for (const auto& option : exporterOptions()) {
        const auto* box = findChild<QComboBox*>(QString("option.") + option.key);
        if (!box) continue;
        const std::string value = box->currentData().toString().toStdString();
        if (value.empty())
            chosen.erase(option.key);
        else
            chosen[option.key] = value;
    }
    return chosen;
}

void ExporterSettingsDialog::rebuildOptions() {
    options_ = chosenOptions();
    while (optionsForm_->rowCount() > 0) optionsForm_->removeRow(0);
    for (const auto* option : exporterOptionsFor(registry_, exporter_, settings_ui::selectedCode(*videoCodec_))) {
        auto* box = new QComboBox(this);
        box->setObjectName(QString("option.") + option->key);
        box->addItem(text("Default"), QString());
        for (const auto& value : option->values)
            box->addItem(QString::fromStdString(value), QString::fromStdString(value));
        const auto it = options_.find(option->key);
        if (it != options_.end()) box->setCurrentIndex(std::max(0, box->findData(QString::fromStdString(it->second))));
        optionsForm_->addRow(text(option->label), box);
    }
}

ExporterSettings ExporterSettingsDialog::settings() const {
    ExporterSettings s = original_;
    s.exportVideo = video_->isEnabled() && video_->isChecked();
    s.video.codecType = settings_ui::selectedCode(*videoCodec_);
    s.video.spatialQuality = s.video.temporalQuality = videoQuality_->currentData().toUInt();
    s.video.frameRate = videoFrameRate_->value();
    s.exportSound = sound_->isEnabled() && sound_->isChecked();
    s.sound.format = settings_ui::selectedCode(*soundFormat_);
    s.sound.sampleRate = soundSampleRate_->currentData().toDouble();
    s.sound.channels = static_cast<std::uint16_t>(soundChannels_->currentData().toInt());
    // Only the options shown for the chosen codec are kept.
    s.options.clear();
    const auto chosen = chosenOptions();
    for (const auto* option : exporterOptionsFor(registry_, exporter_, s.video.codecType)) {
        const auto it = chosen.find(option->key);
        if (it != chosen.end()) s.options.insert(*it);
    }
    return s;
}
