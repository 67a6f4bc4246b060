// Blend modes and Porter-Duff compositing: "inputImage" s on top of "inputBackgroundImage" b,
// premultiplied. Expected values worked out by hand from the PDF blend-mode formulas and the
// Porter-Duff operators (platform/imaging/README.md). Tolerance 1e-5.

#include <gtest/gtest.h>

#include "ImagingFixtures.h"

using namespace imaging_fixtures;
using platform::Rect;
using platform::Value;

namespace {

struct CompositeCase {
    const char* filter;
    Float4 source, background, expected;
};

void PrintTo(const CompositeCase& c, std::ostream* os) {
    *os << c.filter;
}

class CompositingFiltersTests : public ::testing::TestWithParam<CompositeCase> {};

std::shared_ptr<CIFilter> composite(const char* name, const ImageRef& source, const ImageRef& background) {
    auto filter = makeFilter(name, source);
    filter->setValueForKey(Value(background), kCIInputBackgroundImageKey);
    return filter;
}

TEST_P(CompositingFiltersTests, CombinesEachPixelPair) {
    const CompositeCase& c = GetParam();
    auto filter = composite(c.filter, solidImage(4, 4, c.source), solidImage(4, 4, c.background));
    const ImageRef output = filter->outputImage();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->extent(), Rect(0, 0, 4, 4));
    expectPixel(render(output, {0, 0, 4, 4}), 1, 2, c.expected);
}

// Opaque pairs: the result is B(Cb, Cs) itself.
constexpr Float4 kS{0.8f, 0.3f, 0.6f, 1}, kB{0.75f, 0.5f, 0.25f, 1};

INSTANTIATE_TEST_SUITE_P(
    BlendModes, CompositingFiltersTests,
    ::testing::Values(CompositeCase{"CIMultiplyBlendMode", kS, kB, {0.6f, 0.15f, 0.15f, 1}},
                      CompositeCase{"CIScreenBlendMode", kS, kB, {0.95f, 0.65f, 0.7f, 1}},
                      CompositeCase{"CIOverlayBlendMode", kS, kB, {0.9f, 0.3f, 0.3f, 1}},
                      CompositeCase{"CIDarkenBlendMode", kS, kB, {0.75f, 0.3f, 0.25f, 1}},
                      CompositeCase{"CILightenBlendMode", kS, kB, {0.8f, 0.5f, 0.6f, 1}},
                      CompositeCase{"CIDifferenceBlendMode", kS, kB, {0.05f, 0.2f, 0.35f, 1}},
                      CompositeCase{"CIExclusionBlendMode", kS, kB, {0.35f, 0.5f, 0.55f, 1}},
                      CompositeCase{"CIHardLightBlendMode", kS, kB, {0.9f, 0.3f, 0.4f, 1}},
                      // Red: 0.75 + 0.6 x (sqrt(0.75) - 0.75); green: 0.5 - 0.4 x 0.5 x 0.5.
                      CompositeCase{"CISoftLightBlendMode", kS, kB, {0.819615f, 0.4f, 0.3f, 1}},
                      CompositeCase{"CIColorDodgeBlendMode", kS, kB, {1, 0.714286f, 0.625f, 1}},
                      CompositeCase{"CIColorBurnBlendMode", kS, kB, {0.6875f, 0, 0, 1}},
                      // Half-transparent source, Cs = (0.8, 0.4, 0): 0.5 b + 0.5 Cs Cb, alpha 1.
                      CompositeCase{"CIMultiplyBlendMode",
                                    {0.4f, 0.2f, 0, 0.5f},
                                    {0.25f, 0.5f, 0.75f, 1},
                                    {0.225f, 0.35f, 0.375f, 1}},
                      // Over nothing the source shows as it is.
                      CompositeCase{"CIDifferenceBlendMode", {0.4f, 0.2f, 0, 0.5f}, {}, {0.4f, 0.2f, 0, 0.5f}}));

constexpr Float4 kHalfS{0.4f, 0.2f, 0, 0.5f}, kSixtyB{0.15f, 0.3f, 0.45f, 0.6f};

INSTANTIATE_TEST_SUITE_P(
    PorterDuff, CompositingFiltersTests,
    ::testing::Values(CompositeCase{"CISourceAtopCompositing", kHalfS, kSixtyB, {0.315f, 0.27f, 0.225f, 0.6f}},
                      CompositeCase{"CISourceInCompositing", kHalfS, kSixtyB, {0.24f, 0.12f, 0, 0.3f}},
                      CompositeCase{"CISourceOutCompositing", kHalfS, kSixtyB, {0.16f, 0.08f, 0, 0.2f}},
                      CompositeCase{
                          "CIAdditionCompositing", kHalfS, kSixtyB, {0.55f, 0.5f, 0.45f, 1}},  // alpha 1.1 clamped
                      CompositeCase{"CIMultiplyCompositing", kHalfS, kSixtyB, {0.06f, 0.06f, 0, 0.3f}},
                      CompositeCase{"CIMinimumCompositing", kHalfS, kSixtyB, {0.15f, 0.2f, 0, 0.5f}},
                      CompositeCase{"CIMaximumCompositing", kHalfS, kSixtyB, {0.4f, 0.3f, 0.45f, 0.6f}}));

struct ExtentCase {
    const char* filter;
    Rect extent;
};

class CompositingExtentTests : public ::testing::TestWithParam<ExtentCase> {};

// Source (0, 0, 4, 4), background (2, 0, 4, 4).
TEST_P(CompositingExtentTests, ExtentFollowsTheOperator) {
    auto filter =
        composite(GetParam().filter, solidImage(4, 4, kHalfS),
                  CIImage::imageWithColor(CIColor(0.25f, 0.5f, 0.75f, 0.6f))->imageByCroppingToRect(Rect(2, 0, 4, 4)));
    EXPECT_EQ(filter->outputImage()->extent(), GetParam().extent) << GetParam().filter;
}

INSTANTIATE_TEST_SUITE_P(All, CompositingExtentTests,
                         ::testing::Values(ExtentCase{"CIMultiplyBlendMode", Rect(0, 0, 6, 4)},
                                           ExtentCase{"CIAdditionCompositing", Rect(0, 0, 6, 4)},
                                           ExtentCase{"CISourceAtopCompositing", Rect(2, 0, 4, 4)},
                                           ExtentCase{"CISourceInCompositing", Rect(2, 0, 2, 4)},
                                           ExtentCase{"CIMultiplyCompositing", Rect(2, 0, 2, 4)},
                                           ExtentCase{"CISourceOutCompositing", Rect(0, 0, 4, 4)}));

TEST(CompositingFilterEdgeTests, MissingImageGivesNoOutput) {
    auto filter = makeFilter("CIScreenBlendMode", solidImage(2, 2, kHalfS));
    EXPECT_FALSE(filter->outputImage());
    auto atop = makeFilter("CISourceAtopCompositing");
    atop->setValueForKey(Value(solidImage(2, 2, kHalfS)), kCIInputBackgroundImageKey);
    EXPECT_FALSE(atop->outputImage());
}

// Against a single colour (a constant image, cropped) compositing runs as a pointwise step of the
// other image; it must give the very pixels of compositing against the same colour held as
// pixels, inside the colour's region and outside it, whichever input the colour is.
TEST(CompositingFilterEdgeTests, AConstantColourCompositesLikeThePixelsOfThatColour) {
    const Float4 colour{0.2f, 0.3f, 0.1f, 0.6f};
    std::vector<Float4> ramp;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ramp.push_back({0.1f * static_cast<float>(x) * 0.5f, 0.05f * static_cast<float>(y), 0.3f, 0.5f});
    const ImageRef picture = imageFromPixels(8, 8, ramp);
    const ImageRef constant = CIImage::imageWithColor(CIColor(0.2 / 0.6, 0.3 / 0.6, 0.1 / 0.6, 0.6));
    const ImageRef pixels = solidImage(16, 16, colour);
    for (const char* name : {"CISourceOverCompositing", "CIMultiplyBlendMode", "CISourceInCompositing"})
        for (const Rect region : {Rect(2, 3, 4, 4), Rect(0, 0, 8, 8), Rect(1, 1, 12, 12)})
            for (const bool colourOnTop : {false, true}) {
                const ImageRef fast = constant->imageByCroppingToRect(region);
                const ImageRef slow = pixels->imageByCroppingToRect(region);
                const auto withColour = colourOnTop ? composite(name, fast, picture) : composite(name, picture, fast);
                const auto withPixels = colourOnTop ? composite(name, slow, picture) : composite(name, picture, slow);
                ASSERT_EQ(withColour->outputImage()->extent(), withPixels->outputImage()->extent()) << name;
                const Tile a = render(withColour->outputImage(), {-3, -3, 14, 14});
                const Tile b = render(withPixels->outputImage(), {-3, -3, 14, 14});
                for (int y = -3; y < 11; ++y)
                    for (int x = -3; x < 11; ++x) {
                        const Float4 p = a.at(x, y), q = b.at(x, y);
                        ASSERT_NEAR(p.r, q.r, 1e-6f)
                            << name << " at " << x << "," << y << (colourOnTop ? " colour on top" : "");
                        ASSERT_NEAR(p.g, q.g, 1e-6f) << name << " at " << x << "," << y;
                        ASSERT_NEAR(p.b, q.b, 1e-6f) << name << " at " << x << "," << y;
                        ASSERT_NEAR(p.a, q.a, 1e-6f) << name << " at " << x << "," << y;
                    }
            }
}

}  // namespace
