#pragma once
// The image-sequence settings component: codec, quality, frame and key-frame rates, data rate
// and multipass (see AbstractSettings.h for the threads).

#include "SettingsDialogs/AbstractSettings.h"
#include "foundation/Time.h"

namespace platform::media {
class Movie;
}
namespace platform::imaging {
class PixelBuffer;
}

class VideoSettings : public AbstractSettings {
public:
    static constexpr const char* kClassName = "VideoSettings";
    // Allow encoding with compression sessions.
    static constexpr std::uint32_t kDefaultPreferenceFlags = 256;
    // The flags of the dialog for a movie (bits 2, 4, 8, 16, 32, 128 and 256); the dialog reads
    // kShowDataRateAsKilobits from them.
    static constexpr std::uint32_t kMoviePreferenceFlags = 446;
    static constexpr std::uint32_t kShowDataRateAsKilobits = 128;

    // A build without any compressor only logs "Failed to open dialog, error %d"; loading
    // settings then fails.
    explicit VideoSettings(
        const platform::media::ComponentRegistry& registry = platform::media::ComponentRegistry::shared());

    std::string className() const override { return kClassName; }

    VideoCompressionSettings& settings() { return settings_; }
    const VideoCompressionSettings& settings() const { return settings_; }
    std::uint32_t preferenceFlags() const { return preferenceFlags_; }

    std::shared_ptr<QTCocoaAtomContainer> settingsAsAtomContainer() const override;

    using AbstractSettings::show;
    // `show:movie:duration:`: the sequence dialog with a picture of `movie` at its current time
    // (none: no picture), then as `show`.
    bool show(SavedSettings& settings, const std::shared_ptr<const platform::media::Movie>& movie,
              const platform::Time& duration);
    // The sequence dialog of the installed presenter.
    int showComponent() override;
    // `showStandardMovieExporter:subtype:manufacturer:settings:movie:duration:`: the generic
    // dialog of the first exporter with these codes, seeded from `settings` (unusable settings
    // are ignored); on confirmation the exporter's settings replace those of `settings`.
    bool showStandardMovieExporter(OSType type, OSType subType, OSType manufacturer, SavedSettings& settings,
                                   const std::shared_ptr<const platform::media::Movie>& movie,
                                   const platform::Time& duration);

protected:
    void applySettings(QTCocoaAtomContainer& container) override;

private:
    void openAndConfigureComponent();

    VideoCompressionSettings settings_;
    std::uint32_t preferenceFlags_ = 0;
    // The dialog's picture while `show` with a movie runs.
    const platform::imaging::PixelBuffer* testImage_ = nullptr;
};
