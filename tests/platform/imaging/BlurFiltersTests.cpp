// Blurs and sharpening on 8 x 8 images, against values worked out by hand. Box blurs sum in
// 16-bit fixed point, hence their tolerance of 1e-4; everything else is held to 1e-5.

#include <gtest/gtest.h>

#include <cmath>

#include "ImagingFixtures.h"

using namespace imaging_fixtures;
using platform::Rect;
using platform::Value;

namespace {

const Float4 kWhite{1, 1, 1, 1};

// One white pixel at (3, 3) of an otherwise transparent 8 x 8 image.
ImageRef dot() {
    std::vector<Float4> pixels(64);
    pixels[3 * 8 + 3] = kWhite;
    return imageFromPixels(8, 8, pixels);
}

// Red = x / 8, green = y / 8: bilinear sampling of it reads back the sample point.
ImageRef ramp() {
    std::vector<Float4> pixels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) pixels.push_back({static_cast<float>(x) / 8, static_cast<float>(y) / 8, 0, 1});
    return imageFromPixels(8, 8, pixels);
}

// Grey 0.25 in columns 0 to 3 and 0.75 in columns 4 to 7.
ImageRef edge() {
    std::vector<Float4> pixels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const float v = x < 4 ? 0.25f : 0.75f;
            pixels.push_back({v, v, v, 1});
        }
    return imageFromPixels(8, 8, pixels);
}

Float4 grey(float v) {
    return {v, v, v, 1};
}

struct SpreadCase {
    const char* filter;
    std::vector<std::pair<const char*, Value>> inputs;
    Rect extent;
    std::vector<std::pair<int, int>> lit;  // pixels of value `share`, all others transparent
    float share;
    float tolerance;
};

void PrintTo(const SpreadCase& c, std::ostream* os) {
    *os << c.filter;
}

class BlurSpreadTests : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(BlurSpreadTests, SpreadsOnePixelEvenly) {
    const SpreadCase& c = GetParam();
    auto filter = makeFilter(c.filter, dot());
    for (const auto& [key, value] : c.inputs) filter->setValueForKey(value, key);
    const ImageRef output = filter->outputImage();
    EXPECT_EQ(output->extent(), c.extent);
    const Tile tile = render(output, {-2, -2, 12, 12});
    for (int y = -2; y < 10; ++y)
        for (int x = -2; x < 10; ++x) {
            const bool lit = std::find(c.lit.begin(), c.lit.end(), std::pair{x, y}) != c.lit.end();
            const float v = lit ? c.share : 0;
            expectPixel(tile, x, y, {v, v, v, v}, c.tolerance);
        }
}

std::vector<std::pair<int, int>> square(int radius) {
    std::vector<std::pair<int, int>> pixels;
    for (int y = 3 - radius; y <= 3 + radius; ++y)
        for (int x = 3 - radius; x <= 3 + radius; ++x) pixels.emplace_back(x, y);
    return pixels;
}

INSTANTIATE_TEST_SUITE_P(
    Blur, BlurSpreadTests,
    ::testing::Values(
        SpreadCase{"CIBoxBlur", {{"inputRadius", Value(1.0)}}, Rect(-1, -1, 10, 10), square(1), 1.0f / 9, 1e-4f},
        // The radius is rounded to whole pixels.
        SpreadCase{"CIBoxBlur", {{"inputRadius", Value(1.4)}}, Rect(-1, -1, 10, 10), square(1), 1.0f / 9, 1e-4f},
        SpreadCase{"CIBoxBlur", {{"inputRadius", Value(2.0)}}, Rect(-2, -2, 12, 12), square(2), 1.0f / 25, 1e-4f},
        SpreadCase{"CIMotionBlur",
                   {{"inputRadius", Value(1.0)}},
                   Rect(-1, -1, 10, 10),
                   {{2, 3}, {3, 3}, {4, 3}},
                   1.0f / 3,
                   1e-5f},
        SpreadCase{"CIMotionBlur",
                   {{"inputRadius", Value(2.0)}, {"inputAngle", Value(std::numbers::pi / 2)}},
                   Rect(-2, -2, 12, 12),
                   {{3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}},
                   1.0f / 5,
                   1e-5f},
        SpreadCase{"CIMotionBlur",
                   {{"inputRadius", Value(1.0)}, {"inputAngle", Value(std::numbers::pi)}},
                   Rect(-1, -1, 10, 10),
                   {{2, 3}, {3, 3}, {4, 3}},
                   1.0f / 3,
                   1e-5f}));

// Wide images are blurred strip by strip of columns: a pixel spreads the same wherever it lies,
// on a strip's edge as in its middle, for boxes small and large.
TEST(BlurFiltersTests, BlursSpreadAlikeAcrossTheColumnStrips) {
    constexpr int kWidth = 700, kHeight = 9;
    const auto dotAt = [](int x) {
        std::vector<Float4> pixels(static_cast<std::size_t>(kWidth * kHeight));
        pixels[static_cast<std::size_t>(4 * kWidth + x)] = kWhite;
        return imageFromPixels(kWidth, kHeight, pixels);
    };
    struct Case {
        const char* filter;
        double radius;
        int reach;  // columns and rows the spread reaches on each side
    };
    for (const Case c : {Case{"CIBoxBlur", 3, 3}, Case{"CIGaussianBlur", 10, 30}}) {
        const auto blurred = [&](int x) {
            auto filter = makeFilter(c.filter, dotAt(x));
            filter->setValueForKey(Value(c.radius), "inputRadius");
            return render(filter->outputImage(), covering(filter->outputImage()->extent()), 4);
        };
        const Tile reference = blurred(kWidth / 2);
        // Every position over the first strips' edges (strips are 128 columns wide here).
        for (int x = c.reach; x < 300; ++x) {
            const Tile moved = blurred(x);
            for (int dy = -c.reach; dy <= c.reach; ++dy)
                for (int dx = -c.reach; dx <= c.reach; ++dx) {
                    const Float4 want = reference.at(kWidth / 2 + dx, 4 + dy), got = moved.at(x + dx, 4 + dy);
                    ASSERT_NEAR(got.a, want.a, 1e-4f) << c.filter << " dot at " << x << " offset " << dx << "," << dy;
                    ASSERT_NEAR(got.r, want.r, 1e-4f) << c.filter << " dot at " << x << " offset " << dx << "," << dy;
                }
        }
    }
}

TEST(BlurFiltersTests, ZoomBlurAveragesAlongTheRayToTheCentre) {
    auto zoom = makeFilter("CIZoomBlur", ramp());
    zoom->setValueForKey(Value(CIVector::make(0.5f, 4.5f)), "inputCenter");
    zoom->setValueForKey(100.0, "inputAmount");
    Tile tile = render(zoom->outputImage(), {0, 0, 8, 8});
    // (4.5, 4.5) to (0.5, 4.5): pixels 0..4 of row 4, mean x 2.
    expectPixel(tile, 4, 4, {2.0f / 8, 4.0f / 8, 0, 1});
    // (4.5, 6.5) to (0.5, 4.5), samples evenly spaced: mean point (2.5, 5.5).
    expectPixel(tile, 4, 6, {2.0f / 8, 5.0f / 8, 0, 1});
    expectPixel(tile, 0, 4, {0, 4.0f / 8, 0, 1});  // the centre itself
    zoom->setValueForKey(50.0, "inputAmount");
    tile = render(zoom->outputImage(), {0, 0, 8, 8});
    // Half way: (4.5, 4.5) to (2.5, 4.5), mean x 3.
    expectPixel(tile, 4, 4, {3.0f / 8, 4.0f / 8, 0, 1});
    zoom->setValueForKey(0.0, "inputAmount");
    expectPixel(render(zoom->outputImage(), {0, 0, 8, 8}), 6, 1, {6.0f / 8, 1.0f / 8, 0, 1});
}

// Gaussian sigma 1 of the edge image, with edge pixels repeated: column 3 gains half of the
// weights at offsets +1..+3 (0.300474), column 4 also that at 0 (0.699526), so the blur is
// 0.400237 at column 3 and 0.599763 at column 4; columns 0 and 7 see only their own side.
struct SharpenCase {
    const char* filter;
    std::vector<std::pair<const char*, Value>> inputs;
    float column3, column4;
};

void PrintTo(const SharpenCase& c, std::ostream* os) {
    *os << c.filter;
}

class SharpenTests : public ::testing::TestWithParam<SharpenCase> {};

TEST_P(SharpenTests, PushesTheEdgeApartAndLeavesFlatPartsAlone) {
    const SharpenCase& c = GetParam();
    auto filter = makeFilter(c.filter, edge());
    for (const auto& [key, value] : c.inputs) filter->setValueForKey(value, key);
    const ImageRef output = filter->outputImage();
    EXPECT_EQ(output->extent(), Rect(0, 0, 8, 8));
    const Tile tile = render(output, {0, 0, 8, 8});
    for (int y : {0, 4, 7}) {
        expectPixel(tile, 3, y, grey(c.column3));
        expectPixel(tile, 4, y, grey(c.column4));
        expectPixel(tile, 0, y, grey(0.25f));
        expectPixel(tile, 7, y, grey(0.75f));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sharpen, SharpenTests,
    ::testing::Values(
        // 0.25 + (0.25 - 0.400237) x 0.5 and 0.75 + (0.75 - 0.599763) x 0.5.
        SharpenCase{
            "CIUnsharpMask", {{"inputRadius", Value(1.0)}, {"inputIntensity", Value(0.5)}}, 0.174881f, 0.825119f},
        SharpenCase{"CIUnsharpMask", {{"inputRadius", Value(1.0)}, {"inputIntensity", Value(0.0)}}, 0.25f, 0.75f},
        // Grey has luma equal to its value: 0.25 + 0.4 x (0.25 - 0.400237).
        SharpenCase{"CISharpenLuminance",
                    {{"inputRadius", Value(1.0)}, {"inputSharpness", Value(0.4)}},
                    0.189905f,
                    0.810095f}));

TEST(BlurFiltersTests, SharpenLuminanceAddsTheLumaDifferenceToEveryChannelWithinAlpha) {
    // Left (0.5, 0.25, 0.25), luma 0.303125; right (0.75, 0.5, 0.5), luma 0.553125. Column 3's
    // blurred luma is 0.303125 + 0.25 x 0.300474 = 0.378244, so every channel moves by
    // 0.4 x (0.303125 - 0.378244) = -0.030048.
    std::vector<Float4> pixels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            pixels.push_back(x < 4 ? Float4{0.5f, 0.25f, 0.25f, 1} : Float4{0.75f, 0.5f, 0.5f, 1});
    auto sharpen = makeFilter("CISharpenLuminance", imageFromPixels(8, 8, pixels));
    sharpen->setValueForKey(1.0, "inputRadius");
    expectPixel(render(sharpen->outputImage(), {0, 0, 8, 8}), 3, 5, {0.469952f, 0.219952f, 0.219952f, 1});
    // Black against white pushed hard stays black and white.
    pixels.clear();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) pixels.push_back(x < 4 ? Float4{0, 0, 0, 1} : Float4{1, 1, 1, 1});
    sharpen->setValueForKey(Value(imageFromPixels(8, 8, pixels)), kCIInputImageKey);
    sharpen->setValueForKey(2.0, "inputSharpness");
    const Tile tile = render(sharpen->outputImage(), {0, 0, 8, 8});
    expectPixel(tile, 3, 3, {0, 0, 0, 1});
    expectPixel(tile, 4, 3, {1, 1, 1, 1});
}

}  // namespace
