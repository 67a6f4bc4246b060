// Halftone screens: the luma of each pixel compared with a periodic screen t(x, y) in [0, 1];
// the result is grey (black ink on white), alpha kept. With e = 1 - sharpness the threshold is
// t' = e/2 + t (1 - e) and grey = clamp((L - t') / e + 1/2), so white stays white and black
// stays black whatever the sharpness; sharpness 1 is a hard threshold (grey = L > t).

#include "imaging/filters/BuiltinFilters.h"
#include "imaging/filters/EffectKernels.h"
#include "imaging/filters/FilterSupport.h"

namespace platform::imaging {

using namespace filter_support;
using namespace effects;

namespace {

constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;

const std::vector<std::string> kHalftoneCategories =
    categories({kCICategoryHalftoneEffect, kCICategoryVideo, kCICategoryStillImage});

float screenGrey(float luminance, float screen, float edge) {
    if (edge <= 0) return luminance > screen ? 1.0f : 0.0f;
    const float threshold = edge / 2 + screen * (1 - edge);
    return clamp01((luminance - threshold) / edge + 0.5f);
}

enum class Rotation { None, ByInputAngle };

// `screen(u, v)` is the screen at coordinates relative to the centre, rotated by -angle.
template <class S>
ImageRef halftone(const CIFilter& f, Rotation rotation, S screen) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    const Point centre = f.vectorValue("inputCenter").pointValue();
    const double angle = rotation == Rotation::ByInputAngle ? f.scalarValue("inputAngle") : 0.0;
    const auto cosine = static_cast<float>(std::cos(angle)), sine = static_cast<float>(std::sin(angle));
    const float width = std::max(1e-3f, static_cast<float>(f.scalarValue("inputWidth")));
    const float edge = 1 - clamp01(static_cast<float>(f.scalarValue("inputSharpness")));
    return mapPixelsAt(input, [=](const Float4& p, float x, float y) {
        if (p.a <= 0) return Float4{};
        const float dx = x - centre.x, dy = y - centre.y;
        const float u = (dx * cosine + dy * sine) / width, v = (dy * cosine - dx * sine) / width;
        const float grey = screenGrey(luma(unpremultiply(p)), screen(u, v), edge) * p.a;
        return Float4{grey, grey, grey, p.a};
    });
}

std::vector<InputDescriptor> screenInputs(Rotation rotation) {
    std::vector<InputDescriptor> inputs{imageInput(), vectorInput("inputCenter", "Center", CIVector::make(150, 150))};
    if (rotation == Rotation::ByInputAngle)
        inputs.push_back(withoutMaximum(scalarInput("inputAngle", "Angle", 0, -std::numbers::pi, std::numbers::pi,
                                                    -std::numbers::pi, std::numbers::pi, kCIAttributeTypeAngle)));
    inputs.push_back(withoutMaximum(scalarInput("inputWidth", "Width", 6, 1, 50, 2, 50, kCIAttributeTypeDistance)));
    inputs.push_back(scalarInput("inputSharpness", "Sharpness", 0.7, 0, 1, 0, 1));
    return inputs;
}

}  // namespace

void registerHalftoneFilters(FilterRegistry& registry) {
    // Dots: t = (cos 2 pi u + cos 2 pi v) / 4 + 1/2, 1 at the centre of each cell.
    registry.add(
        {"CIDotScreen", "Dot Screen", kHalftoneCategories, screenInputs(Rotation::ByInputAngle), [](const CIFilter& f) {
             return halftone(f, Rotation::ByInputAngle,
                             [](float u, float v) { return (std::cos(kTwoPi * u) + std::cos(kTwoPi * v)) / 4 + 0.5f; });
         }});
    // Lines along the rotated x axis: t = cos(2 pi v) / 2 + 1/2.
    registry.add({"CILineScreen", "Line Screen", kHalftoneCategories, screenInputs(Rotation::ByInputAngle),
                  [](const CIFilter& f) {
                      return halftone(f, Rotation::ByInputAngle,
                                      [](float, float v) { return std::cos(kTwoPi * v) / 2 + 0.5f; });
                  }});
    // Rings about the centre: t = cos(2 pi r) / 2 + 1/2, r the distance in widths.
    registry.add({"CICircularScreen", "Circular Screen", kHalftoneCategories, screenInputs(Rotation::None),
                  [](const CIFilter& f) {
                      return halftone(f, Rotation::None,
                                      [](float u, float v) { return std::cos(kTwoPi * std::hypot(u, v)) / 2 + 0.5f; });
                  }});
}

}  // namespace platform::imaging
