#pragma once
// Small helpers shared by the filter family files.

#include <cmath>
#include <string>
#include <vector>

#include "imaging/CIFilter.h"
#include "imaging/Kernels.h"

namespace platform::imaging::filter_support {

// The usual category list: the first category decides the effects menu.
inline std::vector<std::string> categories(std::initializer_list<const char*> names) {
    std::vector<std::string> list(names.begin(), names.end());
    list.emplace_back(kCICategoryBuiltIn);
    return list;
}

// A pixel rectangle with every side moved out by `margin` (infinite extents stay infinite).
inline Rect outsetExtent(const Rect& extent, float margin) {
    if (extent.isEmpty() || extent.size.width >= 1e30f || extent.size.height >= 1e30f) return extent;
    return Rect(extent.minX() - margin, extent.minY() - margin, extent.size.width + 2 * margin,
                extent.size.height + 2 * margin);
}

// A Gaussian blur of standard deviation `sigma` with transparent edges; the extent grows by the
// blur's reach (about 3 sigma). sigma <= 0 answers the input.
ImageRef gaussianBlur(const ImageRef& input, double sigma);
// The blur `gaussianBlur(sigma)` gives a picture, drawn on that picture scaled by `scale`
// (0 < scale < 1): the same weights, read at every 1 / scale pixels of the larger picture, so a
// scaled frame blurred here matches the blurred frame scaled. Transparent outside.
ImageRef gaussianBlurAtScale(const ImageRef& input, double sigma, double scale);

}  // namespace platform::imaging::filter_support
