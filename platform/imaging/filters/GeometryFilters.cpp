// Geometry adjustments.

#include <cfloat>

#include "imaging/filters/BuiltinFilters.h"
#include "imaging/filters/ConvolutionKernels.h"
#include "imaging/filters/FilterSupport.h"

namespace platform::imaging {

using namespace filter_support;
using namespace convolution;

namespace {

ImageRef crop(const CIFilter& f) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    return input->imageByCroppingToRect(f.vectorValue("inputRectangle").rectValue());
}

// Scales by (scale x aspect ratio, scale) about the origin with a Lanczos-3 filter; beyond the
// input's extent the nearest edge pixel is repeated, so the result has no dark fringe.
ImageRef lanczosScale(const CIFilter& f) {
    const auto input = f.imageValue(kCIInputImageKey);
    if (!input) return nullptr;
    const auto scale = static_cast<float>(f.scalarValue("inputScale"));
    const auto sx = scale * static_cast<float>(f.scalarValue("inputAspectRatio"));
    const auto sy = scale;
    if (!(sx > 0) || !(sy > 0) || input->extent().isEmpty()) return CIImage::emptyImage();
    if (sx == 1 && sy == 1) return input;
    if (input->isInfinite()) return input;
    const Rect e = input->extent();
    // The output covers whole pixels so the resampled grid starts at the scaled origin.
    const Rect wide = Rect(e.minX() * sx, e.minY(), e.size.width * sx, e.size.height);
    const Rect out = Rect(wide.minX(), e.minY() * sy, wide.size.width, e.size.height * sy);
    auto horizontal = CIImage::make(wide, {input}, std::make_shared<LanczosPass>(Axis::Horizontal, sx, covering(e)));
    return CIImage::make(out, {horizontal}, std::make_shared<LanczosPass>(Axis::Vertical, sy, covering(wide)));
}

}  // namespace

void registerGeometryFilters(FilterRegistry& registry) {
    registry.add({"CICrop",
                  "Crop",
                  categories({kCICategoryGeometryAdjustment, kCICategoryVideo, kCICategoryStillImage}),
                  {imageInput(), vectorInput("inputRectangle", "Rectangle", CIVector::withRect(CIImage::infiniteRect()),
                                             kCIAttributeTypeRectangle)},
                  crop});
    registry.add({"CILanczosScaleTransform",
                  "Lanczos Scale Transform",
                  categories({kCICategoryGeometryAdjustment, kCICategoryVideo, kCICategoryStillImage}),
                  {imageInput(), scalarInput("inputScale", "Scale", 1, 0, 100, 0.05, 1.5),
                   scalarInput("inputAspectRatio", "Aspect Ratio", 1, 0, 100, 0.05, 2)},
                  lanczosScale});
}

}  // namespace platform::imaging
