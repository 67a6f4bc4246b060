/*
 * Checks how system and QuickTime versions are read and described, and how an application's name
 * is taken from its bundle. The version tests put values into platform::systemVersion and then
 * read them back through Utils, so each setter has to run before the call it is meant to affect.
 * Those values are shared between tests, which is why the fixture restores the defaults. The
 * bundle test works on real folders in a temporary directory instead.
 */
#include "KVDCommonTiger/Version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/Bundle.h"
#include "foundation/SystemVersion.h"

namespace {

namespace sv = platform::systemVersion;

class VersionTest : public ::testing::Test {
protected:
    // Runs even after a failed assertion, so an overridden version cannot leak into the next test.
    void TearDown() override { sv::restoreDefaults(); }
};

// Sets nothing, so it sees the defaults. The fourth number carries the packed value for QuickTime
// but stays 0 for the system.
TEST_F(VersionTest, PlatformAnswersTheNewestReleasesKnown) {
    const Version system = Utils::systemVersion();
    EXPECT_EQ("10.6.8", system.description());
    EXPECT_TRUE(system.isSnowLeopard());
    EXPECT_EQ(0, system.version());

    const Version quickTime = Utils::quickTimeVersion();
    EXPECT_EQ(Version(7, 6, 6, 0x07668000), quickTime);
    EXPECT_FALSE(Utils::upgradeQuickTime());
}

TEST_F(VersionTest, ProductVersionTextIsSplitAtDots) {
    struct Case {
        std::optional<std::string> text;
        Version expected;
        bool tiger, leopard, snowLeopard;
    };
    const Case cases[] = {
        {"10.6", {10, 6, 0}, false, false, true},     {"10.5.8", {10, 5, 8}, false, true, false},
        {"10.4.11", {10, 4, 11}, true, false, false}, {"11.0", {11, 0, 0}, false, false, false},
        {"10.6.8.1", {10, 6, 8}, false, false, true}, {"10.7x.2", {10, 7, 2}, false, false, false},
        {"", {0, 0, 0}, false, false, false},         {std::nullopt, {0, 0, 0}, false, false, false},
    };
    for (const auto& c : cases) {
        sv::setProductVersion(c.text);
        const Version v = Utils::systemVersion();
        // Lets a failure tell missing text from empty text.
        const std::string label = c.text.value_or("(missing)");
        EXPECT_EQ(c.expected, v) << label;
        EXPECT_EQ(c.tiger, v.isTiger()) << label;
        EXPECT_EQ(c.leopard, v.isLeopard()) << label;
        EXPECT_EQ(c.snowLeopard, v.isSnowLeopard()) << label;
    }
}

TEST_F(VersionTest, QuickTimeValueIsBinaryCodedDecimal) {
    struct Case {
        std::optional<std::uint32_t> packed;
        Version expected;
        bool upgrade;
    };
    // 0x07168000 splits into 07, 1 and 6, giving 7.1.6, and the whole value is kept as the fourth
    // number. The upgrade limit is 0x07138000: that value needs none, while 0x07137FFF does
    // although both read as 7.1.3, so the packed value decides and not the three parts.
    const Case cases[] = {
        {0x07168000, {7, 1, 6, 0x07168000}, false},
        {0x07128000, {7, 1, 2, 0x07128000}, true},
        {0x07138000, {7, 1, 3, 0x07138000}, false},
        {0x0713FFFF, {7, 1, 3, 0x0713FFFF}, false},
        {0x07137FFF, {7, 1, 3, 0x07137FFF}, true},
        {0x06508000, {6, 5, 0, 0x06508000}, true},
        // Read as a signed number, a value with the top bit set is below every release.
        {0x87668000, {7, 6, 6, static_cast<std::int32_t>(0x87668000u)}, true},
        {std::nullopt, {0, 0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        sv::setQuickTimeVersion(c.packed);
        EXPECT_EQ(c.expected, Utils::quickTimeVersion()) << std::hex << c.packed.value_or(0);
        EXPECT_EQ(c.upgrade, Utils::upgradeQuickTime()) << std::hex << c.packed.value_or(0);
    }
}

TEST_F(VersionTest, SettersAndDescription) {
    Version v;
    EXPECT_EQ("0.0.0", v.description());
    v.setMajor(10);
    v.setMinor(4);
    v.setBuild(11);
    // The fourth number does not show up in the description.
    v.setVersion(5);
    EXPECT_EQ("10.4.11", v.description());
    EXPECT_TRUE(v.isTiger());
    EXPECT_EQ(5, v.version());
}

TEST(ApplicationName, IsTheBundlesExecutableName) {
    // A writable array, because mkdtemp replaces the X characters in place; afterwards it holds
    // the folder's name.
    char pattern[] = "/tmp/pellux-bundle-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    const std::string withName = std::string(pattern) + "/with";
    const std::string withoutName = std::string(pattern) + "/without";
    std::filesystem::create_directories(withName);
    std::filesystem::create_directories(withoutName);
    const auto writeInfo = [](const std::string& folder, const std::string& entries) {
        // The temporary stream closes at the end of this statement, so the property list is
        // complete before a Bundle reads it.
        std::ofstream(folder + "/Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                                 "<plist version=\"1.0\"><dict>"
                                              << entries << "</dict></plist>\n";
    };
    writeInfo(withName, "<key>CFBundleExecutable</key><string>Pellux</string>");
    // Has a bundle name but no executable entry, to show that the name is not used as a fallback:
    // the result must be empty.
    writeInfo(withoutName, "<key>CFBundleName</key><string>Pellux</string>");

    EXPECT_EQ("Pellux", applicationName(platform::Bundle(withName)));
    EXPECT_EQ("", applicationName(platform::Bundle(withoutName)));
    std::filesystem::remove_all(pattern);
}

}  // namespace
