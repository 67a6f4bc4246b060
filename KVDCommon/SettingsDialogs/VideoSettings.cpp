#include "SettingsDialogs/VideoSettings.h"

#include "QuickTime/FourCharCode.h"
#include "SettingsDialogs/SettingsDialogPresenter.h"
#include "imaging/PixelBuffer.h"
#include "media/FrameDecoder.h"
#include "media/Movie.h"

VideoSettings::VideoSettings(const platform::media::ComponentRegistry& registry) : AbstractSettings(registry) {
    // A new preset starts from the Animation codec.
    settings_.codecType = fourCharCode("rle ");
    openAndConfigureComponent();
}

void VideoSettings::openAndConfigureComponent() {
    if (ci_) return;
    const OSStatus status = openDefaultComponent(platform::media::kStandardCompressionType,
                                                 platform::media::kStandardCompressionSubTypeImage);
    if (status != 0) {
        log("Failed to open dialog, error %d", status);
        return;
    }
    preferenceFlags_ = kDefaultPreferenceFlags;
}

std::shared_ptr<QTCocoaAtomContainer> VideoSettings::settingsAsAtomContainer() const {
    return videoSettingsContainer(settings_);
}

void VideoSettings::applySettings(QTCocoaAtomContainer& container) {
    const VideoCompressionSettings loaded = readVideoSettings(container, settings_);
    if (!registry_.imageCompressor(loaded.codecType))
        ErrorException::raise(QTAtomSettingsException, kNoCodecErr, "The codec %@ cannot be encoded here",
                              printableOSType(loaded.codecType));
    if (loaded.frameRate < 0 || loaded.keyFrameRate < 0)
        ErrorException::raise(QTAtomSettingsException, -50, "Video settings with frame rate %f, key frames every %d",
                              loaded.frameRate, loaded.keyFrameRate);
    settings_ = loaded;
}

namespace {

// A picture of the movie at its current time (the layer keeps no poster time), or none.
std::optional<platform::imaging::PixelBuffer> pictureOf(const std::shared_ptr<const platform::media::Movie>& movie) {
    for (std::size_t index = 0; index < movie->trackCount(); ++index) {
        const auto& track = movie->track(index);
        if (track.mediaType() != platform::media::kVideoMediaType) continue;
        const auto mediaTime = track.mediaTimeAt(movie->currentTime());
        platform::media::FrameDecoder decoder(movie, index);
        decoder.seek(mediaTime.value_or(0));
        if (auto frame = decoder.nextFrame()) return std::move(frame->buffer);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

int VideoSettings::showComponent() {
    const auto presenter = settingsDialogPresenter();
    if (!presenter) {
        log("No settings dialog is installed");
        return kNoDialogErr;
    }
    VideoCompressionSettings edited = settings_;
    if (!presenter->showVideoSettings(registry_, edited, {preferenceFlags_, testImage_})) return kUserCanceledErr;
    settings_ = edited;
    return 0;
}

bool VideoSettings::show(SavedSettings& settings, const std::shared_ptr<const platform::media::Movie>& movie,
                         const platform::Time&) {
    std::optional<platform::imaging::PixelBuffer> picture;
    if (movie) {
        try {
            picture = pictureOf(movie);
        } catch (const platform::Exception& e) {
            // The dialog works without its picture.
            log("No test image from the movie: %@", e.reason());
        }
    }
    preferenceFlags_ = kMoviePreferenceFlags;
    testImage_ = picture ? &*picture : nullptr;
    const bool confirmed = show(settings);
    testImage_ = nullptr;
    return confirmed;
}

bool VideoSettings::showStandardMovieExporter(OSType type, OSType subType, OSType manufacturer, SavedSettings& settings,
                                              const std::shared_ptr<const platform::media::Movie>& movie,
                                              const platform::Time&) {
    const auto exporter = QTComponent::findComponent({type, subType, manufacturer, 0, 0}, registry_);
    if (!exporter) {
        log("No exporter %@/%@/%@", printableOSType(type), printableOSType(subType), printableOSType(manufacturer));
        return false;
    }
    ComponentInstance instance;
    try {
        instance = exporter->open();
    } catch (const platform::Exception& e) {
        log("Can't open the exporter: %@", e.reason());
        return false;
    }
    struct Closer {
        const QTComponent& component;
        ComponentInstance& instance;
        ~Closer() {
            try {
                component.close(instance);
            } catch (const platform::Exception&) {
                // Only an instance of another component fails to close; this one is ours.
            }
        }
    } closer{*exporter, instance};

    const auto& component = *exporter->quickTimeComponent();
    ExporterSettings edited = defaultExporterSettings(component);
    if (const auto bytes = settings.atomContainer()) {
        try {
            edited = readExporterSettings(*QTCocoaAtomContainer::fromData(*bytes), component, edited);
        } catch (const platform::Exception& e) {
            // As the exporter does: settings it cannot take leave its defaults.
            log("Ignoring the exporter settings: %@", e.reason());
        }
    }
    if (movie) log("Showing export dialog using movie %@", movie->path());

    const auto presenter = settingsDialogPresenter();
    if (!presenter) {
        log("Can't show the dialog, err: %ld", static_cast<long>(kNoDialogErr));
        return false;
    }
    if (!presenter->showExporterSettings(registry_, component, edited)) return false;
    try {
        settings.setAtomContainer(exporterSettingsContainer(edited)->asData());
    } catch (const ErrorException& e) {
        log("Error getting settings from the export container, err: %ld", static_cast<long>(e.error().code()));
        return false;
    }
    return true;
}
