#pragma once
// A movie opened from a local file: its tracks, time scale and duration, natural size, start time
// code, the sample index of each track, and the selection and current time the system keeps.
//
// Threads: shared between the preview and a job through std::shared_ptr. Set once when opened:
// path, format name, tracks (whose own mutable state has its own lock), time scale. Guarded by
// `stateMutex_`: selection and current time. The sample index is built once, on the first thread
// that asks, under `indexOnce_`, and is read-only afterwards. The movie keeps no FFmpeg state
// open; decoders and writers open the file for themselves.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Geometry.h"
#include "foundation/Time.h"
#include "media/Media.h"
#include "media/Track.h"

namespace platform::media {

class Movie {
public:
    // Opens the file (see README for what is refused); raises kMovieFileException.
    static std::shared_ptr<Movie> open(const std::string& path);
    Movie(const Movie&) = delete;
    Movie& operator=(const Movie&) = delete;
    ~Movie();

    const std::string& path() const { return path_; }
    // The container's long name, e.g. "QuickTime / MOV".
    const std::string& formatName() const { return formatName_; }
    std::int32_t timeScale() const { return timeScale_; }
    // The end of the longest track, in the movie's time scale.
    Time duration() const;

    std::size_t trackCount() const { return tracks_.size(); }
    // Raises NSRangeException for an index past the last track.
    Track& track(std::size_t index);
    const Track& track(std::size_t index) const;
    // The first track of a media type ('vide', 'soun', ...), or null.
    Track* firstTrackOfType(FourCharCode mediaType);
    const Track* firstTrackOfType(FourCharCode mediaType) const;

    // The first video track's display size: pixel aspect and rotation applied; zero without video.
    Size naturalSize() const;
    // From a time-code track, else any track's, else the file's "timecode" entry.
    std::optional<std::string> startTimeCode() const;

    // The samples of a track; the first call reads the whole file once (raises on I/O failure).
    std::shared_ptr<const Media> media(std::size_t trackIndex) const;

    TimeRange selection() const;
    void setSelection(const TimeRange& selection);
    Time currentTime() const;
    void setCurrentTime(const Time& time);

    // For the layer's own decoders and writers: the stream a track came from and the offset, in
    // stream ticks, that moves the file's first presentation time to 0.
    struct StreamOrigin {
        int streamIndex = 0;
        int timeBaseNumerator = 1;
        int timeBaseDenominator = 1;
        std::int64_t originTicks = 0;
    };
    const StreamOrigin& streamOrigin(std::size_t trackIndex) const;

private:
    struct Key {
        explicit Key() = default;
    };

public:
    explicit Movie(Key) {}

private:
    void buildSampleIndex() const;

    // Set once.
    std::string path_;
    std::string formatName_;
    std::int32_t timeScale_ = 600;
    std::vector<std::unique_ptr<Track>> tracks_;
    std::vector<StreamOrigin> origins_;
    std::optional<std::string> fileTimeCode_;
    // Built once under indexOnce_, then read-only.
    mutable std::once_flag indexOnce_;
    mutable std::vector<std::shared_ptr<const Media>> media_;
    // Guarded by stateMutex_.
    mutable std::mutex stateMutex_;
    TimeRange selection_;
    Time currentTime_;
};

}  // namespace platform::media
