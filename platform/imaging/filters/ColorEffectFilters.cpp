// Colour effects.

#include "imaging/filters/BuiltinFilters.h"
#include "imaging/filters/FilterSupport.h"

namespace platform::imaging {

using namespace filter_support;

namespace {

// Darkens towards the edges: t = distance from the extent's centre / half its diagonal / radius,
// capped at 1; colour *= 1 - intensity * smoothstep(t). Infinite images pass unchanged.
ImageRef vignette(const CIFilter& f) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    const Rect extent = input->extent();
    const auto intensity = static_cast<float>(f.scalarValue("inputIntensity"));
    const auto radius = static_cast<float>(f.scalarValue("inputRadius"));
    if (input->isInfinite() || extent.isEmpty() || intensity == 0) return input;
    const float cx = extent.minX() + extent.size.width / 2, cy = extent.minY() + extent.size.height / 2;
    const float halfDiagonal = std::hypot(extent.size.width, extent.size.height) / 2;
    const float scale = radius > 0 ? 1.0f / (halfDiagonal * radius) : 0.0f;
    return mapPixelsAt(input, [=](const Float4& p, float x, float y) {
        const float t =
            radius > 0 ? std::min(1.0f, std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) * scale) : 1.0f;
        const float factor = std::max(0.0f, 1.0f - intensity * t * t * (3 - 2 * t));
        return Float4{p.r * factor, p.g * factor, p.b * factor, p.a};
    });
}

}  // namespace

void registerColorEffectFilters(FilterRegistry& registry) {
    registry.add({"CIVignette",
                  "Vignette",
                  categories({kCICategoryColorEffect, kCICategoryVideo, kCICategoryInterlaced, kCICategoryStillImage}),
                  {imageInput(), scalarInput("inputRadius", "Radius", 1, 0, 2, 0, 2),
                   scalarInput("inputIntensity", "Intensity", 0, -1, 1, -1, 1)},
                  vignette});
}

}  // namespace platform::imaging
