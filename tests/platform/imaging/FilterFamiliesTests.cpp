// Pixel-exact checks of each filter family on tiny images, against values worked out by hand
// from the formulas in platform/imaging/README.md.

#include <gtest/gtest.h>

#include "ImagingFixtures.h"

using namespace imaging_fixtures;
using platform::Rect;
using platform::Value;

TEST(FilterFamiliesTests, ColorMatrixMixesUnpremultipliedColourAndFadesByAlpha) {
    const auto image = solidImage(4, 4, {0.2f, 0.4f, 0.6f, 1});
    auto swap = makeFilter("CIColorMatrix", image);
    swap->setValueForKey(Value(CIVector::make(0, 0, 1, 0)), "inputRVector");  // r := b
    swap->setValueForKey(Value(CIVector::make(0, 0, 0, 0.5f)), "inputAVector");
    swap->setValueForKey(Value(CIVector::make(0, 0.1f, 0, 0)), "inputBiasVector");
    // r = 0.6, g = 0.4 + 0.1, b = 0.6, a = 0.5; premultiplied by 0.5.
    expectPixel(render(swap->outputImage(), {0, 0, 4, 4}), 3, 2, {0.3f, 0.25f, 0.3f, 0.5f});
}

TEST(FilterFamiliesTests, ColorControlsSaturationBrightnessContrast) {
    const auto image = solidImage(4, 4, {0.5f, 0.25f, 0, 1});
    auto controls = makeFilter("CIColorControls", image);
    controls->setValueForKey(0.0, "inputSaturation");
    controls->setValueForKey(0.1, "inputBrightness");
    controls->setValueForKey(2.0, "inputContrast");
    // luma 0.2125 * 0.5 + 0.7154 * 0.25 = 0.2851; + 0.1 = 0.3851; (0.3851 - 0.5) * 2 + 0.5 = 0.2702.
    expectPixel(render(controls->outputImage(), {0, 0, 4, 4}), 1, 1, {0.2702f, 0.2702f, 0.2702f, 1});
    controls->setValueForKey(1.0, "inputSaturation");
    controls->setValueForKey(0.0, "inputBrightness");
    controls->setValueForKey(1.0, "inputContrast");
    expectPixel(render(controls->outputImage(), {0, 0, 4, 4}), 0, 3, {0.5f, 0.25f, 0, 1});  // identity
}

TEST(FilterFamiliesTests, VignetteDarkensWithDistanceFromTheCentre) {
    auto vignette = makeFilter("CIVignette", solidImage(4, 4, {1, 1, 1, 1}));
    vignette->setValueForKey(1.0, "inputIntensity");
    vignette->setValueForKey(1.0, "inputRadius");
    const Tile tile = render(vignette->outputImage(), {0, 0, 4, 4});
    // Half diagonal 2.8284. (0.5, 0.5): t = 2.1213 / 2.8284 = 0.75, smoothstep 0.84375.
    expectPixel(tile, 0, 0, {0.15625f, 0.15625f, 0.15625f, 1});
    // (1.5, 1.5): t = 0.25, smoothstep 0.15625.
    expectPixel(tile, 1, 1, {0.84375f, 0.84375f, 0.84375f, 1});
    expectPixel(tile, 3, 3, {0.15625f, 0.15625f, 0.15625f, 1});
}

TEST(FilterFamiliesTests, SourceOverAndConstantColour) {
    auto colour = makeFilter("CIConstantColorGenerator");
    colour->setValueForKey(Value(CIColor::make(0, 0, 1, 1)), "inputColor");
    auto over = makeFilter("CISourceOverCompositing", solidImage(2, 2, {0.5f, 0, 0, 0.5f}));
    over->setValueForKey(Value(colour->outputImage()), "inputBackgroundImage");
    const ImageRef result = over->outputImage();
    EXPECT_TRUE(result->isInfinite());
    const Tile tile = render(result, {0, 0, 4, 4});
    expectPixel(tile, 1, 1, {0.5f, 0, 0.5f, 1});
    expectPixel(tile, 3, 3, {0, 0, 1, 1});
}

TEST(FilterFamiliesTests, CropKeepsTheRectangle) {
    auto crop = makeFilter("CICrop", CIImage::imageWithColor(CIColor(1, 1, 0, 1)));
    crop->setValueForKey(Value(CIVector::make(1, 2, 3, 1)), "inputRectangle");
    const ImageRef result = crop->outputImage();
    EXPECT_EQ(result->extent(), Rect(1, 2, 3, 1));
    const Tile tile = render(result, {0, 0, 8, 8});
    expectPixel(tile, 3, 2, {1, 1, 0, 1});
    expectPixel(tile, 0, 2, {});
    expectPixel(tile, 1, 3, {});
}

TEST(FilterFamiliesTests, GaussianBlurOfOnePixel) {
    // A white pixel at (3, 3) of an 8 x 8 image, sigma 1: weights exp(-k^2 / 2) / 2.50595 for
    // k = -3..3, so w0 = 0.399050, w1 = 0.242036, and the result is w(dx) * w(dy).
    std::vector<Float4> pixels(64);
    pixels[3 * 8 + 3] = {1, 1, 1, 1};
    auto blur = makeFilter("CIGaussianBlur", imageFromPixels(8, 8, pixels));
    blur->setValueForKey(1.0, "inputRadius");
    const ImageRef result = blur->outputImage();
    EXPECT_EQ(result->extent(), Rect(-3, -3, 14, 14));
    const Tile tile = render(result, {0, 0, 8, 8});
    const float w0 = 0.399050f, w1 = 0.242036f;
    expectPixel(tile, 3, 3, {w0 * w0, w0 * w0, w0 * w0, w0 * w0});
    expectPixel(tile, 4, 3, {w0 * w1, w0 * w1, w0 * w1, w0 * w1});
    expectPixel(tile, 2, 4, {w1 * w1, w1 * w1, w1 * w1, w1 * w1});
    expectPixel(tile, 7, 3, {});  // beyond 3 sigma
}

TEST(FilterFamiliesTests, LargeBlurKeepsFlatAreasAndSpreadsLikeTheGaussian) {
    auto blur = makeFilter("CIGaussianBlur", solidImage(64, 64, {0.5f, 0.25f, 1, 1}));
    blur->setValueForKey(6.0, "inputRadius");
    const Tile tile = render(blur->outputImage(), {0, 0, 64, 64});
    expectPixel(tile, 32, 32, {0.5f, 0.25f, 1, 1});  // far from the edges: unchanged
    // At the edge half the neighbourhood is transparent.
    EXPECT_NEAR(tile.at(0, 32).a, 0.5f, 0.05f);
}

TEST(FilterFamiliesTests, LanczosScaleSizesAndFlatColour) {
    auto scale = makeFilter("CILanczosScaleTransform", solidImage(8, 8, {0.25f, 0.5f, 0.75f, 1}));
    scale->setValueForKey(0.5, "inputScale");
    ImageRef result = scale->outputImage();
    EXPECT_EQ(result->extent(), Rect(0, 0, 4, 4));
    const Tile tile = render(result, {0, 0, 4, 4});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) expectPixel(tile, x, y, {0.25f, 0.5f, 0.75f, 1});  // edges repeat, no fringe
    scale->setValueForKey(1.0, "inputScale");
    scale->setValueForKey(
        Value(CIImage::imageWithColor(CIColor(1, 1, 1, 1))->imageByCroppingToRect(Rect(0, 0, 720, 480))), "inputImage");
    scale->setValueForKey(1.333, "inputAspectRatio");
    EXPECT_NEAR(scale->outputImage()->extent().size.width, 960, 0.5);
    EXPECT_EQ(scale->outputImage()->extent().size.height, 480);
}

TEST(FilterFamiliesTests, LanczosKeepsAlternatingColumnsWhenEnlarging) {
    // Doubling: output pixel 2k + 1/2 sits between source pixels; a step edge stays monotonic
    // around its position and the source values return at the ends.
    std::vector<Float4> pixels;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) pixels.push_back(x < 2 ? Float4{0, 0, 0, 1} : Float4{1, 1, 1, 1});
    auto scale = makeFilter("CILanczosScaleTransform", imageFromPixels(4, 4, pixels));
    scale->setValueForKey(2.0, "inputScale");
    const Tile tile = render(scale->outputImage(), {0, 0, 8, 8});
    EXPECT_NEAR(tile.at(3, 4).r + tile.at(4, 4).r, 1.0f, 1e-5f);  // symmetric about the edge
    EXPECT_LT(tile.at(3, 4).r, 0.5f);
    EXPECT_GT(tile.at(4, 4).r, 0.5f);
    expectPixel(tile, 4, 0, tile.at(4, 7));  // rows do not change a column pattern
}
