#include "QuickTime/QTMovieAdditions.h"

#include <cmath>
#include <cstdio>

#include "KVDCommonTiger/StringAdditions.h"
#include "media/MediaTime.h"

namespace {

using platform::Time;
using platform::TimeRange;
using platform::media::EditedMovie;

constexpr const char* kLogClass = "QTMovie";

// The toolbox's double -> 16.16 fixed conversion (rounded to nearest).
std::int32_t fixedFromDouble(double value) {
    return static_cast<std::int32_t>(std::lround(value * 65536.0));
}

bool isMPEGVideo(platform::media::FourCharCode codec) {
    using platform::media::fourCC;
    return codec == fourCC("m1v ") || codec == fourCC("m2v1") || codec == fourCC("mpeg") || codec == fourCC("mp2v");
}

void frameRateError(int line, const char* operation, long error) {
    std::fprintf(stderr, "%s:%d:%s ### Err %ld\n", "QTMovieAdditions.cpp", line, operation, error);
    logLine(kLogClass, "Error getting frame rate for movie %d", static_cast<int>(error));
}

}  // namespace

QTMovie::QTMovie(std::shared_ptr<EditedMovie> movie) : movie_(std::move(movie)) {}

float QTMovie::frameRate(const EditedMovie* movie) {
    if (!movie) return 0;
    for (std::size_t t = 0; t < movie->trackCount(); ++t) {
        const platform::media::Track& track = movie->track(t);
        if (track.mediaType() != platform::media::kVideoMediaType) continue;
        // MPEG media state their rate themselves (the handler's 'orat' information).
        if (isMPEGVideo(track.sampleDescription().codecType)) {
            const double rate = track.info().frameRate.value();
            if (rate <= 0) {
                frameRateError(__LINE__, "GetMediaHandlerPublicInfo", -2010);
                return 0;
            }
            return static_cast<float>(fixedFromDouble(rate) / 65536.0);
        }
        std::shared_ptr<const platform::media::Media> media;
        try {
            media = movie->media(t);
        } catch (const platform::Exception&) {
            frameRateError(__LINE__, "GetTrackMedia", -2010);
            return 0;
        }
        const std::size_t count = media->sampleCount();
        if (count == 0) return 0;
        const std::int64_t duration = media->duration();
        if (duration <= 0) {
            logLine(kLogClass, "Could not get duration (%ld), %d - track %d, movie %d", static_cast<long>(duration),
                    -2010, static_cast<int>(t + 1), 0);
            logLine(kLogClass, "Error getting frame rate for movie %d", -2010);
            return 0;
        }
        const double rate = static_cast<double>(count) * media->timeScale() / static_cast<double>(duration);
        return static_cast<float>(fixedFromDouble(rate) / 65536.0);
    }
    return 0;
}

std::optional<std::string> QTMovie::getComponentName(OSType type, OSType subtype, OSType manufacturer) {
    return getComponentName(platform::media::ComponentRegistry::shared(), type, subtype, manufacturer);
}

std::optional<std::string> QTMovie::getComponentName(const platform::media::ComponentRegistry& registry, OSType type,
                                                     OSType subtype, OSType manufacturer) {
    const platform::media::ComponentDescription description{type, subtype, manufacturer, 0, 0};
    const platform::media::RegisteredComponent* found = registry.findNext(description, nullptr);
    if (!found) {
        logLine(kLogClass, "No component of type %@/%@, from %@ installed", osTypeToString(type),
                osTypeToString(subtype), osTypeToString(manufacturer));
        return std::nullopt;
    }
    return found->name;
}

std::optional<std::string> QTMovie::getComponentNameFromString(std::string_view type, std::string_view subtype,
                                                               std::string_view manufacturer) {
    return getComponentName(stringToOSType(type), stringToOSType(subtype), stringToOSType(manufacturer));
}

namespace {

// Whole seconds of a time; a scale of -1 negates the value.
std::int64_t wholeSeconds(const Time& time) {
    return time.scale == -1 ? -time.value : time.value / time.scale;
}

std::string twoDigits(std::int64_t a, std::int64_t b, std::int64_t c) {
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(a), static_cast<long long>(b),
                  static_cast<long long>(c));
    return text;
}

}  // namespace

std::string QTMovie::synthesizeTimeCodeForCurrentTime(float frameRate, const Time& time) {
    if (time.scale == 0) return "00:00:00:00";
    const std::int64_t s = wholeSeconds(time);
    const std::int64_t within = time.scale == -1 ? 0 : time.value % time.scale;
    const auto frame = static_cast<std::int64_t>(std::ceil(frameRate) * static_cast<double>(within) / time.scale + 1.0);
    char tail[32];
    std::snprintf(tail, sizeof tail, ":%02lld", static_cast<long long>(frame));
    return twoDigits(s / 3600, (s / 60) % 60, s % 60) + tail;
}

TimeRange QTMovie::getLastVideoSampleTimeFor(std::size_t trackIndex, const TimeRange& trackRange) const {
    const std::int32_t scale = movie_->timeScale();
    const platform::media::Track& track = movie_->track(trackIndex);
    const Time end = platform::media::convertTime(platform::media::timeRangeEnd(trackRange), scale);
    // The moment just before the end is the last one the track shows.
    const Time probe{end.value - 1, scale, 0};
    const std::optional<std::int64_t> mediaTime = end.value > 0 ? track.mediaTimeAt(probe) : std::nullopt;
    const std::shared_ptr<const platform::media::Media> media = movie_->media(trackIndex);
    const std::optional<std::size_t> index = mediaTime ? media->sampleAtTime(*mediaTime) : std::nullopt;
    if (!index)
        platform::Exception::raise("QTKitKVDAdditions",
                                   "Unable to get the last sample information in order to scale it, %d", -2010);
    const platform::media::Sample& sample = media->sample(*index);
    const std::int32_t mediaScale = media->timeScale();
    const Time before = platform::media::convertTime(Time{*mediaTime - sample.displayTime, mediaScale, 0}, scale);
    const Time start{probe.value - before.value, scale, 0};
    const Time duration = platform::media::convertTime(Time{sample.duration, mediaScale, 0}, scale);
    log("Track has range %@", platform::toString(trackRange));
    log("Start searching at %ld, last interesting time for this track is %ld with dur %ld",
        static_cast<long>(end.value), static_cast<long>(start.value), static_cast<long>(duration.value));
    return TimeRange{start, duration};
}

void QTMovie::extendVideoToEnd() {
    const Time total = movie_->duration();
    if (total.value == 0) {
        log("Movie has zero duration - not bothering to extend");
        return;
    }
    logMessage(kLoggingDebug, "Video has total duration %@", platform::toString(total));
    bool changed = false;
    int videoIndex = 0;
    for (std::size_t t = 0; t < movie_->trackCount(); ++t) {
        platform::media::Track& track = movie_->track(t);
        if (track.mediaType() != platform::media::kVideoMediaType) continue;
        const int i = videoIndex++;
        const TimeRange range{Time{0, total.scale, 0}, track.duration()};
        if (platform::media::compareTimes(platform::media::timeRangeEnd(range), total) >= 0) continue;
        const TimeRange last = getLastVideoSampleTimeFor(t, range);
        const Time lastEnd = platform::media::timeRangeEnd(last);
        logMessage(kLoggingDebug, "Total duration %@, last frame: %@", platform::toString(total),
                   platform::toString(last));
        logMessage(kLoggingDebug, "Track ends at %lld", static_cast<long long>(lastEnd.value));
        if (platform::media::compareTimes(lastEnd, total) >= 0) continue;
        const Time newDuration{total.value - last.start.value + 2, total.scale, 0};
        logMessage(kLoggingDebug, "Scaling track %d, giving segment %@ new duration %@ (%lld)", i,
                   platform::toString(last), platform::toString(newDuration),
                   static_cast<long long>(newDuration.value));
        track.scaleSegment(last, newDuration);
        changed = true;
    }
    if (!changed) return;
    try {
        movie_->updateStorage();
    } catch (const platform::Exception& e) {
        log("%@", e.reason());
        platform::Exception::raise("UpdateFail", "Failed to update the movie file");
    }
}

void QTMovie::setupForHighQualityPlayback() {
    movie_->setPlayHints(0x04040100, 0x04040100);
}

platform::Size QTMovie::videoFrameSize() const {
    return movie_->naturalSize();
}

std::optional<std::string> QTTimeAsDuration::formatQTTimeAsHMS(const Time& time) {
    if (time.scale == 0) return std::nullopt;
    const std::int64_t s = wholeSeconds(time);
    return twoDigits(s / 3600, (s / 60) % 60, s % 60);
}

std::string QTTimeAsDuration::transformedValue(const std::optional<Time>& value) {
    if (!value) return "";
    return formatQTTimeAsHMS(*value).value_or("");
}

int compareQTTime(const Time& a, const Time& b) {
    return platform::media::compareTimes(a, b);
}
