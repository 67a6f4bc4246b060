#pragma once
// Operations on a movie shared by the model, the engine and the preview: frame rate, component
// names, stretching the last frame of short video tracks to the end of the movie, playback
// hints, frame size, and movie times as "hh:mm:ss" and "hh:mm:ss:ff" texts.
//
// Threads: a QTMovie wraps a movie that belongs to the calling thread (see EditedMovie); the
// class operations and QTTimeAsDuration keep no state and run on any thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "KVDCommonTiger/Logging.h"
#include "QuickTime/FourCharCode.h"
#include "foundation/Geometry.h"
#include "foundation/Time.h"
#include "media/ComponentRegistry.h"
#include "media/EditedMovie.h"

class QTMovie : public Loggable<QTMovie> {
public:
    static constexpr const char* kClassName = "QTMovie";

    // Wraps without taking the movie over: the caller keeps its own reference.
    explicit QTMovie(std::shared_ptr<platform::media::EditedMovie> movie);

    const std::shared_ptr<platform::media::EditedMovie>& movie() const { return movie_; }

    // Frames per second of the first video track, 0 when it cannot be found (logged).
    static float frameRate(const platform::media::EditedMovie* movie);
    // The name of the first component matching the codes (any flags), or none (logged when
    // nothing matches). The second form reads the registry given.
    static std::optional<std::string> getComponentName(OSType type, OSType subtype, OSType manufacturer);
    static std::optional<std::string> getComponentName(const platform::media::ComponentRegistry& registry, OSType type,
                                                       OSType subtype, OSType manufacturer);
    // A text that is not four Mac OS Roman characters reads as the code 0 (it never raises), and
    // a zero code matches any component in that place, as in `getComponentName`.
    static std::optional<std::string> getComponentNameFromString(std::string_view type, std::string_view subtype,
                                                                 std::string_view manufacturer);
    // "hh:mm:ss:ff", frames counted from 1 within each second; "00:00:00:00" for time scale 0.
    static std::string synthesizeTimeCodeForCurrentTime(float frameRate, const platform::Time& time);

    float frameRate() const { return frameRate(movie_.get()); }
    // Stretches the last frame of every video track that ends before the movie does to the end
    // (plus 2 units), then writes the movie back to its file. Raises "QTKitKVDAdditions" when a
    // track's last sample cannot be found, "UpdateFail" when the file cannot be updated.
    void extendVideoToEnd();
    // The last sample of `trackIndex` shown at or before the end of `trackRange` (movie time),
    // as a range in the movie's time scale. Only that track is searched.
    platform::TimeRange getLastVideoSampleTimeFor(std::size_t trackIndex, const platform::TimeRange& trackRange) const;
    void setupForHighQualityPlayback();
    // The natural size (this layer always knows it for video; zero without video).
    platform::Size videoFrameSize() const;

private:
    std::shared_ptr<platform::media::EditedMovie> movie_;
};

// Movie times in tables: "hh:mm:ss".
class QTTimeAsDuration {
public:
    static constexpr const char* kName = "QTTimeAsDuration";
    // None when the time scale is 0.
    static std::optional<std::string> formatQTTimeAsHMS(const platform::Time& time);
    // The empty string for no value; a time with scale 0 also shows as empty.
    static std::string transformedValue(const std::optional<platform::Time>& value);
    static bool allowsReverseTransformation() { return false; }
};

// NSValue(QTTimeAsDuration) compareQTTime: -1, 0 or 1, exact across time scales.
int compareQTTime(const platform::Time& a, const platform::Time& b);
