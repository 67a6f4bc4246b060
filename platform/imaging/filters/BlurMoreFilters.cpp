// Blurs beyond the Gaussian: box, motion and zoom. Edges are transparent and finite extents
// grow by the blur's reach, as the Gaussian's do.

#include "imaging/filters/BuiltinFilters.h"
#include "imaging/filters/ConvolutionKernels.h"
#include "imaging/filters/EffectKernels.h"
#include "imaging/filters/FilterSupport.h"

namespace platform::imaging {

using namespace filter_support;
using namespace effects;
using namespace convolution;

namespace {

const std::vector<std::string> kBlurCategories = categories({kCICategoryBlur, kCICategoryVideo, kCICategoryStillImage});

// The largest box the fixed-point vertical pass holds.
constexpr int kMaximumBoxRadius = 128;

// A square box of (2r + 1)^2 pixels, r = the rounded radius.
ImageRef boxBlur(const CIFilter& f) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    const int radius = std::clamp(static_cast<int>(std::lround(f.scalarValue("inputRadius"))), 0, kMaximumBoxRadius);
    if (radius == 0 || input->extent().isEmpty()) return input;
    return CIImage::make(outsetExtent(input->extent(), static_cast<float>(radius)), {input},
                         std::make_shared<BoxBlur>(std::vector<int>{radius}));
}

// The mean of 2n + 1 bilinear samples evenly spaced along a segment of length 2r through the
// pixel at `angle`, n = ceil(r).
ImageRef motionBlur(const CIFilter& f) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    const auto radius = static_cast<float>(f.scalarValue("inputRadius"));
    if (!(radius > 0) || input->extent().isEmpty()) return input;
    const double angle = f.scalarValue("inputAngle");
    const int n = static_cast<int>(std::ceil(radius));
    const float step = radius / static_cast<float>(n);
    const auto dx = static_cast<float>(std::cos(angle)) * step, dy = static_cast<float>(std::sin(angle)) * step;
    const int reach = n + 1;
    return sampleInput(
        input, outsetExtent(input->extent(), radius),
        [=](const Tile& in, int x, int y) {
            const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
            Float4 sum{};
            for (int k = -n; k <= n; ++k)
                sum += in.sample(cx + dx * static_cast<float>(k), cy + dy * static_cast<float>(k));
            return sum * (1.0f / static_cast<float>(2 * n + 1));
        },
        [reach](const PixelRect& out) { return outset(out, reach, reach); });
}

// The mean of bilinear samples along the segment from the pixel towards the centre, covering
// the fraction t = min(1, amount / 100) of the distance, one sample per pixel of its length.
ImageRef zoomBlur(const CIFilter& f) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    const auto fraction = std::min(1.0f, static_cast<float>(f.scalarValue("inputAmount")) / 100);
    if (!(fraction > 0) || input->extent().isEmpty()) return input;
    const Point centre = f.vectorValue("inputCenter").pointValue();
    return sampleInput(
        input, input->extent(),
        [=](const Tile& in, int x, int y) {
            const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            const float vx = (centre.x - px) * fraction, vy = (centre.y - py) * fraction;
            const int samples = static_cast<int>(std::ceil(std::hypot(vx, vy))) + 1;
            if (samples < 2) return in.sample(px, py);
            Float4 sum{};
            for (int k = 0; k < samples; ++k) {
                const float t = static_cast<float>(k) / static_cast<float>(samples - 1);
                sum += in.sample(px + vx * t, py + vy * t);
            }
            return sum * (1.0f / static_cast<float>(samples));
        },
        [=](const PixelRect& out) {
            // The samples lie between the output and its copy shrunk towards the centre.
            const Rect r = toRect(out);
            const Rect shrunk(centre.x + (r.minX() - centre.x) * (1 - fraction),
                              centre.y + (r.minY() - centre.y) * (1 - fraction), r.size.width * (1 - fraction),
                              r.size.height * (1 - fraction));
            return outset(unite(out, covering(shrunk)), 1, 1);
        });
}

}  // namespace

void registerBlurMoreFilters(FilterRegistry& registry) {
    registry.add({"CIBoxBlur",
                  "Box Blur",
                  kBlurCategories,
                  {imageInput(), scalarInput("inputRadius", "Radius", 10, 1, 100, 1, 100, kCIAttributeTypeDistance)},
                  boxBlur});
    registry.add({"CIMotionBlur",
                  "Motion Blur",
                  kBlurCategories,
                  {imageInput(), scalarInput("inputRadius", "Radius", 20, 0, 100, 0, 100, kCIAttributeTypeDistance),
                   withoutMaximum(scalarInput("inputAngle", "Angle", 0, -std::numbers::pi, std::numbers::pi,
                                              -std::numbers::pi, std::numbers::pi, kCIAttributeTypeAngle))},
                  motionBlur});
    registry.add({"CIZoomBlur",
                  "Zoom Blur",
                  kBlurCategories,
                  {imageInput(), vectorInput("inputCenter", "Center", CIVector::make(150, 150)),
                   withoutMaximum(scalarInput("inputAmount", "Amount", 20, 0, 200, 0, 200, kCIAttributeTypeDistance))},
                  zoomBlur});
}

}  // namespace platform::imaging
