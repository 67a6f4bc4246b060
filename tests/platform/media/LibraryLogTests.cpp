/*
 * Checks that text logged through av_log reaches the installed sink as whole lines, each at the
 * level it was logged with. The fixture's sink appends to a list, the tests log directly or by
 * encoding a small movie, and received() returns a copy to compare. The sink and FFmpeg's log
 * level outlive a single test, so TearDown clears the one and restores the other.
 */
#include "media/LibraryLog.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "MovieFixtures.h"

namespace {

using platform::media::LibraryLogLevel;

class LibraryLogTest : public testing::Test {
protected:
    void SetUp() override {
        savedLevel = av_log_get_level();
        platform::media::setLibraryLogSink([this](LibraryLogLevel level, std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(level, std::string(line));
        });
    }
    void TearDown() override {
        // The sink captures this, so it must be gone before the fixture is destroyed.
        platform::media::setLibraryLogSink({});
        av_log_set_level(savedLevel);
    }
    std::vector<std::pair<LibraryLogLevel, std::string>> received() {
        std::lock_guard lock(mutex);
        return lines;
    }
    fixtures::TemporaryFolder folder;
    int savedLevel = 0;
    std::mutex mutex;
    std::vector<std::pair<LibraryLogLevel, std::string>> lines;
};

TEST_F(LibraryLogTest, PiecesMakeOneLineAtItsLevelAndLinesAboveTheLibrarysLevelAreDropped) {
    // MovieFixtures.h lowers the level to AV_LOG_FATAL at start-up, which would drop the warnings
    // and notices expected here.
    av_log_set_level(AV_LOG_INFO);
    av_log(nullptr, AV_LOG_WARNING, "first half, ");
    av_log(nullptr, AV_LOG_WARNING, "second half %d\n", 2);
    av_log(nullptr, AV_LOG_ERROR, "broken\nnext\n");
    av_log(nullptr, AV_LOG_DEBUG, "too chatty\n");
    av_log(nullptr, AV_LOG_INFO, "notice\n");
    const std::vector<std::pair<LibraryLogLevel, std::string>> expected = {
        {LibraryLogLevel::Warning, "first half, second half 2"},
        {LibraryLogLevel::Error, "broken"},
        {LibraryLogLevel::Error, "next"},
        {LibraryLogLevel::Info, "notice"}};
    EXPECT_EQ(received(), expected);
}

TEST_F(LibraryLogTest, X264sStatisticsArriveAsNoticesNamingTheEncoder) {
    av_log_set_level(AV_LOG_INFO);
    fixtures::MovieSpec spec;
    spec.frames = 5;
    // x264 prints its summary when the encoder closes. That happens as makeMovie's local streams
    // are destroyed, so the lines are in once it returns.
    fixtures::makeMovie(folder.file("stats.mov"), spec);
    bool statistics = false;
    for (const auto& [level, line] : received())
        if (line.find("libx264") != std::string::npos && line.find("frame I:") != std::string::npos)
            statistics = level == LibraryLogLevel::Info;
    EXPECT_TRUE(statistics) << testing::PrintToString(received().size()) << " lines";
}

}  // namespace
