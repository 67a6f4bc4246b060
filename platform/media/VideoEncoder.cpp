/*
 * Scales pixel buffers into the encoder's pixel format and size, feeds them to an FFmpeg video
 * encoder on a worker thread and hands the packets back to the caller. The constructor validates
 * the settings, configures and opens the codec and fills in the track format. Each `encode` call
 * then fits one picture, queues it and collects whatever packets the worker has finished, and
 * `finish` queues a null frame as the end marker and waits for the rest. The queue, packets,
 * durations and error text are shared under one mutex, while the codec context is left to the
 * worker once it runs.
 */
#include "media/VideoEncoder.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "media/MediaErrors.h"
#include "media/detail/FFmpeg.h"
#include "media/detail/FrameScaler.h"

namespace platform::media {

namespace {

// x264's speed and quality trade-off for every encode of ours (see the constructor).
constexpr const char* kX264Preset = "veryfast";

// Compares FFmpeg's encoder name rather than the codec ID, because the options set for it are
// private to this encoder and another H.264 encoder need not have them.
bool isX264(const AVCodec& codec) {
    return std::strcmp(codec.name, "libx264") == 0;
}
// Encoders listed here receive their quality through a private "crf" option; others fall to the
// quantiser scale in the constructor.
bool takesCRF(const AVCodec& codec) {
    return isX264(codec) || std::strcmp(codec.name, "libx265") == 0 || std::strcmp(codec.name, "libvpx-vp9") == 0;
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The part of a w × h frame that keeps the aspect of tw × th, centred, on even coordinates.
Rect centredWithAspect(int w, int h, int tw, int th) {
    // Cross-multiplying in 64 bits compares the aspects without rounding or overflow. Fitting a
    // 640 x 480 picture into 1280 x 720 compares 1280*480 = 614400 with 720*640 = 460800: the
    // frame is wider, so the width becomes 460800 / 480 = 960 and x becomes 160. Fitting 1920 x
    // 1080 into 640 x 480 takes the other branch: height 360, y 60.
    Rect r{0, 0, w, h};
    if (static_cast<std::int64_t>(w) * th > static_cast<std::int64_t>(h) * tw)
        r.width = std::max(2, static_cast<int>(static_cast<std::int64_t>(h) * tw / th) & ~1);
    else
        r.height = std::max(2, static_cast<int>(static_cast<std::int64_t>(w) * th / tw) & ~1);
    // The minimum of 2 above can exceed a side that is only 1 pixel, so the rectangle is cut back
    // to lie inside the frame.
    r.width = std::min(r.width, w);
    r.height = std::min(r.height, h);
    // Even offsets keep the corner on a whole chroma sample in 4:2:0, where one sample covers 2 x
    // 2 pixels.
    r.x = ((w - r.width) / 2) & ~1;
    r.y = ((h - r.height) / 2) & ~1;
    return r;
}

// A format other than ARGB32 is taken as planar 4:2:0. A new pixel format needs a case here and in
// `planesOf`, which makes the same assumption for its plane shifts and pixel size.
AVPixelFormat ffmpegFormat(imaging::PixelFormat format) {
    return format == imaging::PixelFormat::ARGB32 ? AV_PIX_FMT_ARGB : AV_PIX_FMT_YUV420P;
}

// The width x height part of a pixel buffer starting at (x, y), as the scaler reads it; x and y
// even for YUV. The scaler only reads a source, though the planes are not const.
detail::PicturePlanes planesOf(const imaging::PixelBuffer& buffer, int x, int y, int width, int height) {
    detail::PicturePlanes planes{ffmpegFormat(buffer.format()), width, height};
    for (int p = 0; p < buffer.planeCount(); ++p) {
        // Planes after the first hold chroma at half resolution both ways. For a YUV part at (160,
        // 60), plane 0 starts 60 rows and 160 bytes in, plane 1 starts 30 rows and 80 bytes in.
        const int shift = p == 0 ? 0 : 1;
        const int bytesPerPixel = buffer.format() == imaging::PixelFormat::ARGB32 ? 4 : 1;
        planes.linesize[p] = static_cast<int>(buffer.bytesPerRow(p));
        // The planes point into the buffer and copy nothing, so the buffer must outlive their use.
        // The letterbox path also writes through them into its canvas.
        planes.data[p] = const_cast<std::uint8_t*>(buffer.planeData(p)) +
                         static_cast<std::size_t>(y >> shift) * buffer.bytesPerRow(p) +
                         static_cast<std::size_t>((x >> shift) * bytesPerPixel);
    }
    return planes;
}

}  // namespace

QualityTarget qualityTargetForCodecQuality(std::uint32_t codecQuality) {
    struct Entry {
        std::uint32_t quality;
        QualityTarget target;
    };
    // Must stay in descending order of quality, as the first entry not above the given value wins.
    // 900 passes over 1024 and 1023 and takes the 768 entry, factor 18; values over 1024 count as
    // lossless.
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
    // The entry for 0 matches every unsigned value, so the loop always returns first; this line
    // only gives the function a return on its last path.
    return table.back().target;
}

// Frames are scaled on the caller's thread and encoded on a thread of the encoder's own, so the
// caller prepares the next picture while the codec works on this one. The queue between them is
// short: a caller that runs ahead waits for room.
struct VideoEncoder::State {
    // Bounds the memory held by uncompressed pictures. The end marker from `finish` is queued
    // without regard to this limit.
    static constexpr std::size_t kMaximumQueuedFrames = 3;

    const AVCodec* codec = nullptr;
    detail::CodecContext context;  // used by the encoding thread once it runs
    detail::FrameScaler scaler{SWS_BICUBIC | SWS_ACCURATE_RND, kMovieWriteException};
    detail::FrameScaler boxScaler{SWS_BICUBIC | SWS_ACCURATE_RND, kMovieWriteException};  // letterbox: into the canvas
    TrackFormat format;
    ScalingMode scaling = ScalingMode::StretchToProductionAperture;
    // Touched by the calling thread alone, like `finished`, so neither needs the mutex. INT64_MIN
    // means that no frame has been accepted yet.
    std::int64_t lastTime = INT64_MIN;
    bool finished = false;

    // Shared with the encoding thread, under `mutex`.
    std::mutex mutex;
    // One condition serves both directions: the worker waits for frames, the caller for room or
    // for the end. Each waiter therefore rechecks its own predicate after a wake-up.
    std::condition_variable changed;
    std::deque<detail::FramePtr> queued;  // a null frame asks for the end of the stream
    // Kept in the order the codec emits them, which is decode order and can differ from display
    // order.
    std::vector<EncodedPacket> ready;
    std::map<std::int64_t, std::int64_t> durations;  // display time -> duration, until its packet is out
    std::string failure;                             // the first encoding error
    bool ended = false;                              // the thread has sent the end and drained
    bool cancelled = false;
    // INT64_MIN until the first frame is queued; with `endTime` it gives the span that the average
    // bit rate is measured over.
    std::int64_t firstTime = INT64_MIN;
    std::int64_t endTime = 0;  // end of the last frame sent
    std::int64_t bytesOutput = 0;
    std::thread thread;

    ~State() {
        {
            // Setting the flag under the mutex keeps the worker from missing the wake-up between
            // testing its predicate and going to sleep.
            std::lock_guard lock(mutex);
            cancelled = true;
        }
        changed.notify_all();
        // The worker uses the members of this object, so it must have ended before they are
        // destroyed. A frame already in the codec is completed first; after `finish`, or when no
        // frame was sent, there is nothing to join.
        if (thread.joinable()) thread.join();
    }

    void startThread() {
        // Repeated calls are harmless while the thread is joinable. After `finish` has joined it,
        // the `finished` flag stops callers before they get here.
        if (!thread.joinable()) thread = std::thread([this] { encodeQueued(); });
    }

    // The encoding thread: sends each queued frame to the codec and keeps what comes out.
    void encodeQueued() {
        detail::PacketPtr packet = detail::makePacket();
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return cancelled || !queued.empty(); });
            // Cancelling takes priority over queued frames and leaves the codec without flushing
            // it.
            if (cancelled) return;
            detail::FramePtr frame = std::move(queued.front());
            queued.pop_front();
            const bool end = !frame;
            changed.notify_all();  // room in the queue
            // After a failure, frames are still taken from the queue but dropped, so a caller
            // waiting for room and `finish` waiting for the end both wake up.
            if (failure.empty()) {
                // The codec works without the lock, so the caller can queue frames and collect
                // packets meanwhile. Results go into locals and are published once the lock is
                // held again.
                lock.unlock();
                std::vector<EncodedPacket> out;
                std::string error;
                // A null frame puts the codec into draining mode, and the `drain` call below then
                // returns the packets it was holding back.
                const int sent = avcodec_send_frame(context.get(), frame.get());
                frame.reset();
                if (sent < 0)
                    error = detail::errorText(sent);
                else
                    error = drain(*packet, out);
                lock.lock();
                for (EncodedPacket& p : out) {
                    bytesOutput += static_cast<std::int64_t>(p.data.size());
                    // Packets can come out in another order than the frames went in, so the
                    // duration is looked up by display time. Display times strictly increase,
                    // which makes them unique keys. The codec's own duration stays only when no
                    // entry matches.
                    if (const auto it = durations.find(p.displayTime); it != durations.end()) {
                        p.duration = it->second;
                        durations.erase(it);
                    }
                    ready.push_back(std::move(p));
                }
                if (!error.empty() && failure.empty()) failure = error;
            }
            // Reached even after a failure, since `finish` waits for `ended` and raises the error
            // itself.
            if (end) {
                ended = true;
                changed.notify_all();
                return;
            }
        }
    }

    // Everything the codec has ready, without the lock; answers an error text or "".
    std::string drain(AVPacket& packet, std::vector<EncodedPacket>& out) {
        for (;;) {
            const int received = avcodec_receive_packet(context.get(), &packet);
            // EAGAIN means the codec wants another frame before it can give more; EOF means it is
            // fully drained. Both are normal ends of this loop.
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return {};
            if (received < 0) return detail::errorText(received);
            EncodedPacket encoded;
            // The bytes are copied out, so the packet can be released and reused for the next
            // round.
            encoded.data.assign(packet.data, packet.data + packet.size);
            encoded.displayTime = packet.pts;
            // Without a decode time, the packet is taken to decode when it is displayed, which
            // gives a display offset of 0.
            encoded.decodeTime = packet.dts == AV_NOPTS_VALUE ? packet.pts : packet.dts;
            encoded.isKeyFrame = (packet.flags & AV_PKT_FLAG_KEY) != 0;
            encoded.duration = packet.duration;
            av_packet_unref(&packet);
            out.push_back(std::move(encoded));
        }
    }

    // Under `mutex`: raises the encoding thread's failure, if any.
    void raiseFailure() const {
        // The text is never cleared, so every later `encode` raises it again.
        if (!failure.empty()) Exception::raise(kMovieWriteException, "Cannot encode video: %@", failure);
    }

    static void scale(detail::FrameScaler& scaler, const detail::PicturePlanes& source,
                      const detail::PicturePlanes& destination) {
        // RGB and the YUVJ formats use the full 0 to 255 range, other YUV formats the limited
        // video range. Telling the scaler about both sides keeps blacks and whites in place when
        // the two differ.
        const auto full = [](AVPixelFormat f) {
            const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
            return (d && (d->flags & AV_PIX_FMT_FLAG_RGB)) || f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P ||
                   f == AV_PIX_FMT_YUVJ444P;
        };
        // The matrix the stream is tagged with (by the encoded height), whatever size the frame
        // arrives at: a 1080-line frame scaled to 360 lines is BT.601 like any 360-line frame.
        const int space = destination.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
        scaler.scale(source, destination,
                     detail::ColourDetails{space, full(source.format), space, full(destination.format)});
    }

    // A new frame in the encoder's format and size, fitted by the scaling mode.
    detail::FramePtr fill(const imaging::PixelBuffer& source) {
        detail::FramePtr frame = detail::makeFrame();
        frame->format = context->pix_fmt;
        frame->width = context->width;
        frame->height = context->height;
        // Format and size must be set before this call, as FFmpeg derives the plane sizes from
        // them. A new buffer per frame is needed because earlier ones may still be in the queue or
        // in the codec.
        detail::check(av_frame_get_buffer(frame.get(), 0), kMovieWriteException, "Cannot encode video");
        const int w = context->width, h = context->height;
        if (scaling == ScalingMode::Letterbox) {
            // The picture goes into an ARGB canvas first, and the whole canvas is then converted,
            // so the bars and the picture reach the encoder's format together.
            const Rect box = centredWithAspect(w, h, source.width(), source.height());
            imaging::PixelBuffer canvas(imaging::PixelFormat::ARGB32, w, h);  // opaque black
            scale(boxScaler, planesOf(source, 0, 0, source.width(), source.height()),
                  planesOf(canvas, box.x, box.y, box.width, box.height));
            scale(scaler, planesOf(canvas, 0, 0, w, h), detail::planesOf(*frame));
            return frame;
        }
        Rect part{0, 0, source.width(), source.height()};
        // Here the source is cut to the shape of the output: 1920 x 1080 for 640 x 480 keeps the
        // middle 1440 x 1080 from x = 240. A source under 2 pixels on a side, and both stretch
        // modes, use the whole picture.
        if (scaling == ScalingMode::Trim && source.width() >= 2 && source.height() >= 2)
            part = centredWithAspect(source.width(), source.height(), w, h);
        scale(scaler, planesOf(source, part.x, part.y, part.width, part.height), detail::planesOf(*frame));
        return frame;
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
    // The upper limits protect the narrowing to int further down, as AVRational holds plain ints.
    if (settings.timeScale <= 0 || settings.frameRate.numerator <= 0 || settings.frameRate.denominator <= 0 ||
        settings.frameRate.numerator > INT32_MAX || settings.frameRate.denominator > INT32_MAX)
        Exception::raise(kMovieWriteException, "Cannot encode at time scale %d and %lld/%lld frames per second",
                         settings.timeScale, static_cast<long long>(settings.frameRate.numerator),
                         static_cast<long long>(settings.frameRate.denominator));
    int width = settings.width, height = settings.height;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(pixelFormat);
    // Subsampled chroma needs an even side: 853 becomes 852, and 1 becomes 2. 4:2:2 subsamples
    // across only, so its height may stay odd.
    if (descriptor->log2_chroma_w > 0) width = std::max(2, width & ~1);
    if (descriptor->log2_chroma_h > 0) height = std::max(2, height & ~1);
    if (width < 1 || height < 1 || width > imaging::PixelBuffer::kMaximumDimension ||
        height > imaging::PixelBuffer::kMaximumDimension)
        Exception::raise(kMovieWriteException, "Cannot encode frames of %d x %d", settings.width, settings.height);
    // An empty list means the compressor has no fixed sizes. The size compared is the one after
    // rounding.
    if (!compressor.frameSizes.empty() && std::find(compressor.frameSizes.begin(), compressor.frameSizes.end(),
                                                    std::pair{width, height}) == compressor.frameSizes.end())
        Exception::raise(kMovieWriteException, "%@ does not encode frames of %d x %d", compressor.name, width, height);

    s.context.reset(avcodec_alloc_context3(s.codec));
    if (!s.context) throw std::bad_alloc();
    AVCodecContext* c = s.context.get();
    c->width = width;
    c->height = height;
    c->pix_fmt = pixelFormat;
    // One tick equals one unit of the caller's time scale, so times pass through as they are.
    c->time_base = AVRational{1, settings.timeScale};
    c->framerate =
        AVRational{static_cast<int>(settings.frameRate.numerator), static_cast<int>(settings.frameRate.denominator)};
    // Puts the set-up bytes into `extradata` instead of the stream, from where they are copied
    // into the track format after opening.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->thread_count = settings.threadCount;
    c->color_range = (pixelFormat == AV_PIX_FMT_YUVJ420P || pixelFormat == AV_PIX_FMT_YUVJ422P) ? AVCOL_RANGE_JPEG
                                                                                                : AVCOL_RANGE_MPEG;
    // Uses the same 720-line threshold as `State::scale`; change both together, or the tag and the
    // converted colours disagree.
    c->colorspace = height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    if (settings.keyFrameInterval > 0) c->gop_size = settings.keyFrameInterval;
    // x264 runs at its "veryfast" preset (its own default is "medium"): a desktop converter must
    // keep pace with the FFmpeg command line on the same work (bench/recompress.sh). A preset among
    // the compressor's own options still wins, as they are set after it.
    if (isX264(*s.codec)) av_opt_set(c->priv_data, "preset", kX264Preset, 0);
    for (const auto& [key, value] : compressor.encoderOptions) av_opt_set(c->priv_data, key.c_str(), value.c_str(), 0);

    // A positive bit rate wins and the quality target is then ignored.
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
    // A first pass may run at a quality target; its measured average can then serve as the bit
    // rate that the last pass requires.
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
    // Options and flags must be in place by now, since the encoder reads them as it opens.
    detail::check(avcodec_open2(c, s.codec, nullptr), kMovieWriteException,
                  platform::format("Cannot open the %@ encoder for %d x %d", s.codec->name, width, height));

    s.scaling = settings.scaling;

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
    // Must agree with the constructor, which refuses two passes for other encoders.
    return compressor.encoder == "libx264";
}

std::vector<std::string> VideoEncoder::statisticsFiles(const std::string& statisticsPath) {
    // Only builds names, so a listed file need not exist.
    return {statisticsPath, statisticsPath + ".temp", statisticsPath + ".mbtree", statisticsPath + ".mbtree.temp"};
}

std::int64_t VideoEncoder::averageBitRate() const {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (s.firstTime == INT64_MIN || s.endTime <= s.firstTime) return 0;
    // Bits times ticks per second over ticks: 250,000 bytes across 50 ticks at time scale 25 give
    // 2,000,000 * 25 / 50 = 1,000,000 bits per second. Frames count towards the span once queued,
    // so before `finish` the figure leaves out packets still to come.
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
    {
        // Reports an earlier codec error before time is spent on scaling; the lock is released
        // again so that the worker can run meanwhile.
        std::lock_guard lock(s.mutex);
        s.raiseFailure();
    }
    detail::FramePtr picture = s.fill(frame);
    picture->pts = displayTime;
    picture->pkt_duration = duration;
    // Recorded only after the picture was made, so a frame whose scaling raised can be sent again
    // at the same time.
    s.lastTime = displayTime;
    s.startThread();
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.queued.size() < State::kMaximumQueuedFrames; });
    // Stored under the same lock as the frame is queued, so the duration is there before the
    // worker can produce its packet.
    s.durations[displayTime] = duration;
    if (s.firstTime == INT64_MIN) s.firstTime = displayTime;
    s.endTime = displayTime + duration;
    s.queued.push_back(std::move(picture));
    s.changed.notify_all();
    // Hands over the finished packets and leaves the list empty. The result is often empty at
    // first, and its packets may belong to earlier frames.
    return std::exchange(s.ready, {});
}

std::vector<EncodedPacket> VideoEncoder::finish() {
    State& s = *state_;
    // A second call answers nothing, even if the first one raised.
    if (s.finished) return {};
    s.finished = true;
    // With no frames sent, this starts the worker just to flush the codec, so the wait below still
    // ends.
    s.startThread();
    std::unique_lock lock(s.mutex);
    s.queued.push_back(nullptr);
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return s.ended; });
    lock.unlock();
    s.thread.join();
    lock.lock();
    // Checked before handing over packets: after a failure the caller gets the exception and not
    // the packets still held.
    s.raiseFailure();
    return std::exchange(s.ready, {});
}

}  // namespace platform::media
