// Temporary names marked with their process: which names count, and a sweep that removes only the
// marked files of processes that are gone.
#include "KVDCommonTiger/OwnedTemporaryNames.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

// The id of a process that has ended (and been reaped).
pid_t deadProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(OwnedTemporaryNames, OnlyMarkedNamesOfTheEnginesPrefixesHaveAnOwner) {
    const std::string mine = ownedTemporaryPrefix("ctemp");
    EXPECT_EQ(mine, "ctemp-p" + std::to_string(::getpid()));
    const struct {
        const char* name;
        std::optional<pid_t> owner;
    } cases[] = {
        {"ctemp-p123_16807", 123},
        {"ctemp-p123_16807.mov", 123},
        {"inout-flat-p9_1", 9},
        {"inout-p9_1", 9},
        {"ar-caudio-p42_7.mov", 42},
        {"multipass-p5_3.mbtree", 5},
        {".DCV-p7_3.Ab12Cd", 7},
        {"ctemp_16807", std::nullopt},
        {"ctemp-p_1", std::nullopt},
        {"ctemp-p12", std::nullopt},
        {"ctemp-p12_x", std::nullopt},
        {"ctemp-p0_1", std::nullopt},
        {"other-p12_1", std::nullopt},
        {"xctemp-p12_1", std::nullopt},
        {"ctemp-p12345678901_1", std::nullopt},
        {"ctemp-pp12_1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ownerOfTemporaryName(c.name, engineTemporaryPrefixes()), c.owner) << c.name;
}

TEST(OwnedTemporaryNames, ASweepRemovesOnlyTheMarkedFilesOfProcessesThatAreGone) {
    char pattern[] = "/tmp/pellux-sweep-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const std::string dead = std::to_string(deadProcess());
    const std::string alive = std::to_string(::getpid());
    const std::set<std::string> abandoned = {"ctemp-p" + dead + "_1.mov", "DCV-p" + dead + "_2",
                                             "movietemp-p" + dead + "_3", "icm-merged-p" + dead + "_4.mov"};
    const std::set<std::string> kept = {"ctemp-p" + alive + "_1.mov",  // a live process's
                                        "ctemp_5.mov",                 // unmarked
                                        "holiday.mov", "notes-p" + dead + "_1"};
    for (const auto& name : abandoned) std::ofstream(folder / name) << "x";
    for (const auto& name : kept) std::ofstream(folder / name) << "x";
    // A folder and a link of a dead owner's name are not files to remove.
    fs::create_directories(folder / ("inout-p" + dead + "_6") / "inner");
    fs::create_symlink(folder / "holiday.mov", folder / ("ar-caudio-p" + dead + "_7.mov"));

    EXPECT_EQ(removeAbandonedTemporaryFiles(folder.string()), abandoned.size());
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
    std::set<std::string> expected = kept;
    expected.insert("inout-p" + dead + "_6");
    expected.insert("ar-caudio-p" + dead + "_7.mov");
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(fs::exists(folder / ("inout-p" + dead + "_6") / "inner"));
    EXPECT_EQ(removeAbandonedTemporaryFiles((folder / "missing").string()), 0u);
    fs::remove_all(folder);
}

}  // namespace
