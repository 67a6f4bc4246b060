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

// The one-dimensional weights `gaussianBlur` applies along each axis, centred.
std::vector<double> blurProfile(double sigma) {
    if (sigma <= kExactSigmaLimit) {
        const auto w = gaussianWeights(sigma);
        return {w.begin(), w.end()};
    }
    std::vector<double> profile{1.0};
    for (const int radius : boxRadii(std::min(sigma, 100.0))) {
        const auto width = static_cast<std::size_t>(2 * radius + 1);
        std::vector<double> next(profile.size() + width - 1, 0.0);
        for (std::size_t i = 0; i < profile.size(); ++i)
            for (std::size_t k = 0; k < width; ++k) next[i + k] += profile[i] / static_cast<double>(width);
        profile = std::move(next);
    }
    return profile;
}

ImageRef separable(const ImageRef& input, std::vector<float> weights) {
    const PixelRect extent = covering(input->extent());
    const auto margin = static_cast<float>(weights.size() / 2);
    const Rect horizontalExtent = input->isInfinite()
                                      ? input->extent()
                                      : Rect(input->extent().minX() - margin, input->extent().minY(),
                                             input->extent().size.width + 2 * margin, input->extent().size.height);
    auto horizontal =
        CIImage::make(horizontalExtent, {input}, std::make_shared<FixedPass>(Axis::Horizontal, weights, extent));
    return CIImage::make(outsetExtent(input->extent(), margin), {horizontal},
                         std::make_shared<FixedPass>(Axis::Vertical, std::move(weights), covering(horizontalExtent)));
}

}  // namespace

ImageRef filter_support::gaussianBlurAtScale(const ImageRef& input, double sigma, double scale) {
    if (!(sigma > 0)) return input;
    if (!(scale > 0 && scale < 1)) return gaussianBlur(input, sigma);
    const std::vector<double> profile = blurProfile(sigma);
    const double centre = static_cast<double>(profile.size() / 2);
    // Linear between the larger picture's taps, nothing beyond them.
    const auto at = [&](double offset) {
        const double position = centre + offset;
        if (position <= -1 || position >= static_cast<double>(profile.size())) return 0.0;
        const double below = std::floor(position);
        const double t = position - below;
        const auto index = static_cast<long>(below);
        const double a = index >= 0 ? profile[static_cast<std::size_t>(index)] : 0.0;
        const double b =
            index + 1 < static_cast<long>(profile.size()) ? profile[static_cast<std::size_t>(index + 1)] : 0.0;
        return a + (b - a) * t;
    };
    const int radius = static_cast<int>(std::ceil((centre + 1) * scale));
    std::vector<double> w;
    double total = 0;
    for (int j = -radius; j <= radius; ++j) {
        w.push_back(at(j / scale));
        total += w.back();
    }
    std::vector<float> weights;
    for (const double v : w) weights.push_back(static_cast<float>(v / total));
    return separable(input, std::move(weights));
}

ImageRef filter_support::gaussianBlur(const ImageRef& input, double sigma) {
    if (!(sigma > 0)) return input;
    if (sigma <= kExactSigmaLimit) return separable(input, gaussianWeights(sigma));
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
