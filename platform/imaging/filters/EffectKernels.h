#pragma once
// Node builders and small helpers shared by the effect family files (sharpen, stylize,
// distortion, halftone, tile, blend, gradient). Like Kernels.h, each builder copies its lambdas
// into an immutable kernel that several render threads call at once.

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <utility>

#include "imaging/CIFilter.h"
#include "imaging/Kernels.h"

namespace platform::imaging::effects {

// Rec. 709 luma of a colour, the weights CIColorControls uses too.
inline float luma(const Float4& c) {
    return 0.2125f * c.r + 0.7154f * c.g + 0.0721f * c.b;
}

inline float smoothstep01(float t) {
    t = clamp01(t);
    return t * t * (3 - 2 * t);
}

inline float mix(float a, float b, float t) {
    return a + (b - a) * t;
}
inline Float4 mix(const Float4& a, const Float4& b, float t) {
    return a + (b - a) * t;
}

// The platform's inputs without a hard maximum (only a slider range).
inline InputDescriptor withoutMaximum(InputDescriptor input) {
    input.maximum.reset();
    return input;
}

// The image of `input` at its extent, and as rendered premultiplied colour again: a helper for
// colour functions written on unpremultiplied colour.
template <class F>
ImageRef mapColors(const ImageRef& input, F fn) {
    return mapPixels(input, [fn = std::move(fn)](const Float4& p) {
        if (p.a <= 0) return Float4{};
        return premultiply(fn(unpremultiply(p)));
    });
}

// An output builder for a colour function: `makeFunction(filter)` reads the filter's values
// and answers fn(Float4 unpremultiplied colour) -> Float4.
template <class F>
std::function<ImageRef(const CIFilter&)> colorFilter(F makeFunction) {
    return [makeFunction](const CIFilter& f) -> ImageRef {
        const auto input = f.imageValue(kCIInputImageKey);
        if (!input) return nullptr;
        return mapColors(input, makeFunction(f));
    };
}

// The bounding pixels of a disk, one pixel wider on each side for bilinear sampling.
inline PixelRect diskBounds(Point centre, float radius) {
    const float r = std::max(0.0f, radius) + 1;
    return covering(Rect(centre.x - r, centre.y - r, 2 * r, 2 * r));
}

// The input pixels a warp needs when it changes only points within `radius` of `centre` and
// maps them to points within that disk: the output itself, plus the disk when they meet.
inline PixelRect diskWarpRegion(const PixelRect& output, Point centre, float radius) {
    const PixelRect disk = diskBounds(centre, radius);
    const PixelRect out = outset(output, 1, 1);
    if (intersect(out, disk).isEmpty()) return out;
    return unite(out, disk);
}

namespace effects_detail {

// Repeats the nearest edge pixel of a finite image over the whole plane.
class ClampKernel final : public Kernel {
public:
    explicit ClampKernel(PixelRect extent) : extent_(extent) {}
    PixelRect regionOfInterest(std::size_t, const PixelRect& output) const override {
        const auto clampX = [&](int x) { return std::clamp(x, extent_.x, extent_.maxX() - 1); };
        const auto clampY = [&](int y) { return std::clamp(y, extent_.y, extent_.maxY() - 1); };
        const int x0 = clampX(output.x), x1 = clampX(output.maxX() - 1);
        const int y0 = clampY(output.y), y1 = clampY(output.maxY() - 1);
        return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    }
    bool overwritesOutput() const override { return true; }
    void apply(const std::vector<const Tile*>& inputs, Tile& out) const override {
        const Tile& in = *inputs[0];
        const PixelRect& r = out.rect();
        for (int y = r.y; y < r.maxY(); ++y) {
            Float4* dst = out.row(y);
            for (int i = 0; i < r.width; ++i) dst[i] = in.clampedAt(r.x + i, y);
        }
    }

private:
    PixelRect extent_;
};

}  // namespace effects_detail

// An image computed per output pixel (x, y) from the input tile, which holds roi(output)
// (transparent beyond the input's extent). `fn(const Tile&, int x, int y) -> Float4`.
template <class F, class R>
ImageRef sampleInput(const ImageRef& input, const Rect& extent, F fn, R roi) {
    return CIImage::make(extent, {input},
                         std::make_shared<kernels_detail::SampleKernel<F, R>>(std::move(fn), std::move(roi)));
}

// A finite image extended over the plane by its edge pixels, so neighbourhood filters see no
// dark fringe; infinite and empty images are answered as they are.
inline ImageRef clampedToExtent(const ImageRef& input) {
    if (input->isInfinite() || input->extent().isEmpty()) return input;
    return CIImage::make(CIImage::infiniteRect(), {input},
                         std::make_shared<effects_detail::ClampKernel>(covering(input->extent())));
}

}  // namespace platform::imaging::effects
