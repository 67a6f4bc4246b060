#include "imaging/PixelConverter.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include "foundation/Exception.h"

namespace platform::imaging {

namespace {
AVPixelFormat avFormat(PixelFormat format) {
    return format == PixelFormat::ARGB32 ? AV_PIX_FMT_ARGB : AV_PIX_FMT_YUV420P;
}
int swsFlags(ResamplingFilter filter) {
    switch (filter) {
        case ResamplingFilter::Bilinear:
            return SWS_BILINEAR;
        case ResamplingFilter::Lanczos:
            return SWS_LANCZOS;
        case ResamplingFilter::Bicubic:
            break;
    }
    return SWS_BICUBIC;
}
}  // namespace

PixelConverter::PixelConverter(ResamplingFilter filter) : filter_(filter) {}

PixelConverter::~PixelConverter() {
    sws_freeContext(context_);
}

void PixelConverter::convert(const PixelBuffer& source, PixelBuffer& destination) {
    const Shape from{source.format(), source.width(), source.height()};
    const Shape to{destination.format(), destination.width(), destination.height()};
    if (!context_ || !(from == from_) || !(to == to_)) {
        sws_freeContext(context_);
        context_ = sws_getContext(from.width, from.height, avFormat(from.format), to.width, to.height,
                                  avFormat(to.format), swsFlags(filter_) | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        if (!context_)
            Exception::raise("PixelConverter", "Cannot convert %d x %d pixels to %d x %d", from.width, from.height,
                             to.width, to.height);
        from_ = from;
        to_ = to;
    }
    const std::uint8_t* sourcePlanes[4] = {};
    int sourceStrides[4] = {};
    std::uint8_t* destinationPlanes[4] = {};
    int destinationStrides[4] = {};
    for (int p = 0; p < source.planeCount(); ++p) {
        sourcePlanes[p] = source.planeData(p);
        sourceStrides[p] = static_cast<int>(source.bytesPerRow(p));
    }
    for (int p = 0; p < destination.planeCount(); ++p) {
        destinationPlanes[p] = destination.planeData(p);
        destinationStrides[p] = static_cast<int>(destination.bytesPerRow(p));
    }
    sws_scale(context_, sourcePlanes, sourceStrides, 0, from.height, destinationPlanes, destinationStrides);
    if (destination.format() == PixelFormat::ARGB32) {
        // Frames are opaque whatever the source said.
        for (int y = 0; y < destination.height(); ++y) {
            std::uint8_t* row = destination.planeData(0) + destination.bytesPerRow(0) * static_cast<std::size_t>(y);
            for (int x = 0; x < destination.width(); ++x) row[4 * x] = 0xFF;
        }
    }
}

}  // namespace platform::imaging
