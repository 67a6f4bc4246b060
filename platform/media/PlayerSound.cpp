#include "media/PlayerSound.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

extern "C" {
#include <libswresample/swresample.h>
}

#include "foundation/runloop/Clock.h"
#include "media/MediaErrors.h"
#include "media/MediaTime.h"
#include "media/detail/FFmpeg.h"
#include "media/detail/InputFile.h"

namespace platform::media {

namespace {

constexpr int kOutputRate = 48000;
constexpr int kOutputChannels = 2;
// Decoded sound kept ahead of the server.
constexpr std::size_t kRingFrames = kOutputRate / 2;
// Sound decoded before the stream starts, so the server never starts on silence.
constexpr std::size_t kPrerollFrames = kOutputRate / 10;
// Without the server's clock this long after a start the picture goes on without the sound.
constexpr double kClockWaitSeconds = 0.5;

std::atomic<bool> noServerLogged{false};

void logOnce(const std::string& reason) {
    if (!noServerLogged.exchange(true))
        std::fprintf(stderr, "No sound for the preview (%s); the picture plays alone\n", reason.c_str());
}

struct SwrFreer {
    void operator()(SwrContext* c) const { swr_free(&c); }
};

// Decodes one track's media from a media time on, as 48 kHz stereo float. Its own demuxer and
// decoder; the chunk lock is held per packet.
class SoundDecoder {
public:
    SoundDecoder(const Movie& movie, std::size_t trackIndex, std::recursive_mutex* chunkLock)
        : origin_(movie.streamOrigin(trackIndex)), chunkLock_(chunkLock), path_(movie.path()) {
        std::unique_lock<std::recursive_mutex> lock = locked();
        demuxer_ = detail::openInputFile(path_);
        if (static_cast<unsigned>(origin_.streamIndex) >= demuxer_->nb_streams)
            Exception::raise(kMovieFileException, "Movie %@ changed since it was opened", path_);
        for (unsigned i = 0; i < demuxer_->nb_streams; ++i)
            demuxer_->streams[i]->discard =
                static_cast<int>(i) == origin_.streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        const AVStream* stream = demuxer_->streams[origin_.streamIndex];
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec) Exception::raise(kMovieDecodeException, "No sound decoder for %@", path_);
        codec_.reset(avcodec_alloc_context3(codec));
        detail::check(avcodec_parameters_to_context(codec_.get(), stream->codecpar), kMovieDecodeException, path_);
        codec_->pkt_timebase = stream->time_base;
        detail::check(avcodec_open2(codec_.get(), codec, nullptr), kMovieDecodeException, path_);
        mediaRate_ = codec_->sample_rate > 0 ? codec_->sample_rate : kOutputRate;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        SwrContext* swr = nullptr;
        detail::check(swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, kOutputRate, &codec_->ch_layout,
                                          codec_->sample_fmt, codec_->sample_rate, 0, nullptr),
                      kMovieDecodeException, path_);
        resampler_.reset(swr);
        detail::check(swr_init(swr), kMovieDecodeException, path_);
    }

    // Positions at `mediaTime` (the track's media scale, which is `timeScale`).
    void seek(std::int64_t mediaTime, std::int32_t timeScale) {
        std::unique_lock<std::recursive_mutex> lock = locked();
        const std::int64_t ticks = mediaTime / std::max(1, origin_.timeBaseNumerator) + origin_.originTicks;
        av_seek_frame(demuxer_.get(), origin_.streamIndex, ticks, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(codec_.get());
        swr_init(resampler_.get());
        skipOutputFrames_ = -1;
        target_ = scaleRounded(mediaTime, kOutputRate, timeScale);
        timeScale_ = timeScale;
        ended_ = false;
    }

    // Appends up to one packet's sound to `out`; false at the end of the track.
    bool decodeSome(std::vector<float>& out) {
        if (ended_) return false;
        std::unique_lock<std::recursive_mutex> lock = locked();
        detail::PacketPtr packet = detail::makePacket();
        detail::FramePtr frame = detail::makeFrame();
        for (;;) {
            const int received = avcodec_receive_frame(codec_.get(), frame.get());
            if (received == 0) {
                convert(*frame, out);
                return true;
            }
            if (received == AVERROR_EOF) {
                ended_ = true;
                return false;
            }
            const int read = av_read_frame(demuxer_.get(), packet.get());
            if (read < 0) {
                avcodec_send_packet(codec_.get(), nullptr);
                continue;
            }
            if (packet->stream_index == origin_.streamIndex) avcodec_send_packet(codec_.get(), packet.get());
            av_packet_unref(packet.get());
        }
    }

private:
    std::unique_lock<std::recursive_mutex> locked() {
        return chunkLock_ ? std::unique_lock<std::recursive_mutex>(*chunkLock_)
                          : std::unique_lock<std::recursive_mutex>();
    }

    void convert(const AVFrame& frame, std::vector<float>& out) {
        // The first frame after a seek: drop what lies before the target (exact to the sample).
        if (skipOutputFrames_ < 0) {
            const std::int64_t pts = frame.best_effort_timestamp;
            std::int64_t startOut = target_;
            if (pts != AV_NOPTS_VALUE) {
                const std::int64_t media = (pts - origin_.originTicks) * origin_.timeBaseNumerator;
                startOut = scaleRounded(media, kOutputRate, timeScale_);
            }
            skipOutputFrames_ = std::max<std::int64_t>(0, target_ - startOut);
        }
        const int capacity = swr_get_out_samples(resampler_.get(), frame.nb_samples);
        if (capacity <= 0) return;
        std::vector<float> converted(static_cast<std::size_t>(capacity) * kOutputChannels);
        auto* target = reinterpret_cast<std::uint8_t*>(converted.data());
        const int made = swr_convert(resampler_.get(), &target, capacity,
                                     const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
        if (made <= 0) return;
        std::int64_t skip = std::min<std::int64_t>(skipOutputFrames_, made);
        skipOutputFrames_ -= skip;
        out.insert(out.end(), converted.begin() + skip * kOutputChannels, converted.begin() + made * kOutputChannels);
    }

    Movie::StreamOrigin origin_;
    std::recursive_mutex* chunkLock_;
    std::string path_;
    detail::Demuxer demuxer_;
    detail::CodecContext codec_;
    std::unique_ptr<SwrContext, SwrFreer> resampler_;
    int mediaRate_ = kOutputRate;
    std::int64_t target_ = 0;
    std::int64_t skipOutputFrames_ = 0;
    std::int32_t timeScale_ = 1;
    bool ended_ = false;
};

class PulseSound final : public PlayerSound {
public:
    PulseSound(const EditedMovie& movie, std::size_t track, std::recursive_mutex* chunkLock)
        : source_(movie.sourceMovie(track)),
          sourceTrack_(movie.sourceTrackIndex(track)),
          edits_(movie.track(track).edits()),
          movieScale_(movie.timeScale()),
          mediaScale_(movie.track(track).timeScale()),
          chunkLock_(chunkLock) {}

    ~PulseSound() override {
        stop();
        if (mainloop_) {
            pa_threaded_mainloop_stop(mainloop_);
            if (context_) {
                pa_context_set_state_callback(context_, nullptr, nullptr);
                pa_context_disconnect(context_);
                pa_context_unref(context_);
            }
            pa_threaded_mainloop_free(mainloop_);
        }
    }

    void start(const Time& movieTime) override {
        stop();
        {
            std::lock_guard lock(mutex_);
            ring_.clear();
            stopping_ = false;
            decodingEnded_ = false;
            startedSeconds_ = Clock::system()->now();
        }
        prerolled_ = false;
        const bool connected = connect();
        feeder_ = std::thread([this, movieTime] { feed(movieTime); });
        if (!connected) return;
        pa_threaded_mainloop_lock(mainloop_);
        wantStream_ = true;
        maybeCreateStream();
        pa_threaded_mainloop_unlock(mainloop_);
    }

    void stop() override {
        if (mainloop_) {
            pa_threaded_mainloop_lock(mainloop_);
            wantStream_ = false;
            if (stream_) {
                pa_stream_set_write_callback(stream_, nullptr, nullptr);
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
                stream_ = nullptr;
            }
            pa_threaded_mainloop_unlock(mainloop_);
        }
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (feeder_.joinable()) feeder_.join();
    }

    void setVolume(float volume) override { volume_ = std::clamp(volume, 0.0f, 1.0f); }

    std::optional<double> playedSeconds() const override {
        if (failed_) return std::nullopt;
        double waited = 0;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return std::nullopt;
            waited = Clock::system()->now() - startedSeconds_;
        }
        if (!mainloop_) return std::nullopt;
        pa_threaded_mainloop_lock(mainloop_);
        std::optional<double> heard;
        pa_usec_t usec = 0;
        if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY && pa_stream_get_time(stream_, &usec) == 0 &&
            streamHasPlayed_)
            heard = static_cast<double>(usec) / 1e6;
        pa_threaded_mainloop_unlock(mainloop_);
        if (heard) return heard;
        // Still starting: the picture waits for the first sound, but not for long.
        if (waited < kClockWaitSeconds) return 0.0;
        return std::nullopt;
    }

private:
    // Connects to the server once; false when there is none (logged once per process).
    bool connect() {
        if (failed_) return false;
        if (mainloop_) return true;
        mainloop_ = pa_threaded_mainloop_new();
        if (!mainloop_) {
            failed_ = true;
            logOnce("no sound library main loop");
            return false;
        }
        context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), kPlayerSoundClientName);
        pa_context_set_state_callback(context_, &PulseSound::contextState, this);
        // No autospawn and no waiting: without a server the connection fails at once.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            failed_ = true;
            logOnce(pa_strerror(pa_context_errno(context_)));
            return false;
        }
        if (pa_threaded_mainloop_start(mainloop_) < 0) {
            failed_ = true;
            logOnce("the sound thread did not start");
            return false;
        }
        return true;
    }

    static void contextState(pa_context* context, void* userdata) {
        auto* self = static_cast<PulseSound*>(userdata);
        switch (pa_context_get_state(context)) {
            case PA_CONTEXT_READY:
                self->maybeCreateStream();
                break;
            case PA_CONTEXT_FAILED:
                self->failed_ = true;
                logOnce(pa_strerror(pa_context_errno(context)));
                break;
            case PA_CONTEXT_TERMINATED:
                self->failed_ = true;
                break;
            default:
                break;
        }
    }

    // Mainloop lock held (or on the mainloop's thread).
    void maybeCreateStream() {
        // The stream starts once the first sound is decoded, so the server never starts on
        // silence; the feeding thread calls again when it is.
        if (!wantStream_ || stream_ || !prerolled_ || !context_ || pa_context_get_state(context_) != PA_CONTEXT_READY)
            return;
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kOutputRate, kOutputChannels};
        stream_ = pa_stream_new(context_, "Preview", &spec, nullptr);
        if (!stream_) return;
        streamHasPlayed_ = false;
        pa_stream_set_write_callback(stream_, &PulseSound::streamWrite, this);
        pa_buffer_attr attr;
        std::memset(&attr, 0xFF, sizeof attr);  // the server's defaults, except:
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(40'000, &spec));
        attr.prebuf = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            logOnce(pa_strerror(pa_context_errno(context_)));
            pa_stream_unref(stream_);
            stream_ = nullptr;
            failed_ = true;
        }
    }

    static void streamWrite(pa_stream* stream, std::size_t bytes, void* userdata) {
        auto* self = static_cast<PulseSound*>(userdata);
        void* data = nullptr;
        if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data) return;
        const std::size_t count = bytes / sizeof(float);
        auto* samples = static_cast<float*>(data);
        std::size_t taken = 0;
        {
            std::lock_guard lock(self->mutex_);
            taken = std::min(count, self->ring_.size());
            std::copy_n(self->ring_.begin(), taken, samples);
            self->ring_.erase(self->ring_.begin(), self->ring_.begin() + static_cast<std::ptrdiff_t>(taken));
        }
        self->changed_.notify_all();
        std::fill(samples + taken, samples + count, 0.0f);
        const float volume = self->volume_;
        if (volume != 1.0f)
            for (std::size_t i = 0; i < taken; ++i) samples[i] *= volume;
        pa_stream_write(stream, data, count * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
        self->streamHasPlayed_ = true;
    }

    // The feeding thread: the edit list from `movieTime` on, into the ring.
    void feed(Time movieTime) {
        try {
            SoundDecoder decoder(*source_, sourceTrack_, chunkLock_);
            std::int64_t t = convertTime(movieTime, movieScale_).value;
            std::int64_t segmentStart = 0;
            for (const EditSegment& e : edits_) {
                const std::int64_t segmentEnd = segmentStart + e.trackDuration;
                if (t >= segmentEnd) {
                    segmentStart = segmentEnd;
                    continue;
                }
                const std::int64_t offset = std::max<std::int64_t>(0, t - segmentStart);
                const std::int64_t frames = scaleRounded(segmentEnd - segmentStart - offset, kOutputRate, movieScale_);
                if (e.mediaTime < 0) {
                    if (!push(std::vector<float>(static_cast<std::size_t>(frames) * kOutputChannels, 0.0f))) return;
                } else {
                    decoder.seek(e.mediaTime + scaleRounded(offset, e.mediaDuration, e.trackDuration), mediaScale_);
                    std::int64_t left = frames * kOutputChannels;
                    std::vector<float> chunk;
                    while (left > 0) {
                        chunk.clear();
                        if (!decoder.decodeSome(chunk)) break;
                        if (static_cast<std::int64_t>(chunk.size()) > left)
                            chunk.resize(static_cast<std::size_t>(left));
                        left -= static_cast<std::int64_t>(chunk.size());
                        if (!push(chunk)) return;
                    }
                }
                segmentStart = segmentEnd;
                t = segmentEnd;
            }
        } catch (const Exception& e) {
            std::fprintf(stderr, "Preview sound stopped: %s\n", e.reason().c_str());
        }
        {
            std::lock_guard lock(mutex_);
            decodingEnded_ = true;
            changed_.notify_all();
        }
        announcePreroll();
    }

    // The feeding thread: enough sound is decoded (or all of it) for the stream to start.
    void announcePreroll() {
        if (prerolled_.exchange(true) || !mainloop_) return;
        pa_threaded_mainloop_lock(mainloop_);
        maybeCreateStream();
        pa_threaded_mainloop_unlock(mainloop_);
    }

    // Waits for room in the ring; false when stopping.
    bool push(const std::vector<float>& samples) {
        std::size_t at = 0;
        while (at < samples.size()) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || ring_.size() < kRingFrames * kOutputChannels; });
            if (stopping_) return false;
            const std::size_t room = kRingFrames * kOutputChannels - ring_.size();
            const std::size_t n = std::min(room, samples.size() - at);
            ring_.insert(ring_.end(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                         samples.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
            changed_.notify_all();
            const bool enough = ring_.size() >= kPrerollFrames * kOutputChannels;
            lock.unlock();
            if (enough && !prerolled_) announcePreroll();
        }
        return true;
    }

    // Set once.
    const std::shared_ptr<Movie> source_;
    const std::size_t sourceTrack_;
    const std::vector<EditSegment> edits_;
    const std::int32_t movieScale_;
    const std::int32_t mediaScale_;
    std::recursive_mutex* const chunkLock_;
    // The server's objects: made on the owner's thread, used under the mainloop lock.
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool wantStream_ = false;
    std::atomic<bool> streamHasPlayed_{false};
    std::atomic<bool> prerolled_{false};
    std::atomic<bool> failed_{false};
    std::atomic<float> volume_{1.0f};
    // The ring of decoded samples, guarded by mutex_.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<float> ring_;
    bool stopping_ = true;
    bool decodingEnded_ = false;
    double startedSeconds_ = 0;
    std::thread feeder_;
};

}  // namespace

std::unique_ptr<PlayerSound> makePulseSound(const EditedMovie& movie, std::recursive_mutex* chunkLock) {
    for (std::size_t i = 0; i < movie.trackCount(); ++i) {
        const Track& track = movie.track(i);
        if (track.mediaType() == kSoundMediaType && track.isEnabled())
            return std::make_unique<PulseSound>(movie, i, chunkLock);
    }
    return nullptr;
}

}  // namespace platform::media
