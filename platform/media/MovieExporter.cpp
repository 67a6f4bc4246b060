#include "media/MovieExporter.h"
#include "foundation/Paths.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/AtomicFile.h"
#include "foundation/Format.h"
#include "media/FrameDecoder.h"
#include "media/MediaErrors.h"
#include "media/detail/CodecTags.h"
#include "media/detail/FFmpeg.h"
#include "media/detail/InputFile.h"
#include "media/detail/OutputFile.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace platform::media {

namespace {

class Cancelled {};

bool takes(const std::vector<FourCharCode>& codecs, FourCharCode code) {
    return std::find(codecs.begin(), codecs.end(), code) != codecs.end();
}

double seconds(const Time& t) {
    return t.scale > 0 ? static_cast<double>(t.value) / t.scale : 0;
}

// The first enabled video track of the edited movie, or none.
std::optional<std::size_t> firstVideoTrack(const EditedMovie& movie) {
    for (std::size_t i = 0; i < movie.trackCount(); ++i)
        if (movie.track(i).mediaType() == kVideoMediaType && movie.track(i).isEnabled()) return i;
    return std::nullopt;
}

bool hasSound(const EditedMovie& movie) {
    for (std::size_t i = 0; i < movie.trackCount(); ++i)
        if (movie.track(i).mediaType() == kSoundMediaType && movie.track(i).isEnabled()) return true;
    return false;
}

// The clip rectangle cut out of a decoded ARGB frame (clamped to the frame).
imaging::PixelBuffer clipped(imaging::PixelBuffer frame, const std::optional<Rect>& clip) {
    if (!clip) return frame;
    const int x0 = std::clamp(static_cast<int>(clip->origin.x), 0, frame.width() - 1);
    const int y0 = std::clamp(static_cast<int>(clip->origin.y), 0, frame.height() - 1);
    const int w = std::clamp(static_cast<int>(clip->size.width), 1, frame.width() - x0);
    const int h = std::clamp(static_cast<int>(clip->size.height), 1, frame.height() - y0);
    imaging::PixelBuffer out(imaging::PixelFormat::ARGB32, w, h);
    for (int y = 0; y < h; ++y)
        std::memcpy(
            out.planeData() + static_cast<std::size_t>(y) * out.bytesPerRow(),
            frame.planeData() + static_cast<std::size_t>(y0 + y) * frame.bytesPerRow() + 4u * static_cast<unsigned>(x0),
            4u * static_cast<unsigned>(w));
    return out;
}

// A temporary file beside the destination, removed when it goes.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& destination) {
        std::string pattern = platform::paths::folderOf(destination) + "/." +
                              platform::paths::lastPathComponent(destination).substr(0, 100) + ".sound-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            Exception::raise(kMovieWriteException, "Cannot make a temporary file beside %@: %@", destination,
                             std::strerror(errno));
        ::close(fd);
        path_ = pattern;
    }
    ~ScratchFile() { ::unlink(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The sound converted beforehand, read back packet by packet for muxing.
struct SoundSource {
    detail::Demuxer demuxer;
    int streamIndex = -1;
    AVStream* output = nullptr;
    detail::PacketPtr pending = detail::makePacket();
    bool havePending = false;
    bool ended = false;

    // The next sound packet, read ahead; false at the end.
    bool peek() {
        while (!havePending && !ended) {
            const int read = av_read_frame(demuxer.get(), pending.get());
            if (read == AVERROR_EOF) {
                ended = true;
                break;
            }
            detail::check(read, kMovieWriteException, "Cannot read the converted sound");
            if (pending->stream_index == streamIndex)
                havePending = true;
            else
                av_packet_unref(pending.get());
        }
        return havePending;
    }
    double nextSeconds() const {
        const AVRational tb = demuxer->streams[streamIndex]->time_base;
        const std::int64_t t = pending->dts != AV_NOPTS_VALUE ? pending->dts : pending->pts;
        return t == AV_NOPTS_VALUE ? 0 : static_cast<double>(t) * av_q2d(tb);
    }
    void writeNext(detail::OutputFile& file) {
        av_packet_rescale_ts(pending.get(), demuxer->streams[streamIndex]->time_base, output->time_base);
        pending->stream_index = output->index;
        pending->pos = -1;
        file.write(pending.get());
        av_packet_unref(pending.get());
        havePending = false;
    }
};

class Export {
public:
    Export(const EditedMovie& movie, const RegisteredComponent& exporter, std::string destination,
           const MovieExportSettings& settings, const MovieExportProgress& progress)
        : movie_(movie),
          exporter_(exporter),
          destination_(std::move(destination)),
          settings_(settings),
          progress_(progress) {}

    MovieExportResult run() {
        try {
            if (exporter_.writesFolder)
                writeImages();
            else
                writeMovie();
        } catch (const Cancelled&) {
            return MovieExportResult::Cancelled;
        }
        return MovieExportResult::Completed;
    }

private:
    void report(double fraction) {
        if (progress_ && !progress_(std::clamp(fraction, 0.0, 1.0))) throw Cancelled();
    }

    const RegisteredComponent* videoCompressor() const {
        if (!settings_.video || !firstVideoTrack(movie_)) return nullptr;
        const RegisteredComponent* compressor = settings_.video->compressor;
        if (!compressor || compressor->type != kImageCompressorType)
            Exception::raise(kMovieWriteException, "No video compressor given for the %@ exporter", exporter_.name);
        if (!exporter_.writesFolder && !takes(exporter_.videoCodecs, compressor->subType))
            Exception::raise(kMovieWriteException, "The %@ exporter does not take %@ video", exporter_.name,
                             compressor->name);
        return compressor;
    }

    // The encoder for the source's first video track, at the clipped size or the given box.
    std::unique_ptr<VideoEncoder> openVideo(const RegisteredComponent& compressor, FrameDecoder& decoder,
                                            std::size_t track) {
        const MovieExportVideo& v = *settings_.video;
        const Size natural = movie_.sourceMovie(track)->naturalSize();
        int width = v.width, height = v.height;
        if (width <= 0 || height <= 0) {
            width = v.clip ? static_cast<int>(v.clip->size.width) : static_cast<int>(natural.width);
            height = v.clip ? static_cast<int>(v.clip->size.height) : static_cast<int>(natural.height);
        }
        VideoEncoderSettings es;
        es.width = width;
        es.height = height;
        es.timeScale = decoder.timeScale();
        const Rational rate = movie_.track(track).info().frameRate;
        es.frameRate = rate.numerator > 0 ? rate : Rational{25, 1};
        es.keyFrameInterval = v.keyFrameInterval;
        es.quality = v.quality;
        es.averageBitRate = v.averageBitRate;
        es.scaling = v.scaling;
        if (v.encoderOptions.empty()) return std::make_unique<VideoEncoder>(compressor, es);
        // The options go to the encoder with the registry's own, after them so they win.
        RegisteredComponent configured = compressor;
        for (const auto& [key, value] : v.encoderOptions) {
            checkEncoderOption(compressor, key);
            configured.encoderOptions.emplace_back(key, value);
        }
        return std::make_unique<VideoEncoder>(configured, es);
    }

    static void checkEncoderOption(const RegisteredComponent& compressor, const std::string& key) {
        const AVCodec* codec = avcodec_find_encoder_by_name(compressor.encoder.c_str());
        if (!codec) return;  // the encoder's own open reports a missing encoder
        const AVClass* options = codec->priv_class;
        if (!options || !av_opt_find2(&options, key.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ, nullptr))
            Exception::raise(kMovieWriteException, "The %@ encoder has no option \"%@\"", compressor.encoder, key);
    }

    std::unique_ptr<FrameDecoder> openDecoder(std::size_t track) {
        return std::make_unique<FrameDecoder>(movie_.sourceMovie(track), movie_.sourceTrackIndex(track));
    }

    void writeImages() {
        const RegisteredComponent* compressor = videoCompressor();
        if (!compressor)
            Exception::raise(kMovieWriteException, "The %@ exporter writes images, and %@ has no video to write",
                             exporter_.name, destination_);
        const std::size_t track = *firstVideoTrack(movie_);
        std::unique_ptr<FrameDecoder> decoder = openDecoder(track);
        const double total = std::max(seconds(movie_.duration()), 1e-6);
        int number = 0;
        auto write = [&](const std::vector<EncodedPacket>& packets) {
            for (const EncodedPacket& packet : packets)
                writeFileAtomically(imageSequenceFileName(destination_, exporter_, ++number), packet.data);
        };
        report(0);
        // Each image is encoded alone: a still-image encoder per frame keeps every file whole.
        while (std::optional<DecodedFrame> frame = decoder->nextFrame()) {
            imaging::PixelBuffer picture = clipped(std::move(frame->buffer), settings_.video->clip);
            std::unique_ptr<VideoEncoder> encoder = openVideo(*compressor, *decoder, track);
            write(encoder->encode(picture, frame->displayTime, std::max<std::int64_t>(frame->duration, 1)));
            write(encoder->finish());
            report(static_cast<double>(frame->displayTime) / decoder->timeScale() / total);
        }
        if (number == 0)
            Exception::raise(kMovieWriteException, "No image was written into %@",
                             platform::paths::folderOf(destination_));
        report(1);
    }

    void writeMovie() {
        const RegisteredComponent* compressor = videoCompressor();
        const bool soundWanted = settings_.sound && settings_.sound->encoder && hasSound(movie_);
        if (soundWanted && !takes(exporter_.soundCodecs, settings_.sound->encoder->subType))
            Exception::raise(kMovieWriteException, "The %@ exporter does not take %@ sound", exporter_.name,
                             settings_.sound->encoder->name);
        if (!compressor && !soundWanted)
            Exception::raise(kMovieWriteException, "Nothing to export to %@: no video or sound the %@ exporter writes",
                             destination_, exporter_.name);
        const double soundShare = compressor ? 0.2 : 1.0;

        detail::OutputFile file(destination_, exporter_.muxer.c_str());
        AVFormatContext* context = file.context();

        std::unique_ptr<ScratchFile> scratch;
        SoundSource sound;
        if (soundWanted) {
            scratch = std::make_unique<ScratchFile>(destination_);
            const SoundConversionSummary summary =
                convertSoundTracks(movie_, scratch->path(), *settings_.sound->encoder, settings_.sound->format,
                                   [&](double fraction) { return !progress_ || progress_(fraction * soundShare); });
            if (summary.result == SoundConversionResult::Cancelled) throw Cancelled();
            if (summary.tracksWritten > 0) {
                sound.demuxer = detail::openInputFile(scratch->path());
                sound.streamIndex = av_find_best_stream(sound.demuxer.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
                if (sound.streamIndex < 0)
                    Exception::raise(kMovieWriteException, "The converted sound of %@ has no sound stream",
                                     destination_);
                sound.output = avformat_new_stream(context, nullptr);
                if (!sound.output) throw std::bad_alloc();
                const AVStream* in = sound.demuxer->streams[sound.streamIndex];
                detail::check(avcodec_parameters_copy(sound.output->codecpar, in->codecpar), kMovieWriteException,
                              "Cannot describe the sound of " + destination_);
                sound.output->codecpar->codec_tag = 0;
                sound.output->time_base = in->time_base;
            }
        }

        std::unique_ptr<FrameDecoder> decoder;
        std::unique_ptr<VideoEncoder> encoder;
        AVStream* video = nullptr;
        std::size_t track = 0;
        if (compressor) {
            track = *firstVideoTrack(movie_);
            decoder = openDecoder(track);
            encoder = openVideo(*compressor, *decoder, track);
            const TrackFormat& format = encoder->trackFormat();
            video = avformat_new_stream(context, nullptr);
            if (!video) throw std::bad_alloc();
            AVCodecParameters* p = video->codecpar;
            p->codec_type = AVMEDIA_TYPE_VIDEO;
            p->codec_id = detail::codecForType(format.codecType);
            p->width = format.width;
            p->height = format.height;
            p->bit_rate = format.bitRate;
            if (!format.codecConfiguration.empty()) {
                p->extradata = static_cast<std::uint8_t*>(
                    av_mallocz(format.codecConfiguration.size() + AV_INPUT_BUFFER_PADDING_SIZE));
                if (!p->extradata) throw std::bad_alloc();
                std::memcpy(p->extradata, format.codecConfiguration.data(), format.codecConfiguration.size());
                p->extradata_size = static_cast<int>(format.codecConfiguration.size());
            }
            video->time_base = AVRational{1, format.timeScale};
            if (format.frameRate.numerator > 0)
                video->avg_frame_rate = AVRational{static_cast<int>(format.frameRate.numerator),
                                                   static_cast<int>(format.frameRate.denominator)};
        }
        if (!video && !sound.output)
            Exception::raise(kMovieWriteException, "Nothing to export to %@: the movie has no track to write",
                             destination_);

        AVDictionary* options = nullptr;
        for (const auto& [key, value] : settings_.muxerOptions) av_dict_set(&options, key.c_str(), value.c_str(), 0);
        try {
            file.start(&options);
        } catch (...) {
            av_dict_free(&options);
            throw;
        }
        av_dict_free(&options);

        detail::PacketPtr packet = detail::makePacket();
        auto writeVideo = [&](const std::vector<EncodedPacket>& packets) {
            for (const EncodedPacket& e : packets) {
                const double at = static_cast<double>(e.decodeTime) / encoder->trackFormat().timeScale;
                while (sound.output && sound.peek() && sound.nextSeconds() <= at) sound.writeNext(file);
                detail::check(av_new_packet(packet.get(), static_cast<int>(e.data.size())), kMovieWriteException,
                              "Cannot write a sample to " + destination_);
                std::memcpy(packet->data, e.data.data(), e.data.size());
                const AVRational from{1, encoder->trackFormat().timeScale};
                packet->pts = av_rescale_q(e.displayTime, from, video->time_base);
                packet->dts = av_rescale_q(e.decodeTime, from, video->time_base);
                packet->duration = av_rescale_q(e.duration, from, video->time_base);
                packet->stream_index = video->index;
                if (e.isKeyFrame) packet->flags |= AV_PKT_FLAG_KEY;
                file.write(packet.get());
                av_packet_unref(packet.get());
            }
        };
        if (encoder) {
            const double total = std::max(seconds(movie_.duration()), 1e-6);
            while (std::optional<DecodedFrame> frame = decoder->nextFrame()) {
                imaging::PixelBuffer picture = clipped(std::move(frame->buffer), settings_.video->clip);
                writeVideo(encoder->encode(picture, frame->displayTime, std::max<std::int64_t>(frame->duration, 1)));
                report(soundShare +
                       (1 - soundShare) * static_cast<double>(frame->displayTime) / decoder->timeScale() / total);
            }
            writeVideo(encoder->finish());
        }
        while (sound.output && sound.peek()) sound.writeNext(file);
        file.finish();
        report(1);
    }

    const EditedMovie& movie_;
    const RegisteredComponent& exporter_;
    const std::string destination_;
    const MovieExportSettings& settings_;
    const MovieExportProgress& progress_;
};

}  // namespace

std::string imageSequenceFileName(const std::string& destination, const RegisteredComponent& exporter,
                                  int frameNumber) {
    std::string stem = platform::paths::lastPathComponent(destination);
    const auto dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0) stem.resize(dot);
    return platform::format("%@/%@-%05d.%@", platform::paths::folderOf(destination), stem, frameNumber,
                            exporter.fileExtension);
}

MovieExportResult exportMovie(const EditedMovie& movie, const RegisteredComponent& exporter,
                              const std::string& destination, const MovieExportSettings& settings,
                              const MovieExportProgress& progress) {
    if (exporter.type != kMovieExportType || exporter.muxer.empty())
        Exception::raise(kMovieWriteException, "%@ is not a movie exporter", exporter.name);
    return Export(movie, exporter, destination, settings, progress).run();
}

}  // namespace platform::media
