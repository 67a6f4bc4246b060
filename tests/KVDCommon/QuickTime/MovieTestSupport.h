#pragma once
// Shared by the movie holder and movie addition tests: decoding a written movie back to the
// fixture frame numbers it shows.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../../platform/media/MovieFixtures.h"
#include "media/FrameDecoder.h"
#include "media/Movie.h"

namespace movietest {

struct ShownFrame {
    int fixtureFrame = -1;  // from the top half's green level, 20 + 8i
    std::int64_t displayTime = 0;
    std::int64_t duration = 0;
};

// The frames of the first video track of the file, in display order.
inline std::vector<ShownFrame> decodeFrames(const std::string& path) {
    const std::shared_ptr<platform::media::Movie> movie = platform::media::Movie::open(path);
    std::size_t video = 0;
    while (movie->track(video).mediaType() != platform::media::kVideoMediaType) ++video;
    platform::media::FrameDecoder decoder(movie, video);
    std::vector<ShownFrame> frames;
    while (std::optional<platform::media::DecodedFrame> frame = decoder.nextFrame()) {
        const std::uint32_t argb = frame->buffer.argbAt(frame->buffer.width() / 2, frame->buffer.height() / 4);
        const int green = static_cast<int>((argb >> 8) & 0xff);
        frames.push_back({static_cast<int>(std::lround((green - 20) / 8.0)), frame->displayTime, frame->duration});
    }
    return frames;
}

inline std::vector<int> fixtureFrames(const std::vector<ShownFrame>& frames) {
    std::vector<int> numbers;
    for (const ShownFrame& f : frames) numbers.push_back(f.fixtureFrame);
    return numbers;
}

inline std::vector<int> range(int first, int last) {
    std::vector<int> numbers;
    for (int i = first; i <= last; ++i) numbers.push_back(i);
    return numbers;
}

}  // namespace movietest
