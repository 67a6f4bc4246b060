#include "media/FrameDecoder.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "foundation/Processors.h"
#include "media/MediaErrors.h"
#include "media/Movie.h"
#include "media/detail/FrameScaler.h"
#include "media/detail/InputFile.h"

namespace platform::media {

namespace {
// Consecutive undecodable packets or frames tolerated before the track counts as broken.
constexpr int kMaximumErrorsInARow = 500;
}  // namespace

struct FrameDecoder::State {
    explicit State(FrameScaling scaling) : scaler(scalerFlags(scaling), kMovieDecodeException) {}
    static int scalerFlags(FrameScaling scaling) {
        switch (scaling) {
            case FrameScaling::Fast:
                return SWS_BILINEAR;
            case FrameScaling::Smooth:
                return SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
            case FrameScaling::Best:
                break;
        }
        return SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
    }

    std::shared_ptr<const Movie> movie;
    Movie::StreamOrigin origin;
    std::int32_t timeScale = 0;
    std::int64_t defaultDuration = 0;
    imaging::PixelFormat format;
    int outputWidth = 0, outputHeight = 0;
    detail::Demuxer demuxer;
    detail::CodecContext codec;
    detail::PacketPtr packet = detail::makePacket();
    detail::FramePtr frame = detail::makeFrame();
    detail::FrameScaler scaler;
    bool flushed = false;
    bool finished = false;
    std::int64_t skipUntil = INT64_MIN;
    std::int64_t lastTime = INT64_MIN;

    // Read-ahead: the reading thread owns the decoding state above while it runs.
    std::size_t readAhead = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<DecodedFrame> ahead;
    std::exception_ptr aheadFailure;
    bool aheadEnded = false;  // the reading thread reached the end (or failed)
    bool stopReading = false;
    std::thread thread;

    // Packet read-ahead: a thread of its own reads the track's packets up to `packetAheadTicks`
    // ahead of those decoded; it owns the demuxer while it runs.
    std::int64_t packetAheadTicks = 0;
    std::mutex packetMutex;
    std::condition_variable packetsChanged;
    std::deque<detail::PacketPtr> packets;
    int packetsEnd = 0;  // the read's result that ended the reading thread (an error or EOF), or 0
    bool stopPackets = false;
    std::thread packetThread;

    std::int64_t queuedTicks() const {  // packetMutex held
        if (packets.size() < 2) return 0;
        const AVPacket& first = *packets.front();
        const AVPacket& last = *packets.back();
        if (first.dts == AV_NOPTS_VALUE || last.dts == AV_NOPTS_VALUE) return 0;
        return last.dts - first.dts;
    }

    void readPacketsAhead() {
        for (;;) {
            {
                std::unique_lock lock(packetMutex);
                // A packet count bound too, for streams whose times do not tell.
                packetsChanged.wait(
                    lock, [&] { return stopPackets || (queuedTicks() < packetAheadTicks && packets.size() < 2000); });
                if (stopPackets) return;
            }
            detail::PacketPtr next = detail::makePacket();
            const int read = av_read_frame(demuxer.get(), next.get());
            std::lock_guard lock(packetMutex);
            if (read < 0) {
                packetsEnd = read;
                packetsChanged.notify_all();
                return;
            }
            if (next->stream_index == origin.streamIndex) packets.push_back(std::move(next));
            packetsChanged.notify_all();
        }
    }

    // The next packet of the file, from the read-ahead queue when there is one.
    int readPacket(AVPacket* out) {
        if (packetAheadTicks <= 0) return av_read_frame(demuxer.get(), out);
        std::unique_lock lock(packetMutex);
        if (!packetThread.joinable() && packetsEnd == 0) {
            stopPackets = false;
            packetThread = std::thread([this] { readPacketsAhead(); });
        }
        packetsChanged.wait(lock, [&] { return !packets.empty() || packetsEnd != 0; });
        if (packets.empty()) return packetsEnd;
        av_packet_move_ref(out, packets.front().get());
        packets.pop_front();
        packetsChanged.notify_all();
        return 0;
    }

    // Ends the packet thread and forgets what it read (before a seek or when done).
    void stopReadingPackets() {
        {
            std::lock_guard lock(packetMutex);
            stopPackets = true;
        }
        packetsChanged.notify_all();
        if (packetThread.joinable()) packetThread.join();
        packets.clear();
        packetsEnd = 0;
    }

    // One more decoded frame from the codec, or false at the end.
    bool decodeOne() {
        int errors = 0;
        for (;;) {
            const int received = avcodec_receive_frame(codec.get(), frame.get());
            if (received == 0) return true;
            if (received == AVERROR_EOF) return false;
            if (received != AVERROR(EAGAIN)) {
                if (++errors > kMaximumErrorsInARow)
                    Exception::raise(kMovieDecodeException, "Cannot decode %@: %@", movie->path(),
                                     detail::errorText(received));
                continue;
            }
            if (flushed) return false;
            const int read = readPacket(packet.get());
            if (read < 0) {
                if (read != AVERROR_EOF && read != AVERROR_INVALIDDATA)
                    Exception::raise(kMovieFileException, "Cannot read movie %@: %@", movie->path(),
                                     detail::errorText(read));
                flushed = true;
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (packet->stream_index == origin.streamIndex) {
                // After a seek, frames shown before the target are decoded only when later frames
                // refer to them: the others are dropped unseen anyway.
                codec->skip_frame = skipsBeforeTarget(*packet) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
                const int sent = avcodec_send_packet(codec.get(), packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN) && ++errors > kMaximumErrorsInARow)
                    Exception::raise(kMovieDecodeException, "Cannot decode %@: %@", movie->path(),
                                     detail::errorText(sent));
            }
            av_packet_unref(packet.get());
        }
    }

    bool skipsBeforeTarget(const AVPacket& p) const {
        if (skipUntil == INT64_MIN || p.pts == AV_NOPTS_VALUE) return false;
        const std::int64_t end =
            (p.pts + std::max<std::int64_t>(p.duration, 1) - origin.originTicks) * origin.timeBaseNumerator;
        return end <= skipUntil;
    }

    // The next frame, decoded on the calling thread.
    std::optional<DecodedFrame> decodeNext() {
        while (!finished) {
            if (!decodeOne()) {
                finished = true;
                break;
            }
            std::int64_t ticks = frame->best_effort_timestamp;
            std::int64_t time = ticks == AV_NOPTS_VALUE ? (lastTime == INT64_MIN ? 0 : lastTime + defaultDuration)
                                                        : (ticks - origin.originTicks) * origin.timeBaseNumerator;
            std::int64_t duration =
                frame->pkt_duration > 0 ? frame->pkt_duration * origin.timeBaseNumerator : defaultDuration;
            if (skipUntil != INT64_MIN && time + std::max<std::int64_t>(duration, 1) <= skipUntil) {
                av_frame_unref(frame.get());
                continue;
            }
            skipUntil = INT64_MIN;
            lastTime = time;
            DecodedFrame decoded{convert(), time, duration};
            av_frame_unref(frame.get());
            return decoded;
        }
        return std::nullopt;
    }

    // The reading thread: keeps up to `readAhead` frames decoded; ends at the end of the track,
    // on a failure (kept for the caller) or when asked to stop.
    void readAheadLoop() {
        for (;;) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stopReading || ahead.size() < readAhead; });
                if (stopReading) return;
            }
            std::optional<DecodedFrame> next;
            std::exception_ptr failure;
            try {
                next = decodeNext();
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard lock(mutex);
            if (next) {
                ahead.push_back(std::move(*next));
            } else {
                aheadFailure = failure;
                aheadEnded = true;
            }
            changed.notify_all();
            if (!next) return;
        }
    }

    // Ends the reading thread; frames it decoded stay queued.
    void stopReadingAhead() {
        {
            std::lock_guard lock(mutex);
            stopReading = true;
        }
        changed.notify_all();
        if (thread.joinable()) thread.join();
    }

    imaging::PixelBuffer convert() {
        const auto source = static_cast<AVPixelFormat>(frame->format);
        const AVPixelFormat target = format == imaging::PixelFormat::ARGB32 ? AV_PIX_FMT_ARGB : AV_PIX_FMT_YUV420P;
        imaging::PixelBuffer buffer = imaging::PixelBuffer::forOverwrite(format, outputWidth, outputHeight);
        detail::PicturePlanes planes{target, outputWidth, outputHeight};
        for (int p = 0; p < buffer.planeCount(); ++p) {
            planes.data[p] = buffer.planeData(p);
            planes.linesize[p] = static_cast<int>(buffer.bytesPerRow(p));
        }
        if (target == AV_PIX_FMT_YUV420P && source == target && frame->width == outputWidth &&
            frame->height == outputHeight) {
            // The decoder's own layout already: its planes are copied as they are.
            for (int p = 0; p < buffer.planeCount(); ++p)
                av_image_copy_plane(planes.data[p], planes.linesize[p], frame->data[p], frame->linesize[p],
                                    buffer.planeWidth(p), buffer.planeHeight(p));
            return buffer;
        }
        // Untagged video follows the usual convention: BT.601 below 720 lines, BT.709 above.
        int space = frame->colorspace;
        if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RESERVED)
            space = frame->height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
        const bool rgbTarget = target == AV_PIX_FMT_ARGB;
        const detail::ColourDetails colour{space, frame->color_range == AVCOL_RANGE_JPEG, space, rgbTarget};
        scaler.scale(detail::planesOf(*frame), planes, colour);
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(source);
        if (rgbTarget && descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA)) {
            // Frames are opaque whatever the source's alpha said.
            for (int y = 0; y < outputHeight; ++y) {
                std::uint8_t* row = buffer.planeData(0) + buffer.bytesPerRow(0) * static_cast<std::size_t>(y);
                for (int x = 0; x < outputWidth; ++x) row[4 * x] = 0xFF;
            }
        }
        return buffer;
    }
};

FrameDecoder::FrameDecoder(std::shared_ptr<const Movie> movie, std::size_t trackIndex, imaging::PixelFormat format,
                           Size outputSize, FrameScaling scaling)
    : state_(std::make_unique<State>(scaling)) {
    State& s = *state_;
    if (!movie) Exception::raise(kInvalidArgumentException, "A frame decoder needs a movie");
    const Track& track = movie->track(trackIndex);
    if (track.mediaType() != kVideoMediaType)
        Exception::raise(kMovieDecodeException, "Track %d of %@ is not a video track", track.trackID(), movie->path());
    s.movie = std::move(movie);
    s.origin = s.movie->streamOrigin(trackIndex);
    s.timeScale = track.timeScale();
    s.format = format;
    const Rational rate = track.info().frameRate;
    if (rate.numerator > 0) s.defaultDuration = s.timeScale * rate.denominator / rate.numerator;

    s.demuxer = detail::openInputFile(s.movie->path());
    if (static_cast<unsigned>(s.origin.streamIndex) >= s.demuxer->nb_streams)
        Exception::raise(kMovieFileException, "Movie %@ changed since it was opened", s.movie->path());
    for (unsigned i = 0; i < s.demuxer->nb_streams; ++i)
        s.demuxer->streams[i]->discard =
            static_cast<int>(i) == s.origin.streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const AVStream* stream = s.demuxer->streams[s.origin.streamIndex];
    const AVCodecParameters* parameters = stream->codecpar;
    if (parameters->codec_type != AVMEDIA_TYPE_VIDEO)
        Exception::raise(kMovieFileException, "Movie %@ changed since it was opened", s.movie->path());
    if (parameters->width <= 0 || parameters->height <= 0 ||
        parameters->width > imaging::PixelBuffer::kMaximumDimension ||
        parameters->height > imaging::PixelBuffer::kMaximumDimension)
        Exception::raise(kMovieDecodeException, "Cannot decode %@: frame size %d x %d", s.movie->path(),
                         parameters->width, parameters->height);
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder)
        Exception::raise(kMovieDecodeException, "Cannot decode %@: no decoder for %@", s.movie->path(),
                         avcodec_get_name(parameters->codec_id));
    s.codec.reset(avcodec_alloc_context3(decoder));
    if (!s.codec) throw std::bad_alloc();
    detail::check(avcodec_parameters_to_context(s.codec.get(), parameters), kMovieDecodeException,
                  "Cannot decode " + s.movie->path());
    s.codec->pkt_timebase = stream->time_base;
    // A few frame threads keep decoding ahead of a conversion; more buy nothing, as the decoder
    // shares the cores with the scaler, the filters and the encoder, and cost memory, as every
    // frame thread holds frames of its own.
    s.codec->thread_count = std::min(4, availableProcessors());
    s.codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    detail::check(avcodec_open2(s.codec.get(), decoder, nullptr), kMovieDecodeException,
                  "Cannot decode " + s.movie->path());

    s.outputWidth = outputSize.width >= 1 ? static_cast<int>(outputSize.width) : parameters->width;
    s.outputHeight = outputSize.height >= 1 ? static_cast<int>(outputSize.height) : parameters->height;
    if (s.outputWidth > imaging::PixelBuffer::kMaximumDimension ||
        s.outputHeight > imaging::PixelBuffer::kMaximumDimension)
        Exception::raise(kInvalidArgumentException, "Output size %d x %d is too large", s.outputWidth, s.outputHeight);
}

FrameDecoder::~FrameDecoder() {
    state_->stopReadingAhead();
    state_->stopReadingPackets();
}

std::int32_t FrameDecoder::timeScale() const {
    return state_->timeScale;
}

void FrameDecoder::seek(std::int64_t mediaTime) {
    State& s = *state_;
    s.stopReadingAhead();
    s.stopReadingPackets();
    s.ahead.clear();
    s.aheadEnded = false;
    s.aheadFailure = nullptr;
    const std::int64_t ticks = mediaTime / s.origin.timeBaseNumerator + s.origin.originTicks;
    if (avformat_seek_file(s.demuxer.get(), s.origin.streamIndex, INT64_MIN, ticks, ticks, 0) < 0 &&
        av_seek_frame(s.demuxer.get(), s.origin.streamIndex, ticks, AVSEEK_FLAG_BACKWARD) < 0)
        detail::check(av_seek_frame(s.demuxer.get(), -1, 0, AVSEEK_FLAG_BYTE), kMovieFileException,
                      "Cannot seek in " + s.movie->path());
    avcodec_flush_buffers(s.codec.get());
    s.flushed = false;
    s.finished = false;
    s.skipUntil = mediaTime;
    s.lastTime = INT64_MIN;
}

std::optional<DecodedFrame> FrameDecoder::nextFrame() {
    State& s = *state_;
    if (s.readAhead == 0 && s.ahead.empty()) return s.decodeNext();
    std::unique_lock lock(s.mutex);
    if (s.ahead.empty() && !s.thread.joinable() && !s.aheadEnded) {
        s.stopReading = false;
        s.thread = std::thread([&s] { s.readAheadLoop(); });
    }
    s.changed.wait(lock, [&] { return !s.ahead.empty() || s.aheadEnded; });
    if (s.ahead.empty()) {
        if (s.aheadFailure) std::rethrow_exception(std::exchange(s.aheadFailure, nullptr));
        return std::nullopt;
    }
    DecodedFrame frame = std::move(s.ahead.front());
    s.ahead.pop_front();
    s.changed.notify_all();
    return frame;
}

void FrameDecoder::setPacketReadAhead(double seconds) {
    State& s = *state_;
    s.stopReadingAhead();
    s.stopReadingPackets();
    const auto& o = s.origin;
    s.packetAheadTicks = seconds > 0 && o.timeBaseNumerator > 0
                             ? static_cast<std::int64_t>(seconds * o.timeBaseDenominator / o.timeBaseNumerator)
                             : 0;
}

void FrameDecoder::setReadAhead(int frames) {
    State& s = *state_;
    s.stopReadingAhead();
    s.readAhead = static_cast<std::size_t>(std::clamp(frames, 0, kMaximumReadAhead));
}

}  // namespace platform::media
