#pragma once
// The sound settings component: format, sample rate, sample size and channels (see
// AbstractSettings.h for the threads).

#include "SettingsDialogs/AbstractSettings.h"

class AudioSettings : public AbstractSettings {
public:
    static constexpr const char* kClassName = "AudioSettings";
    static constexpr const char* kDialogTitle = "Output Format";

    // Raises "CantOpenAudioComponent" / "Error getting sound configuration component, %d"
    // when this build has no sound encoder.
    explicit AudioSettings(
        const platform::media::ComponentRegistry& registry = platform::media::ComponentRegistry::shared());

    std::string className() const override { return kClassName; }

    SoundCompressionSettings& settings() { return settings_; }
    const SoundCompressionSettings& settings() const { return settings_; }
    // The custom title of the dialog, as a Pascal string holds it (at most 31 characters).
    const std::string& dialogTitle() const { return dialogTitle_; }

    std::shared_ptr<QTCocoaAtomContainer> settingsAsAtomContainer() const override;
    // The sound dialog of the installed presenter, titled with the localised `dialogTitle`.
    int showComponent() override;
    // Fills the stream description of the current settings; NO for none.
    bool populateAudioStreamBasicDescription(AudioStreamBasicDescription* description) const;
    std::string settingsDescription() const override;

    // "%@, %@ %@, %d channels": format name (or the localised "Unknown"), whole hertz, the
    // localised "Khz", channels.
    static std::string audioDescriptionFromASBD(
        const AudioStreamBasicDescription& description,
        const platform::media::ComponentRegistry& registry = platform::media::ComponentRegistry::shared());
    // Format code text -> shown name: "NONE" (the localised "Not compressed") and every sound
    // encoder of the registry.
    static std::map<std::string, std::string> availableFormatNames(
        const platform::media::ComponentRegistry& registry = platform::media::ComponentRegistry::shared());

protected:
    void applySettings(QTCocoaAtomContainer& container) override;

private:
    void openAndConfigureComponent();

    SoundCompressionSettings settings_;
    std::string dialogTitle_;
};
