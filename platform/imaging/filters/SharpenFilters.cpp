// Sharpening: the image pushed away from a Gaussian blur of itself. The blur reads the input
// extended by its edge pixels, so edges of the frame do not darken; the result keeps the
// input's extent and alpha, and colour stays within [0, alpha].

#include "imaging/filters/BuiltinFilters.h"
#include "imaging/filters/EffectKernels.h"
#include "imaging/filters/FilterSupport.h"

namespace platform::imaging {

using namespace filter_support;
using namespace effects;

namespace {

const std::vector<std::string> kSharpenCategories =
    categories({kCICategorySharpen, kCICategoryVideo, kCICategoryStillImage});

ImageRef edgeBlur(const ImageRef& input, double sigma) {
    return gaussianBlur(clampedToExtent(input), sigma);
}

Float4 clampPremultiplied(const Float4& p) {
    const float a = clamp01(p.a);
    const auto c = [a](float v) { return std::min(std::max(v, 0.0f), a); };
    return {c(p.r), c(p.g), c(p.b), a};
}

// p + (p - blur) x intensity on every colour channel.
ImageRef unsharpMask(const CIFilter& f) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    const double radius = f.scalarValue("inputRadius");
    const auto intensity = static_cast<float>(f.scalarValue("inputIntensity"));
    if (!(radius > 0) || intensity == 0 || input->extent().isEmpty()) return input;
    return combinePixels(input, edgeBlur(input, radius), input->extent(),
                         [intensity](const Float4& p, const Float4& b) {
                             Float4 out = p + (p - b) * intensity;
                             out.a = p.a;
                             return clampPremultiplied(out);
                         });
}

// The luma difference between the pixel and its blur, times the sharpness, added to every
// colour channel (hue and saturation stay).
ImageRef sharpenLuminance(const CIFilter& f) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    const double radius = f.scalarValue("inputRadius");
    const auto sharpness = static_cast<float>(f.scalarValue("inputSharpness"));
    if (!(radius > 0) || sharpness == 0 || input->extent().isEmpty()) return input;
    return combinePixels(input, edgeBlur(input, radius), input->extent(),
                         [sharpness](const Float4& p, const Float4& b) {
                             if (p.a <= 0) return Float4{};
                             const float delta = sharpness * (luma(unpremultiply(p)) - luma(unpremultiply(b))) * p.a;
                             return clampPremultiplied({p.r + delta, p.g + delta, p.b + delta, p.a});
                         });
}

}  // namespace

void registerSharpenFilters(FilterRegistry& registry) {
    registry.add({"CIUnsharpMask",
                  "Unsharp Mask",
                  kSharpenCategories,
                  {imageInput(),
                   withoutMaximum(scalarInput("inputRadius", "Radius", 2.5, 0, 100, 0, 100, kCIAttributeTypeDistance)),
                   withoutMaximum(scalarInput("inputIntensity", "Intensity", 0.5, 0, 1, 0, 1))},
                  unsharpMask});
    registry.add({"CISharpenLuminance",
                  "Sharpen Luminance",
                  kSharpenCategories,
                  {imageInput(), withoutMaximum(scalarInput("inputSharpness", "Sharpness", 0.4, 0, 2, 0, 2)),
                   scalarInput("inputRadius", "Radius", 1.69, 0, 20, 0, 20, kCIAttributeTypeDistance)},
                  sharpenLuminance});
}

}  // namespace platform::imaging
