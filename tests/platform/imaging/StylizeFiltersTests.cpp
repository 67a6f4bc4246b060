// Stylize and halftone filters on 8 x 8 images, against values worked out by hand from the
// formulas in platform/imaging/README.md. Tolerance 1e-5 (float rounding).

#include <gtest/gtest.h>

#include <cmath>
#include <set>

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
Float4 rampAt(float x, float y) {
    return {(x - 0.5f) / 8, (y - 0.5f) / 8, 0, 1};
}

// Columns 0 to 3 grey `left`, 4 to 7 grey `right`.
ImageRef edge(float left, float right) {
    std::vector<Float4> pixels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const float v = x < 4 ? left : right;
            pixels.push_back({v, v, v, 1});
        }
    return imageFromPixels(8, 8, pixels);
}
Float4 grey(float v) {
    return {v, v, v, 1};
}

struct PixelCase {
    const char* filter;
    ImageRef (*image)();
    std::vector<std::pair<const char*, Value>> inputs;
    int x, y;
    Float4 expected;
};

void PrintTo(const PixelCase& c, std::ostream* os) {
    *os << c.filter << " at " << c.x << "," << c.y;
}

class StylizeFiltersTests : public ::testing::TestWithParam<PixelCase> {};

TEST_P(StylizeFiltersTests, MatchesTheFormula) {
    const PixelCase& c = GetParam();
    auto filter = makeFilter(c.filter, c.image());
    for (const auto& [key, value] : c.inputs) filter->setValueForKey(value, key);
    const ImageRef output = filter->outputImage();
    EXPECT_EQ(output->extent(), Rect(0, 0, 8, 8));
    expectPixel(render(output, {0, 0, 8, 8}), c.x, c.y, c.expected);
}

Value at(float x, float y) {
    return Value(CIVector::make(x, y));
}
ImageRef greyHalf() {
    return solidImage(8, 8, grey(0.5f));
}
ImageRef white() {
    return solidImage(8, 8, grey(1));
}
ImageRef black() {
    return solidImage(8, 8, grey(0));
}
ImageRef zeroHalf() {
    return edge(0, 0.5f);
}
ImageRef quarterThreeQuarters() {
    return edge(0.25f, 0.75f);
}

INSTANTIATE_TEST_SUITE_P(
    Stylize, StylizeFiltersTests,
    ::testing::Values(
        // Cells of 2 from (0, 0): the cell of (0, 0) and (1, 1) is sampled at (1, 1).
        PixelCase{"CIPixellate", ramp, {{"inputCenter", at(0, 0)}, {"inputScale", Value(2.0)}}, 1, 1, rampAt(1, 1)},
        PixelCase{"CIPixellate", ramp, {{"inputCenter", at(0, 0)}, {"inputScale", Value(2.0)}}, 3, 2, rampAt(3, 3)},
        PixelCase{"CIPixellate",
                  ramp,
                  {{"inputCenter", at(0.5f, 0.5f)}, {"inputScale", Value(2.0)}},
                  1,
                  1,
                  rampAt(1.5f, 1.5f)},
        // A cell middle beyond the image reads its edge pixels: (9, 9) -> pixel (7, 7).
        PixelCase{
            "CIPixellate", ramp, {{"inputCenter", at(0, 0)}, {"inputScale", Value(6.0)}}, 7, 7, rampAt(7.5f, 7.5f)},
        // Sobel across a step of 0.5: 0.5 x (1 + 2 + 1) = 2, times 0.25.
        PixelCase{"CIEdges", zeroHalf, {{"inputIntensity", Value(0.25)}}, 3, 0, grey(0.5f)},
        PixelCase{"CIEdges", zeroHalf, {{"inputIntensity", Value(0.25)}}, 4, 5, grey(0.5f)},
        PixelCase{"CIEdges", zeroHalf, {{"inputIntensity", Value(0.25)}}, 2, 5, grey(0)},
        PixelCase{"CIEdges", zeroHalf, {{"inputIntensity", Value(1.0)}}, 4, 7, grey(1)},  // at most alpha
        // Flat grey: bloom 0.5 + 0.5 (0.5 - 0.25) = 0.625; gloom 0.5 (1 - 0.5 x 0.5) = 0.375.
        PixelCase{"CIBloom", greyHalf, {}, 2, 6, grey(0.625f)}, PixelCase{"CIGloom", greyHalf, {}, 2, 6, grey(0.375f)},
        PixelCase{"CIBloom", greyHalf, {{"inputIntensity", Value(0.0)}}, 2, 6, grey(0.5f)},
        // Blur sigma 1 of the edge: 0.400237 at column 3, 0.599763 at column 4.
        PixelCase{"CIBloom", quarterThreeQuarters, {{"inputRadius", Value(1.0)}}, 3, 2, grey(0.400089f)},
        PixelCase{"CIGloom", quarterThreeQuarters, {{"inputRadius", Value(1.0)}}, 4, 2, grey(0.599911f)}));

const std::vector<std::pair<const char*, Value>> kScreen = {
    {"inputCenter", at(0, 0)}, {"inputWidth", Value(4.0)}, {"inputAngle", Value(0.0)}, {"inputSharpness", Value(0.5)}};
const std::vector<std::pair<const char*, Value>> kRings = {
    {"inputCenter", at(0, 0)}, {"inputWidth", Value(4.0)}, {"inputSharpness", Value(0.5)}};

std::vector<std::pair<const char*, Value>> sharp(std::vector<std::pair<const char*, Value>> inputs) {
    inputs.emplace_back("inputSharpness", Value(1.0));
    return inputs;
}

INSTANTIATE_TEST_SUITE_P(Halftone, StylizeFiltersTests,
                         ::testing::Values(
                             // Grey 0.5, e = 0.5, t' = 0.25 + t / 2. (0.5, 0.5): t = 0.853553 -> 0.146447.
                             PixelCase{"CIDotScreen", greyHalf, kScreen, 0, 0, grey(0.146447f)},
                             PixelCase{"CIDotScreen", greyHalf, kScreen, 1, 0, grey(0.5f)},       // t = 0.5
                             PixelCase{"CIDotScreen", greyHalf, kScreen, 1, 1, grey(0.853553f)},  // t = 0.146447
                             PixelCase{"CIDotScreen", greyHalf, sharp(kScreen), 0, 0, grey(0)},
                             PixelCase{"CIDotScreen", greyHalf, sharp(kScreen), 1, 1, grey(1)},
                             PixelCase{"CIDotScreen", white, kScreen, 0, 0, grey(1)},
                             PixelCase{"CIDotScreen", black, kScreen, 1, 1, grey(0)},
                             // A quarter turn swaps the line screen's rows for columns.
                             PixelCase{"CILineScreen", greyHalf, kScreen, 5, 0, grey(0.146447f)},
                             PixelCase{"CILineScreen", greyHalf, kScreen, 5, 1, grey(0.853553f)},
                             PixelCase{"CILineScreen", greyHalf,
                                       [] {
                                           auto s = kScreen;
                                           s.emplace_back("inputAngle", Value(std::numbers::pi / 2));
                                           return s;
                                       }(),
                                       1, 5, grey(0.853553f)},
                             // r = 0.176777 widths: t = cos(2 pi r) / 2 + 1/2 = 0.722008.
                             PixelCase{"CICircularScreen", greyHalf, kRings, 0, 0, grey(0.277992f)},
                             PixelCase{"CICircularScreen", greyHalf, kRings, 1, 0, grey(0.895625f)}));

TEST(StylizeFilterPropertyTests, CrystallizeFillsCellsWithAPixelNearby) {
    auto crystallize = makeFilter("CICrystallize", ramp());
    crystallize->setValueForKey(3.0, "inputRadius");
    crystallize->setValueForKey(Value(CIVector::make(0, 0)), "inputCenter");
    const Tile tile = render(crystallize->outputImage(), {0, 0, 8, 8});
    std::set<std::pair<int, int>> sources;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Every pixel shows one input pixel, under its nearest seed: at most sqrt(2) cells
            // away, plus the rounding to a whole pixel.
            const Float4 p = tile.at(x, y);
            const float sx = p.r * 8, sy = p.g * 8;
            EXPECT_FLOAT_EQ(sx, std::round(sx));
            EXPECT_FLOAT_EQ(sy, std::round(sy));
            EXPECT_LE(std::hypot(sx - static_cast<float>(x), sy - static_cast<float>(y)), 3 * std::sqrt(2.0f) + 1.5f);
            sources.insert({static_cast<int>(std::round(sx)), static_cast<int>(std::round(sy))});
        }
    // Seeds of side-3 cells: more than one cell shows, far fewer than 64 pixels.
    EXPECT_GT(sources.size(), 2u);
    EXPECT_LE(sources.size(), 25u);
    auto flat = makeFilter("CICrystallize", greyHalf());
    expectPixel(render(flat->outputImage(), {0, 0, 8, 8}), 5, 2, grey(0.5f));
}

}  // namespace
