// Gradients: infinite images mixing two colours (premultiplied) by a parameter t in [0, 1].

#include "imaging/filters/BuiltinFilters.h"
#include "imaging/filters/EffectKernels.h"
#include "imaging/filters/FilterSupport.h"

namespace platform::imaging {

using namespace filter_support;
using namespace effects;

namespace {

const std::vector<std::string> kGradientCategories =
    categories({kCICategoryGradient, kCICategoryVideo, kCICategoryStillImage});

enum class Ramp { Linear, Smooth };

// t is the projection of the point on the segment point0 -> point1, clamped; the smooth
// gradient eases it with smoothstep. Equal points give colour 0 everywhere.
ImageRef linearGradient(const CIFilter& f, Ramp ramp) {
    const Point p0 = f.vectorValue("inputPoint0").pointValue(), p1 = f.vectorValue("inputPoint1").pointValue();
    const Float4 c0 = f.colorValue("inputColor0").premultiplied(), c1 = f.colorValue("inputColor1").premultiplied();
    const float dx = p1.x - p0.x, dy = p1.y - p0.y;
    const float lengthSquared = dx * dx + dy * dy;
    return generate(CIImage::infiniteRect(), [=](float x, float y) {
        if (lengthSquared <= 0) return c0;
        const float t = clamp01(((x - p0.x) * dx + (y - p0.y) * dy) / lengthSquared);
        return mix(c0, c1, ramp == Ramp::Smooth ? smoothstep01(t) : t);
    });
}

// t = (r - radius0) / (radius1 - radius0), clamped, r the distance from the centre; equal radii
// give a hard step at that radius.
ImageRef radialGradient(const CIFilter& f) {
    const Point centre = f.vectorValue("inputCenter").pointValue();
    const auto r0 = static_cast<float>(f.scalarValue("inputRadius0")),
               r1 = static_cast<float>(f.scalarValue("inputRadius1"));
    const Float4 c0 = f.colorValue("inputColor0").premultiplied(), c1 = f.colorValue("inputColor1").premultiplied();
    return generate(CIImage::infiniteRect(), [=](float x, float y) {
        const float r = std::hypot(x - centre.x, y - centre.y);
        if (r1 == r0) return r < r0 ? c0 : c1;
        return mix(c0, c1, clamp01((r - r0) / (r1 - r0)));
    });
}

std::vector<InputDescriptor> linearInputs() {
    return {vectorInput("inputPoint0", "Point 1", CIVector::make(0, 0)),
            vectorInput("inputPoint1", "Point 2", CIVector::make(200, 200)),
            colorInput("inputColor0", "Color 1", CIColor::make(1, 1, 1, 1)),
            colorInput("inputColor1", "Color 2", CIColor::make(0, 0, 0, 1))};
}

}  // namespace

void registerGradientFilters(FilterRegistry& registry) {
    registry.add({"CILinearGradient", "Linear Gradient", kGradientCategories, linearInputs(),
                  [](const CIFilter& f) { return linearGradient(f, Ramp::Linear); }});
    registry.add({"CISmoothLinearGradient", "Smooth Linear Gradient", kGradientCategories, linearInputs(),
                  [](const CIFilter& f) { return linearGradient(f, Ramp::Smooth); }});
    registry.add(
        {"CIRadialGradient",
         "Radial Gradient",
         kGradientCategories,
         {vectorInput("inputCenter", "Center", CIVector::make(150, 150)),
          withoutMaximum(scalarInput("inputRadius0", "Radius 1", 5, 0, 800, 0, 800, kCIAttributeTypeDistance)),
          withoutMaximum(scalarInput("inputRadius1", "Radius 2", 100, 0, 800, 0, 800, kCIAttributeTypeDistance)),
          colorInput("inputColor0", "Color 1", CIColor::make(1, 1, 1, 1)),
          colorInput("inputColor1", "Color 2", CIColor::make(0, 0, 0, 1))},
         radialGradient});
}

}  // namespace platform::imaging
