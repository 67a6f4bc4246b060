#pragma once
// The image-sequence settings component: codec, quality, frame and key-frame rates, data rate
// and multipass (see AbstractSettings.h for the threads).

#include "SettingsDialogs/AbstractSettings.h"

class VideoSettings : public AbstractSettings {
public:
    static constexpr const char* kClassName = "VideoSettings";
    // Allow encoding with compression sessions.
    static constexpr std::uint32_t kDefaultPreferenceFlags = 256;

    // A build without any compressor only logs "Failed to open dialog, error %d"; loading
    // settings then fails.
    explicit VideoSettings(
        const platform::media::ComponentRegistry& registry = platform::media::ComponentRegistry::shared());

    std::string className() const override { return kClassName; }

    VideoCompressionSettings& settings() { return settings_; }
    const VideoCompressionSettings& settings() const { return settings_; }
    std::uint32_t preferenceFlags() const { return preferenceFlags_; }

    std::shared_ptr<QTCocoaAtomContainer> settingsAsAtomContainer() const override;

protected:
    void applySettings(QTCocoaAtomContainer& container) override;

private:
    void openAndConfigureComponent();

    VideoCompressionSettings settings_;
    std::uint32_t preferenceFlags_ = 0;
};
