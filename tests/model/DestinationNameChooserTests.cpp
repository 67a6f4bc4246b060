// Output naming: the pattern, the counter, links and folders in the way, names from preset names
// kept to one path component, the bounded counter, the three folder rules, and the exclusive
// reservation of the chosen path when a recording is queued.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "DestinationNameChooser.h"
#include "RecordingTestSupport.h"
#include "foundation/UserDefaults.h"
#include "media/ComponentRegistry.h"

namespace fs = std::filesystem;
using platform::store::ManagedObject;

namespace {

// Fixture with separate source and output folders, a short movie called Holiday.mov and a preset
// called "Web", so the default output name is "Holiday (Web).mov".
class DestinationNameChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = model_test::makeContext(folder.storePath());
        // The folders must exist before makeMovie() writes into sources(), and outputs() must
        // exist to serve as a valid fixed folder later.
        fs::create_directory(sources());
        fs::create_directory(outputs());
        fixtures::MovieSpec spec;
        spec.frames = 3;
        source = fixtures::makeMovie(sources() + "/Holiday.mov", spec);
        recording = VideoRecording::recordingFrom(source, *context);
        preset = model_test::makePreset(*context, "Web");
    }
    std::string sources() const { return folder.path() + "/sources"; }
    std::string outputs() const { return folder.path() + "/outputs"; }
    // Writes exactly one byte. The size then tells a file that was already there (1 byte) from an
    // empty reservation made by a job (0 bytes).
    static void touch(const std::string& path) { std::ofstream(path) << "x"; }

    // Declared first because members are initialised in order: defaults builds its path from
    // folder, and chooser is built from defaults.
    ModelTestFolder folder;
    std::shared_ptr<platform::store::ManagedObjectContext> context;
    platform::UserDefaults defaults{folder.path() + "/defaults.plist"};
    DestinationNameChooser chooser{defaults};
    std::string source;
    std::shared_ptr<VideoRecording> recording;
    CompressionPreset::Ref preset;
};

// Each row fills a fresh folder with obstacles and states the name that must be picked. The
// counter goes before the extension and starts at 1, so with "Clip (iPod).mp4" and "Clip
// (iPod)-1.mp4" present the result is "Clip (iPod)-2.mp4".
TEST_F(DestinationNameChooserTest, TheFirstFreeNameFollowsThePattern) {
    struct Case {
        const char* name;
        std::vector<std::string> files, links, folders;  // already in the folder
        std::string preset, extension;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"nothing in the way", {}, {}, {}, "iPod", ".mp4", "Clip (iPod).mp4"},
        {"the name is taken", {"Clip (iPod).mp4"}, {}, {}, "iPod", ".mp4", "Clip (iPod)-1.mp4"},
        {"two are taken", {"Clip (iPod).mp4", "Clip (iPod)-1.mp4"}, {}, {}, "iPod", ".mp4", "Clip (iPod)-2.mp4"},
        {"a dangling link is not free", {}, {"Clip (iPod).mp4"}, {}, "iPod", ".mp4", "Clip (iPod)-1.mp4"},
        {"a folder is in the way", {}, {}, {"Clip (iPod).mp4"}, "iPod", ".mp4", "Clip (iPod)-1.mp4"},
        {"a separator in the preset name", {}, {}, {}, "iPod/iPhone", ".m4v", "Clip (iPod-iPhone).m4v"},
        {"dots in the preset name", {}, {}, {}, "../..", ".mov", "Clip (..-..).mov"},
        {"a NUL in the preset name", {}, {}, {}, std::string("a\0b", 3), ".mov", "Clip (a-b).mov"},
        {"a folder output", {"Clip (Frames)"}, {}, {}, "Frames", "/", "Clip (Frames)-1/"},
        {"a separator in the extension", {}, {}, {}, "Web", "./x", "Clip (Web).-x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = folder.path() + "/case";
        // Starts each row from an empty folder; names left from the row before would push the
        // counter up.
        fs::remove_all(dir);
        fs::create_directory(dir);
        for (const auto& f : c.files) touch(dir + "/" + f);
        // The target "nowhere" is never created, so the link dangles. A check that followed links
        // would call the name free, while the link itself still occupies it.
        for (const auto& l : c.links) fs::create_symlink(dir + "/nowhere", dir + "/" + l);
        for (const auto& d : c.folders) fs::create_directory(dir + "/" + d);
        const std::string path = DestinationNameChooser::pickNameToUse(dir, "Clip", c.preset, c.extension);
        EXPECT_EQ(path, dir + "/" + c.expected);
    }
    // Only the last extension is removed, so "x.y.mov" gives "x.y". A leading dot does not start
    // an extension, so ".hidden" stays whole.
    EXPECT_EQ(DestinationNameChooser::baseNameOf("/a/Clip.mov"), "Clip");
    EXPECT_EQ(DestinationNameChooser::baseNameOf("/a/Clip"), "Clip");
    EXPECT_EQ(DestinationNameChooser::baseNameOf("/a/x.y.mov"), "x.y");
    EXPECT_EQ(DestinationNameChooser::baseNameOf("/a/.hidden"), ".hidden");
}

// Occupies the plain name and every numbered one up to the limit, after which picking must throw
// kNoFreeName instead of searching on.
TEST_F(DestinationNameChooserTest, AnExhaustedCounterIsAClearError) {
    const std::string dir = folder.path() + "/full";
    fs::create_directory(dir);
    touch(dir + "/Clip (Web).mov");
    // The bound is inclusive: the name numbered kMaximumCounter is itself a candidate, so leaving
    // it free would let the pick succeed.
    for (int i = 1; i <= DestinationNameChooser::kMaximumCounter; ++i) {
        // Each file is closed straight away, so the loop does not run out of descriptors however
        // high the limit is.
        const int fd = ::open((dir + "/Clip (Web)-" + std::to_string(i) + ".mov").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    try {
        DestinationNameChooser::pickNameToUse(dir, "Clip", "Web", ".mov");
        FAIL() << "a name was found";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), kNoFreeName);
    }
}

// The folder rules, as a recording is queued: the output path chosen and reserved (an empty
// file the job made), or no job at all.
TEST_F(DestinationNameChooserTest, TheFolderRuleDecidesWhereTheOutputGoes) {
    // The sheet callback captures these by reference, so a row sets its answer before queuing and
    // reads the title and proposal afterwards. An empty answer stands for a cancelled sheet.
    std::optional<std::string> sheetAnswer;
    std::string sheetTitle, sheetProposal;
    chooser.setSaveSheet([&](const std::string& title, const std::string& proposed) {
        sheetTitle = title;
        sheetProposal = proposed;
        return sheetAnswer;
    });
    // Serves two rows: as a fixed "folder" that is really a file, and as the file the user chooses
    // to overwrite.
    const std::string existing = outputs() + "/Existing.mov";
    touch(existing);
    struct Case {
        const char* name;
        int option;
        std::string creationDirectory;
        std::optional<std::string> sheet;
        std::optional<std::string> expected;  // none: no job
        bool created;
    };
    // The rows run in order in the same folders and build on each other. The second gets "Holiday
    // (Web)-1.mov" because the first reserved "Holiday (Web).mov". Another row that writes to the
    // source folder would shift the later numbers.
    const std::vector<Case> cases = {
        {"the source's folder", 1, "", std::nullopt, sources() + "/Holiday (Web).mov", true},
        {"again: the first is reserved", 1, "", std::nullopt, sources() + "/Holiday (Web)-1.mov", true},
        {"a fixed folder", 2, outputs(), std::nullopt, outputs() + "/Holiday (Web).mov", true},
        {"a missing fixed folder", 2, folder.path() + "/missing", std::nullopt, std::nullopt, false},
        {"a fixed folder that is a file", 2, existing, std::nullopt, std::nullopt, false},
        {"the save sheet, a new name", 0, "", outputs() + "/Chosen.mov", outputs() + "/Chosen.mov", true},
        {"the save sheet, a file to overwrite", 0, "", existing, existing, false},
        {"the save sheet cancelled", 0, "", std::nullopt, std::nullopt, false},
        {"an unknown rule", 3, outputs(), std::nullopt, std::nullopt, false},
        {"a negative rule", -1, outputs(), std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.setObject(c.option, "creationDirectoryOption");
        defaults.setObject(c.creationDirectory, "creationDirectory");
        sheetAnswer = c.sheet;
        const auto before = context->allObjects(kCompressionJobEntity).size();
        // Detaches the job of the row before, so the current job checked below can only have been
        // set by this call.
        recording->setCurrentJob(nullptr);
        const auto job = recording->processUsingPreset(preset);
        if (!c.expected) {
            EXPECT_FALSE(job);
            // A refused row must leave the number of jobs unchanged, so a job inserted before the
            // path was chosen may not remain.
            EXPECT_EQ(context->allObjects(kCompressionJobEntity).size(), before) << "the job is deleted again";
            continue;
        }
        ASSERT_TRUE(job);
        EXPECT_EQ(job->destinationFilename(), *c.expected);
        // createdDestination() names the file only if the job made it. For an existing file picked
        // in the sheet it is empty, which keeps the two kinds of output apart.
        EXPECT_EQ(job->createdDestination(), c.created ? *c.expected : "");
        EXPECT_EQ(recording->currentJob(), job);
        EXPECT_EQ(job->usingPreset(), preset);
        ASSERT_TRUE(fs::is_regular_file(*c.expected));
        if (c.created) {
            EXPECT_EQ(fs::file_size(*c.expected), 0u);
        } else {
            EXPECT_EQ(fs::file_size(*c.expected), 1u) << "the user's file is kept as it is";
        }
        if (c.option == 0) {
            EXPECT_EQ(sheetTitle, "Process Holiday using Web");
            // The sheet is offered the next free name beside the source. The plain name and "-1"
            // were taken by the first two rows, hence "-2", and the sheet rows do not use the
            // proposal up.
            EXPECT_EQ(sheetProposal, sources() + "/Holiday (Web)-2.mov");
        }
    }
}

TEST_F(DestinationNameChooserTest, AFolderOutputReservesAnEmptyFolder) {
    // Takes the first export component that writes a folder and has a manufacturer code, since
    // that code is stored in the preset below. Which components exist depends on the build, so the
    // test is skipped if none fits.
    const platform::media::RegisteredComponent* sequence = nullptr;
    for (const auto& component : platform::media::ComponentRegistry::shared().components())
        if (!sequence && component.type == platform::media::kMovieExportType && component.writesFolder &&
            component.manufacturer != 0)
            sequence = &component;
    if (!sequence) GTEST_SKIP() << "this build has no exporter that writes a folder";
    preset->setValueForKey(true, "isThisASpecialistCodec");
    preset->setValueForKey("spit", "specialistCodecType");
    preset->setValueForKey(platform::media::fourCCToString(sequence->subType), "specialistCodec");
    preset->setValueForKey(platform::media::fourCCToString(sequence->manufacturer), "specialistCodecManufacturer");
    preset->setValueForKey("Frames", "name");
    defaults.setObject(1, "creationDirectoryOption");
    const auto job = recording->processUsingPreset(preset);
    ASSERT_TRUE(job);
    // The trailing slash marks the output as a folder and stays in the stored path. The file
    // system checks below name the same folder without it.
    EXPECT_EQ(job->destinationFilename(), sources() + "/Holiday (Frames)/");
    EXPECT_TRUE(fs::is_directory(sources() + "/Holiday (Frames)"));
    EXPECT_TRUE(fs::is_empty(sources() + "/Holiday (Frames)"));
}

TEST_F(DestinationNameChooserTest, ALinkPutWhereTheNameWasPickedIsNeverFollowed) {
    // A link made between picking and reserving (another process): creation refuses it, so a
    // fresh name is picked and nothing is written through the link.
    const std::string target = folder.path() + "/target.mov";
    // One byte, so any truncation or writing through the link would change the size checked at the
    // end.
    touch(target);
    const std::string picked = sources() + "/Holiday (Web).mov";
    fs::create_symlink(target, picked);
    // The direct call shows that reserving refuses a name held by a link, even though the link
    // leads to a regular file.
    EXPECT_FALSE(DestinationNameChooser::createPlaceholder(picked, true));
    defaults.setObject(1, "creationDirectoryOption");
    const auto job = recording->processUsingPreset(preset);
    ASSERT_TRUE(job);
    // With the link still in place, queuing passes over the plain name and takes the next number.
    EXPECT_EQ(job->destinationFilename(), sources() + "/Holiday (Web)-1.mov");
    EXPECT_EQ(fs::file_size(target), 1u);
}

}  // namespace
