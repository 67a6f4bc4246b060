#pragma once
// Private to platform/media: sound cuts exact to the sample for uncompressed PCM.
//
// An interleaved PCM packet is a run of sample frames of one fixed size (channels × bytes per
// sample), each decodable alone, so a packet that straddles a cut can keep just the frames
// inside it and still be a stream copy. Compressed sound keeps whole packets (within one codec
// frame of the cut). Planar PCM and PCM with packet headers (DVD, Blu-ray) are left whole too.
//
// Threads: a cut belongs to the thread flattening the movie.

#include <cstdint>
#include <optional>

#include "media/detail/FFmpeg.h"

namespace platform::media::detail {

class PcmCut {
public:
    // The cut [startTicks, endTicks) of a stream with these parameters and time base, or none
    // when the codec is not interleaved PCM of whole bytes per sample.
    static std::optional<PcmCut> forStream(const AVCodecParameters& parameters, AVRational timeBase,
                                           std::int64_t startTicks, std::int64_t endTicks);

    // Keeps only the packet's sample frames inside the cut (times in input ticks, moved with
    // the first kept frame). False when none of them is inside: the packet is then dropped.
    // A packet that is not whole sample frames is left as it is.
    bool trim(AVPacket& packet) const;

private:
    PcmCut(int frameBytes, int sampleRate, AVRational timeBase, std::int64_t startTicks, std::int64_t endTicks)
        : frameBytes_(frameBytes),
          sampleRate_(sampleRate),
          timeBase_(timeBase),
          startTicks_(startTicks),
          endTicks_(endTicks) {}

    // Sample frames from `pts` to `ticks`, rounded to the nearest and clamped to [0, frames].
    std::int64_t framesUntil(std::int64_t pts, std::int64_t ticks, std::int64_t frames) const;

    int frameBytes_;
    int sampleRate_;
    AVRational timeBase_;
    std::int64_t startTicks_, endTicks_;
};

}  // namespace platform::media::detail
