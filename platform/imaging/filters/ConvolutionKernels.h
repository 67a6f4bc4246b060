#pragma once
// One-dimensional passes shared by the blurs and the resampling filters. Each is a Kernel over
// one input; horizontal passes keep rows, vertical passes keep columns.

#include <vector>

#include "imaging/CIImage.h"

namespace platform::imaging::convolution {

enum class Axis { Horizontal, Vertical };
enum class Edges { Transparent, Clamp };  // pixels beyond the input's extent: none, or the nearest

// Output pixel i reads source pixels first .. first + weights.size() - 1 along the axis.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

// A weighted sum along one axis, with taps chosen per output index by `tapsFor`.
class WeightedPass : public Kernel {
public:
    WeightedPass(Axis axis, Edges edges, PixelRect inputExtent)
        : axis_(axis), edges_(edges), inputExtent_(inputExtent) {}
    PixelRect regionOfInterest(std::size_t, const PixelRect& output) const override;
    void apply(const std::vector<const Tile*>& inputs, Tile& output) const override;
    bool overwritesOutput() const override { return true; }

protected:
    virtual Taps tapsFor(int outputIndex) const = 0;

private:
    Axis axis_;
    Edges edges_;
    PixelRect inputExtent_;
};

// The same weights around every pixel: weights[k] applies to offset k - radius.
class FixedPass final : public WeightedPass {
public:
    FixedPass(Axis axis, std::vector<float> weights, PixelRect inputExtent);

protected:
    Taps tapsFor(int outputIndex) const override;

private:
    std::vector<float> weights_;
    int radius_;
};

// Lanczos-3 resampling by `scale` (output pixels per input pixel) along the axis; the filter
// widens by 1 / scale when shrinking so every input pixel counts.
class LanczosPass final : public WeightedPass {
public:
    LanczosPass(Axis axis, float scale, PixelRect inputExtent);

protected:
    Taps tapsFor(int outputIndex) const override;

private:
    float scale_;
};

// Successive box filters of the given radii along the rows, then the same along the columns,
// transparent edges. Both axes are done strip by strip of columns, so no intermediate image of
// the whole band is kept; the column sums run in fixed point so that every band split gives
// bit-identical results.
class BoxBlur final : public Kernel {
public:
    explicit BoxBlur(std::vector<int> radii);
    PixelRect regionOfInterest(std::size_t, const PixelRect& output) const override;
    void apply(const std::vector<const Tile*>& inputs, Tile& output) const override;
    bool overwritesOutput() const override { return true; }
    // The margin the passes add on every side.
    int margin() const { return total_; }

private:
    void applyStrip(const Tile& input, Tile& output, int x0, int stripPixels) const;
    std::vector<int> radii_;
    int total_;
};

}  // namespace platform::imaging::convolution
