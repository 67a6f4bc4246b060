// Jobs built from presets and recordings: their ExportParameters, written to the job's stored
// archive, read back field by field by an independent keyed-archive reader (Python's plistlib),
// as a table of preset choices.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>

#include "ExportParametersFromJob.h"
#include "RecordingTestSupport.h"
#include "foundation/UserDefaults.h"
#include "media/ComponentRegistry.h"

using platform::Value;
using platform::store::ManagedObject;

namespace {

// Dumps an archive with the Python script and returns its fields as key to JSON text. It works
// through a file and a pipe, so nothing of the C++ unarchiver is involved. If the pipe cannot be
// opened the map is empty, and the caller's count of fields fails.
std::map<std::string, std::string> readIndependently(const Value::Data& archive, const std::string& folder) {
    const std::string file = folder + "/parameters.archive";
    // The stream is a temporary, closed at the end of this statement, so the bytes are on file
    // before the script opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    const std::string command =
        "python3 '" + std::string(PELLUX_TEST_SOURCE_DIR) + "/dump_keyed_archive.py' '" + file + "'";
    std::map<std::string, std::string> fields;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return fields;
    // Room for 65535 characters and the terminator. A dumped line has to fit, because the key is
    // looked for in each piece that fgets returns.
    char line[1 << 16];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        // fgets keeps the newline, which would otherwise become part of the JSON text and break
        // the exact comparisons.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // Splits at the first tab only, so a later tab would stay in the value. Lines without a
        // tab are ignored.
        const auto tab = text.find('\t');
        if (tab != std::string::npos) fields[text.substr(0, tab)] = text.substr(tab + 1);
    }
    // pclose waits for the script and returns its exit status; anything but 0 means the dump did
    // not finish properly.
    EXPECT_EQ(::pclose(pipe), 0);
    return fields;
}

// The image-sequence exporter of this build (it writes a folder), if there is one.
const platform::media::RegisteredComponent* folderExporter() {
    for (const auto& component : platform::media::ComponentRegistry::shared().components())
        if (component.type == platform::media::kMovieExportType && component.writesFolder &&
            component.manufacturer != 0)
            return &component;
    return nullptr;
}

// One row of the table: a set of preset choices and the archive fields they must produce. Only the
// listed keys are compared, so a row names just those its choices decide.
struct Case {
    const char* name;
    double summaryFrameRate;  // 0: settings without a frame rate
    std::function<void(ManagedObject&)> choose;
    // Holds two times, each a value over a time scale. {600, 600, 0} and {1200, 600, 0} read back
    // as "600/600+1200/600", and {0, 600, 0} twice reads back as "0/1+0/1".
    platform::TimeRange selection;
    std::map<std::string, std::string> expected;  // archive key -> JSON of the value read back
};

// Fixture with a ten-frame movie and a private defaults file. Declaration order matters: defaults
// takes its path from folder, so folder must come first.
class ExportParametersFromJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = model_test::makeContext(folder.storePath());
        fixtures::MovieSpec spec;
        spec.frames = 10;
        source = fixtures::makeMovie(folder.path() + "/Holiday.mov", spec);
        defaults.setObject(folder.path(), "temporaryFileLocation");
        // This flag and the next get opposite values, so the archive would show it if the two were
        // mixed up.
        defaults.setObject(true, "useGrowl");
        defaults.setObject(false, "useConvertMovieToDataRef");
    }

    ModelTestFolder folder;
    std::shared_ptr<platform::store::ManagedObjectContext> context;
    std::string source;
    platform::UserDefaults defaults{folder.path() + "/defaults.plist"};
};

// For each row, builds a preset, a recording and a job, stores the parameters in the job, and
// compares the stored archive as read by the independent reader.
TEST_F(ExportParametersFromJobTest, TheArchiveReadsBackAsThePresetsChoices) {
    // Presets store the crop area as a keyed archive of a Cropping object, not as a plain
    // rectangle, so the area is wrapped the same way here.
    const auto cropTo = [](ManagedObject& preset, platform::Rect area) {
        auto cropping = std::make_shared<Cropping>();
        cropping->setCropArea(area);
        preset.setValueForKey(platform::KeyedArchiver::archivedDataWithRootObject(Value(cropping)), "cropOptions");
    };
    // May be null. The two codes are then empty strings, which is harmless because the row that
    // uses them is added only when an exporter was found.
    const auto* folderOutput = folderExporter();
    const std::string folderSubtype = folderOutput ? platform::media::fourCCToString(folderOutput->subType) : "";
    const std::string folderMaker = folderOutput ? platform::media::fourCCToString(folderOutput->manufacturer) : "";

    std::vector<Case> cases = {
        {"recompress both, absolute size, crop, aspect, speed, selection",
         12.5,
         [&](ManagedObject& p) {
             p.setValueForKey(true, "resize");
             // With mode 0 the width and height count: newScale reads {320, 240} and the
             // percentage reads 0.0.
             p.setValueForKey(0, "resizeMode");
             p.setValueForKey(320, "newMovieSizeWidth");
             p.setValueForKey(240, "newMovieSizeHeight");
             p.setValueForKey(true, "keepAspectRatio");
             p.setValueForKey(1, "keepAspectRatioMethod");
             p.setValueForKey(true, "crop");
             cropTo(p, {10, 20, 300, 200});
             p.setValueForKey(true, "changeRatio");
             // Stored in single precision and read back in double, so 1.7777778f appears as
             // 1.7777777910232544. The expected text has to be that widened value, not the literal
             // written here.
             p.setValueForKey(1.7777778f, "aspectRatio");
             p.setValueForKey(true, "changeMovieRate");
             p.setValueForKey(2.0, "changeMovieRateValue");
             p.setValueForKey(true, "followFrameRateOfSourceMovie");
         },
         {{600, 600, 0}, {1200, 600, 0}},
         {{"newScale", "\"{320, 240}\""},
          {"newScalePercentage", "0.0"},
          {"keepAspectRatio", "true"},
          {"keepAspectRatioMethod", "1"},
          {"cropping", "{\"$class\": \"Cropping\", \"cropArea\": \"{{10, 20}, {300, 200}}\"}"},
          {"changeAspectRatio", "true"},
          {"aspectRatio", "1.7777777910232544"},
          {"changeMovieRate", "true"},
          {"changeMovieRateValue", "2.0"},
          {"frameRate", "12.5"},
          {"limitFpsToSourceMovieFps", "true"},
          {"selection", "\"600/600+1200/600\""},
          {"copyVideoTracks", "false"},
          {"copyAudioTracks", "false"},
          {"mustBeFlattened", "false"},
          {"outputIsAFolder", "false"},
          {"hasAtomSettings", "true"},
          {"specialistCompressorType", "null"},
          {"useGrowl", "true"},
          {"useConvertMovieToDataRef", "false"}}},
        {"copy video, remove audio, percentage, no crop, whole movie, no frame rate in the settings",
         0,
         [&](ManagedObject& p) {
             // Choice 1 copies the track and choice 2 removes it. Both leave the settings null,
             // but only copying sets the copy flag, and with the video copied mustBeFlattened
             // reads true.
             p.setValueForKey(1, "changeVideo");
             p.setValueForKey(2, "changeAudio");
             p.setValueForKey(true, "resize");
             // Mode 1 is the reverse of the first row: the percentage is passed on as 50.0 and
             // newScale stays {0, 0}.
             p.setValueForKey(1, "resizeMode");
             p.setValueForKey(50.0f, "newMovieSizePercentage");
             // The crop switch is off although an area is stored. The archive must then carry an
             // empty rectangle, so the switch decides and not the leftover area.
             p.setValueForKey(false, "crop");
             cropTo(p, {1, 2, 3, 4});
         },
         {{0, 600, 0}, {0, 600, 0}},
         {{"newScale", "\"{0, 0}\""},
          {"newScalePercentage", "50.0"},
          {"cropping", "{\"$class\": \"Cropping\", \"cropArea\": \"{{0, 0}, {0, 0}}\"}"},
          {"frameRate", "30.0"},
          {"selection", "\"0/1+0/1\""},
          {"videoSettings", "null"},
          {"audioSettings", "null"},
          {"copyVideoTracks", "true"},
          {"copyAudioTracks", "false"},
          {"mustBeFlattened", "true"},
          {"changeAspectRatio", "false"},
          {"aspectRatio", "1.0"}}},
        {"an exporter preset that copies the sound, resize mode 7",
         25,
         [&](ManagedObject& p) {
             // An exporter preset passes on its type, subtype and manufacturer codes. Its frame
             // rate reads 30.0 even though the settings were made with 25.
             p.setValueForKey(true, "isThisASpecialistCodec");
             p.setValueForKey("spit", "specialistCodecType");
             p.setValueForKey("mpg4", "specialistCodec");
             p.setValueForKey("appl", "specialistCodecManufacturer");
             p.setValueForKey(false, "codecHasExportSettings");
             p.setValueForKey(1, "changeAudio");
             p.setValueForKey(true, "resize");
             // Both kinds of size are filled in, yet mode 7 selects neither, so newScale and the
             // percentage must both read zero.
             p.setValueForKey(640, "newMovieSizeWidth");
             p.setValueForKey(75.0f, "newMovieSizePercentage");
             // After the sizes: setting a size picks mode 0 or 1.
             p.setValueForKey(7, "resizeMode");
         },
         {},
         {{"specialistCompressorType", "\"spit\""},
          {"specialistCompressorSubType", "\"mpg4\""},
          {"specialistCompressorManufacturer", "\"appl\""},
          {"hasAtomSettings", "false"},
          {"frameRate", "30.0"},
          {"newScale", "\"{0, 0}\""},
          {"newScalePercentage", "0.0"},
          {"copyAudioTracks", "true"},
          {"audioSettings", "null"},
          {"mustBeFlattened", "true"},
          {"outputIsAFolder", "false"}}},
    };
    if (folderOutput) {
        // Copying the video does not ask for flattening here, because the output is a folder; in
        // the second row the same choice does.
        cases.push_back({"an exporter that writes a folder, copying the video",
                         25,
                         [&](ManagedObject& p) {
                             p.setValueForKey(true, "isThisASpecialistCodec");
                             p.setValueForKey("spit", "specialistCodecType");
                             // The lambda captures by reference and runs only in the loop below,
                             // so the two code strings must live as long as the table.
                             p.setValueForKey(folderSubtype, "specialistCodec");
                             p.setValueForKey(folderMaker, "specialistCodecManufacturer");
                             p.setValueForKey(1, "changeVideo");
                         },
                         {},
                         {{"outputIsAFolder", "true"}, {"copyVideoTracks", "true"}, {"mustBeFlattened", "false"}}});
    }

    // Numbers the movie copies and outputs, so no two rows share a source or destination path.
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument doubles as the preset's name, and a frame rate of 0 makes settings
        // without one, for which the archive is expected to read 30.0.
        auto preset = model_test::makePreset(*context, c.name, c.summaryFrameRate);
        c.choose(*preset);
        // The summary follows the exporter chosen, as the editor's exporter choice leaves it.
        preset->computeSummary();
        auto effect = context->insertNewObject(kSelectedEffectEntity);
        effect->setValueForKey("CIGaussianBlur", "identifier");
        effect->setValueForKey(true, "enabled");
        effect->setValueForKey(3, "order");
        effect->setValueForKey(0.5f, "alpha");
        effect->setValueForKey("CISourceOverCompositing", "compositionIdentifier");
        // The parameters are stored as an archive within the effect but must appear decoded, as
        // {"inputRadius": 4.0}, in the effect stack.
        effect->setValueForKey(
            platform::KeyedArchiver::archivedDataWithRootObject(Value(Value::Dictionary{{"inputRadius", 4.0}})),
            "effectValues");
        effect->setToOne("preset", preset);
        // A disabled effect on the same preset. It must be missing from the effect stack, which
        // the exact comparison below would reveal.
        auto off = context->insertNewObject(kSelectedEffectEntity);
        off->setValueForKey("CIColorInvert", "identifier");
        off->setValueForKey(false, "enabled");
        off->setToOne("preset", preset);

        const std::string copyPath = folder.path() + "/copy" + std::to_string(++number) + ".mov";
        std::filesystem::copy_file(source, copyPath);
        auto recording = VideoRecording::recordingFrom(copyPath, *context);
        ASSERT_TRUE(recording);
        recording->setSelection(c.selection);
        auto job = context->insertNewObjectAs<CompressionJob>(kCompressionJobEntity);
        job->setForRecording(recording);
        job->setUsing(preset);
        job->setDestinationFilename(folder.path() + "/out" + std::to_string(number) + ".mov");
        // Saved before the parameters are made, because they carry the job's identifier and saving
        // is what makes it permanent. An identifier taken earlier would not match the job's later
        // one.
        context->save();
        job->setParameters(exportParametersWithCompressionJob(*job, defaults));

        // Takes the raw bytes stored on the job instead of calling parameters(), so the test sees
        // what was really written.
        auto fields = readIndependently(job->primitiveValue("parameterData").dataValue(), folder.path());
        EXPECT_EQ(fields.size(), 36u) << "35 keys and the class";
        EXPECT_EQ(fields["$class"], "\"ExportParameters\"");
        for (const auto& [key, json] : c.expected) {
            // Looked up with find, so a missing key is reported by name; operator[] would quietly
            // add an empty entry.
            const auto found = fields.find(key);
            ASSERT_NE(found, fields.end()) << key;
            EXPECT_EQ(found->second, json) << key;
        }
        // What every job carries whatever the preset.
        EXPECT_EQ(fields.at("identifier"), "\"" + job->uriRepresentation() + "\"");
        EXPECT_EQ(job->uriRepresentation().find("/p"), job->uriRepresentation().rfind("/p"))
            << "a permanent identifier";
        EXPECT_EQ(fields.at("sourceMovieFilename"), "\"" + copyPath + "\"");
        EXPECT_EQ(fields.at("originalSourceFilename"), "\"" + copyPath + "\"");
        EXPECT_EQ(fields.at("destinationMovieFilename"), "\"" + job->destinationFilename() + "\"");
        EXPECT_EQ(fields.at("temporaryFileLocation"), "\"" + folder.path() + "\"");
        EXPECT_NE(fields.at("preferenceValues").find("\"useGrowl\": true"), std::string::npos);
        EXPECT_NE(fields.at("growlNotifyExecutable").find("pellux-notify"), std::string::npos);
        // Compared as a whole, so the text proves that exactly one effect is in the stack and
        // which of its attributes are passed on.
        EXPECT_EQ(fields.at("effectStack"),
                  "{\"stack\": [{\"alpha\": 0.5, \"attributes\": {\"inputRadius\": 4.0}, \"compositionIdentifier\": "
                  "\"CISourceOverCompositing\", \"effect\": \"CIGaussianBlur\"}]}");
        if (preset->recompressingVideo()) {
            // The first 42 characters end within the name of the second key. That proves the class
            // and its first field without tying the test to the encoded settings.
            EXPECT_EQ(fields.at("videoSettings").substr(0, 42), "{\"$class\": \"SavedSettings\", \"atomContainer");
        }
        // The reader of our own side agrees with the independent one.
        const auto parameters = job->parameters();
        ASSERT_TRUE(parameters);
        EXPECT_EQ(parameters->identifier(), job->uriRepresentation());
    }
}

// Without a preset there is nothing to configure from, so the call must throw "NoUsing" and the
// job keeps its empty parameters.
TEST_F(ExportParametersFromJobTest, AJobWithoutAPresetCannotBeConfigured) {
    auto job = context->insertNewObjectAs<CompressionJob>(kCompressionJobEntity);
    try {
        job->configureExportParameters();
        FAIL() << "configured without a preset";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "NoUsing");
    }
    // A new job's parameters are never absent: empty ones until it is configured.
    ASSERT_TRUE(job->parameters());
    EXPECT_TRUE(job->parameters()->identifier().empty());
}

}  // namespace
