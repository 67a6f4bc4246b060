#pragma once
// Ready-made kernels for the common shapes of filter, so a filter is mostly its formula.
// Each helper returns a new lazily evaluated image; `fn` is copied into the kernel and called
// from several render threads at once, so it must not change shared state.
//
//   mapPixels(input, fn)            fn(Float4 premultiplied) -> Float4            same extent
//   mapPixelsAt(input, fn)          fn(Float4, float x, float y) -> Float4        (pixel centres)
//   combinePixels(src, dst, ext, fn) fn(Float4 src, Float4 dst) -> Float4
//   generate(extent, fn)            fn(float x, float y) -> Float4                no inputs
//   warp(input, extent, map, roi)   map(Point destination) -> Point source, bilinear sampling;
//                                   roi(PixelRect output) -> PixelRect of the input needed
//
// For anything else (convolutions, several passes) derive from Kernel and use CIImage::make.

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "imaging/CIImage.h"

namespace platform::imaging {

// Unpremultiplied colour of a premultiplied pixel (zero alpha gives zero colour).
inline Float4 unpremultiply(const Float4& p) {
    if (p.a <= 0) return {};
    const float k = 1.0f / p.a;
    return {p.r * k, p.g * k, p.b * k, p.a};
}
inline Float4 premultiply(const Float4& c) {
    return {c.r * c.a, c.g * c.a, c.b * c.a, c.a};
}
inline float clamp01(float v) {
    return std::min(std::max(v, 0.0f), 1.0f);
}

namespace kernels_detail {

template <class F>
class MapKernel final : public Kernel {
public:
    explicit MapKernel(F fn) : fn_(std::move(fn)) {}
    bool isPointwise() const override { return true; }
    bool readsOnlyColour() const override { return true; }
    void applyRow(const Float4* in, Float4* out, int count, int, int) const override {
        for (int i = 0; i < count; ++i) out[i] = fn_(in[i]);
    }
    bool overwritesOutput() const override { return true; }
    void apply(const std::vector<const Tile*>& inputs, Tile& out) const override {
        const Tile& in = *inputs[0];
        const PixelRect& r = out.rect();
        for (int y = r.y; y < r.maxY(); ++y) {
            Float4* dst = out.row(y);
            if (in.rect().x <= r.x && in.rect().maxX() >= r.maxX() && y >= in.rect().y && y < in.rect().maxY()) {
                const Float4* src = in.row(y) + (r.x - in.rect().x);
                for (int i = 0; i < r.width; ++i) dst[i] = fn_(src[i]);
            } else {
                for (int i = 0; i < r.width; ++i) dst[i] = fn_(in.at(r.x + i, y));
            }
        }
    }

private:
    F fn_;
};

template <class F>
class MapAtKernel final : public Kernel {
public:
    explicit MapAtKernel(F fn) : fn_(std::move(fn)) {}
    bool isPointwise() const override { return true; }
    void applyRow(const Float4* in, Float4* out, int count, int x, int y) const override {
        const float cy = static_cast<float>(y) + 0.5f;
        for (int i = 0; i < count; ++i) out[i] = fn_(in[i], static_cast<float>(x + i) + 0.5f, cy);
    }
    bool overwritesOutput() const override { return true; }
    void apply(const std::vector<const Tile*>& inputs, Tile& out) const override {
        const Tile& in = *inputs[0];
        const PixelRect& r = out.rect();
        for (int y = r.y; y < r.maxY(); ++y) {
            Float4* dst = out.row(y);
            const float cy = static_cast<float>(y) + 0.5f;
            if (in.rect().x <= r.x && in.rect().maxX() >= r.maxX() && y >= in.rect().y && y < in.rect().maxY()) {
                const Float4* src = in.row(y) + (r.x - in.rect().x);
                for (int i = 0; i < r.width; ++i) dst[i] = fn_(src[i], static_cast<float>(r.x + i) + 0.5f, cy);
            } else {
                for (int i = 0; i < r.width; ++i)
                    dst[i] = fn_(in.at(r.x + i, y), static_cast<float>(r.x + i) + 0.5f, cy);
            }
        }
    }

private:
    F fn_;
};

template <class F>
class CombineKernel final : public Kernel {
public:
    explicit CombineKernel(F fn) : fn_(std::move(fn)) {}
    bool overwritesOutput() const override { return true; }
    bool writesOverFirstInput() const override { return true; }
    void apply(const std::vector<const Tile*>& inputs, Tile& out) const override {
        const PixelRect& r = out.rect();
        for (int y = r.y; y < r.maxY(); ++y) {
            Float4* dst = out.row(y);
            for (int i = 0; i < r.width; ++i) dst[i] = fn_(inputs[0]->at(r.x + i, y), inputs[1]->at(r.x + i, y));
        }
    }

private:
    F fn_;
};

// One colour everywhere. Compositing recognises it (see `combinePixels`).
class ConstantKernel final : public Kernel {
public:
    explicit ConstantKernel(Float4 colour) : colour_(colour) {}
    bool overwritesOutput() const override { return true; }
    void apply(const std::vector<const Tile*>&, Tile& out) const override {
        const PixelRect& r = out.rect();
        for (int y = r.y; y < r.maxY(); ++y) std::fill(out.row(y), out.row(y) + r.width, colour_);
    }
    const Float4& colour() const { return colour_; }

private:
    Float4 colour_;
};

// An image of one colour over a region of pixels (a constant image, perhaps cropped).
struct ConstantRegion {
    Float4 colour;
    PixelRect region;
};
inline std::optional<ConstantRegion> constantRegionOf(const CIImage& image) {
    PixelRect region = covering(image.extent());
    const CIImage* i = &image;
    while (i->kernel().passesInputThrough() && i->inputs().size() == 1) {
        i = i->inputs()[0].get();
        region = intersect(region, covering(i->extent()));
    }
    if (const auto* constant = dynamic_cast<const ConstantKernel*>(&i->kernel()))
        return ConstantRegion{constant->colour(), region};
    return std::nullopt;
}

// For a pixel p at (x, y): combine(p, the colour) inside the region, combine(p, transparent)
// outside it.
template <class G>
auto againstConstant(const ConstantRegion& constant, G combine) {
    return [region = constant.region, colour = constant.colour, combine](const Float4& p, float x, float y) {
        const bool inside = region.contains(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
        return combine(p, inside ? colour : Float4{});
    };
}

template <class F>
class GenerateKernel final : public Kernel {
public:
    explicit GenerateKernel(F fn) : fn_(std::move(fn)) {}
    bool overwritesOutput() const override { return true; }
    void apply(const std::vector<const Tile*>&, Tile& out) const override {
        const PixelRect& r = out.rect();
        for (int y = r.y; y < r.maxY(); ++y) {
            Float4* dst = out.row(y);
            const float cy = static_cast<float>(y) + 0.5f;
            for (int i = 0; i < r.width; ++i) dst[i] = fn_(static_cast<float>(r.x + i) + 0.5f, cy);
        }
    }

private:
    F fn_;
};

// Each output pixel from `fn(input tile, x, y)`, reading whatever it needs of the input's region.
template <class F, class R>
class SampleKernel final : public Kernel {
public:
    SampleKernel(F fn, R roi) : fn_(std::move(fn)), roi_(std::move(roi)) {}
    PixelRect regionOfInterest(std::size_t, const PixelRect& output) const override { return roi_(output); }
    bool overwritesOutput() const override { return true; }
    void apply(const std::vector<const Tile*>& inputs, Tile& out) const override {
        const Tile& in = *inputs[0];
        const PixelRect& r = out.rect();
        for (int y = r.y; y < r.maxY(); ++y) {
            Float4* dst = out.row(y);
            for (int i = 0; i < r.width; ++i) dst[i] = fn_(in, r.x + i, y);
        }
    }

private:
    F fn_;
    R roi_;
};

}  // namespace kernels_detail

template <class F>
ImageRef mapPixels(const ImageRef& input, F fn) {
    return CIImage::make(input->extent(), {input}, std::make_shared<kernels_detail::MapKernel<F>>(std::move(fn)));
}

template <class F>
ImageRef mapPixelsAt(const ImageRef& input, F fn) {
    return CIImage::make(input->extent(), {input}, std::make_shared<kernels_detail::MapAtKernel<F>>(std::move(fn)));
}

template <class F>
ImageRef combinePixels(const ImageRef& source, const ImageRef& destination, const Rect& extent, F fn) {
    // Against one colour, compositing is pointwise in the other image: it then joins that
    // image's run of pointwise steps and needs no tile of the colour (a frame over its
    // background, say). Pixels outside the colour's region meet transparency, as in the tile.
    if (extent == source->extent())
        if (const auto constant = kernels_detail::constantRegionOf(*destination))
            return mapPixelsAt(source, kernels_detail::againstConstant(
                                           *constant, [fn](const Float4& s, const Float4& d) { return fn(s, d); }));
    if (extent == destination->extent())
        if (const auto constant = kernels_detail::constantRegionOf(*source))
            return mapPixelsAt(destination,
                               kernels_detail::againstConstant(
                                   *constant, [fn](const Float4& d, const Float4& s) { return fn(s, d); }));
    return CIImage::make(extent, {source, destination},
                         std::make_shared<kernels_detail::CombineKernel<F>>(std::move(fn)));
}

template <class F>
ImageRef generate(const Rect& extent, F fn) {
    return CIImage::make(extent, {}, std::make_shared<kernels_detail::GenerateKernel<F>>(std::move(fn)));
}

template <class M, class R>
ImageRef warp(const ImageRef& input, const Rect& extent, M map, R roi) {
    auto sampleAtSource = [map = std::move(map)](const Tile& in, int x, int y) {
        const Point s = map(Point{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f});
        return in.sample(s.x, s.y);
    };
    return CIImage::make(extent, {input},
                         std::make_shared<kernels_detail::SampleKernel<decltype(sampleAtSource), R>>(
                             std::move(sampleAtSource), std::move(roi)));
}

}  // namespace platform::imaging
