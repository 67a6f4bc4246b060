#pragma once
// One track of a movie: what the file says about it (set once when the movie is opened) and the
// edits and enabled flag that the system may change.
//
// Threads: a track belongs to a movie that the preview and a job may both read. The description
// fields are set once before the movie is shared. `enabled_` and `edits_` are guarded by
// `stateMutex_`; every accessor takes it, so readers on other threads see whole edit lists.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Time.h"
#include "media/FourCharCode.h"
#include "media/MediaTime.h"

namespace platform::media {

// The image description's 'clap' record; offsets are signed.
struct CleanAperture {
    std::uint32_t widthN = 0, widthD = 0;
    std::uint32_t heightN = 0, heightD = 0;
    std::int32_t horizOffN = 0;
    std::uint32_t horizOffD = 0;
    std::int32_t vertOffN = 0;
    std::uint32_t vertOffD = 0;
    bool operator==(const CleanAperture&) const = default;
};

// The image description's 'pasp' record.
struct PixelAspectRatio {
    std::uint32_t hSpacing = 0, vSpacing = 0;
    bool operator==(const PixelAspectRatio&) const = default;
};

struct SampleDescription {
    FourCharCode codecType = 0;  // 'avc1', 'mp4a', ...
    std::string codecName;       // the decoder's long name, e.g. "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10"
    // Video.
    int width = 0, height = 0;                         // coded pixels
    std::optional<PixelAspectRatio> pixelAspectRatio;  // only when the file states one
    CleanAperture cleanAperture;
    // Sound.
    int sampleRate = 0;
    int channelCount = 0;
    int bitsPerSample = 0;                         // 0 for compressed sound
    std::vector<std::uint8_t> codecConfiguration;  // the codec's set-up bytes (avcC, esds, ...)
};

// One segment of a track's edit list: `mediaDuration` units of media from `mediaTime` (media
// time scale; -1 for an empty segment) take `trackDuration` units of movie time. A segment whose
// two durations differ plays its media at a rate other than 1.
struct EditSegment {
    std::int64_t mediaTime = 0;
    std::int64_t mediaDuration = 0;
    std::int64_t trackDuration = 0;
    bool operator==(const EditSegment&) const = default;
};

struct TrackInfo {
    int trackID = 0;  // 1-based, in file order
    FourCharCode mediaType = 0;
    SampleDescription description;
    std::int32_t timeScale = 0;           // media time scale
    std::int64_t mediaDuration = 0;       // in timeScale
    Rational frameRate;                   // video; 0/1 when unknown
    int rotationDegrees = 0;              // clockwise: 0, 90, 180 or 270
    std::optional<std::string> timeCode;  // "hh:mm:ss:ff" (';' before the frames when drop-frame)
    std::string name;                     // the handler name, when the file gives one
    bool enabledInFile = true;
};

class Track {
public:
    Track(TrackInfo info, std::int32_t movieTimeScale);
    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

    const TrackInfo& info() const { return info_; }
    int trackID() const { return info_.trackID; }
    FourCharCode mediaType() const { return info_.mediaType; }
    const SampleDescription& sampleDescription() const { return info_.description; }
    std::int32_t timeScale() const { return info_.timeScale; }
    std::int32_t movieTimeScale() const { return movieTimeScale_; }

    bool isEnabled() const;
    void setEnabled(bool enabled);

    std::vector<EditSegment> edits() const;
    // Raises NSInvalidArgumentException for negative durations or media times below -1.
    void setEdits(std::vector<EditSegment> edits);
    // Track duration in the movie's time scale: the sum of the segments.
    Time duration() const;
    // Media time shown at a track time, or none in an empty segment or past the end.
    std::optional<std::int64_t> mediaTimeAt(const Time& trackTime) const;
    // Stretches or squeezes the part of the track in `range` to last `newDuration`; later
    // segments move accordingly. Raises NSRangeException when the range leaves the track.
    void scaleSegment(const TimeRange& range, const Time& newDuration);
    // Removes the part of the track in `range`; later segments move up.
    void deleteSegment(const TimeRange& range);

private:
    std::pair<std::int64_t, std::int64_t> rangeInMovieScale(const TimeRange& range) const;
    // Splits segments so that a boundary lies at `offset` (movie scale); answers its index.
    std::size_t splitAt(std::int64_t offset);

    // Set once.
    const TrackInfo info_;
    const std::int32_t movieTimeScale_;
    // Guarded by stateMutex_.
    mutable std::mutex stateMutex_;
    bool enabled_;
    std::vector<EditSegment> edits_;
};

}  // namespace platform::media
