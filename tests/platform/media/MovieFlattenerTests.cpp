// Cut ends in H.264 with B-frames: the frames shown before the out point but decoded after the
// first frame past it are kept (the last group of pictures is encoded again), so every cut shows
// exactly the frames selected.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "MovieFixtures.h"
#include "foundation/Exception.h"
#include "media/EditedMovie.h"
#include "media/FrameDecoder.h"
#include "media/Movie.h"
#include "media/MovieFlattener.h"

using namespace platform;
using namespace platform::media;

namespace {

constexpr int kRate = 25;

struct Probe {
    int videoDelay = -1;  // reordering depth: > 0 with B-frames
    std::uint32_t codecTag = 0;
};

// What the file's first video stream says of itself, read with libavformat alone.
Probe probe(const std::string& path) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return {};
    Probe result;
    if (avformat_find_stream_info(context, nullptr) >= 0)
        for (unsigned i = 0; i < context->nb_streams; ++i)
            if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                result = {context->streams[i]->codecpar->video_delay, context->streams[i]->codecpar->codec_tag};
                break;
            }
    avformat_close_input(&context);
    return result;
}

struct Shown {
    std::vector<int> frames;  // fixture frame numbers, from the top half's green level
    std::vector<std::int64_t> times;
    bool timesExact = true;   // frame i shown at i frame durations
    bool bottomExact = true;  // the bottom half keeps its colour
};

Shown decode(const std::string& path) {
    auto movie = Movie::open(path);
    std::size_t video = 0;
    while (movie->track(video).mediaType() != kVideoMediaType) ++video;
    FrameDecoder decoder(movie, video);
    const std::int64_t frame = decoder.timeScale() / kRate;
    Shown shown;
    while (auto decoded = decoder.nextFrame()) {
        const std::uint32_t top = decoded->buffer.argbAt(32, 8);
        const std::uint32_t bottom = decoded->buffer.argbAt(32, 40);
        shown.frames.push_back(static_cast<int>(std::lround(((top >> 8 & 0xFF) - 20) / 8.0)));
        shown.times.push_back(decoded->displayTime);
        shown.timesExact =
            shown.timesExact && decoded->displayTime == static_cast<std::int64_t>(shown.frames.size() - 1) * frame;
        const auto near = [](std::uint32_t v, int expected) {
            return std::abs(static_cast<int>(v & 0xFF) - expected) <= 10;
        };
        shown.bottomExact = shown.bottomExact && near(bottom >> 16, fixtures::kBottomColour.r) &&
                            near(bottom >> 8, fixtures::kBottomColour.g) && near(bottom, fixtures::kBottomColour.b);
    }
    return shown;
}

std::vector<int> framesFrom(int first, int count) {
    std::vector<int> numbers;
    for (int i = 0; i < count; ++i) numbers.push_back(first + i);
    return numbers;
}

class BFrameCutTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixtures::MovieSpec spec;
        spec.bFrames = 3;
        spec.audioEncoder = "pcm_s16le";
        spec.audioType = fourCC("sowt");
        source_ = fixtures::makeMovie(folder_.file("source.mov"), spec);
        ASSERT_GT(probe(source_).videoDelay, 0) << "the fixture must reorder frames";
        movie_ = Movie::open(source_);
    }

    TimeRange frames(int first, int count) const {
        const std::int32_t scale = movie_->timeScale();
        return {{first * scale / kRate, scale, 0}, {count * scale / kRate, scale, 0}};
    }

    fixtures::TemporaryFolder folder_;
    std::string source_;
    std::shared_ptr<Movie> movie_;
};

// Every out point inside the second group of pictures (frames 12 to 23), from a start between
// key frames and from a key frame.
TEST_F(BFrameCutTest, EveryOutPointInAGroupGivesExactlyTheSelectedFrames) {
    std::set<std::uint32_t> tags;
    for (const int start : {5, 12}) {
        for (int end = 13; end <= 24; ++end) {
            const std::string cut = folder_.file("cut.mov");
            flattenMovie(*movie_, frames(start, end - start), cut);
            const Shown shown = decode(cut);
            EXPECT_EQ(shown.frames, framesFrom(start, end - start)) << "cut " << start << " to " << end;
            EXPECT_TRUE(shown.timesExact) << "cut " << start << " to " << end;
            EXPECT_TRUE(shown.bottomExact) << "cut " << start << " to " << end;
            tags.insert(probe(cut).codecTag);
        }
    }
    // Some out points needed the last group encoded again (its own parameter sets in band),
    // others were plain stream copy.
    EXPECT_EQ(tags, (std::set<std::uint32_t>{MKTAG('a', 'v', 'c', '1'), MKTAG('a', 'v', 'c', '3')}));
}

TEST_F(BFrameCutTest, TheWholeMovieStaysAStreamCopy) {
    const std::string copy = folder_.file("copy.mov");
    flattenMovie(*movie_, frames(0, 25), copy);
    EXPECT_EQ(decode(copy).frames, framesFrom(0, 25));
    EXPECT_EQ(probe(copy).codecTag, MKTAG('a', 'v', 'c', '1'));
}

// The edited movie's flattening ends its cuts the same way, in QuickTime and Matroska files.
// (Matroska has no edit list to hide pre-roll, so its cuts start at key frames and hold only
// video: sound cut to whole packets would start before the video.)
TEST_F(BFrameCutTest, EditedMovieCutsEndExactly) {
    const auto source = EditedMovie::fromMovie(movie_);
    struct Case {
        MovieContainer container;
        int start, count;
    };
    const Case cases[] = {
        {MovieContainer::QuickTimeMovie, 3, 11}, {MovieContainer::QuickTimeMovie, 14, 7},
        {MovieContainer::QuickTimeMovie, 0, 23}, {MovieContainer::Matroska, 12, 7},
        {MovieContainer::Matroska, 12, 10},      {MovieContainer::Matroska, 0, 23},
    };
    for (const auto& [container, start, count] : cases) {
        {
            auto edited = EditedMovie::makeEmpty(movie_->timeScale());
            for (std::size_t t = 0; t < source->trackCount(); ++t)
                if (container != MovieContainer::Matroska || source->track(t).mediaType() == kVideoMediaType)
                    edited->insertTrackSegment(*source, t, frames(start, count));
            const std::string cut = folder_.file(container == MovieContainer::Matroska ? "cut.mkv" : "cut.mov");
            edited->flatten(cut, container);
            const Shown shown = decode(cut);
            EXPECT_EQ(shown.frames, framesFrom(start, count)) << cut << " from " << start;
            EXPECT_TRUE(shown.timesExact) << cut << " from " << start << ": " << testing::PrintToString(shown.times);
        }
    }
}

// Flattening tells its progress as it goes and stops when told to; a cancelled flatten, or one
// whose destination is not a file, leaves the destination as it was.
TEST_F(BFrameCutTest, FlatteningReportsProgressAndCanBeCancelled) {
    const auto source = EditedMovie::fromMovie(movie_);
    std::vector<double> fractions;
    source->flatten(folder_.file("whole.mov"), MovieContainer::QuickTimeMovie, [&](double f) {
        fractions.push_back(f);
        return true;
    });
    ASSERT_GE(fractions.size(), 10u);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_LT(fractions[fractions.size() / 2], 0.9) << "progress comes during the flatten, not only at its end";
    EXPECT_GT(fractions[fractions.size() / 2], 0.1);
    EXPECT_EQ(fractions.back(), 1.0);

    const std::string kept = folder_.file("kept.mov");
    { std::ofstream(kept) << "keep"; }
    int calls = 0;
    EXPECT_THROW(source->flatten(kept, MovieContainer::QuickTimeMovie, [&](double) { return ++calls < 5; }),
                 platform::Exception);
    EXPECT_EQ(calls, 5);
    std::ifstream text(kept);
    std::string word;
    text >> word;
    EXPECT_EQ(word, "keep");

    // A folder, a FIFO or a socket at the destination is never replaced by the movie.
    const std::string tree = folder_.file("tree.mov");
    std::filesystem::create_directories(tree + "/inner");
    const std::string fifo = folder_.file("fifo.mov");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& target : {tree, fifo}) {
        try {
            source->flatten(target);
            ADD_FAILURE() << target;
        } catch (const platform::Exception& e) {
            EXPECT_NE(e.reason().find("is not a regular file"), std::string::npos) << e.reason();
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(tree + "/inner"));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    std::size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
        left += entry.path().filename().string().front() == '.';
    EXPECT_EQ(left, 0u) << "no temporary file stays beside the destination";
}

}  // namespace
