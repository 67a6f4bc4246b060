#include "SettingsDialogs/VideoSettings.h"

#include "QuickTime/FourCharCode.h"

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
