/*
 * Builds one conversion object per sound track, then runs them one after another into a shared
 * writer. Within a track, samples travel from decoder through resampler to a FIFO, which cuts them
 * into the frame size the encoder wants, and finished packets go to the writer. Every sample,
 * decoded or silent, enters the FIFO through `store`, which counts it against the length computed
 * from the edit list, so the track comes out exactly that long. A cancel is an exception thrown
 * from the progress hook inside `store` and caught at the top.
 */
#include "media/SoundConverter.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <memory>
#include <vector>

#include "media/MediaErrors.h"
#include "media/MovieWriter.h"
#include "media/detail/CodecTags.h"
#include "media/detail/FFmpeg.h"
#include "media/detail/InputFile.h"

namespace platform::media {

namespace {

// Also the size of the plane pointer array in `feed`.
constexpr int kMaximumChannels = 64;
constexpr int kMaximumSampleRate = 768000;
constexpr int kChunkSamples = 1024;  // per packet for encoders that take any frame size
// Decoding errors are tolerated until more than this many come without a decoded frame between
// them.
constexpr int kMaximumErrorsInARow = 500;

struct FifoFreer {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct ResamplerFreer {
    // swr_free takes the address of the pointer and nulls it, which here only touches the local
    // copy.
    void operator()(SwrContext* s) const { swr_free(&s); }
};

// Thrown by the progress hook in `convertSoundTracks` to leave the nested decode and encode loops
// at once. It carries nothing and must not be swallowed on the way up.
class Cancelled {};

// Samples in the encoder's format, freed however the scope is left (a cancel unwinds through).
struct SampleBuffer {
    SampleBuffer(const AVCodecContext& encoder, int samples) {
        int lineSize = 0;
        detail::check(av_samples_alloc_array_and_samples(&planes, &lineSize, encoder.ch_layout.nb_channels, samples,
                                                         encoder.sample_fmt, 0),
                      kMovieWriteException, "Cannot convert sound");
    }
    ~SampleBuffer() {
        // The samples of all channels lie in one block that starts at planes[0], so one free
        // releases them; the pointer array itself is a second allocation.
        if (planes) av_freep(&planes[0]);
        av_freep(&planes);
    }
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;
    std::uint8_t** planes = nullptr;
};

// Answers value * to / from, rounded to nearest with halves away from zero, without overflow in
// the intermediate product. For example 300 units at a time scale of 600 become 22050 samples at
// 44100 Hz.
std::int64_t rescale(std::int64_t value, std::int64_t to, std::int64_t from) {
    return av_rescale_rnd(value, to, from, AV_ROUND_NEAR_INF);
}

// One sound track on its way from its source file into the new file.
class TrackConversion {
public:
    TrackConversion(const EditedMovie& movie, std::size_t index, const RegisteredComponent& soundEncoder,
                    const SoundConversionFormat& format, MovieWriter& writer, std::recursive_mutex* chunkLock)
        : movie_(movie), index_(index), writer_(writer), chunkLock_(chunkLock) {
        const AVCodec* codec = avcodec_find_encoder_by_name(soundEncoder.encoder.c_str());
        if (!codec || codec->type != AVMEDIA_TYPE_AUDIO)
            Exception::raise(kMovieWriteException, "No sound encoder \"%@\" in this build", soundEncoder.encoder);
        const AVSampleFormat sampleFormat = av_get_sample_fmt(soundEncoder.inputFormat.c_str());
        const int rate = soundEncoder.fixedSampleRate ? soundEncoder.fixedSampleRate : format.sampleRate;
        const int channels = soundEncoder.fixedChannels ? soundEncoder.fixedChannels : format.channelCount;
        if (sampleFormat == AV_SAMPLE_FMT_NONE || rate < 1 || rate > kMaximumSampleRate || channels < 1 ||
            channels > kMaximumChannels)
            Exception::raise(kMovieWriteException, "Cannot encode %@ sound at %d Hz with %d channels",
                             soundEncoder.name, rate, channels);
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) throw std::bad_alloc();
        AVCodecContext* c = encoder_.get();
        c->sample_fmt = sampleFormat;
        c->sample_rate = rate;
        av_channel_layout_default(&c->ch_layout, channels);
        // One tick is one sample, which is why `nextPts_` can simply count samples.
        c->time_base = AVRational{1, rate};
        // Makes the encoder put its configuration in extradata instead of in the packets; it is
        // copied into the track description below.
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Lossless codecs and those with a fixed number of bits per sample have a rate that
        // follows from the format, so none is set. For the others, stereo without an asked rate
        // gets 128000.
        if (!(codec->capabilities & AV_CODEC_CAP_LOSSLESS) && av_get_bits_per_sample(codec->id) == 0)
            c->bit_rate = format.bitRate > 0 ? format.bitRate : 64000LL * channels;
        // Overrides whatever rate was asked for or derived above.
        if (codec->id == AV_CODEC_ID_AMR_NB) c->bit_rate = 12200;
        detail::check(
            avcodec_open2(c, codec, nullptr), kMovieWriteException,
            platform::format("Cannot open the %@ encoder at %d Hz, %d channels", codec->name, rate, channels));
        // Only the starting capacity: av_audio_fifo_write enlarges the FIFO when more arrives.
        fifo_.reset(av_audio_fifo_alloc(sampleFormat, channels, kChunkSamples));
        if (!fifo_) throw std::bad_alloc();

        TrackFormat track;
        track.mediaType = kSoundMediaType;
        track.codecType = detail::codecTypeFor(codec->id, 0, true);
        track.timeScale = rate;
        track.sampleRate = rate;
        track.channelCount = channels;
        // Known only once the encoder is open; 0 means that it takes frames of any size.
        track.samplesPerPacket = c->frame_size;
        track.bitRate = c->bit_rate;
        if (c->extradata_size > 0) track.codecConfiguration.assign(c->extradata, c->extradata + c->extradata_size);
        // Adding the track here, not in `run`, means that all tracks are known to the writer
        // before the first sample of any of them is appended.
        trackIndex_ = writer.addTrack(track);

        const Track& source = movie.track(index);
        // Rounded segment by segment, just as `run` rounds the silence of an empty segment, so
        // that a list of empty segments adds up to this sum with no sample over or short.
        for (const EditSegment& segment : source.edits())
            expected_ += rescale(segment.trackDuration, rate, source.movieTimeScale());
    }

    ~TrackConversion() { av_channel_layout_uninit(&inLayout_); }
    TrackConversion(const TrackConversion&) = delete;
    TrackConversion& operator=(const TrackConversion&) = delete;

    std::int64_t expectedSamples() const { return expected_; }

    // Every segment, then the encoder's tail. `advance` is told each run of samples produced.
    void run(const std::function<void(std::int64_t)>& advance) {
        advance_ = advance;
        const Track& track = movie_.track(index_);
        for (const EditSegment& segment : track.edits()) {
            // Every segment passes the chunk lock, so no sample is produced while another holds it.
            if (chunkLock_) {
                const std::lock_guard gate(*chunkLock_);
            }
            // A negative media time marks an empty edit, which has a length but no media to
            // decode.
            if (segment.mediaTime < 0)
                silence(rescale(segment.trackDuration, encoder_->sample_rate, track.movieTimeScale()));
            else
                decodeSegment(segment.mediaTime, segment.mediaDuration);
        }
        // Null when no frame was ever fed, for example when all segments are empty.
        if (resampler_) {
            // The resampler's own delay, then exactly the expected length.
            for (;;) {
                const int got = resample(nullptr, 0);
                if (got <= 0) break;
            }
        }
        // Media may end before its edit does, or damaged parts may yield no samples. The gap is
        // filled at the track's end, and only after the resampler is drained, since its last
        // samples count too.
        const std::int64_t missing = expected_ - produced_;
        if (missing > 0) silence(missing);
        // The remainder must be sent as a last, possibly short, frame before the null frame below,
        // because an encoder takes no more input once it has been told to finish.
        encodeFromFifo(true);
        detail::check(avcodec_send_frame(encoder_.get(), nullptr), kMovieWriteException, "Cannot complete the sound");
        drain();
    }

private:
    // The chunk lock, held from here to the scope's end or the next `unlock`; none without one.
    std::unique_lock<std::recursive_mutex> lockChunk() const {
        // Without a chunk lock the result has no mutex, and calling lock() on it would throw; that
        // is why the decoding loop tests `chunkLock_` before it locks again.
        return chunkLock_ ? std::unique_lock(*chunkLock_) : std::unique_lock<std::recursive_mutex>();
    }

    // Decodes the media range from mediaTime up to, not including, mediaTime + mediaDuration, both
    // in the track's media time scale. Each call opens its own demuxer and decoder, so segments
    // may repeat or jump backward in the media; the resampler and the FIFO carry on from segment
    // to segment. It ends at the first frame past the range or when the source runs out, and `run`
    // makes up what is missing.
    void decodeSegment(std::int64_t mediaTime, std::int64_t mediaDuration) {
        std::unique_lock<std::recursive_mutex> held = lockChunk();
        const std::shared_ptr<Movie>& source = movie_.sourceMovie(index_);
        const Movie::StreamOrigin& origin = source->streamOrigin(movie_.sourceTrackIndex(index_));
        const std::int32_t mediaScale = movie_.track(index_).timeScale();
        detail::Demuxer demuxer = detail::openInputFile(source->path());
        // The file is opened afresh, while the stream index was recorded earlier, so index and
        // kind are checked before they are relied on.
        if (static_cast<unsigned>(origin.streamIndex) >= demuxer->nb_streams)
            Exception::raise(kMovieFileException, "Movie %@ changed since it was opened", source->path());
        // Lets the demuxer drop the packets of other streams early, so that a movie with pictures
        // is not read into memory for its sound.
        for (unsigned i = 0; i < demuxer->nb_streams; ++i)
            demuxer->streams[i]->discard =
                static_cast<int>(i) == origin.streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        const AVStream* stream = demuxer->streams[origin.streamIndex];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            Exception::raise(kMovieFileException, "Movie %@ changed since it was opened", source->path());
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec)
            Exception::raise(kMovieDecodeException, "Cannot decode %@: no decoder for %@", source->path(),
                             avcodec_get_name(stream->codecpar->codec_id));
        detail::CodecContext decoder(avcodec_alloc_context3(codec));
        if (!decoder) throw std::bad_alloc();
        detail::check(avcodec_parameters_to_context(decoder.get(), stream->codecpar), kMovieDecodeException,
                      "Cannot decode " + source->path());
        // Tells the decoder the unit of the packets' time stamps, which it needs when it derives
        // or adjusts those of the frames.
        decoder->pkt_timebase = stream->time_base;
        detail::check(avcodec_open2(decoder.get(), codec, nullptr), kMovieDecodeException,
                      "Cannot decode " + source->path());
        if (decoder->ch_layout.nb_channels < 1 || decoder->ch_layout.nb_channels > kMaximumChannels ||
            decoder->sample_rate < 1 || decoder->sample_rate > kMaximumSampleRate)
            Exception::raise(kMovieDecodeException, "Cannot decode %@: %d channels at %d Hz", source->path(),
                             decoder->ch_layout.nb_channels, decoder->sample_rate);

        // Turns media time into the stream's own ticks, the inverse of the computation of `start`
        // below. With a numerator of 1 and an origin of 1024, media time 44100 seeks to tick
        // 45124, and a frame stamped 45124 reads back as 44100.
        const std::int64_t ticks = mediaTime / origin.timeBaseNumerator + origin.originTicks;
        // The upper bound equals the target, so the seek may land early but not late; samples
        // before the segment are cut off below. The result is not checked, and a fresh demuxer
        // already stands at the start for media time 0.
        if (mediaTime > 0) avformat_seek_file(demuxer.get(), origin.streamIndex, INT64_MIN, ticks, ticks, 0);
        const std::int64_t end = mediaTime + mediaDuration;
        detail::PacketPtr packet = detail::makePacket();
        detail::FramePtr frame = detail::makeFrame();
        bool flushed = false;
        int errors = 0;
        std::int64_t expectedTime = mediaTime;  // for frames without a time stamp
        for (;;) {
            // Held already on the first pass; later passes take it again after it was released for
            // resampling.
            if (chunkLock_ && !held.owns_lock()) held.lock();
            // Frames are asked for before another packet is read, because one packet can yield
            // several frames and the decoder refuses input while its output is full.
            const int received = avcodec_receive_frame(decoder.get(), frame.get());
            if (received == AVERROR_EOF) return;
            if (received == 0) {
                errors = 0;
                const int rate = frame->sample_rate > 0 ? frame->sample_rate : decoder->sample_rate;
                const std::int64_t stamp = frame->best_effort_timestamp;
                const std::int64_t start =
                    stamp == AV_NOPTS_VALUE ? expectedTime : (stamp - origin.originTicks) * origin.timeBaseNumerator;
                const std::int64_t length = rescale(frame->nb_samples, mediaScale, rate);
                // Restarts from each stamped frame, so rounding in `length` adds up only across a
                // run of frames without stamps.
                expectedTime = start + length;
                if (start >= end) return;
                // Samples of this frame that lie before the segment. If mediaTime is 1000, the
                // frame starts at 500 with 1024 samples and both rates are equal, skip is 500. A
                // frame wholly before the segment gets skip equal to its size and so keep 0.
                const std::int64_t skip =
                    start < mediaTime
                        ? std::min<std::int64_t>(frame->nb_samples, rescale(mediaTime - start, rate, mediaScale))
                        : 0;
                // What is left after the skip, cut at the segment's end. Continuing the example
                // with an end of 1200, keep is the smaller of 524 and 200, so 200 samples are fed.
                const std::int64_t keep = std::min<std::int64_t>(
                    frame->nb_samples - skip, rescale(end - std::max(start, mediaTime), rate, mediaScale));
                if (held.owns_lock()) held.unlock();  // resampling and encoding share nothing
                if (keep > 0) feed(*frame, rate, static_cast<int>(skip), static_cast<int>(keep));
                av_frame_unref(frame.get());
                continue;
            }
            // EAGAIN just means that the decoder wants another packet. Other errors are counted
            // and then passed over by reading on.
            if (received != AVERROR(EAGAIN) && ++errors > kMaximumErrorsInARow)
                Exception::raise(kMovieDecodeException, "Cannot decode %@: %@", source->path(),
                                 detail::errorText(received));
            // Once flushed there are no packets left to give, so a decoder that still answers no
            // frame is finished.
            if (flushed) return;
            const int read = av_read_frame(demuxer.get(), packet.get());
            if (read < 0) {
                // Invalid data from the demuxer is treated like the end of the file, so what was
                // decoded up to there is kept; other read errors fail the conversion.
                if (read != AVERROR_EOF && read != AVERROR_INVALIDDATA)
                    Exception::raise(kMovieFileException, "Cannot read movie %@: %@", source->path(),
                                     detail::errorText(read));
                flushed = true;
                // A null packet makes the decoder hand out the frames it still holds back; the
                // loop goes on until it reports the end.
                avcodec_send_packet(decoder.get(), nullptr);
                continue;
            }
            if (packet->stream_index == origin.streamIndex) {
                const int sent = avcodec_send_packet(decoder.get(), packet.get());
                // Shares its counter with the receive errors above, and only a decoded frame
                // resets it.
                if (sent < 0 && sent != AVERROR(EAGAIN) && ++errors > kMaximumErrorsInARow)
                    Exception::raise(kMovieDecodeException, "Cannot decode %@: %@", source->path(),
                                     detail::errorText(sent));
            }
            av_packet_unref(packet.get());
        }
    }

    // Hands `keep` samples of the frame, starting at `skip`, to the resampler. `rate` is passed in
    // because a frame may not state its own.
    void feed(const AVFrame& frame, int rate, int skip, int keep) {
        AVChannelLayout layout{};
        // A layout that gives only a channel count does not tell the resampler how to mix, so the
        // usual layout for that count stands in.
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&layout, frame.ch_layout.nb_channels);
        else
            detail::check(av_channel_layout_copy(&layout, &frame.ch_layout), kMovieDecodeException,
                          "Cannot read sound");
        const auto format = static_cast<AVSampleFormat>(frame.format);
        // The resampler is built on the first frame and again whenever the input's rate, format or
        // layout changes. Otherwise it is reused, because it keeps past samples for its filter and
        // a new one for each frame would break the sound at every frame boundary.
        if (!resampler_ || rate != inRate_ || format != inFormat_ ||
            av_channel_layout_compare(&layout, &inLayout_) != 0) {
            SwrContext* swr = nullptr;
            detail::check(swr_alloc_set_opts2(&swr, &encoder_->ch_layout, encoder_->sample_fmt, encoder_->sample_rate,
                                              &layout, format, rate, 0, nullptr),
                          kMovieWriteException, "Cannot resample sound");
            // Owned before swr_init is called, so that a failure there frees it.
            resampler_.reset(swr);
            detail::check(swr_init(swr), kMovieWriteException, "Cannot resample sound");
            inRate_ = rate;
            inFormat_ = format;
            av_channel_layout_uninit(&inLayout_);
            // A plain struct copy hands over any memory the layout owns, so `layout` must not be
            // released on this path; the other branch has to release it.
            inLayout_ = layout;
        } else {
            av_channel_layout_uninit(&layout);
        }
        const int bytes = av_get_bytes_per_sample(format);
        const std::uint8_t* planes[kMaximumChannels] = {};
        // Planar sound has one plane per channel, interleaved sound a single plane with all
        // channels side by side. Skipping 100 samples of 16-bit stereo moves each planar pointer
        // by 200 bytes, but the single interleaved pointer by 400.
        if (av_sample_fmt_is_planar(format))
            for (int ch = 0; ch < frame.ch_layout.nb_channels; ++ch)
                planes[ch] = frame.extended_data[ch] + static_cast<std::size_t>(skip) * static_cast<std::size_t>(bytes);
        else
            planes[0] = frame.extended_data[0] +
                        static_cast<std::size_t>(skip) * static_cast<std::size_t>(bytes * frame.ch_layout.nb_channels);
        resample(planes, keep);
    }

    // Resamples into the FIFO (null input drains the resampler); answers the samples produced.
    int resample(const std::uint8_t** input, int count) {
        // An upper bound that includes samples still held in the resampler; the real number is
        // `got`, which may be smaller.
        const int room = swr_get_out_samples(resampler_.get(), count);
        if (room <= 0) return 0;
        SampleBuffer out(*encoder_, room);
        const int got = swr_convert(resampler_.get(), out.planes, room, input, count);
        detail::check(got, kMovieWriteException, "Cannot resample sound");
        if (got > 0) store(reinterpret_cast<void**>(out.planes), got);
        return got;
    }

    void silence(std::int64_t samples) {
        while (samples > 0) {
            // Works in blocks of at most 16384 samples, so a long gap needs little memory and
            // still reports progress. 40000 samples go out as 16384, 16384 and 7232.
            const int n = static_cast<int>(std::min<std::int64_t>(samples, 16 * kChunkSamples));
            SampleBuffer out(*encoder_, n);
            // Silence is not zero bytes in every format: unsigned samples rest at their middle
            // value.
            av_samples_set_silence(out.planes, 0, n, encoder_->ch_layout.nb_channels, encoder_->sample_fmt);
            store(reinterpret_cast<void**>(out.planes), n);
            samples -= n;
        }
    }

    // Keeps at most the expected length, encodes what makes whole packets.
    void store(void** data, int count) {
        // Keeps `produced_` from passing `expected_`. With 44100 expected and 44000 produced, a
        // run of 1024 is cut to 100, and later runs are dropped without being reported, so the
        // fractions of all tracks together do not exceed 1.
        const int take = static_cast<int>(std::min<std::int64_t>(count, expected_ - produced_));
        if (take <= 0) return;
        if (av_audio_fifo_write(fifo_.get(), data, take) < take) throw std::bad_alloc();
        produced_ += take;
        // May throw `Cancelled`; everything held at this point is released by its owner as the
        // stack unwinds.
        advance_(take);
        encodeFromFifo(false);
    }

    // Encodes whole frames and leaves the rest for the next call, or sends the rest too if `all`
    // is set. With a frame size of 1024 and 2500 samples waiting, two frames go out and 452
    // samples stay.
    void encodeFromFifo(bool all) {
        const int frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : kChunkSamples;
        while (av_audio_fifo_size(fifo_.get()) >= frameSize || (all && av_audio_fifo_size(fifo_.get()) > 0)) {
            const int n = std::min(frameSize, av_audio_fifo_size(fifo_.get()));
            // A new frame each time, because the encoder may keep a reference to the buffer of the
            // one before.
            detail::FramePtr frame = detail::makeFrame();
            frame->nb_samples = n;
            frame->format = encoder_->sample_fmt;
            frame->sample_rate = encoder_->sample_rate;
            detail::check(av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout), kMovieWriteException,
                          "Cannot encode sound");
            detail::check(av_frame_get_buffer(frame.get(), 0), kMovieWriteException, "Cannot encode sound");
            av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), n);
            frame->pts = nextPts_;
            nextPts_ += n;
            detail::check(avcodec_send_frame(encoder_.get(), frame.get()), kMovieWriteException, "Cannot encode sound");
            // Emptying the encoder after each frame makes room for the next one, so
            // avcodec_send_frame need not be retried.
            drain();
        }
    }

    // Moves all packets that are ready to the writer. EAGAIN ends it between frames, EOF after the
    // null frame that `run` sends last.
    void drain() {
        detail::PacketPtr packet = detail::makePacket();
        for (;;) {
            const int received = avcodec_receive_packet(encoder_.get(), packet.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
            detail::check(received, kMovieWriteException, "Cannot encode sound");
            EncodedSample sample;
            sample.data = {packet->data, static_cast<std::size_t>(packet->size)};
            sample.displayTime = packet->pts;
            // A packet without a decode time gets its display time for both.
            sample.decodeTime = packet->dts == AV_NOPTS_VALUE ? packet->pts : packet->dts;
            sample.duration = packet->duration;
            sample.isKeyFrame = true;
            writer_.appendSample(trackIndex_, sample);
            av_packet_unref(packet.get());
        }
    }

    // A reference, like `writer_`: both must outlive this object.
    const EditedMovie& movie_;
    std::size_t index_;
    MovieWriter& writer_;
    std::recursive_mutex* chunkLock_;
    std::size_t trackIndex_ = 0;
    detail::CodecContext encoder_;
    std::unique_ptr<AVAudioFifo, FifoFreer> fifo_;
    std::unique_ptr<SwrContext, ResamplerFreer> resampler_;
    int inRate_ = 0;
    AVSampleFormat inFormat_ = AV_SAMPLE_FMT_NONE;
    AVChannelLayout inLayout_{};
    // Samples at the encoder's rate. `expected_` is fixed by the constructor, and `produced_`
    // climbs toward it in `store`.
    std::int64_t expected_ = 0;
    std::int64_t produced_ = 0;
    // Samples handed to the encoder so far, which is the next frame's time stamp. It trails
    // `produced_` by what waits in the FIFO.
    std::int64_t nextPts_ = 0;
    std::function<void(std::int64_t)> advance_;
};

}  // namespace

SoundConversionSummary convertSoundTracks(const EditedMovie& movie, const std::string& destination,
                                          const RegisteredComponent& soundEncoder, const SoundConversionFormat& format,
                                          const SoundConversionProgress& progress, std::recursive_mutex* chunkLock) {
    MovieWriter writer(destination, MovieContainer::QuickTimeMovie);
    std::vector<std::unique_ptr<TrackConversion>> tracks;
    // All encoders are opened before any track runs, so a format that an encoder refuses fails
    // here, before time is spent on decoding.
    for (std::size_t t = 0; t < movie.trackCount(); ++t)
        if (movie.track(t).mediaType() == kSoundMediaType)
            tracks.push_back(std::make_unique<TrackConversion>(movie, t, soundEncoder, format, writer, chunkLock));
    SoundConversionSummary summary;
    // A movie without sound answers Completed with zero tracks, and the writer is not finished.
    if (tracks.empty()) return summary;
    std::int64_t total = 0, done = 0;
    for (const auto& track : tracks) total += track->expectedSamples();
    // Shared by all tracks, so the fraction runs once from 0 to 1 over the whole conversion
    // instead of once per track.
    const auto advance = [&](std::int64_t samples) {
        done += samples;
        if (progress && !progress(total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0))
            throw Cancelled();
    };
    try {
        for (const auto& track : tracks) track->run(advance);
    } catch (const Cancelled&) {
        summary.result = SoundConversionResult::Cancelled;
        return summary;  // the writer goes unfinished: nothing appears at the destination
    }
    // Reached only when every track ran to its end; an exception other than a cancel leaves the
    // function before it.
    writer.finish();
    summary.tracksWritten = static_cast<int>(tracks.size());
    return summary;
}

}  // namespace platform::media
