// Pattern generators: infinite checkerboards and stripes of two colours (premultiplied).
//
// Along one axis, u = (x - centre) / width; the square wave is s = +1 on cells with an even
// floor(u) and -1 on odd ones, softened near each edge: with h = (1 - sharpness) width / 2 and
// d the distance in pixels to the nearest cell edge, s is scaled by min(1, d / h). A checkerboard
// mixes colour 0 and 1 by t = (1 - sx sy) / 2, stripes by t = (1 - sx) / 2.

#include "imaging/filters/BuiltinFilters.h"
#include "imaging/filters/EffectKernels.h"
#include "imaging/filters/FilterSupport.h"

namespace platform::imaging {

using namespace filter_support;
using namespace effects;

namespace {

const std::vector<std::string> kGeneratorCategories =
    categories({kCICategoryGenerator, kCICategoryVideo, kCICategoryStillImage});

struct SquareWave {
    float origin, width, halfEdge;
    float operator()(float x) const {
        const float u = (x - origin) / width;
        const float cell = std::floor(u);
        const float sign = std::fmod(std::abs(cell), 2.0f) < 0.5f ? 1.0f : -1.0f;
        if (halfEdge <= 0) return sign;
        const float f = u - cell;
        const float distance = std::min(f, 1 - f) * width;
        return sign * std::min(1.0f, distance / halfEdge);
    }
};

enum class Pattern { Checkerboard, Stripes };

ImageRef pattern(const CIFilter& f, Pattern kind) {
    const Point centre = f.vectorValue("inputCenter").pointValue();
    const Float4 c0 = f.colorValue("inputColor0").premultiplied(), c1 = f.colorValue("inputColor1").premultiplied();
    const auto width = static_cast<float>(f.scalarValue("inputWidth"));
    const float sharpness = clamp01(static_cast<float>(f.scalarValue("inputSharpness")));
    if (!(width > 0)) return CIImage::imageWithColor(f.colorValue("inputColor0"));
    const float halfEdge = (1 - sharpness) * width / 2;
    const SquareWave waveX{centre.x, width, halfEdge}, waveY{centre.y, width, halfEdge};
    return generate(CIImage::infiniteRect(), [=](float x, float y) {
        const float s = kind == Pattern::Checkerboard ? waveX(x) * waveY(y) : waveX(x);
        return mix(c0, c1, (1 - s) / 2);
    });
}

std::vector<InputDescriptor> patternInputs() {
    return {vectorInput("inputCenter", "Center", CIVector::make(150, 150)),
            colorInput("inputColor0", "Color 1", CIColor::make(1, 1, 1, 1)),
            colorInput("inputColor1", "Color 2", CIColor::make(0, 0, 0, 1)),
            withoutMaximum(scalarInput("inputWidth", "Width", 80, 0, 800, 0, 800, kCIAttributeTypeDistance)),
            scalarInput("inputSharpness", "Sharpness", 1, 0, 1, 0, 1)};
}

}  // namespace

void registerPatternGeneratorFilters(FilterRegistry& registry) {
    registry.add({"CICheckerboardGenerator", "Checkerboard", kGeneratorCategories, patternInputs(),
                  [](const CIFilter& f) { return pattern(f, Pattern::Checkerboard); }});
    registry.add({"CIStripesGenerator", "Stripes", kGeneratorCategories, patternInputs(),
                  [](const CIFilter& f) { return pattern(f, Pattern::Stripes); }});
}

}  // namespace platform::imaging
