#pragma once
// The samples of one track as the file stores them: decode and display times, durations and
// key-frame flags, in the track's media time scale with the first displayed sample of the file
// at 0. Built once by one pass over the file's packets and never changed, so any thread may read it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::media {

struct Sample {
    std::int64_t decodeTime = 0;
    std::int64_t displayTime = 0;
    std::int64_t duration = 0;
    std::int64_t size = 0;  // bytes
    bool isKeyFrame = false;
};

enum class SampleKind { Any, KeyFrame };

class Media {
public:
    // Samples in decode order; durations of 0 are filled in from the next display time.
    Media(std::int32_t timeScale, std::vector<Sample> samples);

    std::int32_t timeScale() const { return timeScale_; }
    std::size_t sampleCount() const { return samples_.size(); }
    // Sample number i in decode order (0-based); raises NSRangeException past the end.
    const Sample& sample(std::size_t index) const;
    // From the first display time to the end of the last displayed sample.
    std::int64_t duration() const;

    // The sample shown at `time` (start inclusive, end exclusive).
    std::optional<std::size_t> sampleAtTime(std::int64_t time) const;
    // The first sample (of the kind) whose display time is at or after `time`.
    std::optional<std::size_t> nextSample(std::int64_t time, SampleKind kind = SampleKind::Any) const;
    // The last sample (of the kind) whose display time is at or before `time`.
    std::optional<std::size_t> previousSample(std::int64_t time, SampleKind kind = SampleKind::Any) const;

private:
    std::int32_t timeScale_;
    std::vector<Sample> samples_;
    std::vector<std::size_t> displayOrder_;  // sample indices sorted by display time
};

}  // namespace platform::media
