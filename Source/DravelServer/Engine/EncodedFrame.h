#pragma once
// One encoded video frame as the compression session hands it on: the bytes, its decode and
// display times and decode duration in the session's time scale, and the description of the
// images it belongs to (codec, size, set-up bytes). Shared read-only between the session's
// delegate, the encoded-frame writer's queue and its thread through std::shared_ptr.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/Value.h"
#include "media/MovieWriter.h"

// What the session is given with each frame and gives back once done with it (a decoded
// frame of the reader); released when the last holder lets go.
using FrameReference = std::shared_ptr<platform::Object>;

struct EncodedFrame {
    // The movie sample flag of a frame that is not a key frame.
    static constexpr std::uint32_t kMediaSampleNotSync = 1;

    std::vector<std::uint8_t> data;
    std::int64_t decodeTime = 0;
    std::int64_t displayTime = 0;
    std::int64_t decodeDuration = 0;
    std::int64_t decodeNumber = 0;  // 1 for the first frame the session output
    bool isKeyFrame = false;
    std::int32_t timeScale = 0;
    std::shared_ptr<const platform::media::TrackFormat> imageDescription;

    std::int64_t displayOffset() const { return displayTime - decodeTime; }
    std::uint32_t mediaSampleFlags() const { return isKeyFrame ? 0 : kMediaSampleNotSync; }
};

using EncodedFrameRef = std::shared_ptr<const EncodedFrame>;
