#include "media/MovieWriter.h"

extern "C" {
#include <libavutil/display.h>
}

#include <cstring>

#include "media/MediaErrors.h"
#include "media/detail/CodecTags.h"
#include "media/detail/OutputFile.h"

namespace platform::media {

const char* muxerName(MovieContainer container) {
    switch (container) {
        case MovieContainer::QuickTimeMovie:
            return "mov";
        case MovieContainer::MPEG4:
            return "mp4";
        case MovieContainer::M4V:
            return "ipod";
        case MovieContainer::ThreeGPP:
            return "3gp";
        case MovieContainer::AVI:
            return "avi";
        case MovieContainer::Matroska:
            return "matroska";
        case MovieContainer::WebM:
            return "webm";
    }
    Exception::raise(kInvalidArgumentException, "Unknown movie container %d", static_cast<int>(container));
}

MovieWriter::MovieWriter(std::string path, MovieContainer container)
    : output_(std::make_unique<detail::OutputFile>(std::move(path), muxerName(container))), container_(container) {}

MovieWriter::~MovieWriter() = default;

std::size_t MovieWriter::addTrack(const TrackFormat& format) {
    if (started_)
        Exception::raise(kMovieWriteException, "Cannot add a track to %@ after its first sample",
                         output_->destination());
    const AVCodecID codec = detail::codecForType(format.codecType);
    if (codec == AV_CODEC_ID_NONE)
        Exception::raise(kMovieWriteException, "Cannot write %@: unknown codec type '%@'", output_->destination(),
                         fourCCToString(format.codecType));
    AVFormatContext* context = output_->context();
    if (avformat_query_codec(context->oformat, codec, FF_COMPLIANCE_NORMAL) == 0)
        Exception::raise(kMovieWriteException, "Cannot write %@: the %@ format does not take '%@'",
                         output_->destination(), muxerName(container_), fourCCToString(format.codecType));
    if (format.timeScale <= 0)
        Exception::raise(kMovieWriteException, "Cannot write %@: track time scale %d", output_->destination(),
                         format.timeScale);
    AVStream* stream = avformat_new_stream(context, nullptr);
    if (!stream) throw std::bad_alloc();
    AVCodecParameters* p = stream->codecpar;
    p->codec_id = codec;
    p->bit_rate = format.bitRate;
    stream->time_base = AVRational{1, format.timeScale};
    if (format.mediaType == kVideoMediaType) {
        if (format.width <= 0 || format.height <= 0)
            Exception::raise(kMovieWriteException, "Cannot write %@: video size %d x %d", output_->destination(),
                             format.width, format.height);
        p->codec_type = AVMEDIA_TYPE_VIDEO;
        p->width = format.width;
        p->height = format.height;
        if (format.pixelAspectRatio && format.pixelAspectRatio->hSpacing && format.pixelAspectRatio->vSpacing) {
            p->sample_aspect_ratio = AVRational{static_cast<int>(format.pixelAspectRatio->hSpacing),
                                                static_cast<int>(format.pixelAspectRatio->vSpacing)};
            stream->sample_aspect_ratio = p->sample_aspect_ratio;
        }
        if (format.frameRate.numerator > 0 && format.frameRate.denominator > 0) {
            stream->avg_frame_rate = AVRational{static_cast<int>(format.frameRate.numerator),
                                                static_cast<int>(format.frameRate.denominator)};
            stream->r_frame_rate = stream->avg_frame_rate;
        }
        if (format.rotationDegrees % 90 != 0)
            Exception::raise(kMovieWriteException, "Cannot write %@: rotation %d is not a quarter turn",
                             output_->destination(), format.rotationDegrees);
        if (format.rotationDegrees % 360 != 0) {
            auto* matrix = reinterpret_cast<std::int32_t*>(
                av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
            if (!matrix) throw std::bad_alloc();
            // The QuickTime muxer stores the matrix transposed against what the demuxer hands
            // back, so a clockwise turn is set as FFmpeg's "counterclockwise" angle.
            av_display_rotation_set(matrix, format.rotationDegrees);
        }
        if (format.timeCode) av_dict_set(&stream->metadata, "timecode", format.timeCode->c_str(), 0);
    } else if (format.mediaType == kSoundMediaType) {
        if (format.sampleRate <= 0 || format.channelCount <= 0 || format.channelCount > 64)
            Exception::raise(kMovieWriteException, "Cannot write %@: sound of %d Hz, %d channels",
                             output_->destination(), format.sampleRate, format.channelCount);
        p->codec_type = AVMEDIA_TYPE_AUDIO;
        p->sample_rate = format.sampleRate;
        av_channel_layout_default(&p->ch_layout, format.channelCount);
        p->frame_size = format.samplesPerPacket;
        if (const int bits = av_get_bits_per_sample(codec); bits > 0) {
            p->bits_per_coded_sample = bits;
            p->block_align = bits / 8 * format.channelCount;
        }
    } else {
        Exception::raise(kMovieWriteException, "Cannot write %@: tracks of type '%@' are not written",
                         output_->destination(), fourCCToString(format.mediaType));
    }
    if (!format.codecConfiguration.empty()) {
        const auto size = format.codecConfiguration.size();
        p->extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!p->extradata) throw std::bad_alloc();
        std::memcpy(p->extradata, format.codecConfiguration.data(), size);
        p->extradata_size = static_cast<int>(size);
    }
    timeScales_.push_back(format.timeScale);
    return timeScales_.size() - 1;
}

void MovieWriter::start() {
    if (timeScales_.empty())
        Exception::raise(kMovieWriteException, "Cannot write %@: no tracks", output_->destination());
    output_->start();
    started_ = true;
}

void MovieWriter::appendSample(std::size_t trackIndex, const EncodedSample& sample) {
    if (trackIndex >= timeScales_.size())
        Exception::raise(kRangeException, "Track %zu of a writer with %zu tracks", trackIndex, timeScales_.size());
    if (sample.data.empty() || sample.data.size() > 1u << 30)
        Exception::raise(kMovieWriteException, "Cannot write a sample of %zu bytes to %@", sample.data.size(),
                         output_->destination());
    if (!started_) start();
    detail::PacketPtr packet = detail::makePacket();
    detail::check(av_new_packet(packet.get(), static_cast<int>(sample.data.size())), kMovieWriteException,
                  "Cannot write a sample");
    std::memcpy(packet->data, sample.data.data(), sample.data.size());
    packet->stream_index = static_cast<int>(trackIndex);
    packet->dts = sample.decodeTime;
    packet->pts = sample.displayTime;
    packet->duration = sample.duration;
    if (sample.isKeyFrame) packet->flags |= AV_PKT_FLAG_KEY;
    const AVStream* stream = output_->context()->streams[trackIndex];
    av_packet_rescale_ts(packet.get(), AVRational{1, timeScales_[trackIndex]}, stream->time_base);
    output_->write(packet.get());
}

void MovieWriter::finish() {
    if (!started_) start();
    output_->finish();
}

}  // namespace platform::media
