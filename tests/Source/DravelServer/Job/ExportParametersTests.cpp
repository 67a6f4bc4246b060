/*
 * Checks that job parameters survive being archived, read back and copied, and that the flatten
 * flag follows its rules on the way. Most tests fill an ExportParameters object, send it through
 * the archiver with roundTrip, and compare what comes out with what went in. fullyFilled supplies
 * the shared sample, so a field whose encoder or decoder is lost shows up as a default value. The
 * archive format itself is pinned from outside by a Python script that lists keys and value types.
 * Archivable classes are registered once for the suite, before the first test encodes anything.
 */
#include "DravelServer/Job/ExportParameters.h"

#include "imaging/CIColor.h"
#include "imaging/CIVector.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <set>

using platform::Value;

namespace {

class ExportParametersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerEngineArchivableClasses(); }

    // The result is rebuilt from the archive bytes alone and shares no object with the input, so
    // comparisons have to look at contents and not at pointers.
    static std::shared_ptr<ExportParameters> roundTrip(const std::shared_ptr<ExportParameters>& p) {
        return ExportParameters::fromArchive(platform::KeyedArchiver::archivedDataWithRootObject(Value(p)));
    }

    // Parameters with every archived field away from its zero value.
    static std::shared_ptr<ExportParameters> fullyFilled() {
        auto p = std::make_shared<ExportParameters>();
        p->setIdentifier("x-coredata://5C1D/CompressionJob/p12");
        // The first call also fixes the original source name; the second replaces only the current
        // one. The two archived names therefore differ, and swapping their keys would be noticed.
        p->setSourceMovieFilename("/Movies/in.mov");
        p->setSourceMovieFilename("/tmp/inout_17.mov");
        p->setDestinationMovieFilename("/Movies/in-Fast.mp4");
        p->setTemporaryFileLocation("/tmp/pellux");
        p->setSpecialistCompressorType("spit");
        p->setSpecialistCompressorSubType("mpg4");
        p->setSpecialistCompressorManufacturer("appl");
        p->setHasAtomSettings(true);
        p->setSettingsFolder("/opt/Pellux/Resources");
        p->setGrowlNotifyExecutable("/opt/Pellux/bin/pellux-notify");
        p->setBackgroundColorData(Value(Value::Data{1, 2, 3}));
        // Audio and video containers hold different bytes, so a reader that mixed up the two
        // settings would fail the comparison.
        p->setAudioSettings(std::make_shared<SavedSettings>(Value::Data{0, 0, 0, 12, 's', 'e', 'a', 'n'}));
        p->setVideoSettings(std::make_shared<SavedSettings>(Value::Data{9, 8, 7}));
        p->setEffectStack(Value::Dictionary{
            {"stack", Value::Array{Value::Dictionary{{"effect", "CIGaussianBlur"}, {"alpha", 0.5}}}}});
        p->setFrameRate(29.97f);
        p->setChangeMovieRate(true);
        p->setChangeMovieRateValue(1.25);
        p->setDontRemoveTemporaryFiles(true);
        p->setUseConvertMovieToDataRef(true);
        p->setLimitFpsToSourceMovieFps(true);
        // Raising this flag also raises mustBeFlattened, which is why no line here sets that one
        // directly. copyVideoTracks and outputIsAFolder keep false; a folder output would make the
        // flatten getter answer false.
        p->setCopyAudioTracks(true);
        p->setUseGrowl(true);
        p->setChangeAspectRatio(true);
        p->setAspectRatio(1.7777f);
        p->setPreferenceValues(Value::Dictionary{{"maximumConcurrentTasks", 4}, {"beNice", true}});
        auto cropping = std::make_shared<Cropping>();
        cropping->setCropArea({8, 6, 624, 468});
        p->setCropping(cropping);
        p->setNewScalePercentage(50);
        p->setNewScale({640, 360});
        p->setKeepAspectRatio(true);
        p->setKeepAspectRatioMethod(2);
        p->setSelection({{600, 600, 0}, {6000, 600, 0}});
        return p;
    }
};

TEST_F(ExportParametersTest, RoundTripKeepsEveryArchivedField) {
    const auto in = fullyFilled();
    const auto out = roundTrip(in);
    EXPECT_EQ(in->identifier(), out->identifier());
    // Literals are used here instead of the getters of the input, so a setter that stored the
    // wrong name would fail too and not just a lossy archive.
    EXPECT_EQ("/Movies/in.mov", out->originalSourceFilename());
    EXPECT_EQ("/tmp/inout_17.mov", out->sourceMovieFilename());
    EXPECT_EQ(in->destinationMovieFilename(), out->destinationMovieFilename());
    EXPECT_EQ(in->temporaryFileLocation(), out->temporaryFileLocation());
    EXPECT_EQ("spit", out->specialistCompressorType());
    EXPECT_EQ("mpg4", out->specialistCompressorSubType());
    EXPECT_EQ("appl", out->specialistCompressorManufacturer());
    EXPECT_TRUE(out->hasAtomSettings());
    EXPECT_EQ(in->settingsFolder(), out->settingsFolder());
    EXPECT_EQ(in->growlNotifyExecutable(), out->growlNotifyExecutable());
    EXPECT_EQ(in->backgroundColorData(), out->backgroundColorData());
    // The following lines dereference both pointers, so a missing object has to end the test here.
    ASSERT_TRUE(out->audioSettings() && out->videoSettings());
    // Decoding creates new SavedSettings objects; only their bytes can be equal, not their
    // addresses.
    EXPECT_EQ(in->audioSettings()->atomContainer(), out->audioSettings()->atomContainer());
    EXPECT_EQ(in->videoSettings()->atomContainer(), out->videoSettings()->atomContainer());
    EXPECT_EQ(in->effectStack(), out->effectStack());
    EXPECT_FLOAT_EQ(29.97f, out->frameRate());
    EXPECT_TRUE(out->changeMovieRate());
    EXPECT_DOUBLE_EQ(1.25, out->changeMovieRateValue());
    EXPECT_TRUE(out->dontRemoveTemporaryFiles());
    EXPECT_TRUE(out->useConvertMovieToDataRef());
    EXPECT_TRUE(out->limitFpsToSourceMovieFps());
    EXPECT_FALSE(out->copyVideoTracks());
    EXPECT_TRUE(out->copyAudioTracks());
    // Never set by fullyFilled itself: the true value comes from setCopyAudioTracks(true).
    EXPECT_TRUE(out->mustBeFlattened());
    EXPECT_TRUE(out->useGrowl());
    EXPECT_TRUE(out->changeAspectRatio());
    EXPECT_FLOAT_EQ(1.7777f, out->aspectRatio());
    EXPECT_EQ(in->preferenceValues(), out->preferenceValues());
    ASSERT_TRUE(out->cropping());
    EXPECT_EQ(in->cropping()->cropArea(), out->cropping()->cropArea());
    EXPECT_FLOAT_EQ(50, out->newScalePercentage());
    EXPECT_EQ(platform::Size({640, 360}), out->newScale());
    EXPECT_TRUE(out->keepAspectRatio());
    EXPECT_EQ(2, out->keepAspectRatioMethod());
    EXPECT_EQ(in->selection(), out->selection());
    EXPECT_FALSE(out->outputIsAFolder());
}

TEST_F(ExportParametersTest, OneTableNamesEachArchivedFieldOnce) {
    const auto& fields = ExportParameters::archivedFields();
    // Pins the size of the table. A new archived field needs this number raised, a value in
    // fullyFilled, and its key in the expected text of the independent reader test.
    ASSERT_EQ(35u, fields.size());
    std::set<std::string> keys;
    for (const auto& row : fields) {
        EXPECT_TRUE(row.encode && row.decode) << row.key;
        // insert answers false in its second member when the key is already in the set, so a
        // repeated key is reported by name.
        EXPECT_TRUE(keys.insert(row.key).second) << row.key << " appears twice";
    }
}

// Absent objects must come back as null pointers and an unset effect stack as a null value, not as
// empty objects, so that "not set" stays distinguishable after reading.
TEST_F(ExportParametersTest, EmptyParametersReadBackEmpty) {
    const auto out = roundTrip(std::make_shared<ExportParameters>());
    EXPECT_EQ("", out->identifier());
    EXPECT_EQ("", out->specialistCompressorType());
    EXPECT_FALSE(out->audioSettings());
    EXPECT_FALSE(out->videoSettings());
    EXPECT_FALSE(out->cropping());
    EXPECT_TRUE(out->effectStack().isNull());
    EXPECT_FALSE(out->mustBeFlattened());
    EXPECT_EQ(platform::TimeRange{}, out->selection());
}

// Each row stores a flag, archives it and looks at it twice: once through the getter, which a
// folder output masks, and once with the folder flag cleared, which uncovers the stored value. In
// the second row the stored flag is false and copyAudio is true, so the true read back can only
// come from the reader.
TEST_F(ExportParametersTest, ReaderRaisesTheStoredFlattenFlagFromTheCopyFlags) {
    struct Case {
        bool storedFlag, copyVideo, copyAudio, outputIsAFolder;
        bool storedAfterRead;  // what the reader keeps, seen once the folder flag is cleared
        bool getterAfterRead;
    };
    // The last row shows that the archive carries the stored flag and not the getter's answer:
    // both copy flags are false there, so nothing else could bring the true back.
    const Case cases[] = {
        {false, false, false, false, false, false},
        {false, false, true, false, true, true},
        {false, true, false, false, true, true},
        {true, false, false, false, true, true},
        // The folder flag is read after the copy flags, so the stored flag still rises,
        // but the getter answers NO for a folder output.
        {false, false, true, true, true, false},
        {true, false, false, true, true, false},
    };
    for (const auto& c : cases) {
        // The order of the setters matters. The copy setters raise the flag, so the explicit value
        // has to be stored after them, or rows that start with false would never reach the archive
        // as such.
        auto in = std::make_shared<ExportParameters>();
        in->setCopyVideoTracks(c.copyVideo);
        in->setCopyAudioTracks(c.copyAudio);
        in->setMustBeFlattened(c.storedFlag);  // stored as given, after the setters raised it
        in->setOutputIsAFolder(c.outputIsAFolder);
        const auto out = roundTrip(in);
        const std::string label =
            ::testing::PrintToString(std::vector<bool>{c.storedFlag, c.copyVideo, c.copyAudio, c.outputIsAFolder});
        EXPECT_EQ(c.getterAfterRead, out->mustBeFlattened()) << label;
        // Clearing the folder flag lifts the mask from the getter; the stored value below it was
        // settled while reading.
        out->setOutputIsAFolder(false);
        EXPECT_EQ(c.storedAfterRead, out->mustBeFlattened()) << label;
    }
}

// The need to flatten is sticky: once video copying has raised it, switching both copy flags off
// leaves it raised. Only a recompute while the output is a folder takes it back.
TEST_F(ExportParametersTest, RecomputeNeverClearsAnEarlierNeedExceptForAFolder) {
    ExportParameters p;
    p.setCopyVideoTracks(true);
    EXPECT_TRUE(p.mustBeFlattened());
    p.setCopyVideoTracks(false);
    p.setCopyAudioTracks(false);
    EXPECT_TRUE(p.mustBeFlattened());
    p.setOutputIsAFolder(true);
    // The folder flag alone merely hides the stored value. This call clears it, which is visible
    // only after the folder flag is off again, since the getter would answer false for a folder in
    // either case.
    p.recomputeMustBeFlattened();
    p.setOutputIsAFolder(false);
    EXPECT_FALSE(p.mustBeFlattened());
}

TEST_F(ExportParametersTest, FirstSourceBecomesTheOriginalOne) {
    ExportParameters p;
    p.setSourceMovieFilename("/a.mov");
    p.setSourceMovieFilename("/b.mov");
    EXPECT_EQ("/a.mov", p.originalSourceFilename());
    EXPECT_EQ("/b.mov", p.sourceMovieFilename());
    // The description names the current source, not the original, and an unset destination leaves
    // the text ending in a space.
    EXPECT_EQ("Read /b.mov, Write ", p.description());
}

// The abort state belongs to one run and must not pass to a copy, which would otherwise start out
// cancelled.
TEST_F(ExportParametersTest, CopyIsIndependentAndNeverAborted) {
    auto p = fullyFilled();
    p->setAborted(true);
    const auto copy = p->copy();
    EXPECT_FALSE(copy->aborted());
    // Compares addresses: the copy needs a Cropping object of its own, or the reset below would
    // empty the original's crop area as well.
    EXPECT_NE(p->cropping(), copy->cropping());
    copy->setDestinationMovieFilename("/elsewhere.mov");
    copy->cropping()->reset();
    EXPECT_EQ("/Movies/in-Fast.mp4", p->destinationMovieFilename());
    EXPECT_TRUE(p->cropping()->isNotEmpty());
    EXPECT_EQ(p->originalSourceFilename(), copy->originalSourceFilename());
}

// The stack holds objects inside nested dictionaries, not just numbers and strings. Copying has to
// keep their types, or objectAs would not find a vector and a colour at the end of the path stack,
// first entry, attributes.
TEST_F(ExportParametersTest, AnEffectStackWithPointsAndColoursSurvivesTheCopy) {
    auto p = std::make_shared<ExportParameters>();
    platform::Value::Dictionary attributes{
        {"inputCenter", platform::Value(platform::imaging::CIVector::make(150, 120))},
        {"inputColor", platform::Value(platform::imaging::CIColor::make(0.5f, 0.25f, 1))}};
    platform::Value::Dictionary entry{{"effect", platform::Value("CIVignetteEffect")},
                                      {"attributes", platform::Value(attributes)}};
    p->setEffectStack(platform::Value(
        platform::Value::Dictionary{{"stack", platform::Value(platform::Value::Array{platform::Value(entry)})}}));
    const auto copy = p->copy();
    const platform::Value& copied = copy->effectStack()["stack"].arrayValue().at(0)["attributes"];
    const auto center = copied["inputCenter"].objectAs<platform::imaging::CIVector>();
    const auto colour = copied["inputColor"].objectAs<platform::imaging::CIColor>();
    ASSERT_TRUE(center && colour);
    EXPECT_EQ(*center, platform::imaging::CIVector(150, 120));
    EXPECT_EQ(*colour, platform::imaging::CIColor(0.5f, 0.25f, 1));
}

TEST_F(ExportParametersTest, RemoveSelectionLeavesZeroTimes) {
    ExportParameters p;
    p.setSelection({{600, 600, 0}, {6000, 600, 0}});
    p.removeSelection();
    EXPECT_EQ(0, p.selection().start.value);
    EXPECT_EQ(0, p.selection().duration.value);
}

// Read back with Python's plistlib alone: the standard layout, the class name and all 35 keys in
// the writer's order with their value types.
TEST_F(ExportParametersTest, AnIndependentReaderSeesTheStandardLayoutAndAllKeys) {
    // Compared as plain text, so the order of the keys counts as well as their names. Sizes and
    // time ranges are expected as strings, and newScalePercentage as a float although the sample
    // sets it from the integer 50.
    const std::string expected =
        R"({"layout": "ok", "root": {"class": "ExportParameters", "keys": {)"
        R"("originalSourceFilename": "str", "sourceMovieFilename": "str", "destinationMovieFilename": "str", )"
        R"("audioSettings": "SavedSettings", "videoSettings": "SavedSettings", "cropping": "Cropping", )"
        R"("newScale": "str", "newScalePercentage": "float", "keepAspectRatio": "bool", )"
        R"("keepAspectRatioMethod": "int", "useConvertMovieToDataRef": "bool", "effectStack": "dict", )"
        R"("frameRate": "float", "limitFpsToSourceMovieFps": "bool", "temporaryFileLocation": "str", )"
        R"("specialistCompressorType": "str", "specialistCompressorSubType": "str", )"
        R"("specialistCompressorManufacturer": "str", "settingsFolder": "str", "copyVideoTracks": "bool", )"
        R"("copyAudioTracks": "bool", "mustBeFlattened": "bool", "selection": "str", )"
        R"("dontRemoveTemporaryFiles": "bool", "useGrowl": "bool", "growlNotifyExecutable": "str", )"
        R"("identifier": "str", "preferenceValues": "dict", "changeAspectRatio": "bool", "aspectRatio": "float", )"
        R"("hasAtomSettings": "bool", "outputIsAFolder": "bool", "backgroundColorData": "bytes", )"
        R"("changeMovieRate": "bool", "changeMovieRateValue": "float"}}})";
    const std::string script = std::string(PELLUX_TEST_SOURCE_DIR) + "/../../../tools/read_keyed_archive.py";
    // The process id keeps test processes running at the same time from overwriting each other's
    // file.
    const std::string path = ::testing::TempDir() + "/export-parameters-" + std::to_string(::getpid()) + ".plist";
    const auto bytes = platform::KeyedArchiver::archivedDataWithRootObject(Value(fullyFilled()));
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before Python opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    FILE* pipe = ::popen(("python3 '" + script + "' '" + path + "'").c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string output;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // pclose waits for the script and returns its exit status. The loop above has read to the end
    // of the pipe by then, so the script is never cut off while writing.
    EXPECT_EQ(0, ::pclose(pipe));
    std::remove(path.c_str());
    EXPECT_EQ(expected + "\n", output);
}

TEST_F(ExportParametersTest, ArchiveOfAnotherClassIsRefused) {
    // A well-formed archive whose root is a Cropping: decoding succeeds as such, and it is the
    // class of the root that has to be refused.
    auto cropping = std::make_shared<Cropping>();
    const auto bytes = platform::KeyedArchiver::archivedDataWithRootObject(Value(cropping));
    EXPECT_THROW(ExportParameters::fromArchive(bytes), platform::Exception);
    // Starts with the correct header of a binary property list, so the refusal has to come from
    // the broken contents behind it.
    const Value::Data garbage{'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2};
    EXPECT_THROW(ExportParameters::fromArchive(garbage), platform::Exception);
}

}  // namespace
