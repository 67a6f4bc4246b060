// Distortions: each output point p reads the input at a source point (bilinear), d = p - centre,
// r = |d|, t = r / radius. Points beyond the radius are left as they are (the splash instead
// changes only those). The output keeps the input's extent.

#include "imaging/filters/BuiltinFilters.h"
#include "imaging/filters/EffectKernels.h"
#include "imaging/filters/FilterSupport.h"

namespace platform::imaging {

using namespace filter_support;
using namespace effects;

namespace {

const std::vector<std::string> kDistortionCategories =
    categories({kCICategoryDistortionEffect, kCICategoryVideo, kCICategoryStillImage});

struct Disk {
    Point centre;
    float radius;
};

Disk diskOf(const CIFilter& f) {
    return {f.vectorValue("inputCenter").pointValue(),
            std::max(0.0f, static_cast<float>(f.scalarValue("inputRadius")))};
}

// A warp inside the disk; `map(dx, dy, t)` answers the source point relative to the centre.
// `reach` bounds the source distance from the centre as a multiple of the radius.
template <class M>
ImageRef diskWarp(const ImageRef& input, Disk disk, float reach, M map) {
    if (disk.radius <= 0 || input->extent().isEmpty()) return input;
    const float inverseRadius = 1 / disk.radius;
    return warp(
        input, input->extent(),
        [=](Point p) {
            const float dx = p.x - disk.centre.x, dy = p.y - disk.centre.y;
            const float t = std::hypot(dx, dy) * inverseRadius;
            if (t >= 1) return p;
            const Point s = map(dx, dy, t);
            return Point{disk.centre.x + s.x, disk.centre.y + s.y};
        },
        [=](const PixelRect& out) { return diskWarpRegion(out, disk.centre, disk.radius * reach); });
}

// Scaled towards the centre by f = 1 - scale (1 - smoothstep(t)): a bulge for scale > 0.
ImageRef bump(const CIFilter& f) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    const auto scale = static_cast<float>(f.scalarValue("inputScale"));
    return diskWarp(input, diskOf(f), 1 + std::abs(scale), [scale](float dx, float dy, float t) {
        const float k = 1 - scale * (1 - smoothstep01(t));
        return Point{dx * k, dy * k};
    });
}

// d rotated by angle x (1 - t)^2: the full angle at the centre, none at the rim.
ImageRef twirl(const CIFilter& f) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    const auto angle = static_cast<float>(f.scalarValue("inputAngle"));
    return diskWarp(input, diskOf(f), 1, [angle](float dx, float dy, float t) {
        const float theta = angle * (1 - t) * (1 - t);
        const float c = std::cos(theta), s = std::sin(theta);
        return Point{dx * c - dy * s, dx * s + dy * c};
    });
}

// The source distance is radius x t^(1 / (1 + scale)): the middle shrinks towards the centre.
ImageRef pinch(const CIFilter& f) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    const float exponent = 1 / (1 + std::max(0.0f, static_cast<float>(f.scalarValue("inputScale"))));
    return diskWarp(input, diskOf(f), 1, [exponent](float dx, float dy, float t) {
        if (t <= 0) return Point{0, 0};
        const float k = std::pow(t, exponent) / t;
        return Point{dx * k, dy * k};
    });
}

// Beyond the radius every point takes the colour of the rim on its ray: source = centre + d x radius / r.
ImageRef circleSplash(const CIFilter& f) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    const Disk disk = diskOf(f);
    if (input->extent().isEmpty()) return input;
    return warp(
        input, input->extent(),
        [disk](Point p) {
            const float dx = p.x - disk.centre.x, dy = p.y - disk.centre.y;
            const float r = std::hypot(dx, dy);
            if (r <= disk.radius) return p;
            const float k = disk.radius / r;
            return Point{disk.centre.x + dx * k, disk.centre.y + dy * k};
        },
        [disk](const PixelRect& out) { return unite(outset(out, 1, 1), diskBounds(disk.centre, disk.radius)); });
}

InputDescriptor centreInput() {
    return vectorInput("inputCenter", "Center", CIVector::make(150, 150));
}

InputDescriptor radiusInput(double defaultValue, double sliderMaximum) {
    return withoutMaximum(scalarInput("inputRadius", "Radius", defaultValue, 0, sliderMaximum, 0, sliderMaximum,
                                      kCIAttributeTypeDistance));
}

}  // namespace

void registerDistortionFilters(FilterRegistry& registry) {
    registry.add(
        {"CIBumpDistortion",
         "Bump Distortion",
         kDistortionCategories,
         {imageInput(), centreInput(), radiusInput(300, 600), scalarInput("inputScale", "Scale", 0.5, -1, 1, -1, 1)},
         bump});
    registry.add({"CITwirlDistortion",
                  "Twirl Distortion",
                  kDistortionCategories,
                  {imageInput(), centreInput(), radiusInput(300, 500),
                   withoutMaximum(scalarInput("inputAngle", "Angle", std::numbers::pi, -4 * std::numbers::pi,
                                              4 * std::numbers::pi, -4 * std::numbers::pi, 4 * std::numbers::pi,
                                              kCIAttributeTypeAngle))},
                  twirl});
    registry.add(
        {"CIPinchDistortion",
         "Pinch Distortion",
         kDistortionCategories,
         {imageInput(), centreInput(), radiusInput(300, 1000), scalarInput("inputScale", "Scale", 0.5, 0, 2, 0, 2)},
         pinch});
    registry.add({"CICircleSplashDistortion",
                  "Circle Splash Distortion",
                  kDistortionCategories,
                  {imageInput(), centreInput(), radiusInput(150, 1000)},
                  circleSplash});
}

}  // namespace platform::imaging
