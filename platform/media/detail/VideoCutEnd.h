#pragma once
// Private to platform/media: the end of a stream-copied video cut.
//
// Stream copy keeps a video stream's packets in decode order up to the first frame shown at or
// after the out point: later packets may refer to that frame. A B-frame shown before the out
// point but decoded after that frame would be lost with it. When the sample index says this
// happens, the last group of pictures (from its key frame) is decoded and the frames shown
// before the out point are encoded again, H.264 through x264, and written after the copied part.
//
// The re-encoded frames carry their own parameter sets in band, under SPS and PPS ids the
// stream's sample description does not use, so the one sample description (FFmpeg 5.1's MOV
// muxer writes one per track) still describes the copied part; QuickTime files tag the track
// 'avc3', the sample entry that allows parameter sets in the samples. Only H.264 described by an
// 'avcC' record is re-encoded; other codecs keep the stream-copy end. Closed groups of pictures
// are assumed (x264's default); leading pictures of an open group refer across the key frame.
//
// Threads: a cut end belongs to the thread flattening the movie.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "media/Media.h"
#include "media/detail/FFmpeg.h"

namespace platform::media::detail {

// True when stream copy of the samples shown in [start, end) (media times of `media`) would lose
// a frame shown before `end` because it is decoded after the first frame shown at or after it.
bool streamCopyLosesFramesAtEnd(const Media& media, std::int64_t start, std::int64_t end);

// True when this layer can re-encode the last group of a stream with these parameters, written
// by the named muxer.
bool canReencodeLastGroup(const AVCodecParameters& parameters, const char* muxer);

// Prepares an output stream (its parameters copied from the input) for re-encoded frames with
// in-band parameter sets.
void prepareForReencodedEnd(AVStream& output, const char* muxer);

class VideoCutEnd {
public:
    // Times in the input stream's ticks. `reencode` as decided from the index; without it the
    // end is plain stream copy.
    VideoCutEnd(const AVStream& input, std::int64_t startTicks, std::int64_t endTicks, bool reencode, std::string path);
    VideoCutEnd(const VideoCutEnd&) = delete;
    VideoCutEnd& operator=(const VideoCutEnd&) = delete;

    // The stream's next packet in decode order (times in input ticks); packets to write, times
    // still in input ticks, are appended to `ready`. Packets before the first key frame and
    // after the end are dropped.
    void push(PacketPtr packet, std::deque<PacketPtr>& ready);
    // The stream ended: whatever is held is settled.
    void finish(std::deque<PacketPtr>& ready);
    // No later packet is wanted.
    bool ended() const { return ended_; }

private:
    void settle(std::deque<PacketPtr>& ready);
    std::vector<PacketPtr> reencodeGroup() const;

    const AVStream& input_;
    std::int64_t startTicks_, endTicks_;
    bool reencode_;
    std::string path_;
    bool keyFrameSeen_ = false;
    bool ended_ = false;
    // Re-encoding only: the packets from the latest key frame, held until the end is known.
    std::vector<PacketPtr> group_;
    bool groupReachesEnd_ = false;
    std::int64_t groupBytes_ = 0;
};

}  // namespace platform::media::detail
