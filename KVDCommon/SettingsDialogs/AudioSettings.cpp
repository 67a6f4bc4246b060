#include "SettingsDialogs/AudioSettings.h"

#include "QuickTime/FourCharCode.h"
#include "SettingsDialogs/SettingsDialogPresenter.h"
#include "foundation/Bundle.h"

namespace {

std::string localized(const char* key) {
    return platform::Bundle::mainBundle().localizedString(key, "");
}

}  // namespace

AudioSettings::AudioSettings(const platform::media::ComponentRegistry& registry) : AbstractSettings(registry) {
    settings_.format = fourCharCode("lpcm");
    openAndConfigureComponent();
}

void AudioSettings::openAndConfigureComponent() {
    if (ci_) return;
    const OSStatus status = openDefaultComponent(platform::media::kStandardCompressionType,
                                                 platform::media::kStandardCompressionSubTypeAudio);
    if (status != 0) {
        writeDiagnostic(__FILE__, __LINE__, "OpenADefaultComponent", status);
        platform::Exception::raise(kCantOpenAudioComponentException, "Error getting sound configuration component, %d",
                                   status);
    }
    // A Pascal string of at most 31 characters in the dialog procedures record.
    dialogTitle_ = std::string(kDialogTitle).substr(0, 31);
}

std::shared_ptr<QTCocoaAtomContainer> AudioSettings::settingsAsAtomContainer() const {
    return soundSettingsContainer(settings_);
}

int AudioSettings::showComponent() {
    const auto presenter = settingsDialogPresenter();
    if (!presenter) {
        log("No settings dialog is installed");
        return kNoDialogErr;
    }
    SoundCompressionSettings edited = settings_;
    if (!presenter->showAudioSettings(registry_, edited, localized(dialogTitle_.c_str()))) return kUserCanceledErr;
    settings_ = edited;
    return 0;
}

void AudioSettings::applySettings(QTCocoaAtomContainer& container) {
    const SoundCompressionSettings loaded = readSoundSettings(container, settings_);
    if (!registry_.findNext({platform::media::kSoundEncoderType, loaded.format, 0, 0, 0}, nullptr))
        ErrorException::raise(QTAtomSettingsException, kNoCodecErr, "The sound format %@ cannot be encoded here",
                              printableOSType(loaded.format));
    if (loaded.channels == 0 || loaded.sampleRate <= 0)
        ErrorException::raise(QTAtomSettingsException, -50, "Sound settings of %d channels at %f Hz",
                              static_cast<int>(loaded.channels), loaded.sampleRate);
    settings_ = loaded;
}

bool AudioSettings::populateAudioStreamBasicDescription(AudioStreamBasicDescription* description) const {
    if (!description) return false;
    *description = {};
    description->mSampleRate = settings_.sampleRate;
    description->mFormatID = settings_.format;
    description->mChannelsPerFrame = settings_.channels;
    if (settings_.format == fourCharCode("lpcm")) {
        description->mBitsPerChannel = settings_.sampleSize;
        description->mFramesPerPacket = 1;
        description->mBytesPerFrame = settings_.channels * ((settings_.sampleSize + 7u) / 8u);
        description->mBytesPerPacket = description->mBytesPerFrame;
    }
    return true;
}

std::string AudioSettings::settingsDescription() const {
    AudioStreamBasicDescription description;
    if (populateAudioStreamBasicDescription(&description)) return audioDescriptionFromASBD(description, registry_);
    return AbstractSettings::settingsDescription();
}

std::string AudioSettings::audioDescriptionFromASBD(const AudioStreamBasicDescription& description,
                                                    const platform::media::ComponentRegistry& registry) {
    const auto names = availableFormatNames(registry);
    const auto it = names.find(osTypeToString(description.mFormatID));
    const std::string name = it != names.end() ? it->second : localized("Unknown");
    return platform::format("%@, %@ %@, %d channels", name, platform::format("%.0f", description.mSampleRate),
                            localized("Khz"), static_cast<int>(description.mChannelsPerFrame));
}

std::map<std::string, std::string> AudioSettings::availableFormatNames(
    const platform::media::ComponentRegistry& registry) {
    std::map<std::string, std::string> names{{"NONE", localized("Not compressed")}};
    try {
        AudioSettings component(registry);  // opened for the query, closed on leaving
        for (const auto* encoder : registry.find({platform::media::kSoundEncoderType, 0, 0, 0, 0}))
            names.emplace(osTypeToString(encoder->subType), encoder->name);
    } catch (const platform::Exception&) {
        // The dictionary keeps what was gathered.
        logLine(kClassName, "Error getting audio settings description, error %d", QTComponent::kInvalidComponentID);
    }
    return names;
}
