// The factory settings files written at build time into bin/Resources: each named file exists
// in both kinds, loads into its settings component, and a codec this build cannot encode fails
// to load with a clear error. The strings table beside them is checked too.

#include <gtest/gtest.h>

#include "QuickTime/FourCharCode.h"
#include "SettingsDialogs/AudioSettings.h"
#include "SettingsDialogs/VideoSettings.h"
#include "foundation/Bundle.h"

namespace {

struct Factory {
    const char* name;
    OSType codec;
    OSType soundFormat;
};

const Factory kFactories[] = {
    {"H264", fourCharCode("avc1"), fourCharCode("aac ")},
    {"Apple Animation", fourCharCode("rle "), fourCharCode("lpcm")},
    {"High Compression", fourCharCode("avc1"), fourCharCode("aac ")},
    {"PAL H264", fourCharCode("avc1"), fourCharCode("aac ")},
    {"PAL Lossless", fourCharCode("png "), fourCharCode("lpcm")},
    {"NTSC Lossless", fourCharCode("png "), fourCharCode("lpcm")},
    {"NTSC H264", fourCharCode("avc1"), fourCharCode("aac ")},
    {"YouTube", fourCharCode("avc1"), fourCharCode("aac ")},
    {"Blip.TV (small)", fourCharCode("avc1"), fourCharCode("aac ")},
    {"Blip.TV", fourCharCode("avc1"), fourCharCode("aac ")},
};

class FactorySettings : public testing::Test {
protected:
    void SetUp() override { registerCommonArchivableClasses(); }
    const platform::Bundle resources_{PELLUX_BINARY_DIR "/bin/Resources"};
};

TEST_F(FactorySettings, EveryFactoryFileLoadsIntoItsComponent) {
    for (const auto& factory : kFactories) {
        SCOPED_TRACE(factory.name);
        const auto videoFile = SavedSettings::loadFromBundle(resources_, factory.name, SettingsKind::Video);
        const auto audioFile = SavedSettings::loadFromBundle(resources_, factory.name, SettingsKind::Audio);
        VideoSettings video;
        AudioSettings audio;
        ASSERT_NO_THROW(video.loadSettings(videoFile.get()));
        ASSERT_NO_THROW(audio.loadSettings(audioFile.get()));
        EXPECT_EQ(video.settings().codecType, factory.codec);
        EXPECT_GT(video.settings().frameRate, 0) << "the job takes its frame rate from the settings";
        EXPECT_EQ(audio.settings().format, factory.soundFormat);
    }
}

TEST_F(FactorySettings, AnNTSCRateIsTheExactRationalWithinTheFixedPointStep) {
    VideoSettings video;
    video.loadSettings(SavedSettings::loadFromBundle(resources_, "NTSC H264", SettingsKind::Video).get());
    EXPECT_NEAR(video.settings().frameRate, 30000.0 / 1001.0, 1.0 / 65536);
}

TEST_F(FactorySettings, ACodecThisBuildCannotEncodeFailsClearly) {
    const auto intermediate = SavedSettings::loadFromBundle(resources_, "Apple Intermediate", SettingsKind::Video);
    VideoSettings video;
    try {
        video.loadSettings(intermediate.get());
        FAIL() << "loaded";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "CantLoadSetings");
        EXPECT_EQ(e.reason(), "Unable to restore settings. Error -8961");
    }
    EXPECT_EQ(video.settings().codecType, fourCharCode("rle ")) << "no silent substitute";
    AudioSettings audio;
    EXPECT_NO_THROW(
        audio.loadSettings(SavedSettings::loadFromBundle(resources_, "Apple Intermediate", SettingsKind::Audio).get()));
}

TEST_F(FactorySettings, TheStringsTableShipsBesideThem) {
    EXPECT_EQ(resources_.localizedString("Khz", ""), "Hz");
    EXPECT_EQ(resources_.localizedString("Factory preset folder name", "Built-in"), "Built-in");
    EXPECT_EQ(resources_.localizedString("Reset Warning", ""), "%@\n\nNo other presets will be affected.");
    try {
        SavedSettings::loadFromBundle(resources_, "Nonesuch", SettingsKind::Video);
        FAIL() << "found";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "Server");
    }
}

}  // namespace
