// Writes the factory settings files ("<name>.video-settings" and "<name>.audio-settings") into
// the folder named on the command line. Run at build time; the files are keyed archives of
// SavedSettings made by our own archiver. The codec choices are ours; a file whose codec a
// machine cannot encode fails to load there with "CantLoadSetings" rather than being replaced.

#include <cstdio>
#include <string>
#include <vector>

#include "QuickTime/FourCharCode.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "SettingsDialogs/SavedSettings.h"
#include "foundation/Exception.h"

namespace {

// Quality values of the quality table.
constexpr std::uint32_t kLow = 256;
constexpr std::uint32_t kNormal = 512;
constexpr std::uint32_t kHigh = 768;
constexpr std::uint32_t kLossless = 1024;
constexpr double kNTSCRate = 30000.0 / 1001.0;

struct FactorySetting {
    const char* name;
    VideoCompressionSettings video;
    SoundCompressionSettings sound;
};

VideoCompressionSettings video(OSType codec, std::uint32_t quality, double frameRate, std::int32_t keyFrameRate,
                               std::uint32_t kilobytesPerSecond = 0, bool multipass = false) {
    VideoCompressionSettings s;
    s.codecType = codec;
    s.spatialQuality = s.temporalQuality = quality;
    s.frameRate = frameRate;
    s.keyFrameRate = keyFrameRate;
    s.dataRate = kilobytesPerSecond * 1024;
    s.multipass = multipass;
    s.maxPasses = multipass ? 2 : 0;
    return s;
}

SoundCompressionSettings sound(OSType format, double sampleRate, std::uint16_t channels) {
    return {format, sampleRate, 16, channels};
}

std::vector<FactorySetting> factorySettings() {
    const OSType avc1 = fourCharCode("avc1");
    const OSType aac = fourCharCode("aac ");
    const OSType lpcm = fourCharCode("lpcm");
    return {
        {"H264", video(avc1, kHigh, 30, 300), sound(aac, 44100, 2)},
        {"Apple Animation", video(fourCharCode("rle "), kHigh, 30, 0), sound(lpcm, 44100, 2)},
        {"High Compression", video(avc1, kLow, 15, 150, 0, true), sound(aac, 22050, 1)},
        {"PAL H264", video(avc1, kHigh, 25, 250), sound(aac, 48000, 2)},
        {"PAL Lossless", video(fourCharCode("png "), kLossless, 25, 0), sound(lpcm, 48000, 2)},
        {"NTSC Lossless", video(fourCharCode("png "), kLossless, kNTSCRate, 0), sound(lpcm, 48000, 2)},
        {"NTSC H264", video(avc1, kHigh, kNTSCRate, 300), sound(aac, 48000, 2)},
        {"YouTube", video(avc1, kHigh, 30, 30, 250), sound(aac, 44100, 2)},
        {"Blip.TV (small)", video(avc1, kNormal, 30, 30, 100, true), sound(aac, 44100, 2)},
        {"Blip.TV", video(avc1, kHigh, 30, 30, 300, true), sound(aac, 48000, 2)},
        // The intermediate codec has no encoder in FFmpeg: these load only where one is registered.
        {"Apple Intermediate", video(fourCharCode("icod"), kNormal, 30, 0), sound(lpcm, 48000, 2)},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    try {
        registerCommonArchivableClasses();
        for (const auto& setting : factorySettings()) {
            SavedSettings(videoSettingsContainer(setting.video)->asData())
                .writeToFile(SavedSettings::settingsFilePath(folder, setting.name, SettingsKind::Video));
            SavedSettings(soundSettingsContainer(setting.sound)->asData())
                .writeToFile(SavedSettings::settingsFilePath(folder, setting.name, SettingsKind::Audio));
        }
    } catch (const platform::Exception& e) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], e.name().c_str(), e.reason().c_str());
        return 1;
    }
    return 0;
}
