// Stylize effects. Neighbourhood reads go through the input extended by its edge pixels, and
// every result keeps the input's extent.

#include <cstdint>
#include <tuple>

#include "imaging/filters/BuiltinFilters.h"
#include "imaging/filters/EffectKernels.h"
#include "imaging/filters/FilterSupport.h"

namespace platform::imaging {

using namespace filter_support;
using namespace effects;

namespace {

const std::vector<std::string> kStylizeCategories =
    categories({kCICategoryStylize, kCICategoryVideo, kCICategoryStillImage});

// Squares of side `scale` on a grid through the centre, each the bilinear sample at its middle.
ImageRef pixellate(const CIFilter& f) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    if (input->extent().isEmpty()) return input;
    const Point centre = f.vectorValue("inputCenter").pointValue();
    const float scale = std::max(1.0f, static_cast<float>(f.scalarValue("inputScale")));
    const int reach = static_cast<int>(std::ceil(scale)) + 1;
    return warp(
        clampedToExtent(input), input->extent(),
        [=](Point p) {
            return Point{centre.x + (std::floor((p.x - centre.x) / scale) + 0.5f) * scale,
                         centre.y + (std::floor((p.y - centre.y) / scale) + 0.5f) * scale};
        },
        [reach](const PixelRect& out) { return outset(out, reach, reach); });
}

// A fixed pseudo-random number in [0, 1) per grid cell and component.
float cellRandom(std::int64_t i, std::int64_t j, std::uint64_t component) {
    std::uint64_t h = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull ^
                      static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4Full ^ component * 0x165667B19E3779F9ull;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<float>(h >> 40) / static_cast<float>(1ull << 24);
}

// Voronoi cells: one seed at a fixed random place in every square of side `radius` on a grid
// through the centre; each pixel takes the input pixel under its nearest seed.
ImageRef crystallize(const CIFilter& f) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    if (input->extent().isEmpty()) return input;
    const Point centre = f.vectorValue("inputCenter").pointValue();
    const float size = std::max(1.0f, static_cast<float>(f.scalarValue("inputRadius")));
    // A pixel's own seed is within sqrt(2) cells, so seeds more than two cells away never win.
    const int reach = static_cast<int>(std::ceil(3 * size)) + 1;
    return sampleInput(
        clampedToExtent(input), input->extent(),
        [=](const Tile& in, int x, int y) {
            const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            const auto ci = static_cast<std::int64_t>(std::floor((px - centre.x) / size));
            const auto cj = static_cast<std::int64_t>(std::floor((py - centre.y) / size));
            float best = INFINITY, sx = px, sy = py;
            for (std::int64_t j = cj - 2; j <= cj + 2; ++j) {
                for (std::int64_t i = ci - 2; i <= ci + 2; ++i) {
                    const float seedX = centre.x + (static_cast<float>(i) + cellRandom(i, j, 0)) * size;
                    const float seedY = centre.y + (static_cast<float>(j) + cellRandom(i, j, 1)) * size;
                    const float d = (seedX - px) * (seedX - px) + (seedY - py) * (seedY - py);
                    if (d < best) {
                        best = d;
                        sx = seedX;
                        sy = seedY;
                    }
                }
            }
            return in.at(static_cast<int>(std::floor(sx)), static_cast<int>(std::floor(sy)));
        },
        [reach](const PixelRect& out) { return outset(out, reach, reach); });
}

// Sobel gradient magnitude per colour channel, times the intensity, at most the pixel's alpha.
ImageRef edges(const CIFilter& f) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    if (input->extent().isEmpty()) return input;
    const auto intensity = static_cast<float>(f.scalarValue("inputIntensity"));
    return sampleInput(
        clampedToExtent(input), input->extent(),
        [intensity](const Tile& in, int x, int y) {
            const auto p = [&](int dx, int dy) { return in.at(x + dx, y + dy); };
            const Float4 gx = (p(1, -1) + p(1, 0) * 2 + p(1, 1)) - (p(-1, -1) + p(-1, 0) * 2 + p(-1, 1));
            const Float4 gy = (p(-1, 1) + p(0, 1) * 2 + p(1, 1)) - (p(-1, -1) + p(0, -1) * 2 + p(1, -1));
            const float a = clamp01(p(0, 0).a);
            const auto magnitude = [&](float u, float v) { return std::min(a, intensity * std::hypot(u, v)); };
            return Float4{magnitude(gx.r, gy.r), magnitude(gx.g, gy.g), magnitude(gx.b, gy.b), a};
        },
        [](const PixelRect& out) { return outset(out, 1, 1); });
}

// Bloom screens the colour with its blur: c + k (b - c b). Gloom is its dual,
// 1 - bloom(1 - c) = c (1 - k (1 - b)), which dulls the highlights.
enum class Glow { Bloom, Gloom };

ImageRef glow(const CIFilter& f, Glow kind) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    const double radius = f.scalarValue("inputRadius");
    const auto k = static_cast<float>(f.scalarValue("inputIntensity"));
    if (input->extent().isEmpty()) return input;
    const ImageRef blurred = gaussianBlur(clampedToExtent(input), radius);
    return combinePixels(input, blurred, input->extent(), [k, kind](const Float4& p, const Float4& blur) {
        if (p.a <= 0) return Float4{};
        const Float4 c = unpremultiply(p), b = unpremultiply(blur);
        const auto one = [&](float cv, float bv) {
            return clamp01(kind == Glow::Bloom ? cv + k * (bv - cv * bv) : cv * (1 - k * (1 - bv)));
        };
        return premultiply({one(c.r, b.r), one(c.g, b.g), one(c.b, b.b), c.a});
    });
}

InputDescriptor centreInput() {
    return vectorInput("inputCenter", "Center", CIVector::make(150, 150));
}

}  // namespace

void registerStylizeFilters(FilterRegistry& registry) {
    registry.add({"CIPixellate",
                  "Pixellate",
                  kStylizeCategories,
                  {imageInput(), centreInput(),
                   withoutMaximum(scalarInput("inputScale", "Scale", 8, 1, 100, 1, 100, kCIAttributeTypeDistance))},
                  pixellate});
    registry.add({"CICrystallize",
                  "Crystallize",
                  kStylizeCategories,
                  {imageInput(),
                   withoutMaximum(scalarInput("inputRadius", "Radius", 20, 1, 100, 1, 100, kCIAttributeTypeDistance)),
                   centreInput()},
                  crystallize});
    registry.add({"CIEdges",
                  "Edges",
                  kStylizeCategories,
                  {imageInput(), withoutMaximum(scalarInput("inputIntensity", "Intensity", 1, 0, 10, 0, 10))},
                  edges});
    for (const auto& [name, displayName, kind] :
         {std::tuple{"CIBloom", "Bloom", Glow::Bloom}, std::tuple{"CIGloom", "Gloom", Glow::Gloom}}) {
        registry.add(
            {name,
             displayName,
             kStylizeCategories,
             {imageInput(),
              withoutMaximum(scalarInput("inputRadius", "Radius", 10, 0, 100, 0, 100, kCIAttributeTypeDistance)),
              scalarInput("inputIntensity", "Intensity", 0.5, 0, 1, 0, 1)},
             [glowKind = kind](const CIFilter& f) { return glow(f, glowKind); }});
    }
}

}  // namespace platform::imaging
