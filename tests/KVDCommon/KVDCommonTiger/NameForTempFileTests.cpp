#include "KVDCommonTiger/NameForTempFile.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "CapturedOutput.h"
#include "foundation/Paths.h"

namespace fs = std::filesystem;

namespace {

std::string prefix() {
    return "[" + getNameForCurrentThread() + "] [NSFileManager] - ";
}

// prefix, underscore, decimal number
bool isTemporaryName(const std::string& fileName, const std::string& prefixText) {
    if (fileName.rfind(prefixText + "_", 0) != 0) return false;
    const std::string number = fileName.substr(prefixText.size() + 1);
    return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
}

// A scratch folder per test, also standing in as the user's runtime folder, so the private
// temporary folder lies inside it. The global switch is on so the log lines can be compared.
class NameForTempFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pellux-nametemp-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        root_ = pattern;
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime) savedRuntime_ = runtime;
        ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
        setEnableGlobalLogging(true);
    }
    void TearDown() override {
        setEnableGlobalLogging(false);
        if (savedRuntime_) {
            ::setenv("XDG_RUNTIME_DIR", savedRuntime_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        fs::remove_all(root_);
    }

    std::string folder(const std::string& name) {
        const std::string path = root_ + "/" + name;
        fs::create_directories(path);
        return path;
    }
    static void touch(const std::string& path) { std::ofstream(path).put('x'); }

    std::string root_;
    std::optional<std::string> savedRuntime_;
    FileManager& manager_ = FileManager::defaultManager();
};

TEST_F(NameForTempFileTest, FreeNameWithNumberedHyphen) {
    struct Case {
        std::vector<std::string> existing;
        std::string name, ext, expected;
    };
    const Case cases[] = {
        {{}, "Clip", "mov", "Clip.mov"},
        {{"Clip.mov"}, "Clip", "mov", "Clip-2.mov"},
        {{"Clip.mov", "Clip-2.mov"}, "Clip", "mov", "Clip-3.mov"},
        {{"Clip.mov", "Clip-3.mov"}, "Clip", "mov", "Clip-2.mov"},
        {{"Clip"}, "Clip", "", "Clip-2"},
        {{}, "../Clip", "mov", "..-Clip.mov"},
        {{}, "a/b", "m/v", "a-b.m-v"},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string dir = folder("hyphen" + std::to_string(index++));
        for (const auto& name : c.existing) touch(dir + "/" + name);
        EXPECT_EQ(dir + "/" + c.expected, manager_.fileOnFilePrefixExt(dir, c.name, c.ext)) << c.expected;
    }
}

TEST_F(NameForTempFileTest, FreeNameAcrossFolders) {
    const std::string first = folder("first");
    const std::string second = folder("second");
    touch(second + "/x.txt");
    EXPECT_EQ(second + "/x2.txt", manager_.fileWithinFilePrefixSuffix({first, second}, "x", ".txt"));
    touch(first + "/x2.txt");
    EXPECT_EQ(second + "/x3.txt", manager_.fileWithinFilePrefixSuffix({first, second}, "x", ".txt"));
    EXPECT_EQ(first + "/y.txt", manager_.fileWithinFilePrefixSuffix({second, first}, "y", ".txt"));
    EXPECT_FALSE(manager_.fileWithinFilePrefixSuffix({}, "x", ".txt"));

    touch(first + "/Fast.video-settings");
    EXPECT_EQ(first + "/Fast2.video-settings", manager_.fileOnFilePrefixSuffix(first, "Fast", ".video-settings"));
    EXPECT_EQ(first + "/..-up-Fast.txt", manager_.fileOnFilePrefixSuffix(first, "../up/Fast", ".txt"));
}

TEST_F(NameForTempFileTest, DotNamesAreRefused) {
    const std::string dir = folder("dots");
    for (const auto& [name, ext] : std::vector<std::pair<std::string, std::string>>{{"..", ""}, {".", ""}, {"", ""}}) {
        EXPECT_THROW(manager_.fileOnFilePrefixExt(dir, name, ext), platform::Exception) << name;
        EXPECT_THROW(manager_.fileWithinFilePrefixSuffix({dir}, name, ext), platform::Exception) << name;
    }
    EXPECT_EQ(dir + "/...mov", manager_.fileOnFilePrefixExt(dir, "..", "mov"));
}

TEST_F(NameForTempFileTest, TemporaryNameWithoutFolderUsesThePrivateFolder) {
    CapturedOutput out(STDOUT_FILENO);
    const std::string path = manager_.nameForTempFile(std::nullopt, "ctemp");
    EXPECT_EQ(prefix() + "Defaulted to using NSTemporaryDirectory() because tempDir (as passed in) was nil\r\n",
              out.take());

    const std::string temporary = platform::paths::temporaryDirectory();
    EXPECT_EQ(root_ + "/Pellux", temporary);
    EXPECT_EQ(temporary, fs::path(path).parent_path().string());
    EXPECT_TRUE(isTemporaryName(fs::path(path).filename().string(), "ctemp")) << path;
    EXPECT_TRUE(fs::is_regular_file(path)) << "the name is reserved by an empty file";
    EXPECT_EQ(0u, fs::file_size(path));
}

TEST_F(NameForTempFileTest, TemporaryNameFallsBackWhenTheFolderIsUnusable) {
    const std::string file = root_ + "/plain-file";
    touch(file);
    for (const std::string& given : {root_ + "/missing", file}) {
        CapturedOutput out(STDOUT_FILENO);
        const std::string path = manager_.nameForTempFile(given, "inout");
        EXPECT_EQ(prefix() + "Defaulted to using NSTemporaryDirectory() because tempDir " + given +
                      " is missing or not a directory\r\n",
                  out.take());
        EXPECT_EQ(root_ + "/Pellux", fs::path(path).parent_path().string());
    }
    EXPECT_FALSE(fs::exists(root_ + "/missing"));
}

TEST_F(NameForTempFileTest, TemporaryNameStaysInItsFolder) {
    const std::string dir = folder("given");
    for (const char* hostile : {"../escape", "/abs/path", "..", "a/../../b"}) {
        const std::string path = manager_.nameForTempFile(dir, hostile);
        EXPECT_EQ(dir, fs::path(path).parent_path().string()) << hostile;
        EXPECT_TRUE(fs::is_regular_file(path)) << hostile;
    }
    EXPECT_EQ(4, std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(root_), fs::directory_iterator())) << "nothing landed beside it";
}

// Several threads of this process and a second process reserve names in one folder at once;
// no two of them may receive the same name.
TEST_F(NameForTempFileTest, ConcurrentReservationsNeverCollide) {
    constexpr int kThreads = 4;
    constexpr int kNamesEach = 150;
    const std::string dir = folder("shared");
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        setEnableGlobalLogging(false);
        std::string names;
        for (int i = 0; i < kNamesEach; ++i) names += FileManager::defaultManager().nameForTempFile(dir, "DCV") + "\n";
        const bool written = ::write(fds[1], names.data(), names.size()) == static_cast<ssize_t>(names.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);

    std::vector<std::vector<std::string>> perThread(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kNamesEach; ++i) perThread[t].push_back(manager_.nameForTempFile(dir, "DCV"));
            });
        }
    }
    std::string childText;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) childText.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::set<std::string> all;
    for (const auto& names : perThread) all.insert(names.begin(), names.end());
    size_t childCount = 0;
    for (size_t start = 0, end; (end = childText.find('\n', start)) != std::string::npos; start = end + 1) {
        all.insert(childText.substr(start, end - start));
        ++childCount;
    }
    EXPECT_EQ(static_cast<size_t>(kNamesEach), childCount);
    EXPECT_EQ(static_cast<size_t>((kThreads + 1) * kNamesEach), all.size());
    EXPECT_EQ(static_cast<long>(all.size()), std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST_F(NameForTempFileTest, EnsureDirectoryExists) {
    const std::string nested = root_ + "/a/b/c";
    EXPECT_TRUE(manager_.ensureDirectoryExists(nested));
    EXPECT_TRUE(fs::is_directory(nested));

    CapturedOutput out(STDOUT_FILENO);
    EXPECT_TRUE(manager_.ensureDirectoryExists(nested + "/"));
    touch(root_ + "/a/file");
    EXPECT_FALSE(manager_.ensureDirectoryExists(root_ + "/a/file/d/e"));
    EXPECT_EQ(prefix() + "Failed attempting to create " + root_ + "/a/file/d/e. Got as far as " + root_ +
                  "/a/file, but that is a file not a directory. Cannot proceed\r\n",
              out.take());
    EXPECT_TRUE(fs::is_regular_file(root_ + "/a/file"));

    ::chmod((root_ + "/a").c_str(), 0500);
    CapturedOutput refused(STDOUT_FILENO);
    const bool made = manager_.ensureDirectoryExists(root_ + "/a/new/deeper");
    const std::string refusedText = refused.take();
    ::chmod((root_ + "/a").c_str(), 0700);
    if (::geteuid() != 0) {
        EXPECT_FALSE(made);
        EXPECT_EQ(prefix() + "Unable to create directory " + root_ + "/a/new\r\n", refusedText);
    }
}

TEST_F(NameForTempFileTest, SameDevice) {
    const std::string a = root_ + "/one";
    const std::string b = folder("sub") + "/two";
    touch(a);
    touch(b);

    CapturedOutput out(STDOUT_FILENO);
    EXPECT_TRUE(manager_.fileAreOnSameDevice(a, b));
    EXPECT_FALSE(manager_.fileAreOnSameDevice(a, root_ + "/missing"));
    EXPECT_FALSE(manager_.fileAreOnSameDevice(root_ + "/gone", b));
    EXPECT_FALSE(manager_.fileAreOnSameDevice(a, "/proc/self/stat"));
    const std::string text = out.take();

    struct stat info {};
    ::stat(a.c_str(), &info);
    const std::string device = std::to_string(info.st_dev);
    EXPECT_EQ(0u, text.find(prefix() + a + " and " + b + " on " + device + ", " + device + "\r\n" + prefix() + "File " +
                            root_ + "/missing doesn't exist - assuming not on same device\r\n" + prefix() + "File " +
                            root_ + "/gone doesn't exist - assuming not on same device\r\n"))
        << text;
}

}  // namespace
