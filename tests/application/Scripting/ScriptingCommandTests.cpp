// The compress command without a bus: the arguments' checks, the preset found by its exact name
// before the file is checked, the recordings list's entry point given the preset and the removal
// flag, and a reply that waits until the entry point has answered (a save sheet).

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "../../model/QueueTestSupport.h"
#include "Scripting/DelegateScripting.h"
#include "Scripting/ScriptingCommand.h"
#include "foundation/Exception.h"
#include "foundation/UserDefaults.h"

namespace {

using platform::Value;

class ScriptingCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue_test::usePrivateHomes(folder_.path());
        context_ = model_test::makeContext(folder_.storePath());
        model_test::makePreset(*context_, "Web")->setValueForKey(std::string("Web"), "name");
        model_test::makePreset(*context_, "Web Large");
        context_->save();
        fixtures::MovieSpec spec;
        movie_ = fixtures::makeMovie(folder_.path() + "/Holiday.mov", spec);
        delegate_.setCompressMovieUsingPreset([this](const std::string& path,
                                                     const std::shared_ptr<CompressionPreset>& preset, bool remove,
                                                     ScriptingDelegate::Done done) {
            calls_.push_back({path, preset ? preset->name() : std::string("<none>"), remove});
            pending_ = std::move(done);
        });
    }
    // Runs the command; answers the replies so far (each the error text or "ok").
    void command(const Value::Dictionary& arguments) {
        scripting::scriptingCompressMovie(&delegate_, arguments, [this](std::optional<std::string> error) {
            replies_.push_back(error.value_or("ok"));
        });
    }

    struct Call {
        std::string path, preset;
        bool remove;
    };
    ModelTestFolder folder_;
    std::shared_ptr<platform::store::ManagedObjectContext> context_;
    std::string movie_;
    DelegateScripting delegate_{[this] { return context_; }};
    std::vector<Call> calls_;
    ScriptingDelegate::Done pending_;
    std::vector<std::string> replies_;
};

TEST_F(ScriptingCommandTest, BadArgumentsAreScriptErrorsAndReachNoRecording) {
    const std::string missing = folder_.path() + "/Missing.mov";
    const struct {
        Value::Dictionary arguments;
        std::string error;
    } cases[] = {
        {{}, "Pass me a string argument for file please."},
        {{{"File", Value(7)}}, "Pass me a string argument for file please."},
        {{{"File", Value()}, {"PresetName", Value("Web")}}, "Pass me a string argument for file please."},
        {{{"File", Value(missing)}, {"PresetName", Value("Nope")}},
         "The preset Nope couldn't be found (invalid preset name?)"},
        // Compared exactly: neither a prefix nor another case finds it.
        {{{"File", Value(movie_)}, {"PresetName", Value("web")}},
         "The preset web couldn't be found (invalid preset name?)"},
        {{{"File", Value(movie_)}, {"PresetName", Value("Web ")}},
         "The preset Web  couldn't be found (invalid preset name?)"},
        {{{"File", Value(missing)}, {"PresetName", Value("Web")}}, "No movie exists at path " + missing},
        {{{"File", Value(folder_.path())}, {"PresetName", Value("Web")}}, "No movie exists at path " + folder_.path()},
        {{{"File", Value("Holiday.mov")}, {"PresetName", Value("Web")}}, "No movie exists at path Holiday.mov"},
    };
    for (const auto& c : cases) {
        replies_.clear();
        command(c.arguments);
        EXPECT_EQ(replies_, std::vector<std::string>{c.error}) << Value(c.arguments).description();
    }
    EXPECT_TRUE(calls_.empty());
    replies_.clear();
    scripting::scriptingCompressMovie(nullptr, {{"File", Value(movie_)}}, [this](std::optional<std::string> error) {
        replies_.push_back(error.value_or("ok"));
    });
    EXPECT_EQ(replies_, std::vector<std::string>{"The application delegate isn't setup correctly"});
}

TEST_F(ScriptingCommandTest, TheEntryPointQueuesWithThePresetAndTheReplyWaitsForIt) {
    command({{"File", Value(movie_)}, {"PresetName", Value("Web Large")}, {"RemoveSourceAtCompletion", Value(true)}});
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].path, movie_);
    EXPECT_EQ(calls_[0].preset, "Web Large");
    EXPECT_TRUE(calls_[0].remove);
    // A save sheet is up: no reply until the entry point answers.
    EXPECT_TRUE(replies_.empty());
    pending_(std::nullopt);
    pending_(std::string("answered twice"));
    EXPECT_EQ(replies_, std::vector<std::string>{"ok"});

    command({{"File", Value(movie_)}, {"PresetName", Value("Web")}});
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_FALSE(calls_[1].remove);  // absent: NO
    pending_(std::string("Disk full"));
    EXPECT_EQ(replies_.back(), "Disk full");

    // An exception below the command becomes its error.
    delegate_.setCompressMovieUsingPreset(
        [](const std::string&, const std::shared_ptr<CompressionPreset>&, bool, ScriptingDelegate::Done) {
            platform::Exception::raise("No workey", "Failed to execute fetch request, %@", std::string("broken"));
        });
    command({{"File", Value(movie_)}, {"PresetName", Value("Web")}});
    EXPECT_EQ(replies_.back(), "Failed to execute fetch request, broken");
}

TEST_F(ScriptingCommandTest, WithoutTheRecordingsListTheCommandSaysSo) {
    DelegateScripting unconnected([this] { return context_; });
    EXPECT_FALSE(unconnected.entryPointConnected());
    scripting::scriptingCompressMovie(
        &unconnected, {{"File", Value(movie_)}, {"PresetName", Value("Web")}},
        [this](std::optional<std::string> error) { replies_.push_back(error.value_or("ok")); });
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_EQ(replies_[0].rfind("The recordings list cannot take movies yet", 0), 0u) << replies_[0];
}

TEST_F(ScriptingCommandTest, TheOutputFolderPropertyMakesMissingFoldersAndFixesTheOutputSetting) {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(Value(std::int64_t{1}), "creationDirectoryOption");
    defaults.setObject(Value(folder_.path()), "creationDirectory");
    // A file URL even while the output goes next to the source.
    EXPECT_EQ(scripting::compressDestinationFolder().absoluteString(), "file://" + folder_.path());
    const std::string nested = folder_.path() + "/a b/c/d";
    scripting::setCompressDestinationFolder(platform::URL::fileURL(nested));
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    EXPECT_EQ(defaults.stringForKey("creationDirectory"), nested);
    EXPECT_EQ(defaults.integerForKey("creationDirectoryOption"), 2);
    try {
        scripting::setCompressDestinationFolder(platform::URL{"", "https://example.com/x"});
        ADD_FAILURE() << "a web address was taken";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), kNotCompatibleException);
        EXPECT_EQ(e.reason(), "The url https://example.com/x must be a file URL");
    }
    EXPECT_EQ(defaults.stringForKey("creationDirectory"), nested);
}

}  // namespace
