#define PELLUX_MEDIA_INTERNAL
#include "media/VideoEncoder.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "media/MediaErrors.h"
#include "media/detail/FFmpeg.h"

namespace platform::media {

namespace {

// x264's speed and quality trade-off for every encode of ours (see the constructor).
constexpr const char* kX264Preset = "veryfast";

bool isX264(const AVCodec& codec) {
    return std::strcmp(codec.name, "libx264") == 0;
}
bool takesCRF(const AVCodec& codec) {
    return isX264(codec) || std::strcmp(codec.name, "libx265") == 0 || std::strcmp(codec.name, "libvpx-vp9") == 0;
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The part of a w × h frame that keeps the aspect of tw × th, centred, on even coordinates.
Rect centredWithAspect(int w, int h, int tw, int th) {
    Rect r{0, 0, w, h};
    if (static_cast<std::int64_t>(w) * th > static_cast<std::int64_t>(h) * tw)
        r.width = std::max(2, static_cast<int>(static_cast<std::int64_t>(h) * tw / th) & ~1);
    else
        r.height = std::max(2, static_cast<int>(static_cast<std::int64_t>(w) * th / tw) & ~1);
    r.width = std::min(r.width, w);
    r.height = std::min(r.height, h);
    r.x = ((w - r.width) / 2) & ~1;
    r.y = ((h - r.height) / 2) & ~1;
    return r;
}

// Planes of a pixel buffer as FFmpeg sees them, starting at (x, y); x and y even for YUV.
void planesOf(const imaging::PixelBuffer& buffer, int x, int y, const std::uint8_t* planes[4], int strides[4]) {
    for (int p = 0; p < buffer.planeCount(); ++p) {
        const int shift = p == 0 ? 0 : 1;
        const int bytesPerPixel = buffer.format() == imaging::PixelFormat::ARGB32 ? 4 : 1;
        strides[p] = static_cast<int>(buffer.bytesPerRow(p));
        planes[p] = buffer.planeData(p) + static_cast<std::size_t>(y >> shift) * buffer.bytesPerRow(p) +
                    static_cast<std::size_t>((x >> shift) * bytesPerPixel);
    }
}

AVPixelFormat ffmpegFormat(imaging::PixelFormat format) {
    return format == imaging::PixelFormat::ARGB32 ? AV_PIX_FMT_ARGB : AV_PIX_FMT_YUV420P;
}

}  // namespace

QualityTarget qualityTargetForCodecQuality(std::uint32_t codecQuality) {
    struct Entry {
        std::uint32_t quality;
        QualityTarget target;
    };
    static constexpr std::array<Entry, 6> table{{
        {1024, {0, true}},
        {1023, {12, false}},
        {768, {18, false}},
        {512, {23, false}},
        {256, {28, false}},
        {0, {35, false}},
    }};
    for (const Entry& entry : table)
        if (codecQuality >= entry.quality) return entry.target;
    return table.back().target;
}

struct VideoEncoder::State {
    const AVCodec* codec = nullptr;
    detail::CodecContext context;
    detail::PacketPtr packet = detail::makePacket();
    detail::FramePtr frame = detail::makeFrame();
    SwsContext* scaler = nullptr;     // owned; replaced in place by sws_getCachedContext
    SwsContext* boxScaler = nullptr;  // letterbox: source into the ARGB canvas
    TrackFormat format;
    ScalingMode scaling = ScalingMode::StretchToProductionAperture;
    std::map<std::int64_t, std::int64_t> durations;  // display time -> duration, until its packet is out
    std::int64_t lastTime = INT64_MIN;
    std::int64_t firstTime = INT64_MIN;
    std::int64_t endTime = 0;  // end of the last frame sent
    std::int64_t bytesOutput = 0;
    bool finished = false;

    ~State() {
        sws_freeContext(scaler);
        sws_freeContext(boxScaler);
    }

    std::vector<EncodedPacket> drain() {
        std::vector<EncodedPacket> out;
        for (;;) {
            const int received = avcodec_receive_packet(context.get(), packet.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return out;
            detail::check(received, kMovieWriteException, "Cannot encode video");
            EncodedPacket encoded;
            encoded.data.assign(packet->data, packet->data + packet->size);
            bytesOutput += packet->size;
            encoded.displayTime = packet->pts;
            encoded.decodeTime = packet->dts == AV_NOPTS_VALUE ? packet->pts : packet->dts;
            encoded.isKeyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            if (const auto it = durations.find(packet->pts); it != durations.end()) {
                encoded.duration = it->second;
                durations.erase(it);
            } else {
                encoded.duration = packet->duration;
            }
            av_packet_unref(packet.get());
            out.push_back(std::move(encoded));
        }
    }

    void setColourDetails(SwsContext* sws, AVPixelFormat from, AVPixelFormat to, int height) {
        const int space = height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
        const auto full = [](AVPixelFormat f) {
            const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
            return (d && (d->flags & AV_PIX_FMT_FLAG_RGB)) || f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P ||
                           f == AV_PIX_FMT_YUVJ444P
                       ? 1
                       : 0;
        };
        sws_setColorspaceDetails(sws, sws_getCoefficients(space), full(from), sws_getCoefficients(space), full(to), 0,
                                 1 << 16, 1 << 16);
    }

    void scale(SwsContext*& sws, const std::uint8_t* const* src, const int* srcStrides, int sw, int sh,
               AVPixelFormat sf, std::uint8_t* const* dst, const int* dstStrides, int dw, int dh, AVPixelFormat df) {
        sws = sws_getCachedContext(sws, sw, sh, sf, dw, dh, df, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr,
                                   nullptr);
        if (!sws)
            Exception::raise(kMovieWriteException, "Cannot convert %d x %d frames for the %@ encoder", sw, sh,
                             codec->name);
        setColourDetails(sws, sf, df, std::max(sh, dh));
        sws_scale(sws, src, srcStrides, 0, sh, dst, dstStrides);
    }

    // The frame in the encoder's format and size, fitted by the scaling mode.
    void fill(const imaging::PixelBuffer& source) {
        detail::check(av_frame_make_writable(frame.get()), kMovieWriteException, "Cannot encode video");
        const int w = context->width, h = context->height;
        const AVPixelFormat sf = ffmpegFormat(source.format());
        const std::uint8_t* planes[4] = {};
        int strides[4] = {};
        if (scaling == ScalingMode::Letterbox) {
            const Rect box = centredWithAspect(w, h, source.width(), source.height());
            imaging::PixelBuffer canvas(imaging::PixelFormat::ARGB32, w, h);  // opaque black
            planesOf(source, 0, 0, planes, strides);
            std::uint8_t* boxPlanes[4] = {canvas.planeData(0) +
                                          static_cast<std::size_t>(box.y) * canvas.bytesPerRow(0) +
                                          static_cast<std::size_t>(box.x) * 4};
            const int boxStrides[4] = {static_cast<int>(canvas.bytesPerRow(0))};
            scale(boxScaler, planes, strides, source.width(), source.height(), sf, boxPlanes, boxStrides, box.width,
                  box.height, AV_PIX_FMT_ARGB);
            planesOf(canvas, 0, 0, planes, strides);
            scale(scaler, planes, strides, w, h, AV_PIX_FMT_ARGB, frame->data, frame->linesize, w, h, context->pix_fmt);
            return;
        }
        Rect part{0, 0, source.width(), source.height()};
        if (scaling == ScalingMode::Trim && source.width() >= 2 && source.height() >= 2)
            part = centredWithAspect(source.width(), source.height(), w, h);
        planesOf(source, part.x, part.y, planes, strides);
        scale(scaler, planes, strides, part.width, part.height, sf, frame->data, frame->linesize, w, h,
              context->pix_fmt);
    }
};

VideoEncoder::VideoEncoder(const RegisteredComponent& compressor, const VideoEncoderSettings& settings)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.codec = avcodec_find_encoder_by_name(compressor.encoder.c_str());
    if (!s.codec || s.codec->type != AVMEDIA_TYPE_VIDEO)
        Exception::raise(kMovieWriteException, "No video encoder \"%@\" in this build", compressor.encoder);
    const AVPixelFormat pixelFormat = av_get_pix_fmt(compressor.inputFormat.c_str());
    if (pixelFormat == AV_PIX_FMT_NONE)
        Exception::raise(kMovieWriteException, "Unknown pixel format \"%@\" for %@", compressor.inputFormat,
                         compressor.encoder);
    if (settings.timeScale <= 0 || settings.frameRate.numerator <= 0 || settings.frameRate.denominator <= 0 ||
        settings.frameRate.numerator > INT32_MAX || settings.frameRate.denominator > INT32_MAX)
        Exception::raise(kMovieWriteException, "Cannot encode at time scale %d and %lld/%lld frames per second",
                         settings.timeScale, static_cast<long long>(settings.frameRate.numerator),
                         static_cast<long long>(settings.frameRate.denominator));
    int width = settings.width, height = settings.height;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(pixelFormat);
    if (descriptor->log2_chroma_w > 0) width = std::max(2, width & ~1);
    if (descriptor->log2_chroma_h > 0) height = std::max(2, height & ~1);
    if (width < 1 || height < 1 || width > imaging::PixelBuffer::kMaximumDimension ||
        height > imaging::PixelBuffer::kMaximumDimension)
        Exception::raise(kMovieWriteException, "Cannot encode frames of %d x %d", settings.width, settings.height);
    if (!compressor.frameSizes.empty() && std::find(compressor.frameSizes.begin(), compressor.frameSizes.end(),
                                                    std::pair{width, height}) == compressor.frameSizes.end())
        Exception::raise(kMovieWriteException, "%@ does not encode frames of %d x %d", compressor.name, width, height);

    s.context.reset(avcodec_alloc_context3(s.codec));
    if (!s.context) throw std::bad_alloc();
    AVCodecContext* c = s.context.get();
    c->width = width;
    c->height = height;
    c->pix_fmt = pixelFormat;
    c->time_base = AVRational{1, settings.timeScale};
    c->framerate =
        AVRational{static_cast<int>(settings.frameRate.numerator), static_cast<int>(settings.frameRate.denominator)};
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->thread_count = settings.threadCount;
    c->color_range = (pixelFormat == AV_PIX_FMT_YUVJ420P || pixelFormat == AV_PIX_FMT_YUVJ422P) ? AVCOL_RANGE_JPEG
                                                                                                : AVCOL_RANGE_MPEG;
    c->colorspace = height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    if (settings.keyFrameInterval > 0) c->gop_size = settings.keyFrameInterval;
    // x264 runs at its "veryfast" preset (its own default is "medium"): a desktop converter must
    // keep pace with the FFmpeg command line on the same work (bench/recompress.sh). A preset among
    // the compressor's own options still wins, as they are set after it.
    if (isX264(*s.codec)) av_opt_set(c->priv_data, "preset", kX264Preset, 0);
    for (const auto& [key, value] : compressor.encoderOptions) av_opt_set(c->priv_data, key.c_str(), value.c_str(), 0);

    if (settings.averageBitRate > 0) {
        c->bit_rate = settings.averageBitRate;
    } else if (takesCRF(*s.codec)) {
        if (settings.quality.lossless && isX264(*s.codec))
            av_opt_set(c->priv_data, "qp", "0", 0);
        else
            av_opt_set_double(c->priv_data, "crf", settings.quality.lossless ? 0 : settings.quality.constantRateFactor,
                              0);
    } else {
        // Encoders without a rate factor: the same scale on their quantiser (2 best ... 31 worst).
        const int q =
            settings.quality.lossless ? 1 : std::clamp(2 + (settings.quality.constantRateFactor - 12) * 29 / 23, 2, 31);
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * q;
    }
    if (settings.pass != EncoderPass::Single) {
        if (!isX264(*s.codec))
            Exception::raise(kMovieWriteException, "The %@ encoder has no two-pass mode here", s.codec->name);
        if (settings.statisticsPath.empty())
            Exception::raise(kInvalidArgumentException, "Two-pass encoding needs a statistics file");
        if (settings.pass == EncoderPass::Last && settings.averageBitRate <= 0)
            Exception::raise(kInvalidArgumentException, "The last of two passes needs a bit rate");
        c->flags |= settings.pass == EncoderPass::First ? AV_CODEC_FLAG_PASS1 : AV_CODEC_FLAG_PASS2;
        av_opt_set(c->priv_data, "stats", settings.statisticsPath.c_str(), 0);
    }
    detail::check(avcodec_open2(c, s.codec, nullptr), kMovieWriteException,
                  platform::format("Cannot open the %@ encoder for %d x %d", s.codec->name, width, height));

    s.scaling = settings.scaling;
    s.frame->format = pixelFormat;
    s.frame->width = width;
    s.frame->height = height;
    detail::check(av_frame_get_buffer(s.frame.get(), 0), kMovieWriteException, "Cannot encode video");

    s.format.mediaType = kVideoMediaType;
    s.format.codecType = compressor.subType;
    s.format.timeScale = settings.timeScale;
    s.format.width = width;
    s.format.height = height;
    s.format.frameRate = settings.frameRate;
    s.format.bitRate = settings.averageBitRate;
    if (c->extradata_size > 0) s.format.codecConfiguration.assign(c->extradata, c->extradata + c->extradata_size);
}

VideoEncoder::~VideoEncoder() = default;

bool VideoEncoder::supportsTwoPass(const RegisteredComponent& compressor) {
    return compressor.encoder == "libx264";
}

std::vector<std::string> VideoEncoder::statisticsFiles(const std::string& statisticsPath) {
    return {statisticsPath, statisticsPath + ".temp", statisticsPath + ".mbtree", statisticsPath + ".mbtree.temp"};
}

std::int64_t VideoEncoder::averageBitRate() const {
    const State& s = *state_;
    if (s.firstTime == INT64_MIN || s.endTime <= s.firstTime) return 0;
    return av_rescale(s.bytesOutput * 8, s.context->time_base.den, s.endTime - s.firstTime);
}

const TrackFormat& VideoEncoder::trackFormat() const {
    return state_->format;
}
int VideoEncoder::width() const {
    return state_->context->width;
}
int VideoEncoder::height() const {
    return state_->context->height;
}

std::vector<EncodedPacket> VideoEncoder::encode(const imaging::PixelBuffer& frame, std::int64_t displayTime,
                                                std::int64_t duration) {
    State& s = *state_;
    if (s.finished) Exception::raise(kInvalidArgumentException, "The %@ encoder has finished", s.codec->name);
    if (duration < 1)
        Exception::raise(kInvalidArgumentException, "Frame at %lld has duration %lld",
                         static_cast<long long>(displayTime), static_cast<long long>(duration));
    if (s.lastTime != INT64_MIN && displayTime <= s.lastTime)
        Exception::raise(kInvalidArgumentException, "Frame at %lld does not follow the frame at %lld",
                         static_cast<long long>(displayTime), static_cast<long long>(s.lastTime));
    s.fill(frame);
    s.frame->pts = displayTime;
    s.frame->pkt_duration = duration;
    s.durations[displayTime] = duration;
    const int sent = avcodec_send_frame(s.context.get(), s.frame.get());
    if (sent < 0) {
        s.durations.erase(displayTime);
        detail::check(sent, kMovieWriteException, "Cannot encode video");
    }
    s.lastTime = displayTime;
    if (s.firstTime == INT64_MIN) s.firstTime = displayTime;
    s.endTime = displayTime + duration;
    return s.drain();
}

std::vector<EncodedPacket> VideoEncoder::finish() {
    State& s = *state_;
    if (s.finished) return {};
    s.finished = true;
    detail::check(avcodec_send_frame(s.context.get(), nullptr), kMovieWriteException, "Cannot complete the video");
    return s.drain();
}

}  // namespace platform::media
