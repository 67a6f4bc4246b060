/*
 * Runs real file copies inside a temporary folder and checks the statuses reported, the resulting
 * file and the absence of temporary files. The fixture's copy() starts an operation, drives the
 * run loop until it completes and returns the statuses its callback collected. Errors show up in
 * two places: a refused start returns its error code at once without any status, while a copy that
 * fails after starting carries the error in its last status.
 */
#include "system/AsyncFileCopy.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>
#include <csignal>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/AtomicFile.h"
#include "foundation/runloop/RunLoop.h"

namespace {

using platform::system::AsyncFileCopy;
using platform::system::CopyStatus;

// Gives each test its own folder. Sources go directly into it and copies into its "out" subfolder,
// so the search for leftovers sees just the destination side.
class AsyncFileCopyTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() overwrites the trailing X characters in place, so the pattern has to be a
        // writable string; afterwards it holds the real folder name.
        std::string pattern = (std::filesystem::temp_directory_path() / "pellux-copy-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        std::filesystem::create_directory(folder + "/out");
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Runs a copy to its complete status; answers every status seen.
    std::vector<CopyStatus> copy(const std::string& source, const std::string& name, AsyncFileCopy::Overwrite overwrite,
                                 int* startError = nullptr) {
        std::vector<CopyStatus> seen;
        auto loop = platform::RunLoop::currentShared();
        // The callback writes to seen by reference. As seen is declared first, it outlives the
        // operation.
        AsyncFileCopy operation(loop, 0.5, [&](const CopyStatus& s) { seen.push_back(s); });
        const int started = operation.start(source, folder + "/out", name, overwrite);
        if (startError) *startError = started;
        if (started != 0) return seen;
        // The deadline keeps a stuck copy from hanging the test. EXPECT is used because the ASSERT
        // macros cannot return from a function that has a result.
        EXPECT_TRUE(loop->runUntil([&] { return operation.isComplete(); }, loop->now() + 10));
        return seen;
    }

    // Counts names starting with a dot in the destination folder as temporary files; the tests use
    // no such names for their own files.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder + "/out"))
            if (entry.path().filename().string().front() == '.') names.push_back(entry.path().filename().string());
        return names;
    }

    std::string folder;
};

TEST_F(AsyncFileCopyTest, CopiesInChunksAndEndsWithOneCompleteStatus) {
    // Two full chunks and 123 more bytes, so the last read is a short one.
    std::string bytes(AsyncFileCopy::kChunkBytes * 2 + 123, 'x');
    // Sets the first chunk apart from the second, so chunks written in the wrong order would fail
    // the comparison below.
    bytes[5] = 'y';
    platform::writeFileAtomically(folder + "/movie.mov", bytes);
    // An older, shorter file is already in place, so the copy also has to replace it.
    platform::writeFileAtomically(folder + "/out/final.mov", std::string("old"));
    const auto seen = copy(folder + "/movie.mov", "final.mov", AsyncFileCopy::Overwrite::Yes);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().stage, platform::system::kCopyStageComplete);
    EXPECT_EQ(seen.back().error, 0);
    EXPECT_EQ(seen.back().bytesCompleted, bytes.size());
    EXPECT_FLOAT_EQ(seen.back().fraction(), 1.0f);
    int completes = 0;
    // Each comparison adds 0 or 1; the total shows that completion is reported once and not
    // repeated.
    for (const auto& s : seen) completes += s.stage == platform::system::kCopyStageComplete;
    EXPECT_EQ(completes, 1);
    EXPECT_EQ(platform::readFile(folder + "/out/final.mov"), bytes);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(AsyncFileCopyTest, EmptyFileCountsAsDoneWithoutDividingByZero) {
    platform::writeFileAtomically(folder + "/empty.mov", std::string());
    const auto seen = copy(folder + "/empty.mov", "empty.mov", AsyncFileCopy::Overwrite::No);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().error, 0);
    EXPECT_FLOAT_EQ(seen.back().fraction(), 1.0f);
    // With a total of zero the stage decides: complete gives 1, running gives 0. The extra
    // parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_FLOAT_EQ((CopyStatus{platform::system::kCopyStageRunning, 0, 0, 0}.fraction()), 0.0f);
}

TEST_F(AsyncFileCopyTest, NeverReplacesAFolderNorAnExistingFileWithoutOverwrite) {
    platform::writeFileAtomically(folder + "/movie.mov", std::string("new"));
    std::filesystem::create_directories(folder + "/out/tree/inner");
    platform::writeFileAtomically(folder + "/out/tree/inner/keep", std::string("keep"));
    platform::writeFileAtomically(folder + "/out/kept.mov", std::string("kept"));
    // Permission to overwrite covers files but not folders, so "tree" is refused even with Yes.
    struct Case {
        const char* name;
        AsyncFileCopy::Overwrite overwrite;
        int error;
    } cases[] = {{"tree", AsyncFileCopy::Overwrite::Yes, EISDIR}, {"kept.mov", AsyncFileCopy::Overwrite::No, EEXIST}};
    for (const Case& c : cases) {
        const auto seen = copy(folder + "/movie.mov", c.name, c.overwrite);
        // A status exists at all only because start() accepted the copy; these two conflicts are
        // reported by the operation's last status.
        ASSERT_FALSE(seen.empty()) << c.name;
        EXPECT_EQ(seen.back().error, c.error) << c.name;
    }
    EXPECT_EQ(platform::readFile(folder + "/out/tree/inner/keep"), "keep");
    EXPECT_EQ(platform::readFile(folder + "/out/kept.mov"), "kept");
    EXPECT_TRUE(leftovers().empty());
}

// Each of these is turned down by start() itself: a missing source, a name that leads out of the
// folder, an empty name and a folder as source. The code comes back directly and the callback does
// not run.
TEST_F(AsyncFileCopyTest, RefusesBadStartsAtOnce) {
    platform::writeFileAtomically(folder + "/movie.mov", std::string("x"));
    struct Case {
        std::string source, name;
        int error;
    } cases[] = {{folder + "/missing.mov", "a.mov", ENOENT},
                 {folder + "/movie.mov", "../escape.mov", EINVAL},
                 {folder + "/movie.mov", "", EINVAL},
                 {folder + "/out", "a.mov", EINVAL}};
    for (const Case& c : cases) {
        int error = 0;
        EXPECT_TRUE(copy(c.source, c.name, AsyncFileCopy::Overwrite::Yes, &error).empty());
        EXPECT_EQ(error, c.error) << c.source << " " << c.name;
    }
}

TEST_F(AsyncFileCopyTest, FullDiskFailsAndLeavesNoTemporaryFile) {
    // A file-size limit in a child process stands in for a full disk.
    platform::writeFileAtomically(folder + "/movie.mov", std::string(300000, 'z'));
    // The size limit holds for a whole process, so it is set in a child and the test runner keeps
    // its own. The child leaves through _exit(), which skips the fixture's TearDown and so keeps
    // the shared folder for the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The limit of 100000 bytes stops the 300000-byte copy partway. With SIGXFSZ ignored, the
        // write fails with EFBIG instead of ending the child.
        struct rlimit limit {
            100000, 100000
        };
        ::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto seen = copy(folder + "/movie.mov", "big.mov", AsyncFileCopy::Overwrite::Yes);
        ::_exit(!seen.empty() && seen.back().error == EFBIG && leftovers().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child folds its checks into its exit code, 0 when all of them held, since its test
    // results do not reach the parent.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(folder + "/out/big.mov"));
}

}  // namespace
