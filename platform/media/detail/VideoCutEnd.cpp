/*
 * Trims the end of a video stream that is copied packet by packet, and re-encodes the last group
 * of pictures when plain copying would drop frames. The free functions come first: one scans the
 * sample index for a loss, one tests whether the stream can be re-encoded, one tags the output.
 * VideoCutEnd then takes packets in decode order through push, holding one group at a time when
 * re-encoding is on, until a key frame or finish makes settle choose between copying and
 * re-encoding. Once ended_ is set, nothing more is emitted.
 */
#include "media/detail/VideoCutEnd.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <bitset>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include "media/MediaErrors.h"

namespace platform::media::detail {

namespace {

// A group held for re-encoding larger than this is refused rather than held in memory.
constexpr std::int64_t kMaximumGroupBytes = std::int64_t{512} << 20;
// Also sizes the bitset of used ids, so an id must be checked against it before it is used as an
// index.
constexpr unsigned kMaximumParameterSetId = 31;

// Both the eligibility test and the 'avc3' tagging use this list, so a name added here changes
// both.
bool isQuickTimeFamily(std::string_view muxer) {
    return muxer == "mov" || muxer == "mp4" || muxer == "ipod" || muxer == "3gp";
}

// Reads unsigned Exp-Golomb numbers from a NAL unit's payload, emulation prevention removed.
class BitReader {
public:
    explicit BitReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::optional<unsigned> bit() {
        if (position_ >= bytes_.size() * 8) return std::nullopt;
        // Bits are taken from the most significant end: position 10 is in byte 1, shifted right by
        // 5.
        const unsigned b = bytes_[position_ / 8] >> (7 - position_ % 8) & 1u;
        ++position_;
        return b;
    }
    // Counts zeros up to the first 1 bit, then reads as many bits again as an offset. For the bits
    // 00101, two zeros are followed by 01, giving (1 << 2) - 1 + 1 = 4. Running out of data gives
    // nullopt.
    std::optional<unsigned> unsignedExpGolomb() {
        int zeros = 0;
        for (;;) {
            const auto b = bit();
            if (!b) return std::nullopt;
            if (*b) break;
            // More than 31 zeros would make the shift below as wide as the type, and the result
            // would not fit 32 bits.
            if (++zeros > 31) return std::nullopt;
        }
        unsigned value = 0;
        for (int i = 0; i < zeros; ++i) {
            const auto b = bit();
            if (!b) return std::nullopt;
            value = value << 1 | *b;
        }
        return (1u << zeros) - 1 + value;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// Drops the 3 that follows two zero bytes, so 00 00 03 01 becomes 00 00 01. Without this, the
// inserted byte would be read as part of the number.
std::vector<std::uint8_t> withoutEmulationPrevention(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out;
    out.reserve(size);
    int zeros = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (zeros >= 2 && data[i] == 3) {
            // The count restarts after a dropped byte, so in 00 00 03 00 00 03 both 3s are
            // removed.
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        out.push_back(data[i]);
    }
    return out;
}

// What the re-encoder needs of an 'avcC' record: the NAL length size and the ids in use.
struct AvcConfiguration {
    int lengthSize = 4;
    std::bitset<kMaximumParameterSetId + 1> usedIds;  // SPS and PPS ids together
    int profile = 0;
};

// Walks the SPS list and then the PPS list, reading only the id of each set. A wrong version, a
// truncated list or an id above the maximum gives nullopt, which callers treat as not
// re-encodable. Bytes after the PPS list are ignored.
std::optional<AvcConfiguration> parseAvcConfiguration(const std::uint8_t* data, int size) {
    if (!data || size < 7 || data[0] != 1) return std::nullopt;
    AvcConfiguration config;
    config.profile = data[1];
    // The low two bits hold the size minus one: 0xff gives 4, 0xfd gives 2.
    config.lengthSize = (data[4] & 3) + 1;
    std::size_t offset = 5;
    const auto end = static_cast<std::size_t>(size);
    for (int kind = 0; kind < 2; ++kind) {
        if (offset >= end) return std::nullopt;
        // The SPS count shares its byte with reserved high bits, so 0xe1 means one set; the PPS
        // count uses its whole byte.
        const unsigned count = kind == 0 ? data[offset] & 0x1fu : data[offset];
        ++offset;
        for (unsigned i = 0; i < count; ++i) {
            if (offset + 2 > end) return std::nullopt;
            const std::size_t length = static_cast<std::size_t>(data[offset]) << 8 | data[offset + 1];
            offset += 2;
            // SPS: header, profile, constraints, level, then the id; PPS: header, then the id.
            const std::size_t skip = kind == 0 ? 4 : 1;
            // At least one byte must remain after the skipped header, and the set must end inside
            // the record, before any of it is read.
            if (length <= skip || offset + length > end) return std::nullopt;
            BitReader reader(withoutEmulationPrevention(data + offset + skip, length - skip));
            const auto id = reader.unsignedExpGolomb();
            if (!id || *id > kMaximumParameterSetId) return std::nullopt;
            config.usedIds.set(*id);
            offset += length;
        }
    }
    return config;
}

// Finds the lowest id used by neither an SPS nor a PPS, because x264 gives its PPS the same id as
// its SPS. With 0 and 1 taken it returns 2; id 0 is never offered, even when unused.
std::optional<unsigned> freeParameterSetId(const AvcConfiguration& config) {
    for (unsigned id = 1; id <= kMaximumParameterSetId; ++id)
        if (!config.usedIds.test(id)) return id;
    return std::nullopt;
}

const char* x264Profile(int profile) {
    switch (profile) {
        case FF_PROFILE_H264_BASELINE:
        case FF_PROFILE_H264_CONSTRAINED_BASELINE:
            return "baseline";
        case FF_PROFILE_H264_MAIN:
            return "main";
        case FF_PROFILE_H264_HIGH:
            return "high";
        default:
            return nullptr;  // x264 chooses from the pixel format
    }
}

// x264 writes NAL units with 4-byte lengths; the stream may use fewer bytes.
void rewriteLengths(AVPacket& packet, int lengthSize, const std::string& path) {
    // The sizes already agree, so the packet is left untouched.
    if (lengthSize == 4) return;
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(packet.size));
    std::size_t offset = 0;
    const auto size = static_cast<std::size_t>(packet.size);
    while (offset + 4 <= size) {
        const std::size_t length = static_cast<std::size_t>(packet.data[offset]) << 24 |
                                   static_cast<std::size_t>(packet.data[offset + 1]) << 16 |
                                   static_cast<std::size_t>(packet.data[offset + 2]) << 8 | packet.data[offset + 3];
        offset += 4;
        // A length must lie inside the packet and be expressible in the smaller field: 300 fits
        // two bytes as 01 2c, but with one byte 300 >> 8 is 1 and the cut fails rather than
        // writing a truncated length.
        if (length > size - offset || length >> (8 * lengthSize) != 0)
            Exception::raise(kMovieWriteException,
                             "Cannot end the cut of %@: a re-encoded unit of %zu bytes does not fit", path, length);
        for (int i = lengthSize - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
        out.insert(out.end(), packet.data + offset, packet.data + offset + length);
        offset += length;
    }
    // The packet's buffer may be shared, so it is made writable before being overwritten. Each
    // unit lost 4 - lengthSize bytes, so the result fits in the existing buffer.
    check(av_packet_make_writable(&packet), kMovieWriteException, "Cannot end the cut of " + path);
    av_shrink_packet(&packet, static_cast<int>(out.size()));
    std::memcpy(packet.data, out.data(), out.size());
}

CodecContext openDecoder(const AVStream& input, const std::string& path) {
    const AVCodec* codec = avcodec_find_decoder(input.codecpar->codec_id);
    if (!codec) Exception::raise(kMovieWriteException, "Cannot end the cut of %@: no decoder", path);
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context) throw std::bad_alloc();
    check(avcodec_parameters_to_context(context.get(), input.codecpar), kMovieWriteException,
          "Cannot end the cut of " + path);
    context->pkt_timebase = input.time_base;
    context->thread_count = 1;
    check(avcodec_open2(context.get(), codec, nullptr), kMovieWriteException, "Cannot end the cut of " + path);
    return context;
}

// Must be given a decoder that has already produced frames, since the size and pixel format are
// taken from it. The colour description and aspect ratio come from the stream, so the new frames
// are tagged like the copied ones.
CodecContext openEncoder(const AVStream& input, const AVCodecContext& decoder, unsigned parameterSetId, int profile,
                         const std::string& path) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) Exception::raise(kMovieWriteException, "Cannot end the cut of %@: no H.264 encoder", path);
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context) throw std::bad_alloc();
    AVCodecContext* c = context.get();
    c->width = decoder.width;
    c->height = decoder.height;
    c->pix_fmt = decoder.pix_fmt;
    // Frame timestamps stay in input ticks, so nothing needs rescaling on the way in or out.
    c->time_base = input.time_base;
    if (input.avg_frame_rate.num > 0 && input.avg_frame_rate.den > 0) c->framerate = input.avg_frame_rate;
    c->sample_aspect_ratio = input.codecpar->sample_aspect_ratio;
    c->color_range = input.codecpar->color_range;
    c->color_primaries = input.codecpar->color_primaries;
    c->color_trc = input.codecpar->color_trc;
    c->colorspace = input.codecpar->color_space;
    c->chroma_sample_location = input.codecpar->chroma_location;
    // Output order then equals display order, which reencodeGroup relies on to pair packets with
    // frames by index.
    c->max_b_frames = 0;
    c->gop_size = 1 << 20;  // one key frame, the first
    av_opt_set(c->priv_data, "preset", "medium", 0);
    av_opt_set(c->priv_data, "crf", "12", 0);
    if (const char* name = x264Profile(profile)) av_opt_set(c->priv_data, "profile", name, 0);
    // Own parameter set ids, in band (no global header), lengths instead of start codes.
    const std::string params = "sps-id=" + std::to_string(parameterSetId) + ":annexb=0:bframes=0:scenecut=0";
    av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
    check(avcodec_open2(c, codec, nullptr), kMovieWriteException, "Cannot end the cut of " + path);
    return context;
}

}  // namespace

bool streamCopyLosesFramesAtEnd(const Media& media, std::int64_t start, std::int64_t end) {
    // Starts where the copy starts, at the key frame at or before the in point, or at the first
    // sample if there is none.
    const std::optional<std::size_t> first = media.previousSample(start, SampleKind::KeyFrame);
    bool passedEnd = false;
    for (std::size_t i = first.value_or(0); i < media.sampleCount(); ++i) {
        const Sample& s = media.sample(i);
        // The next key frame after the end closes the group; frames beyond it are not considered.
        // In decode order 0, 3, 1, 2 with end 2, sample 3 passes the end and sample 1 is then
        // found to be lost.
        if (passedEnd && s.isKeyFrame) break;
        if (s.displayTime >= end)
            passedEnd = true;
        else if (passedEnd && s.displayTime >= start)
            return true;
    }
    return false;
}

// Tests everything re-encoding depends on before any packet is read: codec, container, a readable
// 'avcC' record with a free id, and both codecs in this FFmpeg build. A null muxer name gives
// false.
bool canReencodeLastGroup(const AVCodecParameters& parameters, const char* muxer) {
    const std::string_view name = muxer ? muxer : "";
    if (parameters.codec_id != AV_CODEC_ID_H264 || !(isQuickTimeFamily(name) || name == "matroska")) return false;
    const auto config = parseAvcConfiguration(parameters.extradata, parameters.extradata_size);
    return config && freeParameterSetId(*config) && avcodec_find_encoder_by_name("libx264") &&
           avcodec_find_decoder(AV_CODEC_ID_H264);
}

void prepareForReencodedEnd(AVStream& output, const char* muxer) {
    // The tag goes into the sample entry, so it has to be set before the muxer writes its header.
    // Matroska output keeps its tag.
    if (muxer && isQuickTimeFamily(muxer)) output.codecpar->codec_tag = MKTAG('a', 'v', 'c', '3');
}

VideoCutEnd::VideoCutEnd(const AVStream& input, std::int64_t startTicks, std::int64_t endTicks, bool reencode,
                         std::string path)
    : input_(input), startTicks_(startTicks), endTicks_(endTicks), reencode_(reencode), path_(std::move(path)) {}

void VideoCutEnd::push(PacketPtr packet, std::deque<PacketPtr>& ready) {
    if (ended_) return;
    const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    keyFrameSeen_ = keyFrameSeen_ || key;
    if (!keyFrameSeen_) return;
    if (!reencode_) {
        // Past the first frame at or after the end, later frames in decode order may refer to
        // it; they go too, so nothing decodes against a missing reference.
        if (packet->pts >= endTicks_)
            ended_ = true;
        else
            ready.push_back(std::move(packet));
        return;
    }
    // A key frame closes the held group. If that group or this packet reaches the end, the group
    // is the last one and the new packet is dropped; otherwise the group is released unchanged and
    // a new one begins.
    if (key && !group_.empty()) {
        if (groupReachesEnd_ || packet->pts >= endTicks_) {
            settle(ready);
            return;
        }
        for (PacketPtr& held : group_) ready.push_back(std::move(held));
        group_.clear();
        groupBytes_ = 0;
    }
    // Never needs resetting: a group is only cleared for a successor while this is still false.
    groupReachesEnd_ = groupReachesEnd_ || packet->pts >= endTicks_;
    groupBytes_ += packet->size;
    if (groupBytes_ > kMaximumGroupBytes)
        Exception::raise(kMovieWriteException, "Cannot end the cut of %@: its last group of pictures is too large",
                         path_);
    group_.push_back(std::move(packet));
}

void VideoCutEnd::finish(std::deque<PacketPtr>& ready) {
    // Without re-encoding the group is empty, so settling emits nothing and only marks the end.
    if (!ended_) settle(ready);
}

void VideoCutEnd::settle(std::deque<PacketPtr>& ready) {
    ended_ = true;
    // Stays at the group's size when no packet reaches the end; the loss scan then has nothing to
    // visit and the whole group is copied.
    std::size_t firstAtEnd = group_.size();
    for (std::size_t i = 0; i < group_.size(); ++i)
        if (group_[i]->pts >= endTicks_) {
            firstAtEnd = i;
            break;
        }
    bool lost = false;
    // Looks for frames inside the cut that are decoded after the first one past the end. With end
    // 100 and pts 60, 120, 80, the packet at 80 would be lost, so the group is re-encoded.
    for (std::size_t i = firstAtEnd + 1; i < group_.size(); ++i)
        lost = lost || (group_[i]->pts >= startTicks_ && group_[i]->pts < endTicks_);
    if (lost) {
        // The new packets replace the entire group, including those that could have been copied,
        // so the two encodings meet at a key frame.
        for (PacketPtr& p : reencodeGroup()) ready.push_back(std::move(p));
    } else {
        for (std::size_t i = 0; i < firstAtEnd; ++i) ready.push_back(std::move(group_[i]));
    }
    group_.clear();
}

std::vector<PacketPtr> VideoCutEnd::reencodeGroup() const {
    const auto config = parseAvcConfiguration(input_.codecpar->extradata, input_.codecpar->extradata_size);
    const auto id = config ? freeParameterSetId(*config) : std::nullopt;
    if (!id)
        Exception::raise(kMovieWriteException, "Cannot end the cut of %@ exactly: its H.264 configuration is unusable",
                         path_);

    // Decode the whole group (the frames before the end may refer to those after it) and keep
    // the frames shown inside the cut, with the durations their packets had.
    CodecContext decoder = openDecoder(input_, path_);
    // Keyed by presentation time because frames leave the decoder in display order while packets
    // arrive in decode order.
    std::map<std::int64_t, std::int64_t> durationAt;
    for (const PacketPtr& p : group_) durationAt[p->pts] = p->duration;
    std::vector<FramePtr> frames;
    const auto receive = [&] {
        for (;;) {
            FramePtr frame = makeFrame();
            const int result = avcodec_receive_frame(decoder.get(), frame.get());
            // EAGAIN means the decoder needs another packet, EOF that it is drained; neither is a
            // failure.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
            check(result, kMovieWriteException, "Cannot decode the end of the cut of " + path_);
            const std::int64_t t = frame->best_effort_timestamp;
            if (t != AV_NOPTS_VALUE && t >= startTicks_ && t < endTicks_) {
                frame->pts = t;
                frames.push_back(std::move(frame));
            }
        }
    };
    for (const PacketPtr& p : group_) {
        check(avcodec_send_packet(decoder.get(), p.get()), kMovieWriteException,
              "Cannot decode the end of the cut of " + path_);
        // Emptying the decoder after each packet leaves it able to accept the next one.
        receive();
    }
    // A null packet starts draining, which releases frames still held back for reordering.
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    std::sort(frames.begin(), frames.end(), [](const FramePtr& a, const FramePtr& b) { return a->pts < b->pts; });
    // With no frame inside the cut there is nothing to encode, and the later checks may assume at
    // least one frame.
    if (frames.empty()) return {};

    CodecContext encoder = openEncoder(input_, *decoder, *id, input_.codecpar->profile, path_);
    std::vector<PacketPtr> packets;
    const auto drain = [&] {
        for (;;) {
            PacketPtr packet = makePacket();
            const int result = avcodec_receive_packet(encoder.get(), packet.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
            check(result, kMovieWriteException, "Cannot encode the end of the cut of " + path_);
            packets.push_back(std::move(packet));
        }
    };
    for (const FramePtr& frame : frames) {
        // The type left by the decoder would otherwise ask the encoder to repeat it, B-frames and
        // extra key frames included.
        frame->pict_type = AV_PICTURE_TYPE_NONE;
        check(avcodec_send_frame(encoder.get(), frame.get()), kMovieWriteException,
              "Cannot encode the end of the cut of " + path_);
        drain();
    }
    avcodec_send_frame(encoder.get(), nullptr);
    drain();
    // Timestamps are assigned by index below, so the counts must match, and the first packet must
    // be a key frame because it cannot refer to the copied part.
    if (packets.size() != frames.size() || !(packets.front()->flags & AV_PKT_FLAG_KEY))
        Exception::raise(kMovieWriteException, "Cannot end the cut of %@: the encoder gave %zu samples for %zu frames",
                         path_, packets.size(), frames.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        AVPacket& p = *packets[i];
        // Without B-frames the samples are in display order.
        p.pts = p.dts = frames[i]->pts;
        const auto original = durationAt.find(frames[i]->pts);
        // Fallback when the source packet had no duration: frames at 100 and 140 give 40, and the
        // last frame gets 0.
        const std::int64_t next = i + 1 < frames.size() ? frames[i + 1]->pts - frames[i]->pts : 0;
        p.duration = original != durationAt.end() && original->second > 0 ? original->second : next;
        p.stream_index = input_.index;
        rewriteLengths(p, config->lengthSize, path_);
    }
    return packets;
}

}  // namespace platform::media::detail
