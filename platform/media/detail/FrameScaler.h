#pragma once
// Private to platform/media: converts and resamples one picture after another through libswscale,
// in horizontal slices on a few threads of libswscale's own. The scaler is rebuilt only when the
// shapes or the flags change, and its colour details are set only when they change.
//
// Threads: a scaler belongs to one thread at a time; `scale` returns once every slice is done.

#include <cstdint>

#include "media/detail/FFmpeg.h"

namespace platform::media::detail {

// The planes of one picture, read or written in place.
struct PicturePlanes {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0, height = 0;
    std::uint8_t* data[4] = {};
    int linesize[4] = {};
};

// The planes of a frame of FFmpeg's.
inline PicturePlanes planesOf(const AVFrame& frame) {
    PicturePlanes planes{static_cast<AVPixelFormat>(frame.format), frame.width, frame.height};
    for (int p = 0; p < 4; ++p) {
        planes.data[p] = frame.data[p];
        planes.linesize[p] = frame.linesize[p];
    }
    return planes;
}

// Matrices are libswscale's SWS_CS_* numbers (as AVColorSpace values, which they follow).
struct ColourDetails {
    int sourceSpace = SWS_CS_ITU601;
    bool sourceFullRange = false;
    int destinationSpace = SWS_CS_ITU601;
    bool destinationFullRange = false;
    bool operator==(const ColourDetails&) const = default;
};

class FrameScaler {
public:
    // `flags`: SWS_* flags (filter and accuracy); `exceptionName` names what a refused shape raises.
    FrameScaler(int flags, const char* exceptionName);
    FrameScaler(const FrameScaler&) = delete;
    FrameScaler& operator=(const FrameScaler&) = delete;

    void scale(const PicturePlanes& source, const PicturePlanes& destination, const ColourDetails& colour);

    // Slice threads per scaler: the cores, up to 8 (thinner slices stop paying).
    static int threadCount();

private:
    struct Shape {
        AVPixelFormat sourceFormat, destinationFormat;
        int sourceWidth, sourceHeight, destinationWidth, destinationHeight;
        bool operator==(const Shape&) const = default;
    };
    void rebuild(const Shape& shape);

    int flags_;
    const char* exceptionName_;
    ScalerPtr context_;
    Shape shape_{};
    ColourDetails colour_{};
    bool colourSet_ = false;
    FramePtr source_ = makeFrame();
    FramePtr destination_ = makeFrame();
};

}  // namespace platform::media::detail
