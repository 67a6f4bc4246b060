// Colour adjustments: per-pixel functions of the unpremultiplied colour.

#include "imaging/filters/BuiltinFilters.h"
#include "imaging/filters/FilterSupport.h"

namespace platform::imaging {

using namespace filter_support;

namespace {

ImageRef colorMatrix(const CIFilter& f) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    const CIVector r = f.vectorValue("inputRVector"), g = f.vectorValue("inputGVector"),
                   b = f.vectorValue("inputBVector"), a = f.vectorValue("inputAVector"),
                   bias = f.vectorValue("inputBiasVector");
    const auto dot = [](const CIVector& v, const Float4& c) {
        return v.X() * c.r + v.Y() * c.g + v.Z() * c.b + v.W() * c.a;
    };
    return mapPixels(input, [=](const Float4& p) {
        const Float4 c = unpremultiply(p);
        return premultiply({clamp01(dot(r, c) + bias.X()), clamp01(dot(g, c) + bias.Y()), clamp01(dot(b, c) + bias.Z()),
                            clamp01(dot(a, c) + bias.W())});
    });
}

ImageRef colorControls(const CIFilter& f) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    const auto saturation = static_cast<float>(f.scalarValue("inputSaturation"));
    const auto brightness = static_cast<float>(f.scalarValue("inputBrightness"));
    const auto contrast = static_cast<float>(f.scalarValue("inputContrast"));
    return mapPixels(input, [=](const Float4& p) {
        const Float4 c = p.a == 1 ? p : unpremultiply(p);
        const float luma = 0.2125f * c.r + 0.7154f * c.g + 0.0721f * c.b;
        const auto adjust = [&](float v) {
            v = luma + (v - luma) * saturation + brightness;
            return clamp01((v - 0.5f) * contrast + 0.5f);
        };
        const Float4 adjusted{adjust(c.r), adjust(c.g), adjust(c.b), c.a};
        return c.a == 1 ? adjusted : premultiply(adjusted);
    });
}

}  // namespace

void registerColorAdjustmentFilters(FilterRegistry& registry) {
    registry.add({"CIColorMatrix",
                  "Color Matrix",
                  categories({kCICategoryColorAdjustment, kCICategoryVideo, kCICategoryInterlaced,
                              kCICategoryNonSquarePixels, kCICategoryStillImage}),
                  {imageInput(), vectorInput("inputRVector", "Red Vector", CIVector::make(1, 0, 0, 0), ""),
                   vectorInput("inputGVector", "Green Vector", CIVector::make(0, 1, 0, 0), ""),
                   vectorInput("inputBVector", "Blue Vector", CIVector::make(0, 0, 1, 0), ""),
                   vectorInput("inputAVector", "Alpha Vector", CIVector::make(0, 0, 0, 1), ""),
                   vectorInput("inputBiasVector", "Bias Vector", CIVector::make(0, 0, 0, 0), "")},
                  colorMatrix});
    registry.add({"CIColorControls",
                  "Color Controls",
                  categories({kCICategoryColorAdjustment, kCICategoryVideo, kCICategoryInterlaced,
                              kCICategoryNonSquarePixels, kCICategoryStillImage}),
                  {imageInput(), scalarInput("inputSaturation", "Saturation", 1, 0, 2, 0, 2),
                   scalarInput("inputBrightness", "Brightness", 0, -1, 1, -1, 1),
                   scalarInput("inputContrast", "Contrast", 1, 0.25, 4, 0.25, 4)},
                  colorControls});
}

}  // namespace platform::imaging
