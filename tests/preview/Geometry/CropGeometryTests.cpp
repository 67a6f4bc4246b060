// The crop editor's geometry as tables: its nine areas and what each drag changes, moves
// clamped to the frame (also a frame that does not start at the origin), corner drags with the
// three-handle minimum, conversions between view and video through Cropping, and the video's
// fitted rectangle in the preview.
#include <gtest/gtest.h>

#include "Crop/CropGeometry.h"

namespace {

using platform::Rect;

TEST(CropGeometry, ActiveAreas) {
    // With handles of 10 by 10, the right-hand areas start at 20 + 100 - 10 = 110 and the upper
    // ones at 30 + 80 - 10 = 100. Between the handles remain 80 across and 60 up. The y axis
    // points upwards, so the lower corners have the smaller y.
    const auto areas = crop::activeAreas({20, 30, 100, 80}, 10, 10);
    const Rect expected[] = {{20, 30, 10, 10},  {110, 30, 10, 10}, {110, 100, 10, 10},
                             {20, 100, 10, 10}, {30, 40, 80, 60},  {30, 30, 80, 10},
                             {30, 100, 80, 10}, {20, 40, 10, 60},  {110, 40, 10, 60}};
    for (int i = 0; i < crop::kAreaCount; ++i) EXPECT_EQ(areas[static_cast<std::size_t>(i)], expected[i]) << i;
    // Index for index the same order as the areas: four handles first, then the middle and the
    // four edge strips, which all move the whole rectangle.
    const crop::Corner corners[] = {crop::kLowerLeft, crop::kLowerRight, crop::kUpperRight,
                                    crop::kUpperLeft, crop::kMove,       crop::kMove,
                                    crop::kMove,      crop::kMove,       crop::kMove};
    for (int i = 0; i < crop::kAreaCount; ++i) EXPECT_EQ(crop::cornerForArea(i), corners[i]) << i;
    // -1 is also what areaAt returns for a miss, so its result can be passed on without a check.
    EXPECT_EQ(crop::cornerForArea(-1), crop::kNothing);
    EXPECT_EQ(crop::cornerForArea(9), crop::kNothing);
    EXPECT_TRUE(crop::isHandleArea(3));
    EXPECT_FALSE(crop::isHandleArea(4));
    EXPECT_EQ(crop::areaAt(areas, {25, 35}), 0);
    EXPECT_EQ(crop::areaAt(areas, {60, 60}), 4);
    EXPECT_EQ(crop::areaAt(areas, {60, 105}), 6);
    EXPECT_EQ(crop::areaAt(areas, {5, 5}), -1);
}

// Every case starts from the same rectangle, x 50 to 150 and y 60 to 140. Moves use dx and dy,
// corner drags use the location. Handles of 12 make the least side 36.
crop::DragInput drag(Rect frame, crop::Corner corner, platform::Point at, float dx = 0, float dy = 0,
                     bool allowDrag = true) {
    crop::DragInput d;
    d.frame = frame;
    d.location = at;
    d.dx = dx;
    d.dy = dy;
    d.rect = {50, 60, 100, 80};
    d.corner = corner;
    d.allowDrag = allowDrag;
    d.mouseDown = true;
    d.handleWidth = d.handleHeight = 12;
    return d;
}

TEST(CropGeometry, DragsOfTheWholeRectangleAndItsCorners) {
    const Rect F{0, 0, 400, 300};
    const Rect shifted{20, 10, 400, 300};  // a frame whose origin is not the view's
    // An expected value of nullopt means that the drag is rejected, which differs from getting the
    // old rectangle back.
    struct Case {
        const char* name;
        crop::DragInput input;
        std::optional<Rect> expected;
    };
    // dy counts downwards while y points upwards, so a dy of -5 lifts y from 60 to 65. Moves stop
    // where the far edge meets the frame: 400 - 100 = 300, or 20 + 320 - 20 = 320 in the shifted
    // frame. A corner drag keeps the opposite corner: lower right to (200, 40) keeps left 50 and
    // top 140, giving 150 by 100. Dragging to x 80 leaves a width of 30, below 36, and is
    // rejected; x 86 leaves exactly 36.
    const Case cases[] = {
        {"move", drag(F, crop::kMove, {}, 10, -5), Rect{60, 65, 100, 80}},
        {"move left stop", drag(F, crop::kMove, {}, -100, 0), Rect{0, 60, 100, 80}},
        {"move right stop", drag(F, crop::kMove, {}, 300, 0), Rect{300, 60, 100, 80}},
        {"move top stop", drag(F, crop::kMove, {}, 0, -500), Rect{50, 220, 100, 80}},
        {"move bottom stop", drag(F, crop::kMove, {}, 0, 100), Rect{50, 0, 100, 80}},
        {"shifted frame right stop", drag(shifted, crop::kMove, {}, 400, 0), Rect{320, 60, 100, 80}},
        {"shifted frame left stop", drag(shifted, crop::kMove, {}, -100, 0), Rect{20, 60, 100, 80}},
        {"shifted frame top stop", drag(shifted, crop::kMove, {}, 0, -500), Rect{50, 230, 100, 80}},
        {"shifted frame bottom stop", drag(shifted, crop::kMove, {}, 0, 100), Rect{50, 10, 100, 80}},
        {"press began outside", drag(F, crop::kMove, {}, 10, 10, false), Rect{50, 60, 100, 80}},
        {"no corner, no press inside", drag(F, crop::kNothing, {}, 10, 10, false), Rect{50, 60, 100, 80}},
        {"lower right", drag(F, crop::kLowerRight, {200, 40}), Rect{50, 40, 150, 100}},
        {"upper right", drag(F, crop::kUpperRight, {180, 170}), Rect{50, 60, 130, 110}},
        {"upper right at the frame", drag(F, crop::kUpperRight, {500, 400}), Rect{50, 60, 350, 240}},
        {"upper left", drag(F, crop::kUpperLeft, {30, 200}), Rect{30, 60, 120, 140}},
        {"lower left", drag(F, crop::kLowerLeft, {70, 70}), Rect{70, 70, 80, 70}},
        {"lower left past the origin", drag(F, crop::kLowerLeft, {-20, -10}), Rect{0, 0, 150, 140}},
        {"narrower than three handles", drag(F, crop::kLowerRight, {80, 40}), std::nullopt},
        {"exactly three handles", drag(F, crop::kLowerRight, {86, 40}), Rect{50, 40, 36, 100}},
        {"lower than three handles", drag(F, crop::kUpperRight, {200, 95}), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = crop::draggedRect(c.input);
        // Fatal, because the comparison below dereferences both optionals.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(*got, *c.expected) << c.name << ": " << platform::toString(*got);
        }
    }
    // Without a press, a corner drag changes nothing.
    auto released = drag(F, crop::kLowerRight, {200, 40});
    // The location would give a valid new rectangle, so only the missing press can be the reason
    // that the old one comes back.
    released.mouseDown = false;
    EXPECT_EQ(crop::draggedRect(released), (Rect{50, 60, 100, 80}));
    // A rectangle as large as the frame stays where the frame starts.
    auto whole = drag(shifted, crop::kMove, {}, 30, 0);
    // The lowest and highest allowed x coincide here: 20 + 400 - 400 = 20, so the 30 to the right
    // have no effect.
    whole.rect = {20, 10, 400, 300};
    EXPECT_EQ(crop::draggedRect(whole), (Rect{20, 10, 400, 300}));
}

TEST(CropGeometry, ViewAndVideoPixels) {
    const Rect view{0, 0, 480, 270};
    const Rect video{0, 0, 1920, 1080};
    struct Case {
        Rect inView, inVideo;
    };
    // Both axes scale by 4, as 1920 / 480 and 1080 / 270 show, so x 48 becomes 192. Each pair is
    // checked in both directions, and the last one shows that fractions of a view pixel are kept:
    // 0.5 becomes 2.
    for (const Case c : {Case{{48, 27, 240, 135}, {192, 108, 960, 540}}, Case{{0, 0, 480, 270}, {0, 0, 1920, 1080}},
                         Case{{0.5, 0.25, 1, 1}, {2, 1, 4, 4}}}) {
        EXPECT_EQ(crop::viewToVideo(view, video, c.inView), c.inVideo);
        EXPECT_EQ(crop::videoToView(view, video, c.inVideo), c.inView);
    }
    // An unknown video or a view of no size gives no rectangle rather than a division by zero.
    EXPECT_TRUE(crop::viewToVideo(view, {}, {1, 1, 2, 2}).isEmpty());
    EXPECT_TRUE(crop::videoToView({0, 0, 0, 270}, video, {1, 1, 2, 2}).isEmpty());
    // Only a negative origin is raised to 0; the size stays 10 by 10 and is not cut by the part
    // that stuck out.
    EXPECT_EQ(crop::clampedOrigin({-4, -2, 10, 10}), (Rect{0, 0, 10, 10}));
    EXPECT_EQ(crop::clampedOrigin({4, 2, 10, 10}), (Rect{4, 2, 10, 10}));
}

TEST(CropGeometry, VideoFittedIntoThePreview) {
    struct Case {
        Rect bounds;
        platform::Size video;
        Rect expected;
    };
    // The tighter side decides the scale and the rest is split evenly. 1920 x 1080 in 400 x 300 is
    // 225 high, leaving (300 - 225) / 2 = 37.5 below. 480 x 640 is 225 wide, leaving 87.5 on the
    // left. The origin of the bounds is added, so 20 turns 37.5 into 57.5. Without a video size or
    // a width there is no rectangle.
    const Case cases[] = {
        {{0, 0, 400, 300}, {1920, 1080}, {0, 37.5, 400, 225}},
        {{0, 0, 400, 300}, {640, 480}, {0, 0, 400, 300}},
        {{0, 0, 400, 300}, {480, 640}, {87.5, 0, 225, 300}},
        {{10, 20, 400, 300}, {1920, 1080}, {10, 57.5, 400, 225}},
        {{0, 0, 400, 300}, {0, 0}, {}},
        {{0, 0, 0, 300}, {640, 480}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crop::maxBoundsGivenVideoSize(c.bounds, c.video), c.expected) << platform::toString(c.bounds);
    }
    // Touching edges still count as contained.
    EXPECT_TRUE(crop::containsRect({0, 0, 1920, 1080}, {0, 0, 1920, 1080}));
    EXPECT_FALSE(crop::containsRect({0, 0, 1920, 1080}, {0, 0, 2000, 1080}));
    EXPECT_EQ(crop::unionRect({0, 0, 10, 10}, {20, 5, 10, 10}), (Rect{0, 0, 30, 15}));
    // An empty rectangle adds nothing; taking its origin as a point would have stretched the
    // result to {0, 0, 30, 15}.
    EXPECT_EQ(crop::unionRect({}, {20, 5, 10, 10}), (Rect{20, 5, 10, 10}));
}

}  // namespace
