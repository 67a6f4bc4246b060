// Colour adjustment and colour effect filters on a uniform 4 x 4 image, one table of cases
// worked out by hand from the formulas in platform/imaging/README.md. The tolerance 1e-5
// covers float rounding of the sums.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "ImagingFixtures.h"

using namespace imaging_fixtures;
using platform::Value;

namespace {

struct ColorCase {
    const char* filter;
    std::vector<std::pair<const char*, Value>> inputs;
    Float4 pixel;     // premultiplied input, every pixel
    Float4 expected;  // premultiplied output
};

void PrintTo(const ColorCase& c, std::ostream* os) {
    *os << c.filter;
}

class ColorFiltersTests : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ColorFiltersTests, MapsEveryPixelByTheFormula) {
    const ColorCase& c = GetParam();
    auto filter = makeFilter(c.filter, solidImage(4, 4, c.pixel));
    for (const auto& [key, value] : c.inputs) filter->setValueForKey(value, key);
    const ImageRef output = filter->outputImage();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->extent(), platform::Rect(0, 0, 4, 4));
    const Tile tile = render(output, {0, 0, 4, 4});
    expectPixel(tile, 1, 2, c.expected);
    expectPixel(tile, 3, 0, c.expected);
}

const float kThird = 1.0f / 3;

INSTANTIATE_TEST_SUITE_P(
    ColorAdjustment, ColorFiltersTests,
    ::testing::Values(
        ColorCase{"CIExposureAdjust", {{"inputEV", Value(1.0)}}, {0.2f, 0.3f, 0.6f, 1}, {0.4f, 0.6f, 1, 1}},
        // Unpremultiplied (0.2, 0.4, 0.6) halved, then premultiplied by 0.5 again.
        ColorCase{"CIExposureAdjust", {{"inputEV", Value(-1.0)}}, {0.1f, 0.2f, 0.3f, 0.5f}, {0.05f, 0.1f, 0.15f, 0.5f}},
        ColorCase{"CIGammaAdjust", {{"inputPower", Value(2.0)}}, {0.5f, 0.25f, 1, 1}, {0.25f, 0.0625f, 1, 1}},
        ColorCase{"CIGammaAdjust", {}, {0.5f, 0.25f, 1, 1}, {0.5f, 0.25f, 1, 1}},
        // A third of a turn about the grey axis moves red to green, green to blue, blue to red.
        ColorCase{"CIHueAdjust",
                  {{"inputAngle", Value(2 * std::numbers::pi / 3)}},
                  {0.8f, 0.2f, 0.1f, 1},
                  {0.1f, 0.8f, 0.2f, 1}},
        ColorCase{"CIHueAdjust", {{"inputAngle", Value(0.0)}}, {0.8f, 0.2f, 0.1f, 1}, {0.8f, 0.2f, 0.1f, 1}},
        ColorCase{"CIWhitePointAdjust",
                  {{"inputColor", Value(CIColor::make(0.5f, 1, 0.8f))}},
                  {0.6f, 0.4f, 1, 1},
                  {0.3f, 0.4f, 0.8f, 1}},
        // saturation 0.2, k = 1 + 1 x 0.8; luma 0.4425; 0.4425 + 0.1575 x 1.8, 0.4425 - 0.0425 x 1.8.
        ColorCase{"CIVibrance", {{"inputAmount", Value(1.0)}}, {0.6f, 0.4f, 0.4f, 1}, {0.726f, 0.366f, 0.366f, 1}},
        ColorCase{"CIVibrance", {}, {0.6f, 0.4f, 0.4f, 1}, {0.6f, 0.4f, 0.4f, 1}},
        ColorCase{"CIColorClamp",
                  {{"inputMinComponents", Value(CIVector::make(0.2f, 0.2f, 0.2f, 0))},
                   {"inputMaxComponents", Value(CIVector::make(0.5f, 0.9f, 0.9f, 1))}},
                  {0.1f, 0.95f, 0.6f, 1},
                  {0.2f, 0.9f, 0.6f, 1}},
        // 1.055 x 0.5^(1/2.4) - 0.055; 12.92 x 0.002 on the linear segment.
        ColorCase{"CILinearToSRGBToneCurve", {}, {0.5f, 0.002f, 1, 1}, {0.735357f, 0.02584f, 1, 1}},
        ColorCase{"CISRGBToneCurveToLinear", {}, {0.5f, 0.04f, 1, 1}, {0.214041f, 0.003096f, 1, 1}}));

INSTANTIATE_TEST_SUITE_P(
    ColorEffect, ColorFiltersTests,
    ::testing::Values(
        // Rows of the sepia matrix sum to 1.351, 1.203, 0.937.
        ColorCase{"CISepiaTone", {}, {0.5f, 0.5f, 0.5f, 1}, {0.6755f, 0.6015f, 0.4685f, 1}},
        // Sepia of (0.2, 0.4, 0.6) is (0.4996, 0.445, 0.3466), mixed half way.
        ColorCase{
            "CISepiaTone", {{"inputIntensity", Value(0.5)}}, {0.2f, 0.4f, 0.6f, 1}, {0.3498f, 0.4225f, 0.4733f, 1}},
        ColorCase{"CIColorInvert", {}, {0.1f, 0.25f, 0.5f, 0.5f}, {0.4f, 0.25f, 0, 0.5f}},
        // Grey 0.5 becomes the colour, grey 0.25 half of it.
        ColorCase{"CIColorMonochrome", {}, {0.5f, 0.5f, 0.5f, 1}, {0.6f, 0.45f, 0.3f, 1}},
        ColorCase{"CIColorMonochrome", {}, {0.25f, 0.25f, 0.25f, 1}, {0.3f, 0.225f, 0.15f, 1}},
        ColorCase{
            "CIColorMonochrome", {{"inputIntensity", Value(0.0)}}, {0.25f, 0.5f, 0.75f, 1}, {0.25f, 0.5f, 0.75f, 1}},
        ColorCase{"CIColorPosterize", {{"inputLevels", Value(4.0)}}, {0.1f, 0.3f, 0.99f, 1}, {0, kThird, 1, 1}},
        ColorCase{"CIColorPosterize", {}, {0.5f, 0.5f, 1, 1}, {0.6f, 0.6f, 1, 1}},
        ColorCase{"CIFalseColor", {}, {0.5f, 0.5f, 0.5f, 1}, {0.65f, 0.45f, 0.4f, 1}},
        ColorCase{"CIMaximumComponent", {}, {0.2f, 0.7f, 0.4f, 1}, {0.7f, 0.7f, 0.7f, 1}},
        ColorCase{"CIMinimumComponent", {}, {0.1f, 0.35f, 0.2f, 0.5f}, {0.1f, 0.1f, 0.1f, 0.5f}}));

TEST(ColorFilterEdgeTests, TransparentPixelsStayTransparent) {
    for (const char* name : {"CIColorInvert", "CISepiaTone", "CIExposureAdjust", "CIFalseColor"}) {
        auto filter = makeFilter(name, solidImage(2, 2, {}));
        expectPixel(render(filter->outputImage(), {0, 0, 2, 2}), 1, 1, {});
    }
}

}  // namespace
