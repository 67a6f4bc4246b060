// The fit of a frame into the preview: scaled down, optionally up, centred, in floats.
#include <gtest/gtest.h>

#include "Movie/AspectFit.h"

using platform::Rect;
using platform::Size;

TEST(AspectFit, FitsAndCentresTheContent) {
    struct Case {
        Rect bounds;
        Size content;
        bool scaleUp;
        Rect expected;
    };
    const Case cases[] = {
        {{0, 0, 400, 300}, {800, 600}, false, {0, 0, 400, 300}},
        {{0, 0, 400, 300}, {320, 240}, true, {0, 0, 400, 300}},
        {{0, 0, 400, 300}, {320, 240}, false, {40, 30, 320, 240}},
        // 16:9 in 4:3: letterboxed, centred vertically.
        {{0, 0, 400, 300}, {1920, 1080}, true, {0, 37.5f, 400, 225}},
        {{0, 0, 400, 300}, {64, 36}, true, {0, 37.5f, 400, 225}},
        // 4:3 in 16:9: pillarboxed.
        {{0, 0, 960, 540}, {640, 480}, true, {120, 0, 720, 540}},
        {{0, 0, 960, 540}, {1920, 1080}, false, {0, 0, 960, 540}},
        // Nothing to fit: the bounds as they are (no division by zero).
        {{0, 0, 400, 300}, {0, 0}, true, {0, 0, 400, 300}},
        {{0, 0, 0, 0}, {64, 36}, true, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Rect r = rectAdjustedToAspectRatio(c.bounds, c.content, c.scaleUp);
        EXPECT_FLOAT_EQ(r.origin.x, c.expected.origin.x) << c.content.width << "x" << c.content.height;
        EXPECT_FLOAT_EQ(r.origin.y, c.expected.origin.y) << c.content.width << "x" << c.content.height;
        EXPECT_FLOAT_EQ(r.size.width, c.expected.size.width) << c.content.width << "x" << c.content.height;
        EXPECT_FLOAT_EQ(r.size.height, c.expected.size.height) << c.content.width << "x" << c.content.height;
    }
}
