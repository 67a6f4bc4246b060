/*
 * Converts pictures through a libswscale context that is kept between calls. Each call to scale
 * compares the picture's shape with the one last built, rebuilds the context if they differ, and
 * sets the colour details if they changed or the context is new. It then lends the caller's planes
 * to two reused frames for one conversion and takes them back before reporting any failure.
 */
#include "media/detail/FrameScaler.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <new>
#include <utility>

#include "foundation/Processors.h"

namespace platform::media::detail {

namespace {

// Slices thinner than this many destination rows cost more to hand out than they save.
constexpr int kMinimumRowsPerSlice = 32;

void leaveAlone(void*, std::uint8_t*) {}

// Points `frame` at `planes` without copying: the buffer reference only lets libswscale keep
// the frame for the duration of one call, and frees nothing.
void wrap(AVFrame* frame, const PicturePlanes& planes) {
    av_frame_unref(frame);
    frame->format = planes.format;
    frame->width = planes.width;
    frame->height = planes.height;
    for (int p = 0; p < 4; ++p) {
        frame->data[p] = planes.data[p];
        frame->linesize[p] = planes.linesize[p];
    }
    // A callback that does nothing is needed because FFmpeg would release the caller's pixels
    // itself if given null. Without any buffer reference, av_frame_ref would copy the picture
    // instead of sharing it.
    frame->buf[0] = av_buffer_create(planes.data[0], 1, leaveAlone, nullptr, 0);
    if (!frame->buf[0]) throw std::bad_alloc();
}

}  // namespace

FrameScaler::FrameScaler(int flags, const char* exceptionName) : flags_(flags), exceptionName_(exceptionName) {}

int FrameScaler::threadCount() {
    // The lower bound keeps one thread even if the processor count comes back as 0.
    return std::clamp(availableProcessors(), 1, 8);
}

void FrameScaler::rebuild(const Shape& shape) {
    // Dropped before the new one is built, so a refused shape leaves no context and the next scale
    // tries again. A new context starts with default colours, hence the cleared flag.
    context_.reset();
    colourSet_ = false;
    ScalerPtr context(sws_alloc_context());
    if (!context) throw std::bad_alloc();
    // 100 destination rows give 3 threads, 20 rows give 0 raised to 1, and 1080 rows give 33, cut
    // to threadCount().
    const int threads = std::clamp(shape.destinationHeight / kMinimumRowsPerSlice, 1, threadCount());
    SwsContext* c = context.get();
    // sws_getContext takes no thread count, so the context is filled in by option name and
    // initialised afterwards.
    const std::pair<const char*, std::int64_t> options[] = {
        {"srcw", shape.sourceWidth},
        {"srch", shape.sourceHeight},
        {"src_format", shape.sourceFormat},
        {"dstw", shape.destinationWidth},
        {"dsth", shape.destinationHeight},
        {"dst_format", shape.destinationFormat},
        {"sws_flags", flags_},
        {"threads", threads},
    };
    bool accepted = true;
    for (const auto& [name, value] : options) accepted = accepted && av_opt_set_int(c, name, value, 0) >= 0;
    if (!accepted || sws_init_context(c, nullptr, nullptr) < 0) {
        const char* from = av_get_pix_fmt_name(shape.sourceFormat);
        const char* to = av_get_pix_fmt_name(shape.destinationFormat);
        Exception::raise(exceptionName_, "Cannot convert %d x %d %@ pixels to %d x %d %@", shape.sourceWidth,
                         shape.sourceHeight, from ? from : "unknown", shape.destinationWidth, shape.destinationHeight,
                         to ? to : "unknown");
    }
    context_ = std::move(context);
    shape_ = shape;
}

void FrameScaler::scale(const PicturePlanes& source, const PicturePlanes& destination, const ColourDetails& colour) {
    const Shape shape{source.format, destination.format, source.width,
                      source.height, destination.width,  destination.height};
    if (!context_ || !(shape == shape_)) rebuild(shape);
    if (!colourSet_ || !(colour == colour_)) {
        // Brightness 0, with contrast and saturation at 1.0 in 16.16 fixed point, leaves the
        // picture's levels unadjusted.
        sws_setColorspaceDetails(context_.get(), sws_getCoefficients(colour.sourceSpace),
                                 colour.sourceFullRange ? 1 : 0, sws_getCoefficients(colour.destinationSpace),
                                 colour.destinationFullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
        colour_ = colour;
        colourSet_ = true;
    }
    wrap(source_.get(), source);
    wrap(destination_.get(), destination);
    const int scaled = sws_scale_frame(context_.get(), destination_.get(), source_.get());
    // Both frames let go of the borrowed planes before check can raise, so no pointer to the
    // caller's memory outlives the call.
    av_frame_unref(source_.get());
    av_frame_unref(destination_.get());
    check(scaled, exceptionName_, "Cannot convert a picture");
}

}  // namespace platform::media::detail
