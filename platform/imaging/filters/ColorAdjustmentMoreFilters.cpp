// Colour adjustments beyond the matrix and the controls: per-pixel functions of the
// unpremultiplied colour, alpha kept, results clamped to [0, 1].

#include "imaging/filters/BuiltinFilters.h"
#include "imaging/filters/EffectKernels.h"
#include "imaging/filters/FilterSupport.h"

namespace platform::imaging {

using namespace filter_support;
using namespace effects;

namespace {

const std::vector<std::string> kColorAdjustmentCategories =
    categories({kCICategoryColorAdjustment, kCICategoryVideo, kCICategoryInterlaced, kCICategoryNonSquarePixels,
                kCICategoryStillImage});

Float4 clampColor(Float4 c) {
    return {clamp01(c.r), clamp01(c.g), clamp01(c.b), c.a};
}

float srgbEncode(float v) {
    v = clamp01(v);
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
}
float srgbDecode(float v) {
    v = clamp01(v);
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

void registerExposureGammaHue(FilterRegistry& registry) {
    registry.add({"CIExposureAdjust",
                  "Exposure Adjust",
                  kColorAdjustmentCategories,
                  {imageInput(), withoutMaximum(scalarInput("inputEV", "EV", 0, -10, 10, -10, 10))},
                  colorFilter([](const CIFilter& f) {
                      const auto gain = static_cast<float>(std::exp2(f.scalarValue("inputEV")));
                      return [gain](const Float4& c) { return clampColor({c.r * gain, c.g * gain, c.b * gain, c.a}); };
                  })});
    registry.add({"CIGammaAdjust",
                  "Gamma Adjust",
                  kColorAdjustmentCategories,
                  {imageInput(), withoutMaximum(scalarInput("inputPower", "Power", 1, 0, 4, 0.25, 4))},
                  colorFilter([](const CIFilter& f) {
                      const auto power = static_cast<float>(f.scalarValue("inputPower"));
                      return [power](const Float4& c) {
                          const auto g = [power](float v) { return std::pow(std::max(v, 0.0f), power); };
                          return clampColor({g(c.r), g(c.g), g(c.b), c.a});
                      };
                  })});
    registry.add({"CIHueAdjust",
                  "Hue Adjust",
                  kColorAdjustmentCategories,
                  {imageInput(), scalarInput("inputAngle", "Angle", 0, -std::numbers::pi, std::numbers::pi,
                                             -std::numbers::pi, std::numbers::pi, kCIAttributeTypeAngle)},
                  colorFilter([](const CIFilter& f) {
                      // A rotation of the colour about the grey axis r = g = b.
                      const double angle = f.scalarValue("inputAngle");
                      const auto cosine = static_cast<float>(std::cos(angle));
                      const auto sine = static_cast<float>(std::sin(angle) / std::sqrt(3.0));
                      return [cosine, sine](const Float4& c) {
                          const float grey = (1 - cosine) * (c.r + c.g + c.b) / 3;
                          return clampColor({cosine * c.r + grey + sine * (c.b - c.g),
                                             cosine * c.g + grey + sine * (c.r - c.b),
                                             cosine * c.b + grey + sine * (c.g - c.r), c.a});
                      };
                  })});
}

void registerWhitePointVibranceClamp(FilterRegistry& registry) {
    registry.add({"CIWhitePointAdjust",
                  "White Point Adjust",
                  kColorAdjustmentCategories,
                  {imageInput(), colorInput("inputColor", "Color", CIColor::make(1, 1, 1, 1))},
                  colorFilter([](const CIFilter& f) {
                      const CIColor white = f.colorValue("inputColor");
                      return [white](const Float4& c) {
                          return clampColor({c.r * white.red(), c.g * white.green(), c.b * white.blue(), c.a});
                      };
                  })});
    registry.add({"CIVibrance",
                  "Vibrance",
                  kColorAdjustmentCategories,
                  {imageInput(), scalarInput("inputAmount", "Amount", 0, -1, 1, -1, 1)},
                  colorFilter([](const CIFilter& f) {
                      const auto amount = static_cast<float>(f.scalarValue("inputAmount"));
                      return [amount](const Float4& c) {
                          // Saturation changes most where the colour is least saturated.
                          const float saturation = std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b});
                          const float k = 1 + amount * (1 - saturation);
                          const float y = luma(c);
                          return clampColor({y + (c.r - y) * k, y + (c.g - y) * k, y + (c.b - y) * k, c.a});
                      };
                  })});
    registry.add(
        {"CIColorClamp",
         "Color Clamp",
         kColorAdjustmentCategories,
         {imageInput(), vectorInput("inputMinComponents", "Minimum Components", CIVector::make(0, 0, 0, 0), ""),
          vectorInput("inputMaxComponents", "Maximum Components", CIVector::make(1, 1, 1, 1), "")},
         colorFilter([](const CIFilter& f) {
             const CIVector lo = f.vectorValue("inputMinComponents"), hi = f.vectorValue("inputMaxComponents");
             return [lo, hi](const Float4& c) {
                 const auto limit = [](float v, float a, float b) { return std::min(std::max(v, a), b); };
                 return Float4{limit(c.r, lo.X(), hi.X()), limit(c.g, lo.Y(), hi.Y()), limit(c.b, lo.Z(), hi.Z()),
                               limit(c.a, lo.W(), hi.W())};
             };
         })});
}

void registerToneCurves(FilterRegistry& registry) {
    registry.add({"CILinearToSRGBToneCurve",
                  "Linear to sRGB Tone Curve",
                  kColorAdjustmentCategories,
                  {imageInput()},
                  colorFilter([](const CIFilter&) {
                      return [](const Float4& c) {
                          return Float4{srgbEncode(c.r), srgbEncode(c.g), srgbEncode(c.b), c.a};
                      };
                  })});
    registry.add({"CISRGBToneCurveToLinear",
                  "sRGB Tone Curve to Linear",
                  kColorAdjustmentCategories,
                  {imageInput()},
                  colorFilter([](const CIFilter&) {
                      return [](const Float4& c) {
                          return Float4{srgbDecode(c.r), srgbDecode(c.g), srgbDecode(c.b), c.a};
                      };
                  })});
}

}  // namespace

void registerColorAdjustmentMoreFilters(FilterRegistry& registry) {
    registerExposureGammaHue(registry);
    registerWhitePointVibranceClamp(registry);
    registerToneCurves(registry);
}

}  // namespace platform::imaging
