#include "foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/Exception.h"

using platform::Date;
using platform::UserDefaults;
using platform::Value;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pellux-defaults-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        folder_ = pattern;
        path_ = folder_ + "/com.vellicor.pellux.plist";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    static std::string readText(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    static ino_t inode(const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    }

    std::string folder_;
    std::string path_;
};

TEST_F(UserDefaultsTest, AbsentKeysReadAsZeroAndStayTestable) {
    UserDefaults defaults(path_);
    EXPECT_TRUE(defaults.objectForKey("missing").isNull());
    EXPECT_FALSE(defaults.boolForKey("missing"));
    EXPECT_EQ(0, defaults.integerForKey("missing"));
    EXPECT_EQ(0.0, defaults.doubleForKey("missing"));
    EXPECT_EQ("", defaults.stringForKey("missing"));
    EXPECT_TRUE(defaults.arrayForKey("missing").empty());
    EXPECT_TRUE(defaults.dictionaryForKey("missing").empty());
    defaults.setObject(false, "off");
    EXPECT_FALSE(defaults.boolForKey("off"));
    EXPECT_FALSE(defaults.objectForKey("off").isNull());
}

TEST_F(UserDefaultsTest, PersistentValuesOverlayRegisteredOnes) {
    UserDefaults defaults(path_);
    defaults.registerDefaults({{"maximumConcurrentTasks", 4}, {"beNice", true}});
    defaults.setObject(7, "maximumConcurrentTasks");
    defaults.setObject("~/Movies", "creationDirectory");
    EXPECT_EQ(7, defaults.integerForKey("maximumConcurrentTasks"));
    EXPECT_TRUE(defaults.boolForKey("beNice"));

    // A later registration merges, and does not hide what the user stored.
    defaults.registerDefaults({{"maximumConcurrentTasks", 5}, {"useGrowl", false}});
    EXPECT_EQ(7, defaults.integerForKey("maximumConcurrentTasks"));
    const Value::Dictionary expected = {
        {"maximumConcurrentTasks", 7}, {"beNice", true}, {"useGrowl", false}, {"creationDirectory", "~/Movies"}};
    EXPECT_EQ(Value(expected), Value(defaults.dictionaryRepresentation()));

    defaults.removeObjectForKey("maximumConcurrentTasks");
    EXPECT_EQ(5, defaults.integerForKey("maximumConcurrentTasks"));
    defaults.setObject(Value(), "creationDirectory");  // null removes
    EXPECT_TRUE(defaults.objectForKey("creationDirectory").isNull());
    defaults.registerDefaults({{"useGrowl", Value()}});  // and withdraws a registration
    EXPECT_TRUE(defaults.objectForKey("useGrowl").isNull());
}

TEST_F(UserDefaultsTest, TypedReadersConvertLikeThePlatform) {
    struct Case {
        Value stored;
        bool asBool;
        std::int64_t asInteger;
        double asDouble;
        std::string asString;
    };
    const Case cases[] = {
        {"YES", true, 0, 0.0, "YES"},
        {"no", false, 0, 0.0, "no"},
        {" 42 apples", true, 42, 42.0, " 42 apples"},
        {"-2.5", true, -2, -2.5, "-2.5"},
        {"007", true, 7, 7.0, "007"},
        {3.75, true, 3, 3.75, "3.75"},
        {true, true, 1, 1.0, "1"},
        {-12, true, -12, -12.0, "-12"},
        {Value::Data{1}, false, 0, 0.0, ""},
        {Value::Array{1}, false, 0, 0.0, ""},
    };
    UserDefaults defaults(path_);
    for (const auto& c : cases) {
        defaults.setObject(c.stored, "k");
        const std::string label = c.stored.description();
        EXPECT_EQ(c.asBool, defaults.boolForKey("k")) << label;
        EXPECT_EQ(c.asInteger, defaults.integerForKey("k")) << label;
        EXPECT_DOUBLE_EQ(c.asDouble, defaults.doubleForKey("k")) << label;
        EXPECT_FLOAT_EQ(static_cast<float>(c.asDouble), defaults.floatForKey("k")) << label;
        EXPECT_EQ(c.asString, defaults.stringForKey("k")) << label;
    }
}

TEST_F(UserDefaultsTest, SynchronizeWritesAtomicallyAndAFreshInstanceReadsTheFile) {
    const Value::Dictionary stored = {
        {"count", -3},
        {"ratio", 0.25},
        {"name", "Pellux \xc3\xa9"},
        {"blob", Value::Data{0, 255}},
        {"when", Date{599529600}},
        {"component.spit.M4V .appl", Value::Dictionary{{"enabled", true}, {"list", Value::Array{1, "two"}}}},
    };
    {
        UserDefaults defaults(path_);
        defaults.registerDefaults({{"registeredOnly", 1}});
        for (const auto& [key, value] : stored) defaults.setObject(value, key);
        defaults.synchronize();
    }
    EXPECT_EQ(std::vector<std::string>{"com.vellicor.pellux.plist"}, folderEntries());  // no temporary left
    struct stat info {};
    ASSERT_EQ(0, ::stat(path_.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    EXPECT_EQ(0u, readText(path_).rfind("<?xml", 0));

    UserDefaults fresh(path_);
    EXPECT_EQ(Value(stored), Value(fresh.dictionaryRepresentation()));  // the registered domain is not written
}

TEST_F(UserDefaultsTest, SynchronizeWritesOnlyWhenSomethingChanged) {
    UserDefaults defaults(path_);
    defaults.synchronize();
    EXPECT_TRUE(folderEntries().empty());
    defaults.setObject(1, "a");
    defaults.synchronize();
    const ino_t first = inode(path_);
    ASSERT_NE(0u, first);
    defaults.setObject(1, "a");  // the same value again
    defaults.synchronize();
    EXPECT_EQ(first, inode(path_));
    defaults.setObject(2, "a");
    defaults.synchronize();
    EXPECT_NE(first, inode(path_));  // replaced by rename, not rewritten in place
}

TEST_F(UserDefaultsTest, DamagedFileIsKeptAsideAndTheDefaultsStartEmpty) {
    const std::string damaged =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><integer>1</integer><key>b";
    writeText(path_, damaged);
    testing::internal::CaptureStderr();
    UserDefaults defaults(path_);
    EXPECT_TRUE(defaults.objectForKey("a").isNull());
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, message.find(path_ + ".corrupt")) << message;
    EXPECT_EQ(damaged, readText(path_ + ".corrupt"));

    defaults.setObject(2, "a");
    defaults.synchronize();
    EXPECT_EQ(2, UserDefaults(path_).integerForKey("a"));

    // A second damaged file does not replace the first one kept aside; a non-dictionary is damage too.
    writeText(path_, "<plist><array/></plist>");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(UserDefaults(path_).dictionaryRepresentation().empty());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(damaged, readText(path_ + ".corrupt"));
    EXPECT_EQ("<plist><array/></plist>", readText(path_ + ".corrupt.2"));
}

TEST_F(UserDefaultsTest, ObserversSeeEachChangeOfTheirKeyUntilRemoved) {
    UserDefaults defaults(path_);
    defaults.registerDefaults({{"k", 9}});
    std::vector<std::pair<std::string, Value>> calls;
    std::vector<Value> readInside;
    const auto token = defaults.addObserver("k", [&](const std::string& key, const Value& value) {
        calls.emplace_back(key, value);
        readInside.push_back(defaults.objectForKey("k"));  // called after the change, with no lock held
    });
    defaults.setObject(1, "k");
    defaults.setObject(1, "k");        // no change
    defaults.setObject(5, "other");    // another key
    defaults.removeObjectForKey("k");  // back to the registered value
    defaults.registerDefaults({{"k", 10}});
    defaults.removeObserver(token);
    defaults.setObject(2, "k");

    const std::vector<std::pair<std::string, Value>> expected = {{"k", 1}, {"k", 9}, {"k", 10}};
    EXPECT_EQ(expected, calls);
    EXPECT_EQ((std::vector<Value>{1, 9, 10}), readInside);
}

TEST_F(UserDefaultsTest, ValuesWithoutAPropertyListFormAreRefused) {
    UserDefaults defaults(path_);
    defaults.setObject("kept", "k");
    const Value cases[] = {platform::URL::fileURL("/tmp"), Value::Array{Value(1), Value()}};
    for (const auto& value : cases) {
        try {
            defaults.setObject(value, "k");
            ADD_FAILURE() << "stored " << value.description();
        } catch (const platform::Exception& e) {
            EXPECT_EQ(platform::kInvalidArgumentException, e.name());
        }
    }
    EXPECT_EQ("kept", defaults.stringForKey("k"));
}

TEST_F(UserDefaultsTest, ChangesFromSeveralThreadsAllLand) {
    UserDefaults defaults(path_);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&defaults, t] {
            for (int i = 0; i < 200; ++i) {
                defaults.setObject(i, "thread" + std::to_string(t));
                (void)defaults.dictionaryRepresentation();
                if (i % 50 == 0) defaults.synchronize();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    defaults.synchronize();
    UserDefaults fresh(path_);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(199, fresh.integerForKey("thread" + std::to_string(t)));
}

TEST(UserDefaultsStandard, LivesInTheConfigurationFolder) {
    char pattern[] = "/tmp/pellux-config-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", pattern, 1);
    EXPECT_EQ(std::string(pattern) + "/Pellux/com.vellicor.pellux.plist", UserDefaults::standardPath());
    if (old) {
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
    std::filesystem::remove_all(pattern);
}

}  // namespace
