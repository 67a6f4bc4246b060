#pragma once
// A movie for the sound tests: black frames with one white frame, and silence with one burst of
// a 1 kHz tone starting at the same time, so what is heard can be matched with what is shown.
// Video H.264 at 25 frames a second, sound 16-bit PCM, 48 kHz stereo.

#include <cstring>

#include "../MovieFixtures.h"

namespace fixtures {

struct FlashSpec {
    int frames = 75;
    int flashFrame = 40;  // white; the burst starts at its display time
    double burstSeconds = 0.1;
};

inline constexpr int kFlashRate = 25;
inline constexpr int kFlashSampleRate = 48000;

inline double flashSeconds(const FlashSpec& spec) {
    return static_cast<double>(spec.flashFrame) / kFlashRate;
}

inline std::string makeFlashMovie(const std::string& path, const FlashSpec& spec) {
    using namespace platform::media;
    MovieWriter writer(path, MovieContainer::QuickTimeMovie);
    MovieSpec video;
    video.frames = spec.frames;
    video.rateNumerator = kFlashRate;
    video.width = 64;
    video.height = 48;
    detail::Stream videoStream, audioStream;
    detail::openVideo(video, writer, videoStream);
    MovieSpec audio;
    audio.audioEncoder = "pcm_s16le";
    audio.audioType = fourCC("sowt");
    detail::openAudio(audio, writer, audioStream);

    {  // Frames: black, the flash frame white.
        AVCodecContext* c = videoStream.codec.context;
        detail::Frame frame;
        detail::Packet packet;
        frame.frame->format = c->pix_fmt;
        frame.frame->width = c->width;
        frame.frame->height = c->height;
        detail::need(av_frame_get_buffer(frame.frame, 0) == 0, "frame");
        for (int i = 0; i < spec.frames; ++i) {
            detail::need(av_frame_make_writable(frame.frame) == 0, "writable");
            const int luma = i == spec.flashFrame ? 235 : 16;
            for (int y = 0; y < c->height; ++y)
                std::memset(frame.frame->data[0] + y * frame.frame->linesize[0], luma,
                            static_cast<std::size_t>(c->width));
            for (int p = 1; p < 3; ++p)
                for (int y = 0; y < c->height / 2; ++y)
                    std::memset(frame.frame->data[p] + y * frame.frame->linesize[p], 128,
                                static_cast<std::size_t>(c->width / 2));
            frame.frame->pts = i;
            detail::need(avcodec_send_frame(c, frame.frame) == 0, "encode");
            detail::drain(c, packet.packet, writer, videoStream.track, 1);
        }
        avcodec_send_frame(c, nullptr);
        detail::drain(c, packet.packet, writer, videoStream.track, 1);
    }
    {  // Sound: silence, the burst at the flash frame's time.
        AVCodecContext* c = audioStream.codec.context;
        const int frameSize = 1024;
        detail::Frame frame;
        detail::Packet packet;
        frame.frame->format = c->sample_fmt;
        frame.frame->nb_samples = frameSize;
        frame.frame->sample_rate = kFlashSampleRate;
        av_channel_layout_copy(&frame.frame->ch_layout, &c->ch_layout);
        detail::need(av_frame_get_buffer(frame.frame, 0) == 0, "audio frame");
        const int total = kFlashSampleRate * spec.frames / kFlashRate;
        const int burstStart = static_cast<int>(flashSeconds(spec) * kFlashSampleRate);
        const int burstEnd = burstStart + static_cast<int>(spec.burstSeconds * kFlashSampleRate);
        for (int start = 0; start < total; start += frameSize) {
            detail::need(av_frame_make_writable(frame.frame) == 0, "writable");
            auto* samples = reinterpret_cast<std::int16_t*>(frame.frame->data[0]);
            for (int i = 0; i < frameSize; ++i) {
                const int index = start + i;
                const bool loud = index >= burstStart && index < burstEnd;
                const double v = loud ? 0.5 * std::sin(2 * M_PI * 1000.0 * (index - burstStart) / kFlashSampleRate) : 0;
                samples[2 * i] = samples[2 * i + 1] = static_cast<std::int16_t>(v * 32767);
            }
            frame.frame->pts = start;
            detail::need(avcodec_send_frame(c, frame.frame) == 0, "encode audio");
            detail::drain(c, packet.packet, writer, audioStream.track, 1);
        }
        avcodec_send_frame(c, nullptr);
        detail::drain(c, packet.packet, writer, audioStream.track, 1);
    }
    writer.finish();
    return path;
}

}  // namespace fixtures
