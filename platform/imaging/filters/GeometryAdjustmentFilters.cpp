// Geometry adjustments beyond crop and scale.

#include "imaging/filters/BuiltinFilters.h"
#include "imaging/filters/EffectKernels.h"
#include "imaging/filters/FilterSupport.h"

namespace platform::imaging {

using namespace filter_support;
using namespace effects;

namespace {

// Rotates the image by `angle` about the centre of its extent and enlarges it by the least
// scale that leaves no empty corner: s = |cos| + max(w / h, h / w) |sin|. The extent stays.
ImageRef straighten(const CIFilter& f) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    const auto angle = static_cast<float>(f.scalarValue("inputAngle"));
    const Rect e = input->extent();
    if (angle == 0 || e.isEmpty() || input->isInfinite()) return input;
    const float w = e.size.width, h = e.size.height;
    const float cosine = std::cos(angle), sine = std::sin(angle);
    const float scale = std::abs(cosine) + std::max(w / h, h / w) * std::abs(sine);
    const Point centre{e.minX() + w / 2, e.minY() + h / 2};
    // The source of a point: rotated back by -angle about the centre, shrunk by the scale.
    const auto source = [=](Point p) {
        const float dx = (p.x - centre.x) / scale, dy = (p.y - centre.y) / scale;
        return Point{centre.x + dx * cosine + dy * sine, centre.y - dx * sine + dy * cosine};
    };
    return warp(input, e, source, [source](const PixelRect& out) {
        const Rect r = toRect(out);
        float x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
        for (const float x : {r.minX(), r.maxX()})
            for (const float y : {r.minY(), r.maxY()}) {
                const Point s = source(Point{x, y});
                x0 = std::min(x0, s.x), x1 = std::max(x1, s.x), y0 = std::min(y0, s.y), y1 = std::max(y1, s.y);
            }
        return outset(covering(Rect(x0, y0, x1 - x0, y1 - y0)), 1, 1);
    });
}

}  // namespace

void registerGeometryAdjustmentFilters(FilterRegistry& registry) {
    registry.add(
        {"CIStraightenFilter",
         "Straighten",
         categories({kCICategoryGeometryAdjustment, kCICategoryVideo, kCICategoryStillImage}),
         {imageInput(), withoutMaximum(scalarInput("inputAngle", "Angle", 0, -std::numbers::pi, std::numbers::pi,
                                                   -std::numbers::pi, std::numbers::pi, kCIAttributeTypeAngle))},
         straighten});
}

}  // namespace platform::imaging
