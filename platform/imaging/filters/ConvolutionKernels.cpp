#include "imaging/filters/ConvolutionKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace platform::imaging::convolution {

PixelRect WeightedPass::regionOfInterest(std::size_t, const PixelRect& output) const {
    if (output.isEmpty()) return output;
    const bool horizontal = axis_ == Axis::Horizontal;
    const int begin = horizontal ? output.x : output.y, end = horizontal ? output.maxX() : output.maxY();
    const Taps first = tapsFor(begin), last = tapsFor(end - 1);
    const int lo = first.first, hi = last.first + static_cast<int>(last.weights.size());
    return horizontal ? PixelRect{lo, output.y, hi - lo, output.height} : PixelRect{output.x, lo, output.width, hi - lo};
}

void WeightedPass::apply(const std::vector<const Tile*>& inputs, Tile& out) const {
    const Tile& in = *inputs[0];
    const PixelRect& r = out.rect();
    const bool clamp = edges_ == Edges::Clamp && !inputExtent_.isEmpty();
    const auto clampIndex = [&](int i, int lo, int hi) { return clamp ? std::clamp(i, lo, hi - 1) : i; };
    if (axis_ == Axis::Horizontal) {
        // Flat taps per column, then one padded copy of each source row so the sums need no
        // bounds checks.
        std::vector<int> firsts, offsets;
        std::vector<float> weights;
        int lo = 0, hi = 0;
        for (int x = r.x; x < r.maxX(); ++x) {
            const Taps taps = tapsFor(x);
            firsts.push_back(taps.first);
            offsets.push_back(static_cast<int>(weights.size()));
            weights.insert(weights.end(), taps.weights.begin(), taps.weights.end());
            if (x == r.x) lo = taps.first;
            hi = std::max(hi, taps.first + static_cast<int>(taps.weights.size()));
            lo = std::min(lo, taps.first);
        }
        offsets.push_back(static_cast<int>(weights.size()));
        std::vector<Float4> padded(static_cast<std::size_t>(hi - lo));
        for (int y = r.y; y < r.maxY(); ++y) {
            for (int sx = lo; sx < hi; ++sx)
                padded[static_cast<std::size_t>(sx - lo)] = in.at(clampIndex(sx, inputExtent_.x, inputExtent_.maxX()), y);
            Float4* dst = out.row(y);
            for (int i = 0; i < r.width; ++i) {
                const Float4* src = padded.data() + (firsts[static_cast<std::size_t>(i)] - lo);
                const float* w = weights.data() + offsets[static_cast<std::size_t>(i)];
                const int count = offsets[static_cast<std::size_t>(i) + 1] - offsets[static_cast<std::size_t>(i)];
                Float4 sum{};
                for (int k = 0; k < count; ++k) sum += src[k] * w[k];
                dst[i] = sum;
            }
        }
        return;
    }
    const bool inputCoversColumns = in.rect().x <= r.x && in.rect().maxX() >= r.maxX();
    for (int y = r.y; y < r.maxY(); ++y) {
        const Taps taps = tapsFor(y);
        Float4* dst = out.row(y);
        for (std::size_t k = 0; k < taps.weights.size(); ++k) {
            const int sy = clampIndex(taps.first + static_cast<int>(k), inputExtent_.y, inputExtent_.maxY());
            const float w = taps.weights[k];
            if (inputCoversColumns && sy >= in.rect().y && sy < in.rect().maxY()) {
                const Float4* src = in.row(sy) + (r.x - in.rect().x);
                for (int i = 0; i < r.width; ++i) dst[i] += src[i] * w;
            } else {
                for (int i = 0; i < r.width; ++i) dst[i] += in.at(r.x + i, sy) * w;
            }
        }
    }
}

FixedPass::FixedPass(Axis axis, std::vector<float> weights, PixelRect inputExtent)
    : WeightedPass(axis, Edges::Transparent, inputExtent),
      weights_(std::move(weights)),
      radius_(static_cast<int>(weights_.size() / 2)) {}

Taps FixedPass::tapsFor(int outputIndex) const { return {outputIndex - radius_, weights_}; }

LanczosPass::LanczosPass(Axis axis, float scale, PixelRect inputExtent)
    : WeightedPass(axis, Edges::Clamp, inputExtent), scale_(scale) {}

Taps LanczosPass::tapsFor(int outputIndex) const {
    constexpr double a = 3;
    const double stretch = std::min(1.0, static_cast<double>(scale_));  // < 1 when shrinking
    const double support = a / stretch;
    const double centre = (outputIndex + 0.5) / static_cast<double>(scale_);  // in source pixels
    const int first = static_cast<int>(std::floor(centre - support));
    const int last = static_cast<int>(std::ceil(centre + support));
    Taps taps{first, {}};
    double total = 0;
    std::vector<double> weights;
    for (int i = first; i <= last; ++i) {
        const double t = (i + 0.5 - centre) * stretch;
        double w = 0;
        if (std::abs(t) < 1e-9) {
            w = 1;
        } else if (std::abs(t) < a) {
            const double pt = std::numbers::pi * t;
            w = a * std::sin(pt) * std::sin(pt / a) / (pt * pt);
        }
        weights.push_back(w);
        total += w;
    }
    for (const double w : weights) taps.weights.push_back(static_cast<float>(w / total));
    return taps;
}

BoxPasses::BoxPasses(Axis axis, std::vector<int> radii) : axis_(axis), radii_(std::move(radii)), total_(0) {
    for (const int r : radii_) total_ += r;
}

PixelRect BoxPasses::regionOfInterest(std::size_t, const PixelRect& output) const {
    return axis_ == Axis::Horizontal ? outset(output, total_, 0) : outset(output, 0, total_);
}

void BoxPasses::apply(const std::vector<const Tile*>& inputs, Tile& output) const {
    if (axis_ == Axis::Horizontal)
        applyHorizontal(*inputs[0], output);
    else
        applyVertical(*inputs[0], output);
}

void BoxPasses::applyHorizontal(const Tile& in, Tile& out) const {
    const PixelRect& r = out.rect();
    const int span = r.width + 2 * total_;
    std::vector<Float4> a(static_cast<std::size_t>(span)), b(static_cast<std::size_t>(span));
    for (int y = r.y; y < r.maxY(); ++y) {
        if (y >= in.rect().y && y < in.rect().maxY()) {
            for (int i = 0; i < span; ++i) a[static_cast<std::size_t>(i)] = in.at(r.x - total_ + i, y);
        } else {
            std::fill(a.begin(), a.end(), Float4{});
        }
        // After each pass the valid part shrinks by that pass's radius on each side.
        int lo = 0, hi = span;
        for (const int radius : radii_) {
            const float scale = 1.0f / static_cast<float>(2 * radius + 1);
            float s[4] = {0, 0, 0, 0};
            for (int j = lo; j < lo + 2 * radius + 1; ++j) {
                const Float4& p = a[static_cast<std::size_t>(j)];
                s[0] += p.r; s[1] += p.g; s[2] += p.b; s[3] += p.a;
            }
            for (int i = lo + radius; i < hi - radius; ++i) {
                b[static_cast<std::size_t>(i)] = {s[0] * scale, s[1] * scale, s[2] * scale, s[3] * scale};
                if (i + radius + 1 < hi) {
                    const Float4& add = a[static_cast<std::size_t>(i + radius + 1)];
                    const Float4& sub = a[static_cast<std::size_t>(i - radius)];
                    s[0] += add.r - sub.r; s[1] += add.g - sub.g;
                    s[2] += add.b - sub.b; s[3] += add.a - sub.a;
                }
            }
            lo += radius;
            hi -= radius;
            std::swap(a, b);
        }
        std::copy(a.begin() + total_, a.begin() + total_ + r.width, out.row(y));
    }
}

namespace {
// Fixed-point scale of the vertical passes. Values are clamped to +/- kFixedLimit and offset by
// it, so every fixed value is positive (truncation rounds) and a sum over the widest box
// (radius 128) still fits in 32 bits.
constexpr float kFixedOne = 1 << 16;
constexpr float kFixedLimit = 32;
inline std::int32_t toFixed(float v) {
    return static_cast<std::int32_t>((std::clamp(v, -kFixedLimit, kFixedLimit) + kFixedLimit) * kFixedOne + 0.5f);
}
}  // namespace

void BoxPasses::applyVertical(const Tile& in, Tile& out) const {
    // Integer sums are exact whatever row a band starts at, so every band split gives the
    // same pixels; each average is a fixed function of its exact sum.
    const PixelRect& r = out.rect();
    const int rows = r.height + 2 * total_;
    const std::size_t width = static_cast<std::size_t>(r.width) * 4;
    std::vector<std::int32_t> a(width * static_cast<std::size_t>(rows)), b(a.size());
    const bool covers = in.rect().x <= r.x && in.rect().maxX() >= r.maxX();
    for (int j = 0; j < rows; ++j) {
        std::int32_t* dst = a.data() + width * static_cast<std::size_t>(j);
        const int y = r.y - total_ + j;
        if (y < in.rect().y || y >= in.rect().maxY()) {
            std::fill(dst, dst + width, toFixed(0));  // transparent
            continue;
        }
        if (covers) {
            const float* src = &in.row(y)[r.x - in.rect().x].r;
            for (std::size_t i = 0; i < width; ++i)
                dst[i] = toFixed(src[i]);
        } else {
            for (int i = 0; i < r.width; ++i) {
                const Float4 p = in.at(r.x + i, y);
                const float c[4] = {p.r, p.g, p.b, p.a};
                for (int k = 0; k < 4; ++k)
                    dst[4 * i + k] = toFixed(c[k]);
            }
        }
    }
    std::vector<std::int32_t> sums(width);
    int lo = 0, hi = rows;
    for (const int radius : radii_) {
        const float scale = 1.0f / static_cast<float>(2 * radius + 1);
        std::fill(sums.begin(), sums.end(), 0);
        for (int j = lo; j < lo + 2 * radius + 1; ++j) {
            const std::int32_t* src = a.data() + width * static_cast<std::size_t>(j);
            for (std::size_t i = 0; i < width; ++i) sums[i] += src[i];
        }
        for (int j = lo + radius; j < hi - radius; ++j) {
            std::int32_t* dst = b.data() + width * static_cast<std::size_t>(j);
            for (std::size_t i = 0; i < width; ++i) dst[i] = static_cast<std::int32_t>(static_cast<float>(sums[i]) * scale + 0.5f);
            if (j + radius + 1 < hi) {
                const std::int32_t* add = a.data() + width * static_cast<std::size_t>(j + radius + 1);
                const std::int32_t* sub = a.data() + width * static_cast<std::size_t>(j - radius);
                for (std::size_t i = 0; i < width; ++i) sums[i] += add[i] - sub[i];
            }
        }
        lo += radius;
        hi -= radius;
        std::swap(a, b);
    }
    constexpr float inverse = 1.0f / kFixedOne;
    for (int y = r.y; y < r.maxY(); ++y) {
        const std::int32_t* src = a.data() + width * static_cast<std::size_t>(y - r.y + total_);
        float* dst = &out.row(y)->r;
        for (std::size_t i = 0; i < width; ++i) dst[i] = static_cast<float>(src[i]) * inverse - kFixedLimit;
    }
}

}  // namespace platform::imaging::convolution
