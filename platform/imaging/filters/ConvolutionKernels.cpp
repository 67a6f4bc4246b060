#include "imaging/filters/ConvolutionKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::imaging::convolution {

PixelRect WeightedPass::regionOfInterest(std::size_t, const PixelRect& output) const {
    if (output.isEmpty()) return output;
    const bool horizontal = axis_ == Axis::Horizontal;
    const int begin = horizontal ? output.x : output.y, end = horizontal ? output.maxX() : output.maxY();
    const Taps first = tapsFor(begin), last = tapsFor(end - 1);
    const int lo = first.first, hi = last.first + static_cast<int>(last.weights.size());
    return horizontal ? PixelRect{lo, output.y, hi - lo, output.height}
                      : PixelRect{output.x, lo, output.width, hi - lo};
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
            // Straight copy where the source column is inside the tile (and the extent, when
            // clamping); the rest one by one.
            int inLo = std::max(lo, in.rect().x), inHi = std::min(hi, in.rect().maxX());
            if (clamp) {
                inLo = std::max(inLo, inputExtent_.x);
                inHi = std::min(inHi, inputExtent_.maxX());
            }
            const bool rowInside = y >= in.rect().y && y < in.rect().maxY() && inLo < inHi;
            if (rowInside)
                std::copy(in.row(y) + (inLo - in.rect().x), in.row(y) + (inHi - in.rect().x),
                          padded.begin() + (inLo - lo));
            for (int sx = lo; sx < hi; ++sx) {
                if (rowInside && sx == inLo) {
                    sx = inHi - 1;
                    continue;
                }
                padded[static_cast<std::size_t>(sx - lo)] =
                    in.at(clampIndex(sx, inputExtent_.x, inputExtent_.maxX()), y);
            }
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
    std::vector<const Float4*> sources;
    for (int y = r.y; y < r.maxY(); ++y) {
        const Taps taps = tapsFor(y);
        Float4* dst = out.row(y);
        sources.clear();
        std::vector<float> weights;
        for (std::size_t k = 0; k < taps.weights.size(); ++k) {
            const int sy = clampIndex(taps.first + static_cast<int>(k), inputExtent_.y, inputExtent_.maxY());
            if (sy < in.rect().y || sy >= in.rect().maxY()) continue;  // transparent row
            if (!inputCoversColumns) {
                sources.clear();
                break;
            }
            sources.push_back(in.row(sy) + (r.x - in.rect().x));
            weights.push_back(taps.weights[k]);
        }
        if (inputCoversColumns) {
            // Tap by tap over the whole row: the weight stays in a register and the row in L1.
            if (sources.empty()) std::fill(dst, dst + r.width, Float4{});
            for (std::size_t k = 0; k < sources.size(); ++k) {
                const Float4* src = sources[k];
                const float w = weights[k];
                if (k == 0) {
                    for (int i = 0; i < r.width; ++i) dst[i] = src[i] * w;
                } else {
                    for (int i = 0; i < r.width; ++i) dst[i] += src[i] * w;
                }
            }
            continue;
        }
        for (int i = 0; i < r.width; ++i) {
            Float4 sum{};
            for (std::size_t k = 0; k < taps.weights.size(); ++k) {
                const int sy = clampIndex(taps.first + static_cast<int>(k), inputExtent_.y, inputExtent_.maxY());
                sum += in.at(r.x + i, sy) * taps.weights[k];
            }
            dst[i] = sum;
        }
    }
}

FixedPass::FixedPass(Axis axis, std::vector<float> weights, PixelRect inputExtent)
    : WeightedPass(axis, Edges::Transparent, inputExtent),
      weights_(std::move(weights)),
      radius_(static_cast<int>(weights_.size() / 2)) {}

Taps FixedPass::tapsFor(int outputIndex) const {
    return {outputIndex - radius_, weights_};
}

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

BoxBlur::BoxBlur(std::vector<int> radii) : radii_(std::move(radii)), total_(0) {
    for (const int r : radii_) total_ += r;
}

PixelRect BoxBlur::regionOfInterest(std::size_t, const PixelRect& output) const {
    return outset(output, total_, total_);
}

namespace {
// Fixed-point scale of the column passes. Values are clamped to +/- kFixedLimit and offset by
// it, so every fixed value is positive (truncation rounds) and a sum over the widest box
// (radius 128) still fits in 32 bits.
constexpr float kFixedOne = 1 << 16;
constexpr float kFixedLimit = 32;
inline std::int32_t toFixed(float v) {
    return static_cast<std::int32_t>((std::min(std::max(v, -kFixedLimit), kFixedLimit) + kFixedLimit) * kFixedOne +
                                     0.5f);
}

// The same over a run of values, four at a time where the processor has SSE2.
void toFixed(const float* src, std::int32_t* dst, std::size_t count) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 lo = _mm_set1_ps(-kFixedLimit), hi = _mm_set1_ps(kFixedLimit), one = _mm_set1_ps(kFixedOne),
                 half = _mm_set1_ps(0.5f);
    for (; i + 4 <= count; i += 4) {
        const __m128 v = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(src + i), lo), hi);
        const __m128 fixed = _mm_add_ps(_mm_mul_ps(_mm_add_ps(v, hi), one), half);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_cvttps_epi32(fixed));
    }
#endif
    for (; i < count; ++i) dst[i] = toFixed(src[i]);
}
}  // namespace

void BoxBlur::apply(const std::vector<const Tile*>& inputs, Tile& out) const {
    // Strips wide enough that the rows' margins add at most half again to the row passes, and
    // narrow enough for their scratch rows to stay in the core's cache.
    const int stripPixels = std::max(128, 4 * total_);
    const PixelRect& r = out.rect();
    for (int x0 = r.x; x0 < r.maxX(); x0 += stripPixels)
        applyStrip(*inputs[0], out, x0, std::min(stripPixels, r.maxX() - x0));
}

void BoxBlur::applyStrip(const Tile& in, Tile& out, int x0, int stripPixels) const {
    const PixelRect& r = out.rect();
    const int rows = r.height + 2 * total_;
    const int span = stripPixels + 2 * total_;
    const std::size_t width = static_cast<std::size_t>(stripPixels) * 4;
    // Scratch of this thread, reused from strip to strip: one row of the row passes, then every
    // row of the strip in fixed point for the column passes.
    thread_local std::vector<Float4> rowA, rowB;
    thread_local std::vector<std::int32_t> a, b, sums;
    rowA.resize(static_cast<std::size_t>(span));
    rowB.resize(rowA.size());
    a.resize(width * static_cast<std::size_t>(rows));
    b.resize(a.size());
    sums.resize(width);
    const bool covers = in.rect().x <= x0 - total_ && in.rect().maxX() >= x0 + stripPixels + total_;
    for (int j = 0; j < rows; ++j) {
        std::int32_t* dst = a.data() + width * static_cast<std::size_t>(j);
        const int y = r.y - total_ + j;
        if (y < in.rect().y || y >= in.rect().maxY()) {
            std::fill(dst, dst + width, toFixed(0));  // transparent
            continue;
        }
        if (covers) {
            const Float4* src = in.row(y) + (x0 - total_ - in.rect().x);
            std::copy(src, src + span, rowA.begin());
        } else {
            for (int i = 0; i < span; ++i) rowA[static_cast<std::size_t>(i)] = in.at(x0 - total_ + i, y);
        }
        // After each pass the valid part shrinks by that pass's radius on each side.
        int lo = 0, hi = span;
        for (const int radius : radii_) {
            const float scale = 1.0f / static_cast<float>(2 * radius + 1);
            float s[4] = {0, 0, 0, 0};
            for (int i = lo; i < lo + 2 * radius + 1; ++i) {
                const Float4& p = rowA[static_cast<std::size_t>(i)];
                s[0] += p.r;
                s[1] += p.g;
                s[2] += p.b;
                s[3] += p.a;
            }
            for (int i = lo + radius; i < hi - radius; ++i) {
                rowB[static_cast<std::size_t>(i)] = {s[0] * scale, s[1] * scale, s[2] * scale, s[3] * scale};
                if (i + radius + 1 < hi) {
                    const Float4& add = rowA[static_cast<std::size_t>(i + radius + 1)];
                    const Float4& sub = rowA[static_cast<std::size_t>(i - radius)];
                    s[0] += add.r - sub.r;
                    s[1] += add.g - sub.g;
                    s[2] += add.b - sub.b;
                    s[3] += add.a - sub.a;
                }
            }
            lo += radius;
            hi -= radius;
            std::swap(rowA, rowB);
        }
        toFixed(&rowA[static_cast<std::size_t>(total_)].r, dst, width);
    }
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
            for (std::size_t i = 0; i < width; ++i)
                dst[i] = static_cast<std::int32_t>(static_cast<float>(sums[i]) * scale + 0.5f);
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
        float* dst = &out.row(y)[x0 - r.x].r;
        for (std::size_t i = 0; i < width; ++i) dst[i] = static_cast<float>(src[i]) * inverse - kFixedLimit;
    }
}

}  // namespace platform::imaging::convolution
