// An exporter's own settings as atoms: what its generic dialog offers, the round trip, and
// the refusal of codecs and options it does not take. Also `show` without a dialog presenter.

#include <gtest/gtest.h>

#include "KVDCommonTiger/ErrorException.h"
#include "QuickTime/FourCharCode.h"
#include "SettingsDialogs/ExporterSettings.h"
#include "SettingsDialogs/SettingsDialogPresenter.h"
#include "SettingsDialogs/VideoSettings.h"

using platform::media::ComponentRegistry;
using platform::media::RegisteredComponent;

namespace {

RegisteredComponent compressor(const char (&code)[5], const char* encoder) {
    RegisteredComponent c;
    c.type = platform::media::kImageCompressorType;
    c.subType = fourCharCode(code);
    c.name = code;
    c.encoder = encoder;
    return c;
}

RegisteredComponent exporter(const char (&code)[5], const char* muxer, std::vector<OSType> video,
                             std::vector<OSType> sound) {
    RegisteredComponent c;
    c.type = platform::media::kMovieExportType;
    c.subType = fourCharCode(code);
    c.name = code;
    c.muxer = muxer;
    c.videoCodecs = std::move(video);
    c.soundCodecs = std::move(sound);
    return c;
}

class ExporterSettingsTest : public testing::Test {
protected:
    const ComponentRegistry registry_{{
        compressor("avc1", "libx264"),
        compressor("mp4v", "mpeg4"),
        exporter("mpg4", "mp4", {fourCharCode("mp4v"), fourCharCode("avc1")}, {fourCharCode("aac ")}),
        exporter("VfW ", "avi", {fourCharCode("mp4v")}, {}),
    }};
    const RegisteredComponent& mp4_ = registry_.components()[2];
    const RegisteredComponent& avi_ = registry_.components()[3];
};

std::vector<std::string> keys(const std::vector<const ExporterOption*>& options) {
    std::vector<std::string> found;
    for (const auto* option : options) found.push_back(option->key);
    return found;
}

TEST_F(ExporterSettingsTest, OptionsFollowTheEncoderAndTheMuxer) {
    EXPECT_EQ(keys(exporterOptionsFor(registry_, mp4_, fourCharCode("avc1"))),
              (std::vector<std::string>{"preset", "tune", "profile", "movflags"}));
    EXPECT_EQ(keys(exporterOptionsFor(registry_, mp4_, fourCharCode("mp4v"))), (std::vector<std::string>{"movflags"}));
    EXPECT_TRUE(exporterOptionsFor(registry_, avi_, fourCharCode("mp4v")).empty());
}

TEST_F(ExporterSettingsTest, DefaultsPreferH264AndAAC) {
    const auto mp4 = defaultExporterSettings(mp4_);
    EXPECT_EQ(mp4.video.codecType, fourCharCode("avc1"));
    EXPECT_EQ(mp4.sound.format, fourCharCode("aac "));
    const auto avi = defaultExporterSettings(avi_);
    EXPECT_EQ(avi.video.codecType, fourCharCode("mp4v"));
    EXPECT_FALSE(avi.exportSound);
}

TEST_F(ExporterSettingsTest, SettingsSurviveTheirAtoms) {
    ExporterSettings settings = defaultExporterSettings(mp4_);
    settings.video.spatialQuality = 1024;
    settings.video.frameRate = 24;
    settings.sound.channels = 1;
    settings.options = {{"preset", "veryslow"}, {"movflags", "+faststart"}};
    const auto bytes = exporterSettingsContainer(settings)->asData();
    auto container = QTCocoaAtomContainer::fromData(bytes);
    // The option values are plain text under 'xopt'.
    EXPECT_EQ(container->findType(fourCharCode("xpre"), fourCharCode("xopt")).getData(),
              (std::vector<std::uint8_t>{'v', 'e', 'r', 'y', 's', 'l', 'o', 'w'}));
    EXPECT_EQ(readExporterSettings(*container, mp4_, {}), settings);

    settings.exportSound = false;
    settings.options.clear();
    auto videoOnly = QTCocoaAtomContainer::fromData(exporterSettingsContainer(settings)->asData());
    EXPECT_FALSE(videoOnly->root().findChildOfType(fourCharCode("enso")));
    const auto read = readExporterSettings(*videoOnly, mp4_, defaultExporterSettings(mp4_));
    EXPECT_FALSE(read.exportSound);
    EXPECT_EQ(read.video, settings.video);
    EXPECT_TRUE(read.options.empty());
}

TEST_F(ExporterSettingsTest, WhatTheExporterDoesNotTakeIsRefused) {
    struct Case {
        const char* what;
        std::function<void(QTCocoaAtomContainer&)> damage;
        OSStatus status;
    };
    const Case cases[] = {
        {"a codec the muxer does not take",
         [](QTCocoaAtomContainer& c) {
             c.root()
                 .findChildOfType(fourCharCode("sptl"))
                 ->setData(std::vector<std::uint8_t>{'r', 'l', 'e', ' ', 0, 0, 0, 0, 0, 24, 0, 0, 2, 0});
         },
         -8961},
        {"an option off the list",
         [](QTCocoaAtomContainer& c) {
             c.root()
                 .addChildType(fourCharCode("xopt"))
                 .addChildType(fourCharCode("xcmd"))
                 .setData(std::vector<std::uint8_t>{'r', 'm'});
         },
         -50},
        {"a value off the list",
         [](QTCocoaAtomContainer& c) {
             c.root()
                 .addChildType(fourCharCode("xopt"))
                 .addChildType(fourCharCode("xpre"))
                 .setData(std::vector<std::uint8_t>{'l', 'u', 'd', 'i', 'c'});
         },
         -50},
        {"a value far too long",
         [](QTCocoaAtomContainer& c) {
             c.root()
                 .addChildType(fourCharCode("xopt"))
                 .addChildType(fourCharCode("xtun"))
                 .setData(std::vector<std::uint8_t>(4096, 'a'));
         },
         -50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto container = exporterSettingsContainer(defaultExporterSettings(mp4_));
        c.damage(*container);
        try {
            readExporterSettings(*container, mp4_, {});
            ADD_FAILURE() << "read";
        } catch (const ErrorException& e) {
            EXPECT_EQ(e.error().code(), c.status);
        }
    }
}

TEST(SettingsShow, WithoutAPresenterNoDialogIsShownAndEachAnswersNo) {
    setSettingsDialogPresenter(nullptr);
    VideoSettings video;
    VideoCompressionSettings animation;
    animation.codecType = fourCharCode("rle ");
    SavedSettings saved(videoSettingsContainer(animation)->asData());
    const auto before = *saved.atomContainer();
    EXPECT_FALSE(video.show(saved));
    EXPECT_FALSE(video.show(saved, nullptr, {}));
    SavedSettings exporterSettings;
    EXPECT_FALSE(video.showStandardMovieExporter(fourCharCode("spit"), fourCharCode("MooV"), fourCharCode("appl"),
                                                 exporterSettings, nullptr, {}));
    EXPECT_EQ(*saved.atomContainer(), before);
    EXPECT_TRUE(exporterSettings.isEmpty());
}

}  // namespace
