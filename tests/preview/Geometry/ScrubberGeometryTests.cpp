// The scrubber's geometry and frame steps as tables: positions of fractions, the bar, the
// markers' hit areas and brackets, the knob, fractions under the mouse (also for a control with
// no length to slide in), the stretch's stop and the selections a frame step stores.
#include <gtest/gtest.h>

#include "Controls/ScrubberGeometry.h"
#include "media/MediaTime.h"

namespace {

using platform::Time;
using platform::TimeRange;
using scrubber::Metrics;

// W - k = 200: fractions land on whole pixels.
const Metrics kMetrics{215, 22, 15};

TEST(ScrubberGeometry, PositionsOfFractions) {
    struct Case {
        double fraction;
        int x;
    };
    for (const Case c : {Case{0, 7}, Case{0.25, 57}, Case{0.333, 74}, Case{0.5, 107}, Case{1, 207}}) {
        EXPECT_EQ(scrubber::markerStartPosition(kMetrics, c.fraction), c.x) << c.fraction;
    }
    EXPECT_DOUBLE_EQ(scrubber::markerWidth(kMetrics), 6);
    EXPECT_DOUBLE_EQ(scrubber::totalLength(kMetrics), 200);
}

TEST(ScrubberGeometry, FractionUnderTheMouse) {
    struct Case {
        double x;
        int offset;
        double fraction;
    };
    for (const Case c : {Case{7.5, 0, 0}, Case{107.5, 0, 0.5}, Case{57, 0, 0.245}, Case{300, 0, 1}, Case{-5, 0, 0},
                         Case{130, 20, 0.51}, Case{207.5, 0, 1}}) {
        EXPECT_DOUBLE_EQ(scrubber::fractionForX(kMetrics, c.x, c.offset), c.fraction) << c.x << " " << c.offset;
    }
    // No length to slide in: no division, the fraction is 0.
    for (const double width : {15.0, 10.0, 0.0}) {
        const double f = scrubber::fractionForX({width, 22, 15}, 12, 0);
        EXPECT_EQ(f, 0) << width;
    }
}

TEST(ScrubberGeometry, BarKnobAndHitAreas) {
    EXPECT_EQ(scrubber::insideBarRect(kMetrics), QRectF(8, 8, 200, 7));
    EXPECT_EQ(scrubber::inOutBarRect(kMetrics, 0.25, 0.75), QRectF(57, 8, 100, 7));
    EXPECT_EQ(scrubber::knobRect(kMetrics, 0.5), QRectF(100, 0, 15, 22));
    EXPECT_EQ(scrubber::knobRect(kMetrics, 2), QRectF(200, 0, 15, 22));
    EXPECT_EQ(scrubber::inMarkerHitArea(kMetrics, 0.5), QRectF(98.5, 0, 7.5, 11));
    EXPECT_EQ(scrubber::outMarkerHitArea(kMetrics, 0.75), QRectF(157, 0, 7.5, 11));
    // The markers' layers: the in bracket ends at its point, the out bracket starts at it.
    EXPECT_EQ(scrubber::inMarkerDrawX(kMetrics, 0.25), 52);
    EXPECT_EQ(scrubber::outMarkerDrawX(kMetrics, 0.75), 157);
    // A zero-width control has a bar of no width rather than a negative one.
    EXPECT_EQ(scrubber::insideBarRect({10, 22, 15}).width(), 0);
}

TEST(ScrubberGeometry, StretchAndSnapping) {
    EXPECT_DOUBLE_EQ(scrubber::stretchStart(0.9, 0.25), 0.75);
    EXPECT_DOUBLE_EQ(scrubber::stretchStart(0.3, 0.25), 0.3);
    EXPECT_DOUBLE_EQ(scrubber::stretchStart(1, 0), 1);
    // Hit areas at 48.5 and 157: the middle's whole part is 102.
    EXPECT_TRUE(scrubber::snapsToInMarker(kMetrics, 101, 0.25, 0.75));
    EXPECT_FALSE(scrubber::snapsToInMarker(kMetrics, 102, 0.25, 0.75));
}

TEST(ScrubberGeometry, MarkerBrackets) {
    // c = 3, t = 20 (2 from the top), m = 6.
    const QPolygonF inFill = scrubber::markerPath(kMetrics, scrubber::Marker::In, scrubber::Pass::Fill);
    EXPECT_EQ(inFill, QPolygonF({{0.5, 2}, {0.5, 5}, {2, 5}, {7, 9.5}, {7, 2}}));
    const QPolygonF inOutline = scrubber::markerPath(kMetrics, scrubber::Marker::In, scrubber::Pass::Outline);
    EXPECT_EQ(inOutline, QPolygonF({{0.5, 2}, {0.5, 5}, {0.5, 5}, {6.5, 11}, {6.5, 2}}));
    const QPolygonF out = scrubber::markerPath(kMetrics, scrubber::Marker::Out, scrubber::Pass::Fill);
    EXPECT_EQ(out, QPolygonF({{0, 2}, {0, 11}, {6, 5}, {6, 5}, {6, 2}}));
    // The knob: a stem over an upward triangle d = 5 high.
    EXPECT_EQ(scrubber::knobStem(15, 22), QRectF(8, 7, 1, 6));
    EXPECT_EQ(scrubber::knobTriangle(15, 22), QPolygonF({{8.5, 13}, {3.5, 18}, {13.5, 18}}));
}

TEST(ScrubberGeometry, FrameStepsNeverStoreANegativeDuration) {
    const TimeRange selection{{600, 600, 0}, {1200, 600, 0}};  // 1 s to 3 s
    struct Case {
        bool inPoint;
        Time to;
        TimeRange expected;
    };
    const Case cases[] = {
        {true, {900, 600, 0}, {{900, 600, 0}, {900, 600, 0}}},
        {true, {300, 600, 0}, {{300, 600, 0}, {1500, 600, 0}}},
        {true, {1800, 600, 0}, {{1800, 600, 0}, {0, 600, 0}}},
        {true, {2000, 600, 0}, {{1800, 600, 0}, {0, 600, 0}}},  // past the out point: empty at the out point
        {false, {2400, 600, 0}, {{600, 600, 0}, {1800, 600, 0}}},
        {false, {600, 600, 0}, {{600, 600, 0}, {0, 600, 0}}},
        {false, {300, 600, 0}, {{600, 600, 0}, {0, 600, 0}}},  // before the in point: empty at the in point
    };
    for (const Case& c : cases) {
        const TimeRange got = c.inPoint ? scrubber::selectionWithInPoint(selection, c.to)
                                        : scrubber::selectionWithOutPoint(selection, c.to);
        EXPECT_EQ(platform::media::compareTimes(got.start, c.expected.start), 0)
            << c.inPoint << " " << c.to.value << " start " << got.start.value;
        EXPECT_EQ(platform::media::compareTimes(got.duration, c.expected.duration), 0)
            << c.inPoint << " " << c.to.value << " duration " << got.duration.value;
        EXPECT_GE(got.duration.value, 0);
    }
    // Different time scales on either side, and the empty selection of a new recording.
    const TimeRange mixed{{1000, 1000, 0}, {2000, 1000, 0}};
    const TimeRange out = scrubber::selectionWithOutPoint(mixed, {1800, 600, 0});
    EXPECT_EQ(platform::media::compareTimes(out.duration, {2, 1, 0}), 0);
    const TimeRange fromEmpty = scrubber::selectionWithOutPoint({}, {24, 600, 0});
    EXPECT_EQ(fromEmpty.start.value, 0);
    EXPECT_EQ(platform::media::compareTimes(fromEmpty.duration, {24, 600, 0}), 0);
    const TimeRange inOfEmpty = scrubber::selectionWithInPoint({}, {24, 600, 0});
    EXPECT_EQ(inOfEmpty.duration.value, 0);
}

}  // namespace
