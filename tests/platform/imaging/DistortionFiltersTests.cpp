// Distortion, tile and geometry filters read the input at a source point for each output point.
// On a ramp image (red = x / 8, green = y / 8) bilinear sampling gives back that point, so each
// case states where a pixel's colour comes from, worked out by hand from the formulas in
// platform/imaging/README.md. Tolerance 1e-5 (float trigonometry).

#include <gtest/gtest.h>

#include <cmath>

#include "ImagingFixtures.h"

using namespace imaging_fixtures;
using platform::Rect;
using platform::Value;

namespace {

ImageRef ramp() {
    std::vector<Float4> pixels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) pixels.push_back({static_cast<float>(x) / 8, static_cast<float>(y) / 8, 0, 1});
    return imageFromPixels(8, 8, pixels);
}

// The ramp's colour at a point in pixel coordinates.
Float4 rampAt(float x, float y) {
    return {(x - 0.5f) / 8, (y - 0.5f) / 8, 0, 1};
}

Value centre(float x, float y) {
    return Value(CIVector::make(x, y));
}

struct WarpCase {
    const char* filter;
    std::vector<std::pair<const char*, Value>> inputs;
    int x, y;      // output pixel
    float sx, sy;  // the source point it shows
};

void PrintTo(const WarpCase& c, std::ostream* os) {
    *os << c.filter << " at " << c.x << "," << c.y;
}

class WarpFiltersTests : public ::testing::TestWithParam<WarpCase> {};

TEST_P(WarpFiltersTests, ReadsTheSourcePointOfTheFormula) {
    const WarpCase& c = GetParam();
    auto filter = makeFilter(c.filter, ramp());
    for (const auto& [key, value] : c.inputs) filter->setValueForKey(value, key);
    const Tile tile = render(filter->outputImage(), {c.x, c.y, 1, 1});
    expectPixel(tile, c.x, c.y, rampAt(c.sx, c.sy));
}

const std::vector<std::pair<const char*, Value>> kDisk4 = {{"inputCenter", centre(4, 4)}, {"inputRadius", Value(4.0)}};

std::vector<std::pair<const char*, Value>> with(std::vector<std::pair<const char*, Value>> base, const char* key,
                                                Value value) {
    base.emplace_back(key, std::move(value));
    return base;
}

INSTANTIATE_TEST_SUITE_P(
    Distortion, WarpFiltersTests,
    ::testing::Values(
        // d = (0.5, 0.5), t = 0.176777, smoothstep 0.082701, k = 1 - 0.5 x 0.917299 = 0.541351.
        WarpCase{"CIBumpDistortion", with(kDisk4, "inputScale", Value(0.5)), 4, 4, 4.270675f, 4.270675f},
        WarpCase{"CIBumpDistortion", with(kDisk4, "inputScale", Value(0.5)), 7, 7, 7.5f, 7.5f},  // beyond the radius
        // theta = pi/2 x (1 - 0.176777)^2 = 1.064514; (0.5, 0.5) rotated by it.
        WarpCase{"CITwirlDistortion", with(kDisk4, "inputAngle", Value(std::numbers::pi / 2)), 4, 4, 3.805182f,
                 4.679740f},
        WarpCase{"CITwirlDistortion", with(kDisk4, "inputAngle", Value(0.0)), 2, 5, 2.5f, 5.5f},
        // d = (1.5, 0.5), t = 0.395285; scale 1: k = t^(1/2) / t = 1.590541.
        WarpCase{"CIPinchDistortion", with(kDisk4, "inputScale", Value(1.0)), 5, 4, 6.385812f, 4.795271f},
        WarpCase{"CIPinchDistortion", with(kDisk4, "inputScale", Value(0.0)), 5, 4, 5.5f, 4.5f},
        // Radius 2: (3.5, 0.5) pulled back to the rim, k = 2 / 3.535534.
        WarpCase{"CICircleSplashDistortion",
                 {{"inputCenter", centre(4, 4)}, {"inputRadius", Value(2.0)}},
                 7,
                 4,
                 5.979899f,
                 4.282843f},
        WarpCase{"CICircleSplashDistortion",
                 {{"inputCenter", centre(4, 4)}, {"inputRadius", Value(2.0)}},
                 4,
                 4,
                 4.5f,
                 4.5f}));

const std::vector<std::pair<const char*, Value>> kKaleidoscope4 = {
    {"inputCenter", centre(4, 4)}, {"inputCount", Value(4.0)}, {"inputAngle", Value(0.0)}};
const std::vector<std::pair<const char*, Value>> kSquareTile = {{"inputCenter", centre(4, 4)},
                                                                {"inputWidth", Value(2.0)},
                                                                {"inputAngle", Value(0.0)},
                                                                {"inputAcuteAngle", Value(std::numbers::pi / 2)}};

INSTANTIATE_TEST_SUITE_P(Tile, WarpFiltersTests,
                         ::testing::Values(
                             // Four sectors of 90 degrees; d = (-2.5, 1.5) at 149.04 degrees folds to 30.96 degrees.
                             WarpCase{"CIKaleidoscope", kKaleidoscope4, 1, 5, 6.5f, 5.5f},
                             WarpCase{"CIKaleidoscope", kKaleidoscope4, 4, 0, 7.5f, 4.5f},
                             WarpCase{"CIKaleidoscope", kKaleidoscope4, 6, 4, 6.5f,
                                      4.5f},  // inside the shown half sector
                             // The square [3, 5] x [3, 5] mirrored at its sides: 5.5 -> 4.5, 7.5 -> 3.5, 1.5 -> 4.5.
                             WarpCase{"CIFourfoldReflectedTile", kSquareTile, 5, 4, 4.5f, 4.5f},
                             WarpCase{"CIFourfoldReflectedTile", kSquareTile, 7, 1, 3.5f, 4.5f},
                             WarpCase{"CIFourfoldReflectedTile", kSquareTile, -3, 4, 4.5f, 4.5f},
                             WarpCase{"CIFourfoldReflectedTile", kSquareTile, 3, 4, 3.5f, 4.5f}));

INSTANTIATE_TEST_SUITE_P(
    GeometryAdjustment, WarpFiltersTests,
    ::testing::Values(
        // A quarter turn needs no enlargement: d = (2.5, -1.5) comes from (dy, -dx).
        WarpCase{"CIStraightenFilter", {{"inputAngle", Value(std::numbers::pi / 2)}}, 6, 2, 2.5f, 1.5f},
        // 30 degrees: scale cos + sin = 1.366025; d / s rotated back by 30 degrees.
        WarpCase{"CIStraightenFilter", {{"inputAngle", Value(std::numbers::pi / 6)}}, 4, 4, 4.5f, 4.133975f},
        WarpCase{"CIStraightenFilter", {{"inputAngle", Value(std::numbers::pi / 6)}}, 6, 2, 5.035898f, 2.133975f},
        WarpCase{"CIStraightenFilter", {{"inputAngle", Value(0.0)}}, 6, 2, 6.5f, 2.5f}));

TEST(DistortionFiltersTests, ExtentsFollowTheFamily) {
    auto bump = makeFilter("CIBumpDistortion", ramp());
    EXPECT_EQ(bump->outputImage()->extent(), Rect(0, 0, 8, 8));
    auto kaleidoscope = makeFilter("CIKaleidoscope", ramp());
    for (const auto& [key, value] : kKaleidoscope4) kaleidoscope->setValueForKey(value, key);
    // Every source point keeps its distance from the centre: the farthest corner is 5.656854 away.
    const Rect extent = kaleidoscope->outputImage()->extent();
    EXPECT_NEAR(extent.minX(), 4 - 5.656854f, 1e-4f);
    EXPECT_NEAR(extent.size.width, 2 * 5.656854f, 1e-4f);
    auto tile = makeFilter("CIFourfoldReflectedTile", ramp());
    EXPECT_TRUE(tile->outputImage()->isInfinite());
    auto straighten = makeFilter("CIStraightenFilter", ramp());
    straighten->setValueForKey(0.3, "inputAngle");
    EXPECT_EQ(straighten->outputImage()->extent(), Rect(0, 0, 8, 8));
}

TEST(DistortionFiltersTests, DegenerateTileGivesAnEmptyImage) {
    auto tile = makeFilter("CIFourfoldReflectedTile", ramp());
    tile->setValueForKey(0.0, "inputAcuteAngle");
    EXPECT_TRUE(tile->outputImage()->extent().isEmpty());
}

}  // namespace
