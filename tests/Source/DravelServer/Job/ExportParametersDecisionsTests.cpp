/*
 * Exercises the choices an ExportParameters object makes before an export: whether a
 * frame-by-frame pass is needed, which atoms the full settings container holds and in what order,
 * what is created at the destination, and how settings files are loaded. Most tests set a few
 * fields on a fresh object and check one answer; the file-based ones work inside a temporary
 * folder. Container tests feed in small serialized settings and then compare the child atom types
 * of the result. Refusals are checked by exception name and exact reason, so rewording a message
 * breaks them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "../../../platform/media/MovieFixtures.h"
#include "DravelServer/Job/ExportParameters.h"
#include "QuickTime/FourCharCode.h"
#include "foundation/AtomicFile.h"

using platform::Value;

namespace {

// Lists the types in enumeration order, so comparing the result checks the order of the atoms as
// well as their presence. Die::No makes the enumerator return an empty optional at the end, which
// stops the loop.
std::vector<std::string> childTypes(const QTCocoaAtom& atom) {
    std::vector<std::string> types;
    QTCocoaAtomChildEnumerator children = atom.childEnumerator();
    while (std::optional<QTCocoaAtom> child = children.nextObject(Die::No))
        types.push_back(osTypeToString(child->type()));
    return types;
}

// Settings bytes holding one atom of `type`.
std::shared_ptr<SavedSettings> settingsWith(QTAtomType type) {
    std::shared_ptr<QTCocoaAtomContainer> c = QTCocoaAtomContainer::create();
    c->root().addChildTypeIntData(type, 7, 4);
    return std::make_shared<SavedSettings>(c->asData());
}

// A missing exception is recorded as a non-fatal failure, so the calling test carries on. An
// exception of another type is not caught here and escapes to the test.
void expectRaises(const std::function<void()>& fn, const std::string& name, const std::string& reason) {
    try {
        fn();
        ADD_FAILURE() << "no exception; wanted " << name;
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), name);
        EXPECT_EQ(e.reason(), reason);
    }
}

class ExportParametersDecisionsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerEngineArchivableClasses(); }
};

TEST_F(ExportParametersDecisionsTest, FrameByFramePassDecision) {
    struct Case {
        const char* exporter;
        float percentage;
        platform::Size scale;
        bool keepAspect, changeAspect, effects;
        bool expected;
    };
    // With an empty exporter type, a percentage, a fixed size and keeping the aspect together
    // still need no pass; only effects or a changed aspect do. With "spit", a percentage or a size
    // is enough on its own, while keeping the aspect without scaling is not.
    const Case cases[] = {
        {"", 50, {640, 480}, true, false, false, false},  // codec presets: filtering only
        {"", 0, {}, false, false, true, true},
        {"", 0, {}, false, true, false, true},
        {"spit", 0, {}, false, false, false, false},
        {"spit", 50, {}, false, false, false, true},
        {"spit", 0, {640, 480}, false, false, false, true},
        {"spit", 0, {}, true, false, false, false},  // keeping the aspect without scaling
        {"spit", 0, {}, false, true, false, true},
        {"spit", 0, {}, false, false, true, true},
    };
    for (const Case& c : cases) {
        ExportParameters p;
        p.setSpecialistCompressorType(c.exporter);
        p.setNewScalePercentage(c.percentage);
        p.setNewScale(c.scale);
        p.setKeepAspectRatio(c.keepAspect);
        p.setChangeAspectRatio(c.changeAspect);
        if (c.effects)
            p.setEffectStack(
                Value::Dictionary{{"stack", Value::Array{Value::Dictionary{{"effect", "CIGaussianBlur"}}}}});
        EXPECT_EQ(p.icmPassRequired(), c.expected) << c.exporter << " " << c.percentage << " " << c.scale.width;
    }
}

TEST_F(ExportParametersDecisionsTest, EmptyStackIsNoEffectsStack) {
    ExportParameters p;
    // The dictionary itself is present; it is the empty array inside it that must count as no
    // effects, and so must not trigger filtering.
    p.setEffectStack(Value::Dictionary{{"stack", Value::Array{}}});
    EXPECT_FALSE(p.hasEffectsStack());
    EXPECT_FALSE(p.filteringRequired());
}

TEST_F(ExportParametersDecisionsTest, TracksToCopyUnchanged) {
    ExportParameters p;
    // Only the audio switch is set, so the answers for 'soun' and 'vide' differ, while 'text'
    // answers true without any switch being set here.
    p.setCopyAudioTracks(true);
    EXPECT_TRUE(p.shouldConvertTrackOfType(fourCharCode("soun")));
    EXPECT_FALSE(p.shouldConvertTrackOfType(fourCharCode("vide")));
    EXPECT_TRUE(p.shouldConvertTrackOfType(fourCharCode("text")));
}

TEST_F(ExportParametersDecisionsTest, FullContainerLayout) {
    ExportParameters p;
    p.setVideoSettings(settingsWith(fourCharCode("vqal")));
    p.setAudioSettings(settingsWith(fourCharCode("srat")));
    p.setNewScale({640, 480});
    p.setKeepAspectRatio(true);
    p.setKeepAspectRatioMethod(2);
    const std::shared_ptr<QTCocoaAtomContainer> c = p.constructFullQTAtomContainer(true);
    // The order is part of the expectation: the video settings come first, followed by 'envi' and
    // 'isiz', then the audio settings followed by 'enso', and 'save' last.
    EXPECT_EQ(childTypes(c->root()), (std::vector<std::string>{"vqal", "envi", "isiz", "srat", "enso", "save"}));
    const QTCocoaAtom isiz = *c->root().findChildOfType(fourCharCode("isiz"));
    EXPECT_EQ(childTypes(isiz), (std::vector<std::string>{"iwdt", "ihgt", "clap", "pasp", "scam", "dint", "uenf"}));
    // The width is stored as a big-endian 32-bit integer: 640 = 2 * 256 + 128, hence the bytes 0,
    // 0, 2, 0x80.
    EXPECT_EQ(isiz.findChildOfType(fourCharCode("iwdt"))->getData(), (Value::Data{0, 0, 2, 0x80}));
    // Keep-aspect method 2 is written as a four-character code, so "fit" needs its trailing space.
    EXPECT_EQ(isiz.findChildOfType(fourCharCode("scam"))->getData(), (Value::Data{'f', 'i', 't', ' '}));
    EXPECT_EQ(isiz.findChildOfType(fourCharCode("clap"))->getData(), Value::Data(32, 0));
    const QTCocoaAtom save = *c->root().findChildOfType(fourCharCode("save"));
    EXPECT_EQ(save.findChildOfType(fourCharCode("fast"))->getData(), (Value::Data{1}));

    // Without video the video part is left out.
    EXPECT_EQ(childTypes(p.constructFullQTAtomContainer(false)->root()),
              (std::vector<std::string>{"srat", "enso", "save"}));
}

// Exporter settings saved by the exporter's own dialog already hold the track switches: the full
// container keeps one of each instead of failing on a duplicate atom.
TEST_F(ExportParametersDecisionsTest, TrackSwitchesAlreadyInTheSettingsAreNotAddedTwice) {
    std::shared_ptr<QTCocoaAtomContainer> video = QTCocoaAtomContainer::create();
    video->root().addChildTypeIntData(fourCharCode("vqal"), 7, 4);
    video->root().addChildType(fourCharCode("envi"), 1, 0);
    std::shared_ptr<QTCocoaAtomContainer> sound = QTCocoaAtomContainer::create();
    sound->root().addChildType(fourCharCode("enso"), 1, 0);
    ExportParameters p;
    p.setVideoSettings(std::make_shared<SavedSettings>(video->asData()));
    p.setAudioSettings(std::make_shared<SavedSettings>(sound->asData()));
    const std::shared_ptr<QTCocoaAtomContainer> c = p.constructFullQTAtomContainer(true);
    // Only the switches were in the saved settings, so 'isiz' is still added, after the existing
    // 'envi' and before the audio part.
    EXPECT_EQ(childTypes(c->root()), (std::vector<std::string>{"vqal", "envi", "isiz", "enso", "save"}));
}

TEST_F(ExportParametersDecisionsTest, SizeAtomsOnlyForAFixedSizeWithoutPercentage) {
    // Two ways to have no fixed size: a zero height makes {640, 0} incomplete, and a percentage of
    // 50 takes precedence over a complete {640, 480}.
    for (const auto& [scale, percentage] :
         std::vector<std::pair<platform::Size, float>>{{{640, 0}, 0}, {{640, 480}, 50}}) {
        ExportParameters p;
        p.setVideoSettings(settingsWith(fourCharCode("vqal")));
        p.setNewScale(scale);
        p.setNewScalePercentage(percentage);
        const std::shared_ptr<QTCocoaAtomContainer> c = p.constructFullQTAtomContainer(true);
        // The 'isiz' atom must still exist, just without children; value() throws if it is absent.
        EXPECT_TRUE(childTypes(c->root().findChildOfType(fourCharCode("isiz")).value()).empty());
    }
}

TEST_F(ExportParametersDecisionsTest, BadAspectMethodAndNegativeSizeAreRefused) {
    ExportParameters p;
    p.setVideoSettings(settingsWith(fourCharCode("vqal")));
    p.setNewScale({640, 480});
    p.setKeepAspectRatio(true);
    // The values sit just outside both ends of the valid range 0 to 2.
    for (int method : {3, -1}) {
        p.setKeepAspectRatioMethod(method);
        expectRaises([&] { p.constructFullQTAtomContainer(true); }, "NSInvalidArgumentException",
                     "Keep-aspect method " + std::to_string(method) + " is none of 0 (letterbox), 1 (trim) or 2 (fit)");
    }
    // A valid method is restored first, so that the exception below can come only from the
    // negative width.
    p.setKeepAspectRatioMethod(0);
    p.setNewScale({-640, 480});
    expectRaises([&] { p.constructFullQTAtomContainer(true); }, "NSInvalidArgumentException",
                 "The output size {-640, 480} is negative");
}

TEST_F(ExportParametersDecisionsTest, DestinationIsCreatedOnlyWhenMissing) {
    fixtures::TemporaryFolder folder;
    ExportParameters p;
    p.setDestinationMovieFilename(folder.file("out.mov"));
    p.createDestinationFolderOrFile();
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.file("out.mov")));
    EXPECT_EQ(std::filesystem::file_size(folder.file("out.mov")), 0u);

    // An existing file stays a file (with its contents) when a folder is wanted.
    platform::writeFileAtomically(folder.file("kept.mov"), std::string_view("movie"));
    p.setDestinationMovieFilename(folder.file("kept.mov"));
    p.setOutputIsAFolder(true);
    p.createDestinationFolderOrFile();
    EXPECT_EQ(platform::readFile(folder.file("kept.mov")), "movie");

    // The folder switch is still on from the previous step, so a missing path now becomes a
    // directory.
    p.setDestinationMovieFilename(folder.file("frames"));
    p.createDestinationFolderOrFile();
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("frames")));

    // The parent folder "missing" does not exist and is not created on demand, so creating the
    // file has to fail.
    const std::string impossible = folder.file("missing/out.mov");
    p.setOutputIsAFolder(false);
    p.setDestinationMovieFilename(impossible);
    expectRaises([&] { p.createDestinationFolderOrFile(); }, "NoFile",
                 "Unable to create destination file " + impossible);
    EXPECT_FALSE(std::filesystem::exists(impossible));
}

TEST_F(ExportParametersDecisionsTest, SettingsFilesAndTheIntermediate) {
    fixtures::TemporaryFolder folder;
    auto p = std::make_shared<ExportParameters>();
    p->setSettingsFolder(folder.path());
    // The folder is still empty, and the error names the video file, which shows that it is looked
    // for before the audio file.
    expectRaises([&] { p->loadSettings("Apple Animation"); }, "Server",
                 "Unable to locate Apple Animation.video-settings");
    // Writes a settings file in the form loadSettings reads: a SavedSettings object as the root of
    // a keyed archive.
    const auto write = [&](const std::string& name, QTAtomType type) {
        platform::writeFileAtomically(
            folder.file(name), std::span<const std::uint8_t>(
                                   platform::KeyedArchiver::archivedDataWithRootObject(Value(settingsWith(type)))));
    };
    write("Apple Animation.video-settings", fourCharCode("vqal"));
    expectRaises([&] { p->loadSettings("Apple Animation"); }, "Server",
                 "Unable to locate Apple Animation.audio-settings");
    EXPECT_FALSE(p->videoSettings());  // nothing replaced by a failed load
    write("Apple Animation.audio-settings", fourCharCode("srat"));

    // Both the selection, with a duration of 10 at 25 units per second, and the flattening flag
    // are set here so that the checks below can show the intermediate drops them.
    p->setSelection({{5, 25, 0}, {10, 25, 0}});
    p->setMustBeFlattened(true);
    const std::shared_ptr<ExportParameters> intermediate = p->makeIntermediate();
    ASSERT_TRUE(intermediate->videoSettings());
    // The receiver never completed a load, so these settings come from the files written above:
    // makeIntermediate reads the "Apple Animation" pair from the settings folder itself.
    EXPECT_EQ(intermediate->videoSettings()->atomContainer(), settingsWith(fourCharCode("vqal"))->atomContainer());
    EXPECT_TRUE(intermediate->limitFpsToSourceMovieFps());
    EXPECT_FALSE(intermediate->mustBeFlattened());
    EXPECT_EQ(intermediate->selection().duration.value, 0);
    EXPECT_EQ(p->selection().duration.value, 10);  // the receiver is unchanged
}

TEST_F(ExportParametersDecisionsTest, PixelFormatIsNotRequiredForAnOrdinaryOrMissingSource) {
    fixtures::TemporaryFolder folder;
    ExportParameters p;
    // A source that cannot be found must answer false instead of raising.
    p.setSourceMovieFilename(folder.file("missing.mov"));
    EXPECT_FALSE(p.requiresPixelFormat());
    p.setSourceMovieFilename(fixtures::makeMovie(folder.file("source.mov"), fixtures::MovieSpec{}));
    EXPECT_FALSE(p.requiresPixelFormat());
}

}  // namespace
