// The registry answers only what this build really runs: every compressor and sound encoder it
// lists encodes a few tiny frames that its decoder reads back.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "media/ComponentRegistry.h"

using namespace platform::media;

namespace {

struct ContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Context = std::unique_ptr<AVCodecContext, ContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

const bool kQuiet = (av_log_set_level(AV_LOG_FATAL), true);

std::vector<const RegisteredComponent*> registered(FourCharCode type) {
    return ComponentRegistry::shared().find({type, 0, 0, 0, 0});
}

std::string nameOf(const RegisteredComponent* c) {
    std::string text = fourCCToString(c->subType);
    std::replace_if(
        text.begin(), text.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    return text;
}

// What the decoder gave back: frames, samples and the last frame's shape.
struct Decoded {
    int frames = 0;
    int samples = 0;
    int width = 0, height = 0, channels = 0;

    void take(AVCodecContext* decoder, AVFrame* frame) {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            ++frames;
            samples += frame->nb_samples;
            width = frame->width;
            height = frame->height;
            channels = frame->ch_layout.nb_channels;
        }
    }
};

// Sends every packet the encoder gives to the decoder, then (flush) drains the decoder.
void pump(AVCodecContext* encoder, AVCodecContext* decoder, AVPacket* packet, AVFrame* frame, bool flush,
          Decoded& decoded) {
    while (avcodec_receive_packet(encoder, packet) == 0) {
        EXPECT_EQ(avcodec_send_packet(decoder, packet), 0);
        av_packet_unref(packet);
        decoded.take(decoder, frame);
    }
    if (flush) {
        avcodec_send_packet(decoder, nullptr);
        decoded.take(decoder, frame);
    }
}

Context openDecoder(const AVCodecContext& encoder) {
    const AVCodec* codec = avcodec_find_decoder(encoder.codec_id);
    if (!codec) return {};
    Context decoder(avcodec_alloc_context3(codec));
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    avcodec_parameters_from_context(parameters, &encoder);
    avcodec_parameters_to_context(decoder.get(), parameters);
    avcodec_parameters_free(&parameters);
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) != 0) return {};
    return decoder;
}

class RegisteredCompressor : public testing::TestWithParam<const RegisteredComponent*> {};

TEST_P(RegisteredCompressor, EncodesFramesThatDecodeBack) {
    const RegisteredComponent& component = *GetParam();
    const AVCodec* codec = avcodec_find_encoder_by_name(component.encoder.c_str());
    ASSERT_NE(codec, nullptr);
    const auto [width, height] = component.frameSizes.empty() ? std::pair{64, 48} : component.frameSizes.front();
    Context encoder(avcodec_alloc_context3(codec));
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = av_get_pix_fmt(component.inputFormat.c_str());
    encoder->time_base = AVRational{1, 25};
    encoder->framerate = AVRational{25, 1};
    encoder->thread_count = 1;
    for (const auto& [key, value] : component.encoderOptions)
        av_opt_set(encoder->priv_data, key.c_str(), value.c_str(), 0);
    ASSERT_EQ(avcodec_open2(encoder.get(), codec, nullptr), 0);
    Context decoder = openDecoder(*encoder);
    ASSERT_TRUE(decoder) << "no decoder for " << component.name;

    Frame frame(av_frame_alloc()), decoded(av_frame_alloc());
    Packet packet(av_packet_alloc());
    frame->format = encoder->pix_fmt;
    frame->width = width;
    frame->height = height;
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    constexpr int kFrames = 3;
    Decoded result;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(av_frame_make_writable(frame.get()), 0);
        // A gradient that moves per frame, on every plane.
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(encoder->pix_fmt);
        for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
            const int rows = plane == 0 || plane == 3 ? height : AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < frame->linesize[plane]; ++x)
                    frame->data[plane][y * frame->linesize[plane] + x] =
                        static_cast<std::uint8_t>((x + y + 9 * i) & 0x7F);
        }
        frame->pts = i;
        ASSERT_EQ(avcodec_send_frame(encoder.get(), frame.get()), 0);
        pump(encoder.get(), decoder.get(), packet.get(), decoded.get(), false, result);
    }
    ASSERT_EQ(avcodec_send_frame(encoder.get(), nullptr), 0);
    pump(encoder.get(), decoder.get(), packet.get(), decoded.get(), true, result);
    EXPECT_EQ(result.frames, kFrames);
    EXPECT_EQ(result.width, width);
    EXPECT_EQ(result.height, height);
}

INSTANTIATE_TEST_SUITE_P(ThisBuild, RegisteredCompressor, testing::ValuesIn(registered(kImageCompressorType)),
                         [](const auto& param) { return nameOf(param.param); });

class RegisteredSoundEncoder : public testing::TestWithParam<const RegisteredComponent*> {};

TEST_P(RegisteredSoundEncoder, EncodesSoundThatDecodesBack) {
    const RegisteredComponent& component = *GetParam();
    const AVCodec* codec = avcodec_find_encoder_by_name(component.encoder.c_str());
    ASSERT_NE(codec, nullptr);
    const int rate = component.fixedSampleRate ? component.fixedSampleRate : 44100;
    const int channels = component.fixedChannels ? component.fixedChannels : 2;
    Context encoder(avcodec_alloc_context3(codec));
    encoder->sample_fmt = av_get_sample_fmt(component.inputFormat.c_str());
    encoder->sample_rate = rate;
    av_channel_layout_default(&encoder->ch_layout, channels);
    encoder->time_base = AVRational{1, rate};
    if (codec->id == AV_CODEC_ID_AMR_NB) encoder->bit_rate = 12200;
    ASSERT_EQ(avcodec_open2(encoder.get(), codec, nullptr), 0);
    Context decoder = openDecoder(*encoder);
    ASSERT_TRUE(decoder) << "no decoder for " << component.name;

    const int samplesPerFrame = encoder->frame_size > 0 ? encoder->frame_size : 1024;
    Frame frame(av_frame_alloc()), decoded(av_frame_alloc());
    Packet packet(av_packet_alloc());
    frame->format = encoder->sample_fmt;
    frame->nb_samples = samplesPerFrame;
    frame->sample_rate = rate;
    av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    constexpr int kFrames = 8;
    Decoded result;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(av_frame_make_writable(frame.get()), 0);
        av_samples_set_silence(frame->extended_data, 0, samplesPerFrame, channels, encoder->sample_fmt);
        frame->pts = static_cast<std::int64_t>(i) * samplesPerFrame;
        ASSERT_EQ(avcodec_send_frame(encoder.get(), frame.get()), 0);
        pump(encoder.get(), decoder.get(), packet.get(), decoded.get(), false, result);
    }
    ASSERT_EQ(avcodec_send_frame(encoder.get(), nullptr), 0);
    pump(encoder.get(), decoder.get(), packet.get(), decoded.get(), true, result);
    // Codec delay may trim or pad a frame's worth at either end.
    EXPECT_GE(result.samples, (kFrames - 2) * samplesPerFrame);
    EXPECT_LE(result.samples, (kFrames + 2) * samplesPerFrame);
    EXPECT_EQ(result.channels, channels);
}

INSTANTIATE_TEST_SUITE_P(ThisBuild, RegisteredSoundEncoder, testing::ValuesIn(registered(kSoundEncoderType)),
                         [](const auto& param) { return nameOf(param.param); });

TEST(ComponentRegistry, ListsTheMovieExporterAndBothSettingsComponents) {
    const auto& registry = ComponentRegistry::shared();
    const auto* movie = registry.findNext({kMovieExportType, fourCC("MooV"), fourCC("appl"), 0, 0}, nullptr);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->muxer, "mov");
    EXPECT_EQ(movie->fileExtension, "mov");
    EXPECT_FALSE(movie->writesFolder);
    EXPECT_EQ(movie->flags & kCanMovieExportFiles, kCanMovieExportFiles);
    EXPECT_NE(std::find(movie->videoCodecs.begin(), movie->videoCodecs.end(), fourCC("avc1")),
              movie->videoCodecs.end());
    EXPECT_NE(registry.findNext({fourCC("scdi"), fourCC("imag"), 0, 0, 0}, nullptr), nullptr);
    EXPECT_NE(registry.findNext({fourCC("scdi"), fourCC("audi"), 0, 0, 0}, nullptr), nullptr);
    EXPECT_EQ(registry.compressorName(fourCC("rle ")), "Animation");
    EXPECT_EQ(registry.compressorName(fourCC("zzzz")), "");
}

TEST(ComponentRegistry, EveryExporterNamesOnlyRegisteredCodecsAndTheImageSequenceWritesAFolder) {
    const auto& registry = ComponentRegistry::shared();
    for (const auto* exporter : registered(kMovieExportType)) {
        for (const FourCharCode codec : exporter->videoCodecs)
            EXPECT_NE(registry.imageCompressor(codec), nullptr) << exporter->name;
        for (const FourCharCode codec : exporter->soundCodecs)
            EXPECT_NE(registry.findNext({kSoundEncoderType, codec, 0, 0, 0}, nullptr), nullptr) << exporter->name;
        const AVOutputFormat* muxer = av_guess_format(exporter->muxer.c_str(), nullptr, nullptr);
        EXPECT_NE(muxer, nullptr) << exporter->name;
    }
    const auto* sequence = registry.findNext({kMovieExportType, fourCC("grex"), 0, 0, 0}, nullptr);
    ASSERT_NE(sequence, nullptr);
    EXPECT_TRUE(sequence->writesFolder);
}

// A registry made from a list: searches follow the toolbox's matching rules.
TEST(ComponentRegistry, SearchMatchesZeroCodesAsAnyAndFlagsUnderTheirMask) {
    auto make = [](const char* type, const char* sub, const char* maker, std::uint32_t flags) {
        RegisteredComponent c;
        c.type = fourCCFromString(type);
        c.subType = fourCCFromString(sub);
        c.manufacturer = fourCCFromString(maker);
        c.flags = flags;
        c.name = sub;
        return c;
    };
    const ComponentRegistry registry({make("spit", "MooV", "appl", 16), make("spit", "AIFF", "appl", 0),
                                      make("spit", "OggS", "Xiph", 16 | 128), make("imco", "rle ", "appl", 0)});
    struct Case {
        ComponentDescription description;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {{fourCC("spit"), 0, 0, 16, 16}, {"MooV", "OggS"}},
        {{fourCC("spit"), 0, 0, 0, 0}, {"MooV", "AIFF", "OggS"}},
        {{0, 0, fourCC("appl"), 0, 0}, {"MooV", "AIFF", "rle "}},
        {{fourCC("spit"), 0, 0, 0, 16}, {"AIFF"}},
        {{fourCC("spit"), fourCC("OggS"), fourCC("appl"), 0, 0}, {}},
        {{}, {"MooV", "AIFF", "OggS", "rle "}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (const auto* found : registry.find(c.description)) names.push_back(found->name);
        EXPECT_EQ(names, c.names);
        // Walking with findNext gives the same order.
        std::vector<std::string> walked;
        for (const auto* at = registry.findNext(c.description, nullptr); at; at = registry.findNext(c.description, at))
            walked.push_back(at->name);
        EXPECT_EQ(walked, c.names);
    }
    RegisteredComponent stranger;
    EXPECT_EQ(registry.findNext({}, &stranger), nullptr);
}

}  // namespace
