#include "DravelServer/Effects/EffectStackScaling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

#include "DravelServer/Effects/CIFilterFactory.h"
#include "imaging/CIContext.h"
#include "imaging/CIVector.h"
#include "imaging/PixelBuffer.h"
#include "imaging/PixelConverter.h"

using namespace platform::imaging;
using platform::Value;

namespace {

Value entry(const char* name, Value::Dictionary attributes, double alpha = 1.0, const char* composition = "") {
    return Value(Value::Dictionary{{"effect", Value(name)},
                                   {"alpha", Value(alpha)},
                                   {"compositionIdentifier", Value(composition)},
                                   {"attributes", Value(std::move(attributes))}});
}

Value stackOf(Value::Array entries) {
    return Value(Value::Dictionary{{"stack", Value(std::move(entries))}});
}

// The benchmark's chain: blur, colour controls, vignette.
Value benchmarkStack() {
    return stackOf(
        {entry("CIGaussianBlur", {{"inputRadius", Value(10.0)}}),
         entry("CIColorControls",
               {{"inputContrast", Value(1.1)}, {"inputBrightness", Value(0.05)}, {"inputSaturation", Value(1.2)}}),
         entry("CIVignette", {{"inputIntensity", Value(1.0)}, {"inputRadius", Value(1.0)}})});
}

using Painter = std::function<void(int x, int y, std::uint8_t* argb)>;

std::shared_ptr<PixelBuffer> picture(int width, int height, const Painter& paint) {
    auto buffer = std::make_shared<PixelBuffer>(PixelFormat::ARGB32, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = buffer->planeData() + buffer->bytesPerRow() * static_cast<std::size_t>(y) +
                              4 * static_cast<std::size_t>(x);
            p[0] = 0xFF;
            paint(x, y, p);
        }
    return buffer;
}

std::uint8_t byte(double v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// Test pictures of 1920 x 1080: a soft photograph-like scene, the benchmark's frame (fine
// repeating detail) and a checkerboard of hard edges.
std::shared_ptr<PixelBuffer> softScene() {
    return picture(1920, 1080, [](int x, int y, std::uint8_t* p) {
        const double dx = x - 1200.0, dy = y - 400.0;
        const double sun = std::exp(-(dx * dx + dy * dy) / (2 * 180.0 * 180.0));
        p[1] = byte(60 + 150 * sun + 40 * std::sin(x / 97.0));
        p[2] = byte(90 + 0.08 * y + 100 * sun);
        p[3] = byte(200 - 0.12 * y + 30 * std::cos((x + y) / 61.0));
    });
}
std::shared_ptr<PixelBuffer> benchmarkFrame() {
    return picture(1920, 1080, [](int x, int y, std::uint8_t* p) {
        p[1] = static_cast<std::uint8_t>(x);
        p[2] = static_cast<std::uint8_t>(y);
        p[3] = static_cast<std::uint8_t>(x ^ y);
    });
}
std::shared_ptr<PixelBuffer> checkerboard() {
    return picture(1920, 1080, [](int x, int y, std::uint8_t* p) {
        const bool light = ((x / 40) + (y / 40)) % 2 == 0;
        p[1] = light ? 235 : 16;
        p[2] = light ? 200 : 40;
        p[3] = light ? 30 : 220;
    });
}

// Today's frame: the stack drawn at the source's size, then scaled to the output as the
// compression session scales it (bicubic).
std::shared_ptr<PixelBuffer> drawnAtSourceSize(const std::shared_ptr<PixelBuffer>& frame, Value stack, int width,
                                               int height) {
    const auto filter = CIFilterFactory::generateFromEffectStack(CIImage::imageWithPixelBuffer(frame), stack);
    PixelBuffer full(PixelFormat::ARGB32, frame->width(), frame->height());
    CIContext context;
    context.render(*filter->outputImage(), full,
                   platform::Rect(0, 0, static_cast<float>(frame->width()), static_cast<float>(frame->height())));
    auto scaled = std::make_shared<PixelBuffer>(PixelFormat::ARGB32, width, height);
    PixelConverter(ResamplingFilter::Bicubic).convert(full, *scaled);
    return scaled;
}

// The frame scaled first (as the decoder scales it when it converts it: without overshoot for a
// stack that blurs), then the stack drawn at the output size with its distances scaled.
std::shared_ptr<PixelBuffer> drawnAtOutputSize(const std::shared_ptr<PixelBuffer>& frame, Value stack, int width,
                                               int height) {
    const auto factor =
        EffectStackScaling::downscaleFactor({static_cast<float>(frame->width()), static_cast<float>(frame->height())},
                                            {static_cast<float>(width), static_cast<float>(height)});
    EXPECT_TRUE(factor.has_value());
    const auto small = std::make_shared<PixelBuffer>(PixelFormat::ARGB32, width, height);
    PixelConverter(EffectStackScaling::blurs(stack) ? ResamplingFilter::Bilinear : ResamplingFilter::Bicubic)
        .convert(*frame, *small);
    const auto filter =
        CIFilterFactory::generateFromEffectStack(CIImage::imageWithPixelBuffer(small), stack, factor.value_or(1));
    auto out = std::make_shared<PixelBuffer>(PixelFormat::ARGB32, width, height);
    CIContext context;
    context.render(*filter->outputImage(), *out,
                   platform::Rect(0, 0, static_cast<float>(width), static_cast<float>(height)));
    return out;
}

int largestDifference(const PixelBuffer& a, const PixelBuffer& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const std::uint8_t* ra = a.planeData() + a.bytesPerRow() * static_cast<std::size_t>(y);
        const std::uint8_t* rb = b.planeData() + b.bytesPerRow() * static_cast<std::size_t>(y);
        for (int i = 0; i < 4 * a.width(); ++i) largest = std::max(largest, std::abs(ra[i] - rb[i]));
    }
    return largest;
}

}  // namespace

TEST(EffectStackScalingTests, FramesDrawnAtTheOutputSizeStayWithinTwoLevelsOfTheSourceSizePath) {
    registerBuiltinFilters();
    const struct {
        const char* name;
        std::shared_ptr<PixelBuffer> frame;
    } pictures[] = {
        {"soft scene", softScene()}, {"benchmark frame", benchmarkFrame()}, {"checkerboard", checkerboard()}};
    const Value vignette = entry("CIVignette", {{"inputIntensity", Value(0.8)}, {"inputRadius", Value(1.4)}});
    const struct {
        Value stack;
        int largest;
    } stacks[] = {
        {benchmarkStack(), 2},
        // A vignette before a smaller blur with a fade, affine colour effects after it.
        {stackOf({vignette, entry("CIGaussianBlur", {{"inputRadius", Value(6.0)}}, 0.7),
                  entry("CISepiaTone", {{"inputIntensity", Value(0.6)}}), entry("CIColorInvert", {})}),
         2},
        {stackOf({entry("CIGaussianBlur", {{"inputRadius", Value(30.0)}})}), 2},
        // A gain above one (x 1.32) scales the small difference the blur leaves with it, and
        // clips it at white: full-range hard edges then differ by up to 4 levels.
        {stackOf({entry("CIGaussianBlur", {{"inputRadius", Value(6.0)}}),
                  entry("CIExposureAdjust", {{"inputEV", Value(0.4)}})}),
         4},
    };
    for (const auto& [stack, largest] : stacks) {
        ASSERT_TRUE(EffectStackScaling::scalesWithPicture(stack, 1.0 / 3)) << stack.description();
        for (const auto& [name, frame] : pictures) {
            const auto today = drawnAtSourceSize(frame, stack, 640, 360);
            const auto fast = drawnAtOutputSize(frame, stack, 640, 360);
            EXPECT_LE(largestDifference(*today, *fast), largest) << name << ", stack " << stack.description();
        }
    }
}

TEST(EffectStackScalingTests, OnlyPerPixelAndPictureRelativeEffectsScaleWithThePicture) {
    registerBuiltinFilters();
    const struct {
        Value stack;
        bool scales;
    } cases[] = {
        {benchmarkStack(), true},
        {stackOf({entry("CIVignette", {}), entry("CIGaussianBlur", {}), entry("CIColorInvert", {}),
                  entry("CIExposureAdjust", {{"inputEV", Value(0.5)}}),
                  entry("CIHueAdjust", {{"inputAngle", Value(1.0)}})}),
         true},
        // No blur: the frame's detail stays, on which scaling first and after differ.
        {stackOf({entry("CIColorInvert", {}), entry("CIVignette", {})}), false},
        // A blur too small at the output size (radius 3 is one output pixel).
        {stackOf({entry("CIGaussianBlur", {{"inputRadius", Value(3.0)}})}), false},
        {stackOf({entry("CIGaussianBlur", {{"inputRadius", Value(6.0)}})}), true},
        // Per-pixel but not affine: scaling first would average other colours.
        {stackOf({entry("CIGaussianBlur", {}), entry("CIColorPosterize", {{"inputLevels", Value(4.0)}})}), false},
        {stackOf({entry("CIGaussianBlur", {}), entry("CIGammaAdjust", {{"inputPower", Value(2.0)}})}), false},
        // A colour step before the blur (it may clip detail the scaling would have averaged).
        {stackOf({entry("CIExposureAdjust", {{"inputEV", Value(0.5)}}), entry("CIGaussianBlur", {})}), false},
        // A blend with the picture before the effect.
        {stackOf({entry("CIGaussianBlur", {}), entry("CIColorControls", {}, 1.0, "CIMultiplyBlendMode")}), false},
        // A filter this build does not have.
        {stackOf({entry("CIGaussianBlur", {}), entry("CINoSuchFilter", {})}), false},
        // Position-dependent, a fixed-size neighbourhood, a place in the picture.
        {stackOf({entry("CIGaussianBlur", {}), entry("CIEdges", {{"inputIntensity", Value(2.0)}})}), false},
        {stackOf({entry("CIGaussianBlur", {}), entry("CIPixellate", {{"inputScale", Value(8.0)}})}), false},
        {stackOf({entry("CIGaussianBlur", {}), entry("CIMotionBlur", {{"inputRadius", Value(5.0)}})}), false},
        // A vector input, though per pixel.
        {stackOf({entry("CIGaussianBlur", {}),
                  entry("CIColorMatrix", {{"inputRVector", Value(CIVector::make(1, 0, 0, 0))}})}),
         false},
        // A generator and an image input.
        {stackOf({entry("CIGaussianBlur", {}), entry("CICheckerboardGenerator", {})}), false},
        {stackOf({entry("CIGaussianBlur", {}),
                  entry("CISourceOverCompositing", {{"inputBackgroundImage", Value(CIImage::emptyImage())}})}),
         false},
        {stackOf({}), false},
        {Value(Value::Dictionary{}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EffectStackScaling::scalesWithPicture(c.stack, 1.0 / 3), c.scales) << c.stack.description();
}

TEST(EffectStackScalingTests, TheDownscaleFactorIsOneScaleForBothDirectionsOfASmallerOutput) {
    const struct {
        platform::Size source, output;
        std::optional<double> factor;
    } cases[] = {
        {{1920, 1080}, {640, 360}, 1.0 / 3},
        {{1920, 1080}, {1280, 720}, 2.0 / 3},
        {{1920, 1080}, {640, 362}, std::sqrt(640.0 / 1920 * 362.0 / 1080)},  // within 1 %
        {{1920, 1080}, {640, 480}, std::nullopt},                            // another shape
        {{640, 360}, {640, 360}, std::nullopt},                              // nothing to gain
        {{640, 360}, {1280, 720}, std::nullopt},                             // larger
        {{0, 0}, {640, 360}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto factor = EffectStackScaling::downscaleFactor(c.source, c.output);
        ASSERT_EQ(factor.has_value(), c.factor.has_value()) << c.output.width << " x " << c.output.height;
        if (factor) {
            EXPECT_NEAR(*factor, *c.factor, 1e-9);
        }
    }
}

TEST(EffectStackScalingTests, DistanceInputsScaleAndOthersStay) {
    registerBuiltinFilters();
    auto blur = CIFilter::filterWithName("CIGaussianBlur");
    blur->setValueForKey(Value(9.0), "inputRadius");
    EffectStackScaling::scaleDistances(*blur, 1.0 / 3);
    EXPECT_DOUBLE_EQ(blur->scalarValue("inputRadius"), 3.0);
    auto vignette = CIFilter::filterWithName("CIVignette");
    vignette->setValueForKey(Value(1.5), "inputRadius");
    EffectStackScaling::scaleDistances(*vignette, 1.0 / 3);
    EXPECT_DOUBLE_EQ(vignette->scalarValue("inputRadius"), 1.5);
}
