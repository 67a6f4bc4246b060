// Colour effects beyond the vignette: per-pixel functions of the unpremultiplied colour,
// alpha kept.

#include "imaging/filters/BuiltinFilters.h"
#include "imaging/filters/EffectKernels.h"
#include "imaging/filters/FilterSupport.h"

namespace platform::imaging {

using namespace filter_support;
using namespace effects;

namespace {

const std::vector<std::string> kColorEffectCategories =
    categories({kCICategoryColorEffect, kCICategoryVideo, kCICategoryInterlaced, kCICategoryNonSquarePixels,
                kCICategoryStillImage});

// The colour laid over a grey level: black and white stay, mid grey becomes the colour.
float overlayOnGrey(float grey, float colour) {
    return grey < 0.5f ? 2 * grey * colour : 1 - 2 * (1 - grey) * (1 - colour);
}

void registerToneEffects(FilterRegistry& registry) {
    registry.add({"CISepiaTone",
                  "Sepia Tone",
                  kColorEffectCategories,
                  {imageInput(), scalarInput("inputIntensity", "Intensity", 1, 0, 1, 0, 1)},
                  colorFilter([](const CIFilter& f) {
                      const auto intensity = static_cast<float>(f.scalarValue("inputIntensity"));
                      return [intensity](const Float4& c) {
                          const float r = clamp01(0.393f * c.r + 0.769f * c.g + 0.189f * c.b);
                          const float g = clamp01(0.349f * c.r + 0.686f * c.g + 0.168f * c.b);
                          const float b = clamp01(0.272f * c.r + 0.534f * c.g + 0.131f * c.b);
                          return Float4{mix(c.r, r, intensity), mix(c.g, g, intensity), mix(c.b, b, intensity), c.a};
                      };
                  })});
    registry.add({"CIColorMonochrome",
                  "Color Monochrome",
                  kColorEffectCategories,
                  {imageInput(), colorInput("inputColor", "Color", CIColor::make(0.6f, 0.45f, 0.3f, 1)),
                   scalarInput("inputIntensity", "Intensity", 1, 0, 1, 0, 1)},
                  colorFilter([](const CIFilter& f) {
                      const CIColor tint = f.colorValue("inputColor");
                      const auto intensity = static_cast<float>(f.scalarValue("inputIntensity"));
                      return [tint, intensity](const Float4& c) {
                          const float y = clamp01(luma(c));
                          return Float4{mix(c.r, overlayOnGrey(y, tint.red()), intensity),
                                        mix(c.g, overlayOnGrey(y, tint.green()), intensity),
                                        mix(c.b, overlayOnGrey(y, tint.blue()), intensity), c.a};
                      };
                  })});
    registry.add({"CIFalseColor",
                  "False Color",
                  kColorEffectCategories,
                  {imageInput(), colorInput("inputColor0", "Color 1", CIColor::make(0.3f, 0, 0, 1)),
                   colorInput("inputColor1", "Color 2", CIColor::make(1, 0.9f, 0.8f, 1))},
                  colorFilter([](const CIFilter& f) {
                      const CIColor dark = f.colorValue("inputColor0"), light = f.colorValue("inputColor1");
                      return [dark, light](const Float4& c) {
                          const float y = clamp01(luma(c));
                          return Float4{mix(dark.red(), light.red(), y), mix(dark.green(), light.green(), y),
                                        mix(dark.blue(), light.blue(), y), c.a};
                      };
                  })});
}

void registerComponentEffects(FilterRegistry& registry) {
    registry.add(
        {"CIColorInvert", "Color Invert", kColorEffectCategories, {imageInput()}, colorFilter([](const CIFilter&) {
             return [](const Float4& c) { return Float4{1 - clamp01(c.r), 1 - clamp01(c.g), 1 - clamp01(c.b), c.a}; };
         })});
    registry.add({"CIColorPosterize",
                  "Color Posterize",
                  kColorEffectCategories,
                  {imageInput(), scalarInput("inputLevels", "Levels", 6, 1, 300, 2, 30)},
                  colorFilter([](const CIFilter& f) {
                      // `levels` evenly spaced values from 0 to 1 (one level: black).
                      const float levels = std::max(1.0f, std::round(static_cast<float>(f.scalarValue("inputLevels"))));
                      return [levels](const Float4& c) {
                          const auto q = [levels](float v) {
                              if (levels < 2) return 0.0f;
                              return std::min(std::floor(clamp01(v) * levels), levels - 1) / (levels - 1);
                          };
                          return Float4{q(c.r), q(c.g), q(c.b), c.a};
                      };
                  })});
    registry.add({"CIMaximumComponent",
                  "Maximum Component",
                  kColorEffectCategories,
                  {imageInput()},
                  colorFilter([](const CIFilter&) {
                      return [](const Float4& c) {
                          const float v = std::max({c.r, c.g, c.b});
                          return Float4{v, v, v, c.a};
                      };
                  })});
    registry.add({"CIMinimumComponent",
                  "Minimum Component",
                  kColorEffectCategories,
                  {imageInput()},
                  colorFilter([](const CIFilter&) {
                      return [](const Float4& c) {
                          const float v = std::min({c.r, c.g, c.b});
                          return Float4{v, v, v, c.a};
                      };
                  })});
}

}  // namespace

void registerColorEffectMoreFilters(FilterRegistry& registry) {
    registerToneEffects(registry);
    registerComponentEffects(registry);
}

}  // namespace platform::imaging
