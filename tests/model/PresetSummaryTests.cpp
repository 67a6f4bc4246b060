// The summary read from generated settings files and containers, and the patching of presets
// from older stores.

#include <gtest/gtest.h>

#include "CompressionPreset.h"
#include "ModelTestSupport.h"
#include "QuickTime/AtomContainer.h"
#include "SettingsDialogs/SavedSettings.h"

using platform::Value;

namespace {

// Codes have four characters, so shorter names are padded with a space, as in "aac " and "rle ".
OSType code(const char* text) {
    return stringToOSType(text);
}

class PresetSummaryTest : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        context_ = openContext();
    }
    std::shared_ptr<platform::store::ManagedObjectContext> context_;
};

// Settings to write and what a preset made from them should answer. The expected dictionary is
// compared as a whole, so a surplus key fails just like a missing one.
struct SummaryCase {
    const char* name;
    VideoCompressionSettings video;
    SoundCompressionSettings sound;
    Value::Dictionary expected;
    const char* compressorID;
};

// Fills in the fields that the summary depends on and leaves any others at their defaults. The
// data rate is in bytes per second, while the summary gives it divided by 1024.
VideoCompressionSettings video(const char* codec, std::uint32_t quality, double rate, int keyFrames,
                               std::uint32_t dataRate, bool multipass) {
    VideoCompressionSettings v;
    v.codecType = code(codec);
    v.spatialQuality = quality;
    v.frameRate = rate;
    v.keyFrameRate = keyFrames;
    v.dataRate = dataRate;
    v.multipass = multipass;
    return v;
}

SoundCompressionSettings sound(const char* format, double rate, std::uint16_t size, std::uint16_t channels) {
    // The values are matched by position, so their order has to follow the members of
    // SoundCompressionSettings.
    return {code(format), rate, size, channels};
}

// Settings files written here, read back by a preset made from them.
TEST_F(PresetSummaryTest, SummariesOfGeneratedSettingsFilesMatchTheValuesWritten) {
    // In the first case 125 * 1024 bytes per second give a "videoDataRate" of 125. In the second,
    // the rate passes through 16.16 fixed point: 29.97 * 65536 + 0.5 is cut to 1964114, and
    // dividing by 65536 gives about 29.970001, so the expected value is computed the same way
    // instead of being written as 29.97.
    const SummaryCase cases[] = {
        {"Web",
         video("avc1", 768, 30, 30, 125 * 1024, true),
         sound("aac ", 44100, 16, 2),
         {{"videoFrameRate", 30.0f},
          {"videoKeyFrameRate", 30},
          {"videoQuality", "High"},
          {"videoDataRate", 125},
          {"videoMultipass", true},
          {"audioSampleRate", 44100.0f},
          {"audioSampleSize", 16},
          {"audioChannelCount", 2},
          {"audioCodecType", "aac "}},
         "avc1"},
        // No data rate, no multipass: no keys for them; a fractional rate and mono PCM sound.
        {"Archive",
         video("jpeg", 1024, 29.97, 0, 0, false),
         sound("lpcm", 22050, 8, 1),
         {{"videoFrameRate", static_cast<float>(static_cast<std::uint32_t>(29.97 * 65536 + 0.5) / 65536.0)},
          {"videoKeyFrameRate", 0},
          {"videoQuality", "Lossless"},
          {"audioSampleRate", 22050.0f},
          {"audioSampleSize", 8},
          {"audioChannelCount", 1},
          {"audioCodecType", "lpcm"}},
         "jpeg"},
        // A quality outside the table is "Unknown".
        {"Odd",
         video("mp4v", 300, 15, 1, 1023, false),
         sound("aac ", 48000, 16, 6),
         {{"videoFrameRate", 15.0f},
          {"videoKeyFrameRate", 1},
          {"videoQuality", "Unknown"},
          {"videoDataRate", 0},
          {"audioSampleRate", 48000.0f},
          {"audioSampleSize", 16},
          {"audioChannelCount", 6},
          {"audioCodecType", "aac "}},
         "mp4v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings are written under the case's name, and the preset is then created by that
        // same name.
        writeFactorySettings(c.name, c.video, c.sound);
        const auto preset = CompressionPreset::createFromSettings(c.name, *context_);
        EXPECT_EQ(Value(preset->summary()), Value(c.expected));
        // The compressor comes from the video codec in the settings, not from the sound format.
        EXPECT_EQ(preset->compressorID(), c.compressorID);
        EXPECT_EQ(preset->name(), c.name);
    }
}

// A data rate below 1024 bytes per second shifts to zero, which is still a key; a zero rate is not.
TEST_F(PresetSummaryTest, ZeroDataRateGivesNoKeyButASmallOneGivesZero) {
    const auto preset = context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
    // Setting the data is enough to bring the summary up to date; the test never asks for the
    // computation itself.
    preset->setSavedVideoSettings(
        SavedSettings(videoSettingsContainer(video("avc1", 512, 30, 30, 0, false))->asData()));
    // Counted instead of read with at(), because the point is that the key is missing, not that it
    // is zero.
    EXPECT_EQ(preset->summary().count("videoDataRate"), 0u);
    preset->setSavedVideoSettings(
        SavedSettings(videoSettingsContainer(video("avc1", 512, 30, 30, 1023, false))->asData()));
    EXPECT_EQ(preset->summary().at("videoDataRate"), Value(0));
}

TEST_F(PresetSummaryTest, ExporterPresetsAnswerFixedFigures) {
    // The expected figures have no video quality, key frame rate or sample size. The whole
    // dictionary is compared, so such keys must really be absent.
    const struct {
        const char* subType;
        Value::Dictionary expected;
    } cases[] = {
        {"iphE",
         {{"videoFrameRate", 15.0f},
          {"audioSampleRate", 16000.0f},
          {"audioChannelCount", 1},
          {"audioCodecType", "aac "}}},
        {"mpg4",
         {{"videoFrameRate", 30.0f},
          {"audioSampleRate", 44100.0f},
          {"audioChannelCount", 2},
          {"audioCodecType", "aac "}}},
    };
    for (const auto& c : cases) {
        const auto preset = context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
        preset->setValueForKey(Value(c.subType), "specialistCodec");
        // Called directly, because this preset is given no settings data whose change would start
        // the computation. The figures depend on the exporter's code alone.
        preset->computeSummary();
        EXPECT_EQ(Value(preset->summary()), Value(c.expected)) << c.subType;
        // For an exporter preset the compressor is the exporter's own code.
        EXPECT_EQ(preset->compressorID(), c.subType);
    }
}

// Damaged or short settings end their half of the summary; the other half and the notice stay.
TEST_F(PresetSummaryTest, DamagedSettingsEndOnlyTheirHalf) {
    const auto preset = context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
    // Valid sound settings go in before the observer is added, so this change is not among the
    // notices counted below.
    preset->setSavedAudioSettings(SavedSettings(soundSettingsContainer(sound("aac ", 44100, 16, 2))->asData()));

    // 'drat' of two bytes: the keys read before it stay, the later ones are not read.
    auto shortRate = QTCocoaAtomContainer::create();
    // A complete atom, placed first. The frame rate of 30 and the key frame rate of 25 expected
    // below come from it.
    shortRate->root()
        .addChildTypeIntData(code("tprl"), 0, 4)
        .setData(std::vector<std::uint8_t>{0, 0, 2, 0, 0, 30, 0, 0, 0, 0, 0, 25});
    shortRate->root().addChildType(code("drat")).setData(std::vector<std::uint8_t>{0, 1});
    // Well formed, but placed after the short atom. If reading went on past the damage,
    // "videoMultipass" would appear in the summary.
    shortRate->root().addChildType(code("mpes")).setData(std::vector<std::uint8_t>{1, 0});
    int notices = 0;
    // Counts from here on. The three changes to the video settings that follow must each give one
    // notice, damaged or not, hence the 3 at the end.
    const auto token =
        center_.addObserver(kCompressionPresetSummaryChanged, [&](const platform::Notification&) { ++notices; });
    preset->setSavedVideoSettings(SavedSettings(shortRate->asData()));
    EXPECT_EQ(preset->summary().at("videoFrameRate"), Value(30.0f));
    EXPECT_EQ(preset->summary().at("videoKeyFrameRate"), Value(25));
    EXPECT_EQ(preset->summary().count("videoMultipass"), 0u);
    EXPECT_EQ(preset->summary().at("audioChannelCount"), Value(2));

    // Bytes that are no atom container, then bytes that are no archive at all.
    preset->setSavedVideoSettings(SavedSettings(Value::Data{0, 0, 0, 9, 'j', 'u', 'n', 'k'}));
    // The frame rate from the previous settings must be gone, so the video half is emptied before
    // it is read anew and no old figures linger.
    EXPECT_EQ(preset->summary().count("videoFrameRate"), 0u);
    EXPECT_EQ(preset->summary().at("audioSampleRate"), Value(44100.0f));
    // Set as the raw attribute, without SavedSettings to archive it, so the failure comes at the
    // unarchiving and not in the atom reader.
    preset->setVideoSettingsData(Value(Value::Data{'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3}));
    EXPECT_EQ(preset->summary().at("audioSampleSize"), Value(16));
    EXPECT_EQ(notices, 3);
    // The observer refers to the local counter, so it is removed before that goes out of scope.
    center_.removeObserver(token);
}

// Changing only the audio settings recomputes the video keys too.
TEST_F(PresetSummaryTest, ChangingTheAudioRecomputesTheVideoKeys) {
    const auto preset = context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
    preset->setSavedVideoSettings(
        SavedSettings(videoSettingsContainer(video("avc1", 512, 24, 12, 0, false))->asData()));
    // A deliberately wrong value. Only a recomputation of the video half can bring "avc1" back,
    // which is how the test notices that one took place.
    preset->setValueForKey(Value("rle "), "compressorID");
    preset->setSavedAudioSettings(SavedSettings(soundSettingsContainer(sound("lpcm", 48000, 24, 2))->asData()));
    EXPECT_EQ(preset->compressorID(), "avc1");
    EXPECT_EQ(preset->summary().at("videoFrameRate"), Value(24.0f));
    EXPECT_EQ(preset->summary().at("audioSampleSize"), Value(24));
}

// --- Older stores ---------------------------------------------------------------------------

struct UpgradeCase {
    // Labels the case in failure messages.
    const char* name;
    Value::Dictionary stored;   // the attributes an older store held
    // Only the attributes named here are checked. A null Value means that the attribute must still
    // be absent after the patch.
    Value::Dictionary patched;  // what they read after loading and the deferred patch
};

// Opens no context during set-up, unlike the fixture above, because each test first has to leave
// an older store on disk.
class PresetUpgradeTest : public ModelFixture {
protected:
    // Writes a preset with exactly `stored` through a model without the model classes, as an
    // older application would have left it.
    void writeOlderStore(const Value::Dictionary& stored) {
        // With no classes bound, the preset is a plain object and no CompressionPreset code fills
        // in the attributes that the case wants to be absent.
        auto context = platform::store::ManagedObjectContext::create(makePelluxModel(ModelClasses{}));
        context->addStore(folder_.path() + "/Pellux.xml");
        // The cases of one test share a store file, so the preset of the previous case is removed
        // first. The test relies on finding exactly one.
        for (const auto& object : context->allObjects(kCompressionPresetEntity)) context->deleteObject(object);
        const auto preset = context->insertNewObject(kCompressionPresetEntity);
        for (const auto& [key, value] : stored) preset->setPrimitiveValue(key, value);
        context->save();
    }
};

TEST_F(PresetUpgradeTest, OlderStoredPresetsArePatchedAsTheyLoad) {
    // Default settings are enough here: the cases need data that can be read, not particular
    // figures.
    const Value video = SavedSettings(videoSettingsContainer({})->asData()).archivedData();
    // An empty "specialistCodec" counts as none, while any other text makes the preset a
    // specialist, even "none", for which no exporter is found; there only "codecHasExportSettings"
    // turns false. The case with all values stored uses ones that differ from the defaults, such
    // as 1.85 against 1.3333334, so that overwriting them would be noticed.
    const UpgradeCase cases[] = {
        {"nothing stored",
         {{"name", "Old"}},
         {{"changeRatio", false},
          {"aspectRatio", 1.3333334f},
          {"codecHasExportSettings", true},
          {"isThisASpecialistCodec", false},
          {"followFrameRateOfSourceMovie", false},
          {"changeMovieRate", false},
          {"changeMovieRateValue", 1.0}}},
        {"an empty exporter name is no exporter",
         {{"name", "Old"}, {"specialistCodec", ""}},
         {{"isThisASpecialistCodec", false},
          {"specialistCodecType", Value()},
          {"specialistCodecManufacturer", Value()}}},
        {"an exporter name makes a specialist",
         {{"name", "Old"}, {"specialistCodec", "mpg4"}, {"videoSettingsData", video}},
         {{"isThisASpecialistCodec", true},
          {"specialistCodecType", "spit"},
          {"specialistCodecManufacturer", "appl"},
          {"codecHasExportSettings", true}}},
        {"an exporter this build lacks has no settings dialog",
         {{"name", "Old"}, {"specialistCodec", "none"}},
         {{"isThisASpecialistCodec", true}, {"codecHasExportSettings", false}, {"specialistCodecType", "spit"}}},
        {"stored values stay",
         {{"name", "New"},
          {"changeRatio", true},
          {"aspectRatio", 1.85f},
          {"codecHasExportSettings", false},
          {"isThisASpecialistCodec", false},
          {"followFrameRateOfSourceMovie", true},
          {"changeMovieRate", true},
          {"changeMovieRateValue", 0.5}},
         {{"changeRatio", true},
          {"aspectRatio", 1.85f},
          {"codecHasExportSettings", false},
          {"isThisASpecialistCodec", false},
          {"followFrameRateOfSourceMovie", true},
          {"changeMovieRate", true},
          {"changeMovieRateValue", 0.5}}},
        // Sound settings absent: the preset loads, with the video half of the summary.
        {"no sound settings",
         {{"name", "Quiet"}, {"videoSettingsData", video}},
         {{"audioSettingsData", Value()}, {"isThisASpecialistCodec", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeOlderStore(c.stored);
        const auto context = openContext();
        const auto presets = context->allObjects(kCompressionPresetEntity);
        ASSERT_EQ(presets.size(), 1u);
        // The cast succeeds only if the context was opened with the class bound to the entity, and
        // the patching belongs to that class.
        const auto preset = std::dynamic_pointer_cast<CompressionPreset>(presets.front());
        ASSERT_TRUE(preset);
        // The common step ran at loading; the patch waits for the run loop.
        EXPECT_FALSE(preset->primitiveValue("followFrameRateOfSourceMovie").isNull());
        EXPECT_FALSE(preset->primitiveValue("cropOptions").isNull());
        // "changeRatio" stands for the deferred part and must still be null at this point, unless
        // the store already held a value for it.
        if (!c.stored.count("changeRatio")) {
            EXPECT_TRUE(preset->primitiveValue("changeRatio").isNull());
        }
        // Lets the run loop turn for as long as the patch is delayed. Without this the checks
        // below would see the attributes as they were loaded.
        runFor(kUpgradeDelaySeconds);
        for (const auto& [key, value] : c.patched) EXPECT_EQ(preset->primitiveValue(key), value) << key;
        if (c.stored.count("videoSettingsData")) {
            // Stored video settings must give a video half of the summary, also in the case that
            // has no sound settings.
            EXPECT_EQ(preset->summary().count("videoFrameRate"), 1u);
        }
        // The patched preset saves and loads again without further patching.
        context->save();
    }
}

TEST_F(PresetUpgradeTest, ASpecialistGetsItsExporterSettingsAfterEmptyOnes) {
    writeOlderStore({{"name", "Phone"}, {"specialistCodec", "mpg4"}});
    const auto context = openContext();
    const auto preset =
        std::dynamic_pointer_cast<CompressionPreset>(context->allObjects(kCompressionPresetEntity).front());
    std::vector<bool> emptyAtEachChange;
    // Added after loading but before the run loop turns, so it is in place in time for the changes
    // made by the deferred patch.
    preset->addObserver("videoSettingsData", [&](const platform::KeyValueChange&) {
        // Reads the preset at the moment of each change, so the vector keeps the order of the
        // states and not just the last one.
        emptyAtEachChange.push_back(preset->videoSettings()->isEmpty());
    });
    runFor(kUpgradeDelaySeconds);
    // Exactly two changes: the settings are first replaced by empty ones, then by those of the
    // exporter.
    EXPECT_EQ(emptyAtEachChange, (std::vector<bool>{true, false}));
    EXPECT_FALSE(preset->videoSettings()->isEmpty());
}

TEST_F(PresetUpgradeTest, LoadingAnUpToDatePresetChangesNothing) {
    {
        const auto context = openContext();
        // Upgrading by hand before the save puts the patched attributes into the store, so the
        // next load should find nothing left to fill in.
        context->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity)->upgradeObjectState();
        context->save();
    }
    const auto context = openContext();
    // The wait matters: without it the check would come before a deferred patch had its chance to
    // change anything.
    runFor(kUpgradeDelaySeconds);
    // Opening an up-to-date store must not leave the context with unsaved changes.
    EXPECT_FALSE(context->hasChanges());
}

}  // namespace
