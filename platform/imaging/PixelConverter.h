#pragma once
// Converts and resamples pixel buffers through libswscale: 32-bit ARGB and planar YUV 4:2:0
// (BT.601, video range) in either direction, at any size. The scaler is kept between calls
// while the shapes stay the same, so converting every frame of a movie sets it up once.
//
// Owned by one thread at a time.

#include <memory>

#include "imaging/PixelBuffer.h"

struct SwsContext;

namespace platform::imaging {

enum class ResamplingFilter { Bilinear, Bicubic, Lanczos };

class PixelConverter {
public:
    explicit PixelConverter(ResamplingFilter filter = ResamplingFilter::Bicubic);
    ~PixelConverter();
    PixelConverter(const PixelConverter&) = delete;
    PixelConverter& operator=(const PixelConverter&) = delete;

    // Fills `destination` (its own format and size) from `source`. Raises "PixelConverter" when
    // libswscale refuses the shapes.
    void convert(const PixelBuffer& source, PixelBuffer& destination);

private:
    struct Shape {
        PixelFormat format;
        int width, height;
        bool operator==(const Shape&) const = default;
    };
    ResamplingFilter filter_;
    Shape from_{}, to_{};
    SwsContext* context_ = nullptr;  // owned; freed in the destructor
};

}  // namespace platform::imaging
