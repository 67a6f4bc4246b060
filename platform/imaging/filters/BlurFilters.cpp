// Blurs.

#include "imaging/filters/BuiltinFilters.h"
#include "imaging/filters/ConvolutionKernels.h"
#include "imaging/filters/FilterSupport.h"

namespace platform::imaging {

using namespace filter_support;
using namespace convolution;

namespace {

// Up to this standard deviation the Gaussian is applied exactly; above it three box filters of
// the same variance stand in for it, at a cost that does not grow with the radius.
constexpr double kExactSigmaLimit = 4.0;

std::vector<float> gaussianWeights(double sigma) {
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<float> weights;
    double total = 0;
    std::vector<double> w;
    for (int i = -radius; i <= radius; ++i) {
        w.push_back(std::exp(-(i * i) / (2 * sigma * sigma)));
        total += w.back();
    }
    for (const double v : w) weights.push_back(static_cast<float>(v / total));
    return weights;
}

// Radii of three boxes whose combined variance is closest to sigma^2.
std::vector<int> boxRadii(double sigma) {
    constexpr int n = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double mIdeal = (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
    const int m = static_cast<int>(std::lround(mIdeal));
    std::vector<int> radii;
    for (int i = 0; i < n; ++i) radii.push_back(((i < m ? lower : upper) - 1) / 2);
    return radii;
}

}  // namespace

ImageRef filter_support::gaussianBlur(const ImageRef& input, double sigma) {
    if (!(sigma > 0)) return input;
    const PixelRect extent = covering(input->extent());
    if (sigma <= kExactSigmaLimit) {
        auto weights = gaussianWeights(sigma);
        const auto margin = static_cast<float>(weights.size() / 2);
        const Rect horizontalExtent = input->isInfinite()
                                          ? input->extent()
                                          : Rect(input->extent().minX() - margin, input->extent().minY(),
                                                 input->extent().size.width + 2 * margin, input->extent().size.height);
        auto horizontal =
            CIImage::make(horizontalExtent, {input}, std::make_shared<FixedPass>(Axis::Horizontal, weights, extent));
        return CIImage::make(
            outsetExtent(input->extent(), margin), {horizontal},
            std::make_shared<FixedPass>(Axis::Vertical, std::move(weights), covering(horizontalExtent)));
    }
    // The fixed-point vertical sums hold boxes up to radius 128; sigma 100 needs about 100.
    const auto radii = boxRadii(std::min(sigma, 100.0));
    int total = 0;
    for (const int r : radii) total += r;
    return CIImage::make(outsetExtent(input->extent(), static_cast<float>(total)), {input},
                         std::make_shared<BoxBlur>(radii));
}

void registerBlurFilters(FilterRegistry& registry) {
    registry.add({"CIGaussianBlur",
                  "Gaussian Blur",
                  categories({kCICategoryBlur, kCICategoryVideo, kCICategoryStillImage}),
                  {imageInput(), scalarInput("inputRadius", "Radius", 10, 0, 100, 0, 100, kCIAttributeTypeDistance)},
                  [](const CIFilter& f) -> ImageRef {
                      const auto input = f.imageValue(kCIInputImageKey);
                      if (!input) return nullptr;
                      return gaussianBlur(input, f.scalarValue("inputRadius"));
                  }});
}

}  // namespace platform::imaging
