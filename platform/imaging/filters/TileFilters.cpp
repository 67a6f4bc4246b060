// Tile effects: infinite images repeating one piece of the input by reflections.

#include "imaging/filters/BuiltinFilters.h"
#include "imaging/filters/EffectKernels.h"
#include "imaging/filters/FilterSupport.h"

namespace platform::imaging {

using namespace filter_support;
using namespace effects;

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

const std::vector<std::string> kTileCategories =
    categories({kCICategoryTileEffect, kCICategoryVideo, kCICategoryStillImage});

// The bounding pixels of the points within `radius` of `centre` whose direction lies between
// `from` and `from + span` radians.
PixelRect wedgeBounds(Point centre, float radius, float from, float span) {
    constexpr int kSteps = 16;
    float x0 = centre.x, x1 = centre.x, y0 = centre.y, y1 = centre.y;
    for (int i = 0; i <= kSteps; ++i) {
        const float a = from + span * static_cast<float>(i) / kSteps;
        const float x = centre.x + radius * std::cos(a), y = centre.y + radius * std::sin(a);
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    // The arc bulges beyond its chords by at most radius (1 - cos(step / 2)).
    const float bulge = radius * (1 - std::cos(span / kSteps / 2)) + 2;
    return covering(Rect(x0 - bulge, y0 - bulge, x1 - x0 + 2 * bulge, y1 - y0 + 2 * bulge));
}

// The plane cut into `count` sectors about the centre, each the mirror of its neighbours; all
// of them show the half sector that starts at `angle`.
ImageRef kaleidoscope(const CIFilter& f) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    if (input->extent().isEmpty()) return input;
    const Point centre = f.vectorValue("inputCenter").pointValue();
    const auto angle = static_cast<float>(f.scalarValue("inputAngle"));
    const float count = std::max(1.0f, std::round(static_cast<float>(f.scalarValue("inputCount"))));
    const float sector = 2 * kPi / count;
    Rect extent = CIImage::infiniteRect();
    if (!input->isInfinite()) {
        // Every source point is at the same distance from the centre as its output point.
        const Rect e = input->extent();
        float reach = 0;
        for (const float x : {e.minX(), e.maxX()})
            for (const float y : {e.minY(), e.maxY()}) reach = std::max(reach, std::hypot(x - centre.x, y - centre.y));
        extent = Rect(centre.x - reach, centre.y - reach, 2 * reach, 2 * reach);
    }
    return warp(
        input, extent,
        [=](Point p) {
            const float dx = p.x - centre.x, dy = p.y - centre.y;
            const float r = std::hypot(dx, dy);
            float a = std::fmod(std::atan2(dy, dx) - angle, sector);
            if (a < 0) a += sector;
            if (a > sector / 2) a = sector - a;
            return Point{centre.x + r * std::cos(angle + a), centre.y + r * std::sin(angle + a)};
        },
        [=](const PixelRect& out) {
            float reach = 0;
            for (const int x : {out.x, out.maxX()})
                for (const int y : {out.y, out.maxY()})
                    reach =
                        std::max(reach, std::hypot(static_cast<float>(x) - centre.x, static_cast<float>(y) - centre.y));
            return wedgeBounds(centre, reach, angle, sector / 2);
        });
}

// A triangle wave: t folded into [-1/2, 1/2], mirrored at every half-integer.
float fold(float t) {
    const float m = std::fmod(t + 0.5f, 2.0f);
    const float w = m < 0 ? m + 2 : m;
    return (w > 1 ? 2 - w : w) - 0.5f;
}

// The parallelogram tile with sides `width` along `angle` and `angle + acuteAngle`, centred on
// the centre, reflected across each of its sides over the plane.
ImageRef fourfoldReflectedTile(const CIFilter& f) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    const Point centre = f.vectorValue("inputCenter").pointValue();
    const auto angle = static_cast<float>(f.scalarValue("inputAngle"));
    const auto acute = static_cast<float>(f.scalarValue("inputAcuteAngle"));
    const auto width = static_cast<float>(f.scalarValue("inputWidth"));
    const float ax = width * std::cos(angle), ay = width * std::sin(angle);
    const float bx = width * std::cos(angle + acute), by = width * std::sin(angle + acute);
    const float determinant = ax * by - ay * bx;
    if (std::abs(determinant) < 1e-6f || input->extent().isEmpty()) return CIImage::emptyImage();
    float x0 = centre.x, x1 = centre.x, y0 = centre.y, y1 = centre.y;
    for (const float u : {-0.5f, 0.5f})
        for (const float v : {-0.5f, 0.5f}) {
            const float x = centre.x + u * ax + v * bx, y = centre.y + u * ay + v * by;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    const PixelRect tileBounds = covering(Rect(x0 - 2, y0 - 2, x1 - x0 + 4, y1 - y0 + 4));
    return warp(
        input, CIImage::infiniteRect(),
        [=](Point p) {
            const float dx = p.x - centre.x, dy = p.y - centre.y;
            const float u = fold((dx * by - dy * bx) / determinant), v = fold((ax * dy - ay * dx) / determinant);
            return Point{centre.x + u * ax + v * bx, centre.y + u * ay + v * by};
        },
        [tileBounds](const PixelRect&) { return tileBounds; });
}

InputDescriptor angleInput(const char* key, const char* displayName, double defaultValue, double sliderMinimum,
                           double sliderMaximum) {
    return withoutMaximum(scalarInput(key, displayName, defaultValue, sliderMinimum, sliderMaximum, sliderMinimum,
                                      sliderMaximum, kCIAttributeTypeAngle));
}

}  // namespace

void registerTileFilters(FilterRegistry& registry) {
    registry.add({"CIKaleidoscope",
                  "Kaleidoscope",
                  kTileCategories,
                  {imageInput(), withoutMaximum(scalarInput("inputCount", "Count", 6, 1, 64, 1, 64)),
                   vectorInput("inputCenter", "Center", CIVector::make(150, 150)),
                   angleInput("inputAngle", "Angle", 0, -2 * std::numbers::pi, 2 * std::numbers::pi)},
                  kaleidoscope});
    registry.add({"CIFourfoldReflectedTile",
                  "Fourfold Reflected Tile",
                  kTileCategories,
                  {imageInput(), vectorInput("inputCenter", "Center", CIVector::make(150, 150)),
                   angleInput("inputAngle", "Angle", 0, -std::numbers::pi, std::numbers::pi),
                   angleInput("inputAcuteAngle", "Acute Angle", std::numbers::pi / 2, 0, std::numbers::pi),
                   withoutMaximum(scalarInput("inputWidth", "Width", 100, 0, 1000, 1, 1000, kCIAttributeTypeDistance))},
                  fourfoldReflectedTile});
}

}  // namespace platform::imaging
