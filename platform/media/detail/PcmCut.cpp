/*
 * Cuts packets of uncompressed sound to a time range without decoding them. forStream accepts only
 * streams whose packets can be split at a fixed frame size; trim then turns both ends of the cut
 * into frame positions within the packet and edits its data pointer, size, times and skip counts
 * in place. The cut itself does not change after construction, so each packet is judged on its
 * own.
 */
#include "media/detail/PcmCut.h"

#include <algorithm>

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
}

namespace platform::media::detail {

namespace {

// Interleaved, headerless PCM: every packet is whole sample frames.
bool isInterleavedPcm(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_PCM_S8:
        case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_MULAW:
        case AV_CODEC_ID_PCM_ALAW:
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S16BE:
        case AV_CODEC_ID_PCM_U16LE:
        case AV_CODEC_ID_PCM_U16BE:
        case AV_CODEC_ID_PCM_S24LE:
        case AV_CODEC_ID_PCM_S24BE:
        case AV_CODEC_ID_PCM_U24LE:
        case AV_CODEC_ID_PCM_U24BE:
        case AV_CODEC_ID_PCM_S32LE:
        case AV_CODEC_ID_PCM_S32BE:
        case AV_CODEC_ID_PCM_U32LE:
        case AV_CODEC_ID_PCM_U32BE:
        case AV_CODEC_ID_PCM_S64LE:
        case AV_CODEC_ID_PCM_S64BE:
        case AV_CODEC_ID_PCM_F16LE:
        case AV_CODEC_ID_PCM_F24LE:
        case AV_CODEC_ID_PCM_F32LE:
        case AV_CODEC_ID_PCM_F32BE:
        case AV_CODEC_ID_PCM_F64LE:
        case AV_CODEC_ID_PCM_F64BE:
            return true;
        default:
            return false;
    }
}

// Beyond any real layout; keeps the frame size far from overflow.
constexpr int kMaxChannels = 1024;

}  // namespace

std::optional<PcmCut> PcmCut::forStream(const AVCodecParameters& parameters, AVRational timeBase,
                                        std::int64_t startTicks, std::int64_t endTicks) {
    if (parameters.codec_type != AVMEDIA_TYPE_AUDIO || !isInterleavedPcm(parameters.codec_id)) return std::nullopt;
    const int bits = av_get_bits_per_sample(parameters.codec_id);
    const int channels = parameters.ch_layout.nb_channels;
    // These values later serve as divisors or as time bases for rescaling, so zero and negative
    // ones are turned away here.
    if (bits <= 0 || bits % 8 != 0 || channels <= 0 || channels > kMaxChannels || parameters.sample_rate <= 0 ||
        timeBase.num <= 0 || timeBase.den <= 0)
        return std::nullopt;
    // 16-bit stereo gives 16 / 8 * 2 = 4 bytes.
    const int frameBytes = bits / 8 * channels;
    // A container that packs frames differently from the codec's layout is left whole.
    if (parameters.block_align > 0 && parameters.block_align != frameBytes) return std::nullopt;
    return PcmCut(frameBytes, parameters.sample_rate, timeBase, startTicks, endTicks);
}

std::int64_t PcmCut::framesUntil(std::int64_t pts, std::int64_t ticks, std::int64_t frames) const {
    std::int64_t difference = 0;
    // When the distance does not fit 64 bits the cut lies far outside the packet, so its side
    // alone decides: none of the frames, or all of them.
    if (__builtin_sub_overflow(ticks, pts, &difference)) return ticks < pts ? 0 : frames;
    // With a time base of 1/1000 at 48000 Hz, 10 ticks make 480 frames.
    const std::int64_t count = av_rescale_q_rnd(difference, timeBase_, AVRational{1, sampleRate_},
                                                static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    return std::clamp<std::int64_t>(count, 0, frames);
}

bool PcmCut::trim(AVPacket& packet) const {
    // Without a time the packet cannot be placed against the cut, so it passes unchanged.
    if (packet.size <= 0 || packet.size % frameBytes_ != 0 || packet.pts == AV_NOPTS_VALUE) return true;
    const std::int64_t frames = packet.size / frameBytes_;
    const std::int64_t first = framesUntil(packet.pts, startTicks_, frames);
    const std::int64_t last = framesUntil(packet.pts, endTicks_, frames);
    // A packet wholly before the cut has both positions at frames, one wholly after it has both at
    // 0, so this test covers either side.
    if (last <= first) return false;
    if (first == 0 && last == frames) return true;
    const AVRational sampleBase{1, sampleRate_};
    const std::int64_t shift = av_rescale_q(first, sampleBase, timeBase_);
    // Taken as a difference of two rounded positions, so the end stays where the old time base
    // puts it. At 1/1000 and 48000 Hz, keeping frames 480 to 1024 gives shift 10 and kept 21 - 10
    // = 11.
    const std::int64_t kept = av_rescale_q(last, sampleBase, timeBase_) - shift;
    // Only the pointer moves; the packet's buffer reference still owns the whole allocation.
    packet.data += first * frameBytes_;
    packet.size = static_cast<int>((last - first) * frameBytes_);
    packet.pts += shift;
    if (packet.dts != AV_NOPTS_VALUE) packet.dts += shift;
    // A few frames can round to 0 ticks, which FFmpeg reads as an unknown duration.
    packet.duration = std::max<std::int64_t>(kept, 1);
    // Samples the packet asked decoders to skip at either end count from its old ends.
    std::size_t sideSize = 0;
    if (std::uint8_t* skip = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
        skip && sideSize >= 8) {
        // With 480 frames cut from the front, a skip of 600 becomes 120 and one of 300 becomes 0.
        // The signed 64-bit type lets the difference go negative instead of wrapping.
        const std::int64_t skipStart = std::max<std::int64_t>(0, static_cast<std::int64_t>(AV_RL32(skip)) - first);
        const std::int64_t skipEnd =
            std::max<std::int64_t>(0, static_cast<std::int64_t>(AV_RL32(skip + 4)) - (frames - last));
        AV_WL32(skip, static_cast<std::uint32_t>(skipStart));
        AV_WL32(skip + 4, static_cast<std::uint32_t>(skipEnd));
    }
    return true;
}

}  // namespace platform::media::detail
