// Edit lists of a track: splitting, scaling and deleting segments.
#include <gtest/gtest.h>

#include "foundation/Exception.h"
#include "media/Track.h"

using namespace platform;
using namespace platform::media;

namespace {

// A 10 s video track in a media scale of 2500 inside a movie counting 600 a second.
std::unique_ptr<Track> makeTrack() {
    TrackInfo info;
    info.trackID = 1;
    info.mediaType = kVideoMediaType;
    info.timeScale = 2500;
    info.mediaDuration = 25000;
    return std::make_unique<Track>(info, 600);
}

}  // namespace

TEST(Track, StartsWithOneSegmentOverTheWholeMedia) {
    auto track = makeTrack();
    EXPECT_EQ(track->edits(), (std::vector<EditSegment>{{0, 25000, 6000}}));
    EXPECT_EQ(track->duration(), (Time{6000, 600, 0}));
    EXPECT_EQ(track->mediaTimeAt({300, 600}), 1250);
    EXPECT_FALSE(track->mediaTimeAt({6000, 600}));
}

TEST(Track, ScalesTheLastFrameToTheEnd) {
    auto track = makeTrack();
    // The last 0.1 s is stretched by a second plus two units, as extending video to the end does.
    track->scaleSegment({{5940, 600}, {60, 600}}, {662, 600});
    EXPECT_EQ(track->edits(), (std::vector<EditSegment>{{0, 24750, 5940}, {24750, 250, 662}}));
    EXPECT_EQ(track->duration(), (Time{6602, 600, 0}));
    EXPECT_EQ(track->mediaTimeAt({5940 + 331, 600}), 24750 + 125);
}

TEST(Track, ScalingAcrossSegmentsKeepsTheExactNewDuration) {
    auto track = makeTrack();
    track->deleteSegment({{1200, 600}, {1200, 600}});  // cut out 2 s to 4 s
    EXPECT_EQ(track->edits(), (std::vector<EditSegment>{{0, 5000, 1200}, {10000, 15000, 3600}}));
    track->scaleSegment({{600, 600}, {1200, 600}}, {1001, 600});
    const auto edits = track->edits();
    ASSERT_EQ(edits.size(), 4u);
    EXPECT_EQ(edits[1].mediaTime, 2500);
    EXPECT_EQ(edits[2].mediaTime, 10000);
    EXPECT_EQ(edits[1].trackDuration + edits[2].trackDuration, 1001);
    EXPECT_EQ(track->duration(), (Time{4800 - 1200 + 1001, 600, 0}));
}

TEST(Track, RefusesRangesOutsideTheTrack) {
    auto track = makeTrack();
    EXPECT_THROW(track->scaleSegment({{5000, 600}, {2000, 600}}, {100, 600}), Exception);
    EXPECT_THROW(track->deleteSegment({{-1, 600}, {10, 600}}), Exception);
    EXPECT_THROW(track->setEdits({{-2, 10, 10}}), Exception);
    EXPECT_EQ(track->edits().size(), 1u);
}

TEST(Track, EmptySegmentsShowNoMedia) {
    auto track = makeTrack();
    track->setEdits({{-1, 0, 600}, {0, 25000, 6000}});
    EXPECT_FALSE(track->mediaTimeAt({300, 600}));
    EXPECT_EQ(track->mediaTimeAt({600, 600}), 0);
    EXPECT_EQ(track->duration(), (Time{6600, 600, 0}));
}
