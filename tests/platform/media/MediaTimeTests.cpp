/*
 * Pins down the arithmetic on times held as a value over a scale, and the snapping of measured
 * frame rates to exact fractions. Tables of cases carry the edges: half ticks, negative times and
 * values near INT64_MAX. Expected results are written as exact integers, so a detour through
 * floating point that loses a tick shows up.
 */
#include <gtest/gtest.h>

#include "foundation/Exception.h"
#include "media/MediaTime.h"

using namespace platform;
using namespace platform::media;

TEST(MediaTime, ComparesAcrossScales) {
    struct Case {
        Time a, b;
        int order;
    } cases[] = {
        {{600, 600}, {1000, 1000}, 0},           {{1001, 30000}, {1, 30}, 1}, {{-1, 600}, {0, 1}, -1},
        {{INT64_MAX, 1}, {INT64_MAX - 1, 1}, 1},  // no overflow in the cross products
        {{INT64_MAX, 600}, {INT64_MAX, 601}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareTimes(c.a, c.b), c.order) << toString(c.a) << " vs " << toString(c.b);
        EXPECT_EQ(compareTimes(c.b, c.a), -c.order);
    }
}

// Halves round away from zero: 1/1200 is 0.5 of a 600th and gives 1, -1/1200 gives -1, while
// 1/1201 falls just short of a half and gives 0.
TEST(MediaTime, ConvertsWithRoundingToNearest) {
    struct Case {
        Time in;
        std::int32_t scale;
        std::int64_t out;
    } cases[] = {
        {{1, 3}, 600, 200},  {{1, 1200}, 600, 1},      {{-1, 1200}, 600, -1},
        {{1, 1201}, 600, 0}, {{1001, 30000}, 600, 20}, {{12345, 12800}, 25, 24},
    };
    for (const auto& c : cases)
        EXPECT_EQ(convertTime(c.in, c.scale), (Time{c.out, c.scale, 0})) << toString(c.in) << " to " << c.scale;
}

TEST(MediaTime, AddsExactlyInTheCommonScale) {
    // The common scale of 600 and 25 is 600, where 1/25 is 24 ticks, so the sum is 1 + 24 = 25.
    EXPECT_EQ(addTimes({1, 600}, {1, 25}), (Time{25, 600, 0}));
    EXPECT_EQ(addTimes({1001, 30000}, {1, 600}), (Time{1051, 30000, 0}));
    EXPECT_EQ(subtractTimes({1, 2}, {1, 3}), (Time{1, 6, 0}));
    // Scales whose common multiple needs more than 32 bits: the result keeps a's scale.
    EXPECT_EQ(addTimes({0, 2147483647}, {1, 2147483646}).scale, 2147483647);
    EXPECT_EQ(timeRangeEnd({{600, 600}, {1200, 600}}), (Time{1800, 600, 0}));
    // A range holds its start but not its end: this one covers 600 up to, not including, 601.
    EXPECT_TRUE(timeInRange({600, 600}, {{600, 600}, {1, 600}}));
    EXPECT_FALSE(timeInRange({601, 600}, {{600, 600}, {1, 600}}));
}

TEST(MediaTime, RefusesTimesWithoutAScale) {
    EXPECT_THROW(compareTimes({1, 0}, {1, 600}), Exception);
    EXPECT_THROW(convertTime({1, 600}, 0), Exception);
    // INT64_MAX * 600 does not fit in 64 bits, so the conversion has to throw instead of wrapping.
    EXPECT_THROW(convertTime({INT64_MAX, 1}, 600), Exception);
}

// The snapping is narrow: 24.999 becomes 25, but 24.99 stays 2499/100. Zero, negative and
// undefined rates all give 0/1.
TEST(MediaTime, SnapsFrameRatesToExactRationals) {
    struct Case {
        double measured;
        Rational exact;
    } cases[] = {
        {23.976, {24000, 1001}}, {23.9760239, {24000, 1001}},
        {29.97, {30000, 1001}},  {59.94, {60000, 1001}},
        {25.0, {25, 1}},         {24.999, {25, 1}},
        {24.99, {2499, 100}},    {12.5, {25, 2}},
        {0.0, {0, 1}},           {-3.0, {0, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(exactFrameRate(c.measured), c.exact) << c.measured;
    EXPECT_EQ(exactFrameRate(Rational{2997, 100}), (Rational{30000, 1001}));
    EXPECT_EQ(exactFrameRate(Rational{30000, 1001}), (Rational{30000, 1001}));
    EXPECT_EQ(exactFrameRate(Rational{50, 2}), (Rational{25, 1}));
    EXPECT_EQ(exactFrameRate(Rational{1, 0}), (Rational{0, 1}));
}
