/*
 * Turns a MovieSpec into a finished movie file. makeMovie first opens the encoders and adds their
 * tracks, then encodes all the video, then all the sound, and finishes the writer. Each encode
 * loop fills one reused frame, sends it to the encoder and lets drain pass the finished packets to
 * the writer, with a null frame at the end to flush what the encoder still holds. Failed setup
 * steps throw through need, and small owning structs free the FFmpeg objects on the way out.
 */
#pragma once
// Tiny movies for the media tests, encoded here with libavcodec and written through our
// MovieWriter. Frame i shows a top half of RGB (200, 20 + 8i, 60) and a bottom half of
// RGB (30, 90, 220), so decoded pixels tell the frame, its orientation and its colours. Sound is
// 48 kHz stereo: a 440 Hz tone, or a ramp whose sample frame i decodes to i (`rampIndex`).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "media/MovieWriter.h"

namespace fixtures {

// FFmpeg's own chatter (encoder statistics, warnings on the broken files the tests make) would
// bury the test output; the tests check outcomes, not FFmpeg's log.
inline const bool kQuietFFmpeg = (av_log_set_level(AV_LOG_FATAL), true);

struct Colour {
    int r, g, b;
};
// Frames 0 to 29 have a green level that fits a byte: frame 29 gives 252. Tests that tell frames
// apart by green should stay within that range.
inline Colour topColour(int frame) {
    return {200, 20 + 8 * frame, 60};
}
inline constexpr Colour kBottomColour{30, 90, 220};

struct MovieSpec {
    platform::media::MovieContainer container = platform::media::MovieContainer::QuickTimeMovie;
    // A null encoder name leaves that track out, for video here and for sound below. The codec
    // type is written to the track as given, so it has to be changed together with the encoder.
    const char* videoEncoder = "libx264";
    platform::media::FourCharCode videoType = platform::media::fourCC("avc1");
    const char* audioEncoder = nullptr;
    platform::media::FourCharCode audioType = 0;
    int frames = 25;
    // The numerator becomes the video track's time scale and the denominator the length of a frame
    // in ticks. Both also set how long the sound runs, even without a video track.
    int rateNumerator = 25, rateDenominator = 1;
    int width = 64, height = 48;
    int keyFrameInterval = 12;
    int bFrames = 2;  // x264's consecutive B-frames
    int rotationDegrees = 0;
    const char* timeCode = nullptr;
    enum class Sound { Tone, Ramp };
    Sound sound = Sound::Tone;
};

// The index a ramp's sample frame encodes, read from a decoded frame (packed 16-bit: low and
// high half in the two channels; 32-bit: index << 8, so 24-bit PCM keeps it; float: index / 2^17).
inline std::int64_t rampIndex(const AVFrame& frame, int sample) {
    switch (frame.format) {
        case AV_SAMPLE_FMT_S16: {
            const auto* p = reinterpret_cast<const std::int16_t*>(frame.data[0]) + 2 * sample;
            // The low half goes through uint16_t so that its top bit is not sign-extended over the
            // high half. Index 70000 is stored as 4464 and 1, and reads back as 4464 + 65536.
            return static_cast<std::uint16_t>(p[0]) | static_cast<std::int64_t>(p[1]) << 16;
        }
        case AV_SAMPLE_FMT_S32:
            return reinterpret_cast<const std::int32_t*>(frame.data[0])[2 * sample] >> 8;
        case AV_SAMPLE_FMT_FLT:
            // Dividing by 2^17 keeps the ramp below full scale for 131072 sample frames, about 2.7
            // seconds at 48 kHz.
            return std::lround(reinterpret_cast<const float*>(frame.data[0])[2 * sample] * 131072.0);
        case AV_SAMPLE_FMT_FLTP:
            // Planar sound has a plane for each channel, so the sample is not doubled as in the
            // packed formats.
            return std::lround(reinterpret_cast<const float*>(frame.data[0])[sample] * 131072.0);
        default:
            throw std::runtime_error("ramp sample format");
    }
}

// A private folder removed with its contents at the end of the test.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pellux-media-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name
        // afterwards.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

namespace detail {

inline void need(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// Owns its context and has no copy protection: a copy would free the context twice, so streams are
// passed by reference. Freeing a null context does nothing, which covers a track that was never
// opened.
struct Codec {
    AVCodecContext* context = nullptr;
    ~Codec() { avcodec_free_context(&context); }
};
struct Frame {
    AVFrame* frame = av_frame_alloc();
    ~Frame() { av_frame_free(&frame); }
};
struct Packet {
    AVPacket* packet = av_packet_alloc();
    ~Packet() { av_packet_free(&packet); }
};

// Hands over the packets that are ready and returns when the encoder wants more input or is fully
// flushed. ticksPerUnit turns encoder time into track ticks: at 30000/1001 a unit is one frame, so
// pts 2 becomes 2002 in a scale of 30000.
inline void drain(AVCodecContext* codec, AVPacket* packet, platform::media::MovieWriter& writer, std::size_t track,
                  std::int64_t ticksPerUnit) {
    while (avcodec_receive_packet(codec, packet) == 0) {
        platform::media::EncodedSample sample;
        sample.data = {packet->data, static_cast<std::size_t>(packet->size)};
        sample.displayTime = packet->pts * ticksPerUnit;
        // With B-frames the packets come in decode order, so the two times differ; an encoder that
        // sets no decode time gets the display time for both.
        sample.decodeTime = (packet->dts == AV_NOPTS_VALUE ? packet->pts : packet->dts) * ticksPerUnit;
        sample.duration = packet->duration * ticksPerUnit;
        sample.isKeyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        writer.appendSample(track, sample);
        // sample.data was given the packet's own buffer, so the packet is released only after
        // appendSample returns.
        av_packet_unref(packet);
    }
}

// Draws the picture in RGB and lets libswscale convert it to the encoder's pixel format, so the
// colours are defined in one place. The frame in yuv must already have writable buffers.
inline void fillFrame(AVFrame* yuv, int index, int width, int height) {
    Frame rgb;
    rgb.frame->format = AV_PIX_FMT_RGB24;
    rgb.frame->width = width;
    rgb.frame->height = height;
    need(av_frame_get_buffer(rgb.frame, 0) == 0, "rgb frame");
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Colour c = y < height / 2 ? topColour(index) : kBottomColour;
            // Rows may be padded, so the row step is linesize and not 3 * width.
            std::uint8_t* p = rgb.frame->data[0] + y * rgb.frame->linesize[0] + 3 * x;
            p[0] = static_cast<std::uint8_t>(c.r);
            p[1] = static_cast<std::uint8_t>(c.g);
            p[2] = static_cast<std::uint8_t>(c.b);
        }
    SwsContext* sws =
        sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, static_cast<AVPixelFormat>(yuv->format),
                       SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    need(sws, "sws");
    const int full = yuv->format == AV_PIX_FMT_YUVJ420P || yuv->format == AV_PIX_FMT_YUVJ422P;
    // The source is full-range RGB; the output is full range only for the JPEG formats. The BT.601
    // matrix has to agree with the colorspace that openVideo declares, or a decoder would show
    // other colours. The last three values leave brightness, contrast and saturation unchanged, 1
    // << 16 being 1.0.
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU601), 1, sws_getCoefficients(SWS_CS_ITU601), full, 0,
                             1 << 16, 1 << 16);
    sws_scale(sws, rgb.frame->data, rgb.frame->linesize, 0, height, yuv->data, yuv->linesize);
    sws_freeContext(sws);
}

struct Stream {
    Codec codec;
    std::size_t track = 0;
};

// The encoder is opened before the track is added, because the codec configuration copied into the
// track format exists only after avcodec_open2.
inline void openVideo(const MovieSpec& spec, platform::media::MovieWriter& writer, Stream& stream) {
    const AVCodec* encoder = avcodec_find_encoder_by_name(spec.videoEncoder);
    need(encoder, "video encoder");
    Codec& codec = stream.codec;
    codec.context = avcodec_alloc_context3(encoder);
    AVCodecContext* c = codec.context;
    c->width = spec.width;
    c->height = spec.height;
    // One unit of encoder time is one frame, so encodeVideo can use the frame number as pts.
    c->time_base = AVRational{spec.rateDenominator, spec.rateNumerator};
    c->framerate = AVRational{spec.rateNumerator, spec.rateDenominator};
    c->pix_fmt = encoder->id == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    c->color_range = encoder->id == AV_CODEC_ID_MJPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_SMPTE170M;
    c->gop_size = spec.keyFrameInterval;
    // Puts the codec's headers in extradata instead of in the packets, from where they go into
    // codecConfiguration below.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->thread_count = 1;
    if (encoder->id == AV_CODEC_ID_H264) {
        av_opt_set(c->priv_data, "preset", "veryfast", 0);
        av_opt_set(c->priv_data, "crf", "8", 0);
        // With scene-cut detection off, key frames fall only at the interval: 0, 12 and 24 for the
        // default 25 frames. Tests that cut between key frames depend on this.
        const std::string params = "keyint=" + std::to_string(spec.keyFrameInterval) +
                                   ":min-keyint=" + std::to_string(spec.keyFrameInterval) +
                                   ":scenecut=0:bframes=" + std::to_string(spec.bFrames);
        av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
    } else if (encoder->id == AV_CODEC_ID_VP8) {
        c->bit_rate = 2'000'000;
        av_opt_set(c->priv_data, "crf", "4", 0);
        c->qmin = 0;
        c->qmax = 10;
    } else {
        // Other encoders run at a fixed quantiser of 2, which global_quality expects in lambda
        // units.
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * 2;
        c->qmin = c->qmax = 2;
    }
    need(avcodec_open2(c, encoder, nullptr) == 0, "open video encoder");

    platform::media::TrackFormat format;
    format.mediaType = platform::media::kVideoMediaType;
    format.codecType = spec.videoType;
    format.timeScale = spec.rateNumerator;
    format.width = spec.width;
    format.height = spec.height;
    format.frameRate = {spec.rateNumerator, spec.rateDenominator};
    format.rotationDegrees = spec.rotationDegrees;
    if (spec.timeCode) format.timeCode = spec.timeCode;
    if (c->extradata_size > 0) format.codecConfiguration.assign(c->extradata, c->extradata + c->extradata_size);
    stream.track = writer.addTrack(format);
}

inline void encodeVideo(const MovieSpec& spec, platform::media::MovieWriter& writer, Stream& stream) {
    AVCodecContext* c = stream.codec.context;
    const std::size_t track = stream.track;
    Frame frame;
    Packet packet;
    frame.frame->format = c->pix_fmt;
    frame.frame->width = c->width;
    frame.frame->height = c->height;
    need(av_frame_get_buffer(frame.frame, 0) == 0, "frame");
    for (int i = 0; i < spec.frames; ++i) {
        // The encoder may still hold a reference to the previous picture, for lookahead or
        // B-frames. This gives the frame a fresh buffer in that case, so drawing does not change a
        // picture waiting to be encoded.
        need(av_frame_make_writable(frame.frame) == 0, "writable");
        fillFrame(frame.frame, i, spec.width, spec.height);
        frame.frame->pts = i;
        need(avcodec_send_frame(c, frame.frame) == 0, "encode");
        drain(c, packet.packet, writer, track, spec.rateDenominator);
    }
    // The null frame ends the input. Without it and the second drain, pictures the encoder has
    // delayed would be missing from the end of the movie.
    avcodec_send_frame(c, nullptr);
    drain(c, packet.packet, writer, track, spec.rateDenominator);
}

inline void openAudio(const MovieSpec& spec, platform::media::MovieWriter& writer, Stream& stream) {
    const AVCodec* encoder = avcodec_find_encoder_by_name(spec.audioEncoder);
    need(encoder, "audio encoder");
    Codec& codec = stream.codec;
    codec.context = avcodec_alloc_context3(encoder);
    AVCodecContext* c = codec.context;
    c->sample_rate = 48000;
    // Takes the first sample format the encoder lists; encodeAudio has to know how to fill it and
    // throws if it does not.
    c->sample_fmt = encoder->sample_fmts[0];
    av_channel_layout_default(&c->ch_layout, 2);
    c->time_base = AVRational{1, 48000};
    c->bit_rate = 128000;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    need(avcodec_open2(c, encoder, nullptr) == 0, "open audio encoder");
    platform::media::TrackFormat format;
    format.mediaType = platform::media::kSoundMediaType;
    format.codecType = spec.audioType;
    format.timeScale = 48000;
    format.sampleRate = 48000;
    format.channelCount = 2;
    // PCM encoders report a frame size of 0 because they accept blocks of any length; encodeAudio
    // then uses 1024.
    format.samplesPerPacket = c->frame_size;
    format.bitRate = c->bit_rate;
    if (c->extradata_size > 0) format.codecConfiguration.assign(c->extradata, c->extradata + c->extradata_size);
    stream.track = writer.addTrack(format);
}

inline void encodeAudio(const MovieSpec& spec, platform::media::MovieWriter& writer, Stream& stream) {
    AVCodecContext* c = stream.codec.context;
    const std::size_t track = stream.track;
    const int frameSize = c->frame_size > 0 ? c->frame_size : 1024;
    Frame frame;
    Packet packet;
    frame.frame->format = c->sample_fmt;
    frame.frame->nb_samples = frameSize;
    frame.frame->sample_rate = 48000;
    av_channel_layout_copy(&frame.frame->ch_layout, &c->ch_layout);
    need(av_frame_get_buffer(frame.frame, 0) == 0, "audio frame");
    const int total = 48000 * spec.frames * spec.rateDenominator / spec.rateNumerator;
    // Only whole blocks are sent, so the sound can run past total. One second with 1024-sample
    // blocks takes 47 of them, 48128 sample frames.
    for (int start = 0; start < total; start += frameSize) {
        need(av_frame_make_writable(frame.frame) == 0, "writable");
        for (int i = 0; i < frameSize; ++i) {
            const int index = start + i;
            const bool ramp = spec.sound == MovieSpec::Sound::Ramp;
            const double v = ramp ? index / 131072.0 : 0.25 * std::sin(2 * M_PI * 440.0 * index / 48000.0);
            for (int ch = 0; ch < 2; ++ch) {
                // Planar float writes to a plane for each channel; the packed formats interleave
                // both channels in plane 0. The ramp branches must stay the inverse of rampIndex.
                if (c->sample_fmt == AV_SAMPLE_FMT_FLTP)
                    reinterpret_cast<float*>(frame.frame->data[ch])[i] = static_cast<float>(v);
                else if (c->sample_fmt == AV_SAMPLE_FMT_S16)
                    reinterpret_cast<std::int16_t*>(frame.frame->data[0])[2 * i + ch] =
                        ramp ? static_cast<std::int16_t>(ch == 0 ? index & 0xFFFF : index >> 16)
                             : static_cast<std::int16_t>(v * 32767);
                else if (c->sample_fmt == AV_SAMPLE_FMT_S32)
                    reinterpret_cast<std::int32_t*>(frame.frame->data[0])[2 * i + ch] =
                        ramp ? index << 8 : static_cast<std::int32_t>(v * 2147483647.0);
                else if (c->sample_fmt == AV_SAMPLE_FMT_FLT)
                    reinterpret_cast<float*>(frame.frame->data[0])[2 * i + ch] = static_cast<float>(v);
                else
                    throw std::runtime_error("sample format");
            }
        }
        // The time base is one sample frame, as is the track's tick, hence the factor 1 given to
        // drain.
        frame.frame->pts = start;
        need(avcodec_send_frame(c, frame.frame) == 0, "encode audio");
        drain(c, packet.packet, writer, track, 1);
    }
    avcodec_send_frame(c, nullptr);
    drain(c, packet.packet, writer, track, 1);
}

}  // namespace detail

// Writes the movie and answers its path.
inline std::string makeMovie(const std::string& path, const MovieSpec& spec) {
    platform::media::MovieWriter writer(path, spec.container);
    detail::Stream video, audio;
    // Both tracks are added before the first sample is written. An encoder that fails to open
    // therefore throws before any sample has been appended.
    if (spec.videoEncoder) detail::openVideo(spec, writer, video);
    if (spec.audioEncoder) detail::openAudio(spec, writer, audio);
    if (spec.videoEncoder) detail::encodeVideo(spec, writer, video);
    if (spec.audioEncoder) detail::encodeAudio(spec, writer, audio);
    writer.finish();
    return path;
}

}  // namespace fixtures
