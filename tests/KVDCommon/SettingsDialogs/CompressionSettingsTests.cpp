// Compression settings: their atoms at the byte offsets the preset summary reads, the settings
// files, and the settings components that load them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "QuickTime/FourCharCode.h"
#include "SettingsDialogs/AudioSettings.h"
#include "SettingsDialogs/VideoSettings.h"
#include "foundation/Bundle.h"

using platform::Value;
using platform::media::ComponentRegistry;
using platform::media::RegisteredComponent;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes atomData(QTCocoaAtomContainer& container, const char (&type)[5]) {
    return container.root().findDescendantOfType(fourCharCode(type), Die::Yes)->getData();
}

class SettingsFiles : public testing::Test {
protected:
    void SetUp() override {
        registerCommonArchivableClasses();
        char pattern[] = "/tmp/pellux-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    void writeBytes(const std::string& path, const Bytes& bytes) const {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string folder_;
};

VideoCompressionSettings h264() {
    VideoCompressionSettings s;
    s.codecType = fourCharCode("avc1");
    s.spatialQuality = 1023;
    s.temporalQuality = 768;
    s.frameRate = 30;
    s.keyFrameRate = 30;
    s.dataRate = 125 * 1024;
    s.frameDuration = 33;
    s.multipass = true;
    s.maxPasses = 2;
    return s;
}

TEST(CompressionSettingsAtoms, VideoFieldsSitWhereThePresetSummaryReadsThem) {
    const auto container = videoSettingsContainer(h264());
    EXPECT_EQ(atomData(*container, "sptl"), (Bytes{'a', 'v', 'c', '1', 0, 0, 0, 0, 0, 24, 0, 0, 0x03, 0xFF}));
    EXPECT_EQ(atomData(*container, "tprl"), (Bytes{0, 0, 3, 0, 0, 0x1E, 0, 0, 0, 0, 0, 0x1E}));
    EXPECT_EQ(atomData(*container, "drat"), (Bytes{0, 1, 0xF4, 0, 0, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(atomData(*container, "mpes"), (Bytes{1, 2}));
    EXPECT_EQ(container->root().countChildren(), 4);
}

TEST(CompressionSettingsAtoms, SoundFieldsSitWhereThePresetSummaryReadsThem) {
    const auto container = soundSettingsContainer({fourCharCode("aac "), 44100, 16, 2});
    EXPECT_EQ(atomData(*container, "ssct"), (Bytes{'a', 'a', 'c', ' '}));
    EXPECT_EQ(atomData(*container, "ssrt"), (Bytes{0xAC, 0x44, 0, 0}));
    EXPECT_EQ(atomData(*container, "ssss"), (Bytes{0, 16}));
    EXPECT_EQ(atomData(*container, "sscc"), (Bytes{0, 2}));
}

TEST(CompressionSettingsAtoms, ReadingKeepsMissingValuesAndRefusesShortAtoms) {
    const auto bytes = videoSettingsContainer(h264())->asData();
    EXPECT_EQ(readVideoSettings(*QTCocoaAtomContainer::fromData(bytes)), h264());

    // Only a data rate, in the 4 bytes the summary needs: the rest keeps the given values.
    auto sparse = QTCocoaAtomContainer::create();
    sparse->root().addChildType(fourCharCode("drat")).setData(Bytes{0, 0, 0x10, 0});
    VideoCompressionSettings given;
    given.codecType = fourCharCode("jpeg");
    const auto read = readVideoSettings(*sparse, given);
    EXPECT_EQ(read.dataRate, 0x1000u);
    EXPECT_EQ(read.codecType, fourCharCode("jpeg"));

    struct Case {
        const char* type;
        Bytes data;
    };
    const Case shortAtoms[] = {{"sptl", Bytes(13)}, {"tprl", Bytes(11)}, {"drat", Bytes(3)}, {"mpes", {}},
                               {"ssrt", Bytes(3)},  {"ssss", Bytes(1)},  {"sscc", {}},       {"ssct", Bytes(2)}};
    for (const auto& c : shortAtoms) {
        auto container = QTCocoaAtomContainer::create();
        container->root().addChildType(stringToOSType(c.type)).setData(c.data);
        try {
            readVideoSettings(*container);
            readSoundSettings(*container);
            ADD_FAILURE() << c.type << " read";
        } catch (const ErrorException& e) {
            EXPECT_EQ(e.name(), QTAtomSettingsException) << c.type;
        }
    }
}

TEST_F(SettingsFiles, VideoAndSoundSettingsSurviveTheirFiles) {
    VideoSettings video;
    video.settings() = h264();
    AudioSettings audio;
    audio.settings() = {fourCharCode("aac "), 48000, 16, 1};
    video.savedSettings().writeToFile(SavedSettings::settingsFilePath(folder_, "Fine", SettingsKind::Video));
    audio.savedSettings().writeToFile(SavedSettings::settingsFilePath(folder_, "Fine", SettingsKind::Audio));
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/Fine.video-settings"));
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/Fine.audio-settings"));

    const platform::Bundle bundle(folder_);
    VideoSettings videoAgain;
    videoAgain.loadSettings(SavedSettings::loadFromBundle(bundle, "Fine", SettingsKind::Video).get());
    EXPECT_EQ(videoAgain.settings(), h264());
    AudioSettings audioAgain;
    audioAgain.loadSettings(SavedSettings::loadFromBundle(bundle, "Fine", SettingsKind::Audio).get());
    EXPECT_EQ(audioAgain.settings(), audio.settings());
    EXPECT_EQ(audioAgain.savedSettings().atomContainer(), audio.savedSettings().atomContainer());
}

TEST_F(SettingsFiles, AnEmptySettingsArchivesWithoutTheKeyAndChangesNothing) {
    const SavedSettings empty;
    const auto back = SavedSettings::fromArchivedData(empty.archivedData());
    EXPECT_TRUE(back->isEmpty());
    EXPECT_FALSE(back->atomContainer().has_value());
    VideoSettings video;
    const auto defaults = video.settings();
    video.loadSettings(nullptr);
    video.loadSettings(back.get());
    EXPECT_EQ(video.settings(), defaults);
    EXPECT_EQ(video.settings().codecType, fourCharCode("rle "));
    EXPECT_EQ(video.preferenceFlags(), 256u);
}

TEST_F(SettingsFiles, AMissingFileIsNotFound) {
    const platform::Bundle bundle(folder_);
    std::filesystem::create_directory(folder_ + "/Folder.video-settings");
    for (const char* name : {"Absent", "../Absent", "Folder"}) {
        try {
            SavedSettings::loadFromBundle(bundle, name, SettingsKind::Video);
            ADD_FAILURE() << name;
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), "Server");
            EXPECT_EQ(e.reason(), "Unable to locate " + folder_ + "/" + name + ".video-settings");
        }
    }
}

TEST_F(SettingsFiles, CorruptFilesRaise) {
    const Bytes good = SavedSettings(videoSettingsContainer(h264())->asData()).archivedData();
    const Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    Bytes lyingOffsets = good;
    lyingOffsets[lyingOffsets.size() - 10] = 0xFF;  // the trailer's offset-table fields
    lyingOffsets[lyingOffsets.size() - 2] = 0x7F;
    const Bytes notSettings = platform::KeyedArchiver::archivedDataWithRootObject(Value("a string"));
    const std::string xml = "<?xml version=\"1.0\"?><plist><dict></dict></plist>";
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {{"empty", {}},
                          {"truncated", truncated},
                          {"offsets", lyingOffsets},
                          {"garbage", Bytes(64, 0xA5)},
                          {"string root", notSettings},
                          {"xml", Bytes(xml.begin(), xml.end())}};
    for (const auto& c : cases) {
        const std::string path = folder_ + "/" + c.name + ".video-settings";
        writeBytes(path, c.bytes);
        EXPECT_THROW(SavedSettings::readFromFile(path), platform::Exception) << c.name;
    }
    const std::string big = folder_ + "/big.video-settings";
    writeBytes(big, Bytes(kMaximumSettingsFileBytes + 1, 0));
    EXPECT_THROW(SavedSettings::readFromFile(big), platform::Exception);
}

// Settings that cannot be used here fail loudly and leave the component as it was.
TEST_F(SettingsFiles, UnusableSettingsFailToLoad) {
    VideoCompressionSettings unknownCodec = h264();
    unknownCodec.codecType = fourCharCode("zzzz");
    Bytes lyingSize = videoSettingsContainer(h264())->asData();
    lyingSize[13] = 0x7F;  // the root atom claims more bytes than there are
    auto shortTemporal = QTCocoaAtomContainer::create();
    shortTemporal->root().addChildType(fourCharCode("tprl")).setData(Bytes{0, 0, 0});
    struct Case {
        const char* name;
        Bytes container;
        int status;
    };
    const Case cases[] = {
        {"unknown codec", videoSettingsContainer(unknownCodec)->asData(), -8961},
        {"lying size", lyingSize, -2107},
        {"short atom", shortTemporal->asData(), -50},
        {"not a container", Bytes{1, 2, 3}, -2107},
    };
    for (const auto& c : cases) {
        VideoSettings video;
        const auto before = video.settings();
        const SavedSettings settings(c.container);
        try {
            video.loadSettings(&settings);
            ADD_FAILURE() << c.name;
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), "CantLoadSetings") << c.name;
            EXPECT_EQ(e.reason(), platform::format("Unable to restore settings. Error %d", c.status)) << c.name;
        }
        EXPECT_EQ(video.settings(), before) << c.name;
    }
    AudioSettings audio;
    const SavedSettings unknownFormat(soundSettingsContainer({fourCharCode("zzzz"), 44100, 16, 2})->asData());
    EXPECT_THROW(audio.loadSettings(&unknownFormat), platform::Exception);
    EXPECT_EQ(audio.settings().format, fourCharCode("lpcm"));
}

TEST(AudioSettingsTest, DescriptionsInWords) {
    AudioStreamBasicDescription aac;
    aac.mFormatID = fourCharCode("aac ");
    aac.mSampleRate = 44100;
    aac.mChannelsPerFrame = 2;
    EXPECT_EQ(AudioSettings::audioDescriptionFromASBD(aac), "AAC, 44100 Hz, 2 channels");
    AudioStreamBasicDescription odd;
    odd.mFormatID = fourCharCode("zzzz");
    odd.mSampleRate = 7999.6;
    odd.mChannelsPerFrame = 1;
    EXPECT_EQ(AudioSettings::audioDescriptionFromASBD(odd), "Unknown, 8000 Hz, 1 channels");

    AudioSettings settings;
    settings.settings() = {fourCharCode("lpcm"), 48000, 24, 2};
    AudioStreamBasicDescription filled;
    ASSERT_TRUE(settings.populateAudioStreamBasicDescription(&filled));
    EXPECT_EQ(filled.mBytesPerFrame, 6u);
    EXPECT_EQ(filled.mBitsPerChannel, 24u);
    EXPECT_FALSE(settings.populateAudioStreamBasicDescription(nullptr));
    EXPECT_EQ(settings.settingsDescription(), "Linear PCM, 48000 Hz, 2 channels");
    EXPECT_EQ(settings.dialogTitle(), "Output Format");
}

TEST(AudioSettingsTest, FormatNamesAlwaysHoldNone) {
    const auto names = AudioSettings::availableFormatNames();
    EXPECT_EQ(names.at("NONE"), "Not compressed");
    EXPECT_EQ(names.at("aac "), "AAC");
    EXPECT_EQ(names.at("lpcm"), "Linear PCM");

    const ComponentRegistry silent({});
    EXPECT_EQ(AudioSettings::availableFormatNames(silent),
              (std::map<std::string, std::string>{{"NONE", "Not compressed"}}));
}

TEST(AudioSettingsTest, ComponentsMissingFromTheBuild) {
    const ComponentRegistry silent({});
    try {
        AudioSettings audio(silent);
        FAIL() << "opened";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "CantOpenAudioComponent");
        EXPECT_EQ(e.reason(), "Error getting sound configuration component, -3000");
    }
    VideoSettings video(silent);  // only logged
    EXPECT_FALSE(video.component());
    EXPECT_EQ(video.preferenceFlags(), 0u);
    const SavedSettings settings(videoSettingsContainer(h264())->asData());
    EXPECT_THROW(video.loadSettings(&settings), platform::Exception);
}

}  // namespace
