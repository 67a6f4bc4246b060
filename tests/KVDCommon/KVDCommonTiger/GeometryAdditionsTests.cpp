#include "KVDCommonTiger/GeometryAdditions.h"

#include <gtest/gtest.h>

namespace {

TEST(GeometryAdditions, FloorIntegralRectRoundsEachNumberDown) {
    EXPECT_EQ(NSRect(10, -1, 99, 20), NSFloorIntegralRect(NSRect(10.7f, -0.5f, 99.9f, 20.0f)));
    EXPECT_EQ(NSRect(-3, 0, 0, 1), NSFloorIntegralRect(NSRect(-2.01f, 0.99f, 0.5f, 1.0f)));
}

TEST(GeometryAdditions, QuickDrawRectangleBecomesOriginAndSize) {
    EXPECT_EQ(NSRect(20, 10, 200, 100), RectToNSRect(QDRect{10, 20, 110, 220}));
    // The full 16-bit span does not fit 16 bits.
    EXPECT_EQ(NSRect(-32768, -32768, 65535, 65535), RectToNSRect(QDRect{-32768, -32768, 32767, 32767}));
    EXPECT_EQ(NSRect(5, 5, -5, -5), RectToNSRect(QDRect{5, 5, 0, 0}));
}

TEST(GeometryAdditions, QuartzRectangleTextForLogs) {
    struct Case {
        CGRect rect;
        const char* expected;
    };
    const Case cases[] = {
        {CGRect{{1, 2}, {3, 4}}, "{{1,2}, {3,4}}"},
        {CGRect{{10.6f, -0.4f}, {1919.5f, 1080.2f}}, "{{11,-0}, {1920,1080}}"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, NSStringFromCGRect(c.rect));
}

TEST(GeometryAdditions, WindowAndQuartzRectanglesHoldTheSameNumbers) {
    const NSRect rect(1.5f, -2.25f, 640, 480);
    const CGRect quartz = Utils::nsRectToCGRect(rect);
    EXPECT_EQ((CGRect{{1.5f, -2.25f}, {640, 480}}), quartz);
    EXPECT_EQ(rect, Utils::cgRectToNSRect(quartz));
}

}  // namespace
