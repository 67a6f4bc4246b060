// Blend modes and Porter-Duff compositing of "inputImage" (the source, on top) with
// "inputBackgroundImage" (the backdrop), on premultiplied pixels.
//
// Blend modes follow the PDF blend-mode formulas: with unpremultiplied Cs, Cb,
//   colour = s (1 - ab) + b (1 - as) + as ab B(Cb, Cs),  alpha = as + ab - as ab,
// over the union of the two extents.

#include "imaging/filters/BuiltinFilters.h"
#include "imaging/filters/EffectKernels.h"
#include "imaging/filters/FilterSupport.h"

namespace platform::imaging {

using namespace filter_support;
using namespace effects;

namespace {

const std::vector<std::string> kCompositeCategories =
    categories({kCICategoryCompositeOperation, kCICategoryVideo, kCICategoryStillImage, kCICategoryInterlaced,
                kCICategoryNonSquarePixels});

using BlendFunction = float (*)(float backdrop, float source);

float screen(float b, float s) {
    return b + s - b * s;
}
float hardLight(float b, float s) {
    return s <= 0.5f ? 2 * s * b : screen(b, 2 * s - 1);
}
float softLight(float b, float s) {
    if (s <= 0.5f) return b - (1 - 2 * s) * b * (1 - b);
    const float d = b <= 0.25f ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
    return b + (2 * s - 1) * (d - b);
}
float colorDodge(float b, float s) {
    if (b <= 0) return 0;
    if (s >= 1) return 1;
    return std::min(1.0f, b / (1 - s));
}
float colorBurn(float b, float s) {
    if (b >= 1) return 1;
    if (s <= 0) return 0;
    return 1 - std::min(1.0f, (1 - b) / s);
}

struct BlendMode {
    const char* name;
    const char* displayName;
    BlendFunction blend;
};

const BlendMode kBlendModes[] = {
    {"CIMultiplyBlendMode", "Multiply Blend Mode", [](float b, float s) { return b * s; }},
    {"CIScreenBlendMode", "Screen Blend Mode", screen},
    {"CIOverlayBlendMode", "Overlay Blend Mode", [](float b, float s) { return hardLight(s, b); }},
    {"CIDarkenBlendMode", "Darken Blend Mode", [](float b, float s) { return std::min(b, s); }},
    {"CILightenBlendMode", "Lighten Blend Mode", [](float b, float s) { return std::max(b, s); }},
    {"CIDifferenceBlendMode", "Difference Blend Mode", [](float b, float s) { return std::abs(b - s); }},
    {"CIExclusionBlendMode", "Exclusion Blend Mode", [](float b, float s) { return b + s - 2 * b * s; }},
    {"CIHardLightBlendMode", "Hard Light Blend Mode", hardLight},
    {"CISoftLightBlendMode", "Soft Light Blend Mode", softLight},
    {"CIColorDodgeBlendMode", "Color Dodge Blend Mode", colorDodge},
    {"CIColorBurnBlendMode", "Color Burn Blend Mode", colorBurn},
};

Float4 blendPixels(BlendFunction blend, const Float4& s, const Float4& b) {
    const Float4 cs = unpremultiply(s), cb = unpremultiply(b);
    const float both = s.a * b.a;
    const auto channel = [&](float sv, float bv, float csv, float cbv) {
        return sv * (1 - b.a) + bv * (1 - s.a) + both * blend(clamp01(cbv), clamp01(csv));
    };
    return {channel(s.r, b.r, cs.r, cb.r), channel(s.g, b.g, cs.g, cb.g), channel(s.b, b.b, cs.b, cb.b),
            s.a + b.a - both};
}

enum class Coverage { Union, Intersection, Source, Background };

Rect extentFor(Coverage coverage, const ImageRef& source, const ImageRef& background) {
    switch (coverage) {
        case Coverage::Union:
            return uniteExtents(source->extent(), background->extent());
        case Coverage::Intersection:
            return intersectExtents(source->extent(), background->extent());
        case Coverage::Source:
            return source->extent();
        case Coverage::Background:
            return background->extent();
    }
    return Rect();
}

template <class F>
std::function<ImageRef(const CIFilter&)> composite(Coverage coverage, F fn) {
    return [coverage, fn](const CIFilter& f) -> ImageRef {
        const auto source = f.imageValue(kCIInputImageKey);
        const auto background = f.imageValue(kCIInputBackgroundImageKey);
        if (!source || !background) return nullptr;
        return combinePixels(source, background, extentFor(coverage, source, background), fn);
    };
}

std::vector<InputDescriptor> twoImages() {
    return {imageInput(), imageInput(kCIInputBackgroundImageKey, "Background Image")};
}

Float4 clampPixel(const Float4& p) {
    return {clamp01(p.r), clamp01(p.g), clamp01(p.b), clamp01(p.a)};
}

void registerPorterDuff(FilterRegistry& registry) {
    registry.add(
        {"CISourceAtopCompositing", "Source Atop", kCompositeCategories, twoImages(),
         composite(Coverage::Background, [](const Float4& s, const Float4& b) { return s * b.a + b * (1 - s.a); })});
    registry.add({"CISourceInCompositing", "Source In", kCompositeCategories, twoImages(),
                  composite(Coverage::Intersection, [](const Float4& s, const Float4& b) { return s * b.a; })});
    registry.add({"CISourceOutCompositing", "Source Out", kCompositeCategories, twoImages(),
                  composite(Coverage::Source, [](const Float4& s, const Float4& b) { return s * (1 - b.a); })});
    registry.add({"CIAdditionCompositing", "Addition", kCompositeCategories, twoImages(),
                  composite(Coverage::Union, [](const Float4& s, const Float4& b) { return clampPixel(s + b); })});
    registry.add({"CIMultiplyCompositing", "Multiply", kCompositeCategories, twoImages(),
                  composite(Coverage::Intersection, [](const Float4& s, const Float4& b) {
                      return Float4{s.r * b.r, s.g * b.g, s.b * b.b, s.a * b.a};
                  })});
    registry.add({"CIMinimumCompositing", "Minimum", kCompositeCategories, twoImages(),
                  composite(Coverage::Intersection, [](const Float4& s, const Float4& b) {
                      return Float4{std::min(s.r, b.r), std::min(s.g, b.g), std::min(s.b, b.b), std::min(s.a, b.a)};
                  })});
    registry.add({"CIMaximumCompositing", "Maximum", kCompositeCategories, twoImages(),
                  composite(Coverage::Union, [](const Float4& s, const Float4& b) {
                      return Float4{std::max(s.r, b.r), std::max(s.g, b.g), std::max(s.b, b.b), std::max(s.a, b.a)};
                  })});
}

}  // namespace

void registerBlendFilters(FilterRegistry& registry) {
    for (const BlendMode& mode : kBlendModes) {
        const BlendFunction blend = mode.blend;
        registry.add({mode.name, mode.displayName, kCompositeCategories, twoImages(),
                      composite(Coverage::Union,
                                [blend](const Float4& s, const Float4& b) { return blendPixels(blend, s, b); })});
    }
    registerPorterDuff(registry);
}

}  // namespace platform::imaging
