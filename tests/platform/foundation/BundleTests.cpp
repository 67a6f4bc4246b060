#include "foundation/Bundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using platform::Bundle;
using platform::Value;

namespace {

class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pellux-bundle-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        root_ = pattern;
        resources_ = root_ + "/Resources";
        std::filesystem::create_directory(resources_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    static std::string plist(const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
    }

    std::string root_;
    std::string resources_;
};

TEST_F(BundleTest, LocalizedStringsFallBackToTheDefaultTextThenTheKey) {
    write(resources_ + "/Localizable.strings",
          plist("<dict><key>Review</key><string>Changes ansehen</string><key>count</key><integer>3</integer></dict>"));
    write(resources_ + "/InfoPlist.strings", plist("<dict><key>paneName</key><string>General</string></dict>"));
    const Bundle bundle(resources_);
    struct Case {
        const char* key;
        const char* defaultText;
        const char* table;
        std::string expected;
    };
    const Case cases[] = {
        {"Review", "Review changes", "Localizable", "Changes ansehen"},
        {"Discard", "Discard changes", "Localizable", "Discard changes"},
        {"clip", "", "Localizable", "clip"},
        {"count", "3 things", "Localizable", "3 things"},  // not a string: the default stands
        {"paneName", "", "InfoPlist", "General"},
        {"Review", "Review changes", "InfoPlist", "Review changes"},
        {"Review", "Review changes", "Missing", "Review changes"},
        {"Review", "", "Missing", "Review"},
        {"Review", "Review changes", "../Resources/Localizable", "Review changes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, bundle.localizedString(c.key, c.defaultText, c.table)) << c.key << " in " << c.table;
    }
    EXPECT_EQ("Changes ansehen", bundle.localizedString("Review", "x"));  // "Localizable" is the default table
}

TEST_F(BundleTest, DamagedStringsTableAnswersTheDefaultText) {
    write(resources_ + "/Localizable.strings", plist("<dict><key>Review</key>"));
    const Bundle bundle(resources_);
    testing::internal::CaptureStderr();
    EXPECT_EQ("Review changes", bundle.localizedString("Review", "Review changes"));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("Localizable.strings"));
}

TEST_F(BundleTest, InfoDictionaryKeys) {
    write(resources_ + "/Info.plist", plist("<dict><key>CFBundleVersion</key><string>1.2</string>"
                                            "<key>AudioPresets</key><array><string>AAC 128</string></array></dict>"));
    const Bundle bundle(resources_);
    EXPECT_EQ(Value("1.2"), bundle.objectForInfoDictionaryKey("CFBundleVersion"));
    EXPECT_EQ(Value(Value::Array{"AAC 128"}), bundle.objectForInfoDictionaryKey("AudioPresets"));
    EXPECT_TRUE(bundle.objectForInfoDictionaryKey("CFBundleName").isNull());
    EXPECT_EQ(2u, bundle.infoDictionary().size());

    const Bundle empty(root_);  // no Info.plist there
    EXPECT_TRUE(empty.infoDictionary().empty());
}

TEST_F(BundleTest, ResourceLookupsStayInsideTheFolder) {
    write(resources_ + "/gear_button.svg", "<svg/>");
    write(resources_ + "/README", "text");
    write(root_ + "/secret.txt", "outside");
    std::filesystem::create_directory(resources_ + "/sub");
    write(resources_ + "/sub/inner.txt", "inner");
    const Bundle bundle(resources_);
    struct Case {
        const char* name;
        const char* extension;
        std::string expected;
    };
    const Case cases[] = {
        {"gear_button", "svg", resources_ + "/gear_button.svg"},
        {"README", "", resources_ + "/README"},
        {"gear_button", "png", ""},
        {"missing", "svg", ""},
        {"", "svg", ""},
        {"../secret", "txt", ""},
        {"..", "", ""},
        {"sub/inner", "txt", ""},
        {"secret", "txt/../../secret.txt", ""},
        {"/etc/passwd", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, bundle.pathForResource(c.name, c.extension)) << c.name << " . " << c.extension;
    }
}

TEST_F(BundleTest, ResourcesOfATypeAreListedByName) {
    std::filesystem::create_directory(resources_ + "/Queue.preferencePane");
    std::filesystem::create_directory(resources_ + "/General.preferencePane");
    write(resources_ + "/notes.txt", "x");
    write(resources_ + "/preferencePane", "not one: no name before the extension");
    const Bundle bundle(resources_);
    const std::vector<std::string> expected = {resources_ + "/General.preferencePane",
                                               resources_ + "/Queue.preferencePane"};
    EXPECT_EQ(expected, bundle.pathsForResourcesOfType("preferencePane"));
    EXPECT_TRUE(bundle.pathsForResourcesOfType("../Resources").empty());
}

TEST_F(BundleTest, MainBundleResourcesAreFoundFromTheExecutable) {
    std::filesystem::create_directories(root_ + "/bin");
    // Without a Resources folder beside the program, the installed layout is used.
    EXPECT_EQ(root_ + "/share/Pellux", Bundle::resourcesPathForExecutable(root_ + "/bin/Pellux"));
    std::filesystem::create_directory(root_ + "/bin/Resources");
    EXPECT_EQ(root_ + "/bin/Resources", Bundle::resourcesPathForExecutable(root_ + "/bin/Pellux"));

    const std::string testProgram = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(Bundle::resourcesPathForExecutable(testProgram), Bundle::mainBundle().resourcesPath());
}

}  // namespace
