/*
 * Checks how a compression preset stores, derives and announces its settings. Every test inserts a
 * fresh preset into the context that the fixture opens in SetUp, changes it through a typed setter
 * or the generic setValueForKey, and then reads stored values, derived keys, observer calls or
 * notifications. Insertion itself reads the factory settings, so they have to be written
 * beforehand where a test depends on them. The log history is shared by the whole process, so the
 * test that uses it switches it off again.
 */
#include "CompressionPreset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "DravelServer/Job/Cropping.h"
#include "KVDCommonTiger/Logging.h"
#include "ModelTestSupport.h"
#include "SettingsDialogs/SavedSettings.h"
#include "foundation/archiving/KeyedArchiver.h"

using platform::Value;

namespace {

// The text is a four-character code in which spaces count, so "aac " needs its trailing blank.
OSType code(const char* text) {
    return stringToOSType(text);
}

VideoCompressionSettings h264Video() {
    VideoCompressionSettings video;
    video.codecType = code("avc1");
    video.spatialQuality = 768;
    video.frameRate = 25;
    video.keyFrameRate = 50;
    // The stored rate is 128000, while the summary is expected to show 125: it gives the rate in
    // units of 1024.
    video.dataRate = 125 * 1024;
    video.multipass = true;
    return video;
}

SoundCompressionSettings aacSound() {
    SoundCompressionSettings sound;
    sound.format = code("aac ");
    sound.sampleRate = 48000;
    sound.sampleSize = 16;
    sound.channels = 2;
    return sound;
}

class CompressionPresetTest : public ModelFixture {
protected:
    // Inserting through the context is what fills in the initial values and loads the factory
    // settings; the tests rely on both.
    CompressionPreset::Ref insertPreset() {
        return context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
    }
    // Counts the notices posted while the action runs; one posted after it returns is missed. The
    // observer holds a reference to the local counter, so it has to be removed before the function
    // ends.
    int countNotices(const char* name, const std::function<void()>& action) {
        int count = 0;
        const auto token = center_.addObserver(name, [&](const platform::Notification&) { ++count; });
        action();
        center_.removeObserver(token);
        return count;
    }
    void SetUp() override {
        ModelFixture::SetUp();
        context_ = openContext();
    }
    std::shared_ptr<platform::store::ManagedObjectContext> context_;
};

TEST_F(CompressionPresetTest, InsertionGivesTheInitialValuesAndTheFactorySettings) {
    // This has to come before the insertion, which reads the factory settings once to fill the new
    // preset.
    writeFactorySettings("H264", h264Video(), aacSound());
    const auto preset = insertPreset();
    EXPECT_EQ(preset->resizeMode(), 1);
    EXPECT_FALSE(preset->primitiveValue("cropOptions").isNull());
    EXPECT_EQ(preset->currentCropping()->cropArea(), Cropping::defaultCropArea());
    EXPECT_EQ(preset->primitiveValue("followFrameRateOfSourceMovie"), Value(false));
    EXPECT_EQ(preset->primitiveValue("changeMovieRate"), Value(false));
    EXPECT_EQ(preset->changeMovieRateValue(), 1.0);
    // The codec type found in the video settings replaces the Animation codec.
    EXPECT_EQ(preset->compressorID(), "avc1");
    const auto& summary = preset->summary();
    EXPECT_EQ(summary.at("videoFrameRate").doubleValue(), 25.0);
    EXPECT_EQ(summary.at("videoKeyFrameRate").integerValue(), 50);
    EXPECT_EQ(summary.at("videoDataRate").integerValue(), 125);
    EXPECT_EQ(summary.at("audioSampleRate").doubleValue(), 48000.0);
    EXPECT_EQ(summary.at("audioCodecType").stringValue(), "aac ");
}

TEST_F(CompressionPresetTest, MissingFactorySettingsLeaveEmptySettingsAndALogLine) {
    // Logging and its history are both switched on before the insertion, because the lines looked
    // for below are written during it.
    setEnableGlobalLogging(true);
    setLoggingHistorySize(50);
    CompressionPreset::Ref preset;
    ASSERT_NO_THROW(preset = insertPreset());
    // Logging stops here so that the calls below add nothing to the history being counted.
    setEnableGlobalLogging(false);
    ASSERT_TRUE(preset->videoSettings());
    EXPECT_TRUE(preset->videoSettings()->isEmpty());
    EXPECT_TRUE(preset->audioSettings()->isEmpty());
    EXPECT_TRUE(preset->summary().empty());
    const auto history = loggingHistory();
    ASSERT_TRUE(history);
    int lines = 0;
    // The comparison yields 0 or 1, so a line adds one at most, however often it holds the phrase.
    for (const auto& line : *history) lines += line.find("Couldn't load the H264") != std::string::npos;
    EXPECT_EQ(lines, 2);  // audio, then video
    // The history belongs to the process and not to the fixture, so it is emptied for the tests
    // that follow.
    setLoggingHistorySize(0);
}

// The value 2 removes a track. Whichever track is removed last wins and the other falls back to 0,
// so a preset never reaches 2 for both through these setters.
TEST_F(CompressionPresetTest, TrackChoicesKeepOneTrackAndTheSpeedChangeRemovesTheSound) {
    const auto preset = insertPreset();
    preset->setChangeAudio(2);
    preset->setChangeVideo(2);
    EXPECT_EQ(preset->changeVideo(), 2);
    EXPECT_EQ(preset->changeAudio(), 0);
    preset->setChangeAudio(2);
    EXPECT_EQ(preset->changeVideo(), 0);
    EXPECT_EQ(preset->changeAudio(), 2);

    preset->setChangeAudio(1);
    // Audio goes from 1 to 2 along with the speed change, so two values change and two notices are
    // expected. Switching the speed change off again leaves audio alone, which gives one.
    EXPECT_EQ(countNotices(kCompressionPresetValueChanged, [&] { preset->setChangeMovieRate(true); }), 2);
    EXPECT_EQ(preset->changeAudio(), 2);
    // Sound can be chosen again while the speed change is still on; the removal happens when the
    // change is switched on, not as a lasting lock.
    preset->setChangeAudio(1);
    EXPECT_EQ(countNotices(kCompressionPresetValueChanged, [&] { preset->setChangeMovieRate(false); }), 1);
    EXPECT_EQ(preset->changeAudio(), 1);
    // Through the generic setter the same rules apply.
    preset->setValueForKey(Value(true), "changeMovieRate");
    EXPECT_EQ(preset->changeAudio(), 2);
}

TEST_F(CompressionPresetTest, SizesSwitchTheResizeModeAndAnnounceIsAbsoluteMode) {
    const auto preset = insertPreset();
    int announced = 0;
    preset->addObserver("isAbsoluteMode", [&](const platform::KeyValueChange&) { ++announced; });
    // The mode is already 1 after insertion, so this call keeps it; the width set below is what
    // moves it to 0.
    preset->setNewMovieSizePercentage(50);
    EXPECT_EQ(preset->resizeMode(), 1);
    EXPECT_EQ(preset->valueForKey("isAbsoluteMode"), Value(false));
    preset->setValueForKey(Value(640), "newMovieSizeWidth");
    EXPECT_EQ(preset->resizeMode(), 0);
    EXPECT_EQ(preset->valueForKey("isAbsoluteMode"), Value(true));
    // A lower bound, since one change of a source value may announce the derived key more than
    // once.
    EXPECT_GE(announced, 2);
    preset->setNewMovieSizeHeight(360);
    // In mode 0 the stored width and height are the answer, whatever the source measures.
    EXPECT_EQ(preset->newMovieSize(platform::Rect(0, 0, 1920, 1080)), (platform::Size{640, 360}));
    preset->setNewMovieSizePercentage(50);
    // In mode 1 the source counts instead: half of 1920 by 1080 is 960 by 540, and the stored 640
    // by 360 is ignored.
    EXPECT_EQ(preset->newMovieSize(platform::Rect(0, 0, 1920, 1080)), (platform::Size{960, 540}));
    // Setting a derived key does nothing.
    preset->setValueForKey(Value(true), "isAbsoluteMode");
    EXPECT_EQ(preset->resizeMode(), 1);
}

// A stored ratio has to come very close to a named one: 1.333333 answers to four by three, while
// 1.3333, about 0.00003 lower, answers to none.
TEST_F(CompressionPresetTest, NamedAspectRatiosCompareTruncatedProducts) {
    const struct {
        float stored;
        const char* yesKey;  // the only named key answering YES, or none
    } cases[] = {{1.333333f, "aspectRatioFourThree"},    {1.3333f, nullptr},
                 {1.7777778f, "aspectRatioSixteenNine"}, {1.66f, "aspectRatioOneSixSix"},
                 {1.85f, "aspectRatioOneEightFive"},     {2.35f, "aspectRatioTwoThreeFive"}};
    const auto preset = insertPreset();
    for (const auto& c : cases) {
        preset->setValueForKey(Value(c.stored), "aspectRatio");
        for (const char* key : {"aspectRatioFourThree", "aspectRatioSixteenNine", "aspectRatioOneSixSix",
                                "aspectRatioOneEightFive", "aspectRatioTwoThreeFive"}) {
            // The null test comes first because a std::string must not be built from a null
            // pointer; a row without a key thus expects false from all five. Building the string
            // also makes this compare text, not addresses.
            const bool expected = c.yesKey && std::string(c.yesKey) == key;
            EXPECT_EQ(preset->valueForKey(key), Value(expected)) << c.stored << " " << key;
        }
    }
}

TEST_F(CompressionPresetTest, DerivedKeysAreAnnouncedWithTheirSources) {
    const auto preset = insertPreset();
    std::map<std::string, int> announced;
    for (const char* key : {"hasVideoSettings", "recompressingVideo", "hasAudioSettings", "aspectRatioSixteenNine"}) {
        // The key is captured by value, since the loop variable changes before the observer runs;
        // the map is shared by reference.
        preset->addObserver(key, [&announced, key](const platform::KeyValueChange&) { ++announced[key]; });
    }
    preset->setChangeVideo(1);
    EXPECT_GE(announced["hasVideoSettings"], 1);
    EXPECT_GE(announced["recompressingVideo"], 1);
    // Indexing the map adds a missing key with 0, so a key that was never announced compares as 0.
    EXPECT_EQ(announced["hasAudioSettings"], 0);
    preset->setValueForKey(Value(1.7777778f), "aspectRatio");
    EXPECT_GE(announced["aspectRatioSixteenNine"], 1);
    // With changeVideo at 1 the video is copied, so there are no video settings to speak of.
    EXPECT_EQ(preset->valueForKey("copyingVideo"), Value(true));
    EXPECT_EQ(preset->valueForKey("hasVideoSettings"), Value(false));
}

TEST_F(CompressionPresetTest, HeightValidationTakesNumbersOnly) {
    const auto preset = insertPreset();
    std::optional<platform::Error> error;
    Value text("abc");
    EXPECT_FALSE(preset->validateValue(text, "newMovieSizeHeight", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "CompressionPreset");
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(error->localizedDescription(), "Please enter only numbers here");
    // Cleared so that the next check cannot see the error left by the text.
    error.reset();
    Value empty;
    // Null is refused without an error being filled in, so a caller has to go by the returned
    // value and not by the error.
    EXPECT_FALSE(preset->validateValue(empty, "newMovieSizeHeight", &error));
    EXPECT_FALSE(error);
    Value number(480);
    EXPECT_TRUE(preset->validateValue(number, "newMovieSizeHeight", &error));
    Value anything("abc");
    EXPECT_TRUE(preset->validateValue(anything, "newMovieSizeWidth", &error));  // the width has no check
}

TEST_F(CompressionPresetTest, ASpeedFactorMustBeAFiniteNumberAboveZero) {
    const auto preset = insertPreset();
    // Type matters as well as size: the integer 2 passes beside the real 0.5, but the text "2" and
    // the boolean true are refused although both could be read as numbers.
    const struct {
        Value value;
        bool accepted;
    } cases[] = {{Value(0.5), true},
                 {Value(2), true},
                 {Value(0.0), false},
                 {Value(-1.0), false},
                 {Value(std::numeric_limits<double>::quiet_NaN()), false},
                 {Value(std::numeric_limits<double>::infinity()), false},
                 {Value("2"), false},
                 {Value(true), false},
                 {Value(), false}};
    for (const auto& c : cases) {
        // Validation takes a value it may alter, so it gets a copy and the constant table stays as
        // it is.
        Value proposed = c.value;
        std::optional<platform::Error> error;
        EXPECT_EQ(preset->validateValue(proposed, "changeMovieRateValue", &error), c.accepted) << c.value.description();
        if (!c.accepted && !c.value.isNull()) {
            ASSERT_TRUE(error) << c.value.description();
            EXPECT_EQ(error->domain(), "CompressionPreset");
        }
    }
    // The setter refuses what validation refuses and keeps the stored factor.
    preset->setChangeMovieRateValue(1.5);
    // The refusal has to come before anything is stored: after both throwing calls the factor is
    // still 1.5.
    EXPECT_THROW(preset->setChangeMovieRateValue(0), platform::Exception);
    EXPECT_THROW(preset->setValueForKey(Value(-2.0), "changeMovieRateValue"), platform::Exception);
    EXPECT_EQ(preset->changeMovieRateValue(), 1.5);
}

TEST_F(CompressionPresetTest, SettingTheSameCropDoesNothing) {
    const auto preset = insertPreset();
    // Saving clears the inserted state, so isUpdated below reflects nothing but the crop call.
    context_->save();
    int announced = 0;
    preset->addObserver("cropOptions", [&](const platform::KeyValueChange&) { ++announced; });
    // Insertion already stored this very area, so the setter sees an equal crop and neither
    // announces it nor marks the preset as changed.
    preset->setCropTo(Cropping::defaultCropArea());
    EXPECT_EQ(announced, 0);
    EXPECT_FALSE(preset->isUpdated());
    preset->setCropTo(platform::Rect(10, 20, 300, 200));
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(preset->currentCropping()->cropArea(), platform::Rect(10, 20, 300, 200));
}

TEST_F(CompressionPresetTest, AbsentSettingsRaiseNoSettings) {
    const auto preset = insertPreset();
    preset->setAudioSettingsData(Value());
    try {
        preset->audioSettings();
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "NoSettings");
        EXPECT_EQ(e.reason(), "No audioSettingsData settings exist. Fix me.");
    }
    // With false as the second argument the same absence is answered with null instead of an
    // exception.
    EXPECT_EQ(preset->settingsData("audioSettingsData", false), nullptr);
}

// --- Derived answers -----------------------------------------------------------------------

TEST_F(CompressionPresetTest, ComponentAnswersOfCodecAndExporterPresets) {
    const auto preset = insertPreset();
    const auto description = preset->componentDescription();
    EXPECT_EQ(description.type, code("spit"));
    EXPECT_EQ(description.subType, code("MooV"));
    EXPECT_EQ(description.manufacturer, code("appl"));
    EXPECT_TRUE(preset->outputIsAFile());
    EXPECT_EQ(preset->defaultMovieExtension(), ".mov");
    EXPECT_TRUE(preset->canBeScaled());
    EXPECT_TRUE(preset->canBeCropped());
    EXPECT_FALSE(preset->mustConfigurePerMovie());

    // From here the answers come from the exporter named by the three codes below, no longer from
    // the standard movie exporter.
    preset->setValueForKey(Value(true), "isThisASpecialistCodec");
    preset->setValueForKey(Value("spit"), "specialistCodecType");
    preset->setValueForKey(Value("appl"), "specialistCodecManufacturer");
    preset->setValueForKey(Value("mpg4"), "specialistCodec");
    EXPECT_FALSE(preset->canBeScaled());
    EXPECT_EQ(preset->defaultMovieExtension(), ".mp4");
    EXPECT_TRUE(preset->determineIfCodecHasExportSettings());
    // This exporter does not write a single file, and its extension is a slash instead of a
    // suffix.
    preset->setValueForKey(Value("grex"), "specialistCodec");
    EXPECT_FALSE(preset->outputIsAFile());
    EXPECT_EQ(preset->defaultMovieExtension(), "/");
    preset->setValueForKey(Value("none"), "specialistCodec");
    EXPECT_EQ(preset->defaultMovieExtension(), ".mov");  // no such exporter
    EXPECT_FALSE(preset->determineIfCodecHasExportSettings());
    EXPECT_EQ(preset->videoCompressor(), std::nullopt);
}

TEST_F(CompressionPresetTest, AspectStretchOfASixteenByNinePreset) {
    const auto preset = insertPreset();
    preset->setValueForKey(Value(1.7777778f), "aspectRatio");
    // At a height of 480 the width becomes 480 × 1.7777778 = 853.33, cut to 853. The modifier is
    // that whole width over 720, about 1.185, and the height stays as it was.
    EXPECT_FLOAT_EQ(preset->aspectRatioModifier({720, 480}), 853.0f / 720.0f);
    EXPECT_EQ(preset->modifyAspectRatio({720, 480}), (platform::Size{853, 480}));
}

}  // namespace
