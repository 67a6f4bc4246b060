#include "SettingsDialogs/ExporterSettings.h"

#include <algorithm>

#include "KVDCommonTiger/ErrorException.h"
#include "QuickTime/FourCharCode.h"
#include "media/FourCharCode.h"

namespace {

constexpr OSStatus kParamErr = -50;
constexpr OSStatus kNoCodecErr = -8961;
// No allowed value is longer; anything longer is not read.
constexpr std::size_t kMaximumOptionBytes = 32;

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

bool contains(const std::vector<platform::media::FourCharCode>& list, OSType code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}

const ExporterOption* optionOfAtom(OSType type) {
    for (const auto& option : exporterOptions())
        if (platform::media::fourCCFromString(option.atomType) == type) return &option;
    return nullptr;
}

// The preferred code when the list has it, else the list's first, else 0.
OSType preferred(const std::vector<platform::media::FourCharCode>& codes, OSType wanted) {
    if (contains(codes, wanted)) return wanted;
    return codes.empty() ? 0 : codes.front();
}

}  // namespace

const std::vector<ExporterOption>& exporterOptions() {
    static const std::vector<ExporterOption> options = {
        {"preset",
         "xpre",
         "Encoder speed",
         {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower", "veryslow"},
         {"libx264", "libx265"},
         {}},
        {"tune", "xtun", "Tune for", {"film", "animation", "grain", "stillimage", "fastdecode"}, {"libx264"}, {}},
        {"profile", "xprf", "Profile", {"baseline", "main", "high"}, {"libx264"}, {}},
        {"movflags", "xmvf", "Fast start", {"+faststart"}, {}, {"mov", "mp4", "ipod", "3gp"}},
    };
    return options;
}

std::vector<const ExporterOption*> exporterOptionsFor(const platform::media::ComponentRegistry& registry,
                                                      const platform::media::RegisteredComponent& exporter,
                                                      OSType videoCodec) {
    const auto* compressor = videoCodec ? registry.imageCompressor(videoCodec) : nullptr;
    const std::string encoder = compressor ? compressor->encoder : std::string();
    std::vector<const ExporterOption*> found;
    for (const auto& option : exporterOptions())
        if ((!encoder.empty() && contains(option.encoders, encoder)) || contains(option.muxers, exporter.muxer))
            found.push_back(&option);
    return found;
}

ExporterSettings defaultExporterSettings(const platform::media::RegisteredComponent& exporter) {
    ExporterSettings settings;
    settings.video.codecType = preferred(exporter.videoCodecs, fourCharCode("avc1"));
    settings.exportVideo = settings.video.codecType != 0;
    settings.sound.format = preferred(exporter.soundCodecs, fourCharCode("aac "));
    settings.exportSound = settings.sound.format != 0;
    return settings;
}

std::shared_ptr<QTCocoaAtomContainer> exporterSettingsContainer(const ExporterSettings& settings) {
    auto container = QTCocoaAtomContainer::create();
    const auto root = container->root();
    if (settings.exportVideo) {
        root.insertChildren(*videoSettingsContainer(settings.video));
        root.addChildType(fourCharCode("envi"), 1, 0);
    }
    if (settings.exportSound) {
        root.insertChildren(*soundSettingsContainer(settings.sound));
        root.addChildType(fourCharCode("enso"), 1, 0);
    }
    if (!settings.options.empty()) {
        const auto options = root.addChildType(fourCharCode("xopt"));
        for (const auto& option : exporterOptions()) {
            const auto it = settings.options.find(option.key);
            if (it == settings.options.end() || it->second.empty()) continue;
            const std::string& value = it->second;
            options.addChildType(platform::media::fourCCFromString(option.atomType))
                .setData({reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
        }
    }
    return container;
}

ExporterSettings readExporterSettings(QTCocoaAtomContainer& container,
                                      const platform::media::RegisteredComponent& exporter, ExporterSettings settings) {
    const auto root = container.root();
    settings.exportVideo = root.findChildOfType(fourCharCode("envi")).has_value();
    settings.exportSound = root.findChildOfType(fourCharCode("enso")).has_value();
    settings.video = readVideoSettings(container, settings.video);
    settings.sound = readSoundSettings(container, settings.sound);
    if (settings.exportVideo && !contains(exporter.videoCodecs, settings.video.codecType))
        ErrorException::raise(QTAtomSettingsException, kNoCodecErr, "%@ does not take the codec %@ here", exporter.name,
                              printableOSType(settings.video.codecType));
    if (settings.exportSound && !contains(exporter.soundCodecs, settings.sound.format))
        ErrorException::raise(QTAtomSettingsException, kNoCodecErr, "%@ does not take the sound format %@ here",
                              exporter.name, printableOSType(settings.sound.format));

    settings.options.clear();
    const auto options = root.findChildOfType(fourCharCode("xopt"));
    if (!options) return settings;
    QTCocoaAtomChildEnumerator children(*options);
    while (const auto child = children.nextObject(Die::No)) {
        const ExporterOption* option = optionOfAtom(child->type());
        if (!option)
            ErrorException::raise(QTAtomSettingsException, kParamErr, "Unknown exporter option %@",
                                  printableOSType(child->type()));
        if (child->length() > kMaximumOptionBytes)
            ErrorException::raise(QTAtomSettingsException, kParamErr, "The exporter option %@ is %d bytes long",
                                  option->key, static_cast<int>(child->length()));
        const auto bytes = child->getData();
        const std::string value(bytes.begin(), bytes.end());
        if (!contains(option->values, value))
            ErrorException::raise(QTAtomSettingsException, kParamErr, "The exporter option %@ cannot be \"%@\"",
                                  option->key, value);
        settings.options[option->key] = value;
    }
    return settings;
}
