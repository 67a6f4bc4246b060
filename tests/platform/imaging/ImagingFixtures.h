#pragma once
// Tiny images for the filter tests: pixels given row by row from the bottom (y-up), premultiplied.

#include <gtest/gtest.h>

#include <vector>

#include "imaging/CIContext.h"
#include "imaging/CIFilter.h"
#include "imaging/Kernels.h"

namespace imaging_fixtures {

using namespace platform::imaging;

inline ImageRef imageFromPixels(int width, int height, std::vector<Float4> pixels) {
    return generate(platform::Rect(0, 0, static_cast<float>(width), static_cast<float>(height)),
                    [width, pixels = std::move(pixels)](float x, float y) {
                        return pixels[static_cast<std::size_t>(static_cast<int>(y) * width + static_cast<int>(x))];
                    });
}

inline ImageRef solidImage(int width, int height, Float4 pixel) {
    return imageFromPixels(width, height, std::vector<Float4>(static_cast<std::size_t>(width * height), pixel));
}

inline std::shared_ptr<CIFilter> makeFilter(const char* name, const ImageRef& input = nullptr) {
    registerBuiltinFilters();
    auto filter = CIFilter::filterWithName(name);
    EXPECT_TRUE(filter) << name;
    if (filter && input) filter->setValueForKey(platform::Value(input), kCIInputImageKey);
    return filter;
}

inline Tile render(const ImageRef& image, PixelRect rect, int threads = 1) {
    CIContext context({.threadCount = threads});
    return context.renderToTile(*image, rect);
}

inline void expectPixel(const Tile& tile, int x, int y, Float4 expected, float tolerance = 1e-5f) {
    const Float4 p = tile.at(x, y);
    EXPECT_NEAR(p.r, expected.r, tolerance) << "r at " << x << "," << y;
    EXPECT_NEAR(p.g, expected.g, tolerance) << "g at " << x << "," << y;
    EXPECT_NEAR(p.b, expected.b, tolerance) << "b at " << x << "," << y;
    EXPECT_NEAR(p.a, expected.a, tolerance) << "a at " << x << "," << y;
}

}  // namespace imaging_fixtures
