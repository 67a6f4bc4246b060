/*
 * Keeps a track's edit list, the ordered segments that map track time to media time, and answers
 * and changes it under one mutex. A segment stores no start of its own: its place is the sum of
 * the durations before it, so lookups walk the list from the front. Scaling and deleting first
 * turn the range into movie time scale units, then split segments at both ends, and so work on
 * whole segments only.
 */
#include "media/Track.h"
#include "media/MediaTime.h"

#include <numeric>

#include "foundation/Exception.h"

namespace platform::media {

namespace {

// The track's length in movie time scale units, 0 for an empty list. Takes no lock itself.
std::int64_t total(const std::vector<EditSegment>& edits) {
    return std::accumulate(edits.begin(), edits.end(), std::int64_t{0},
                           [](std::int64_t sum, const EditSegment& e) { return sum + e.trackDuration; });
}

}  // namespace

Track::Track(TrackInfo info, std::int32_t movieTimeScale)
    : info_(std::move(info)), movieTimeScale_(movieTimeScale), enabled_(info_.enabledInFile) {
    // Both scales act as divisors in later conversions, so zero is refused here along with
    // negative values.
    if (info_.timeScale <= 0 || movieTimeScale <= 0)
        Exception::raise(kInvalidArgumentException, "Track %d has no positive time scale", info_.trackID);
    // One edit plays the whole media: 88200 units at 44100 become 1200 at a movie scale of 600. A
    // track without media starts with no edits.
    if (info_.mediaDuration > 0)
        edits_.push_back(
            EditSegment{0, info_.mediaDuration, scaleRounded(info_.mediaDuration, movieTimeScale, info_.timeScale)});
}

bool Track::isEnabled() const {
    std::lock_guard lock(stateMutex_);
    return enabled_;
}

void Track::setEnabled(bool enabled) {
    std::lock_guard lock(stateMutex_);
    enabled_ = enabled;
}

// Answers a copy, so callers can walk it while another thread edits the track.
std::vector<EditSegment> Track::edits() const {
    std::lock_guard lock(stateMutex_);
    return edits_;
}

void Track::setEdits(std::vector<EditSegment> edits) {
    // Checked before the lock and the assignment, so a bad segment leaves the old list in place. A
    // media time of -1 marks an empty segment.
    for (const EditSegment& e : edits)
        if (e.mediaTime < -1 || e.mediaDuration < 0 || e.trackDuration < 0)
            Exception::raise(kInvalidArgumentException, "Bad edit segment (%lld, %lld, %lld) for track %d",
                             static_cast<long long>(e.mediaTime), static_cast<long long>(e.mediaDuration),
                             static_cast<long long>(e.trackDuration), info_.trackID);
    std::lock_guard lock(stateMutex_);
    edits_ = std::move(edits);
}

Time Track::duration() const {
    std::lock_guard lock(stateMutex_);
    return Time{total(edits_), movieTimeScale_, 0};
}

std::optional<std::int64_t> Track::mediaTimeAt(const Time& trackTime) const {
    const std::int64_t t = convertTime(trackTime, movieTimeScale_).value;
    std::lock_guard lock(stateMutex_);
    std::int64_t start = 0;
    for (const EditSegment& e : edits_) {
        // Segments include their start but not their end, so a boundary belongs to the later one.
        // A segment of length 0 never matches, which also keeps the division below from dividing
        // by zero.
        if (t >= start && t < start + e.trackDuration) {
            if (e.mediaTime < 0) return std::nullopt;
            // For a segment with media time 1000, media duration 600 and track duration 300, an
            // offset of 100 gives 1000 + 200 = 1200.
            return e.mediaTime + scaleRounded(t - start, e.mediaDuration, e.trackDuration);
        }
        start += e.trackDuration;
    }
    return std::nullopt;
}

// Reads `edits_` without locking, so the caller must hold `stateMutex_`. The end may equal the
// track's length.
std::pair<std::int64_t, std::int64_t> Track::rangeInMovieScale(const TimeRange& range) const {
    const std::int64_t start = convertTime(range.start, movieTimeScale_).value;
    const std::int64_t end = convertTime(timeRangeEnd(range), movieTimeScale_).value;
    if (start < 0 || end < start || end > total(edits_))
        Exception::raise(kRangeException, "Range %@ is outside track %d", toString(range), info_.trackID);
    return {start, end};
}

// Makes `offset` a segment boundary and answers the index of the segment that starts there, or the
// list's size at the end. Splitting {0, 1000, 500} at 200 leaves {0, 400, 200} and {400, 600,
// 300}. An empty segment keeps its -1 in both halves. The caller must hold the mutex.
std::size_t Track::splitAt(std::int64_t offset) {
    std::int64_t start = 0;
    for (std::size_t i = 0; i < edits_.size(); ++i) {
        if (offset == start) return i;
        EditSegment& e = edits_[i];
        if (offset < start + e.trackDuration) {
            const std::int64_t head = offset - start;
            EditSegment tail = e;
            const std::int64_t headMedia = scaleRounded(head, e.mediaDuration, e.trackDuration);
            e.trackDuration = head;
            e.mediaDuration = headMedia;
            tail.trackDuration -= head;
            tail.mediaDuration -= headMedia;
            if (tail.mediaTime >= 0) tail.mediaTime += headMedia;
            edits_.insert(edits_.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
            return i + 1;
        }
        start += e.trackDuration;
    }
    return edits_.size();
}

void Track::scaleSegment(const TimeRange& range, const Time& newDuration) {
    std::lock_guard lock(stateMutex_);
    const auto [start, end] = rangeInMovieScale(range);
    const std::int64_t wanted = convertTime(newDuration, movieTimeScale_).value;
    if (wanted < 0)
        Exception::raise(kInvalidArgumentException, "Negative duration %@ for track %d", toString(newDuration),
                         info_.trackID);
    // An empty range has nothing to stretch, so the list stays as it is.
    if (end == start) return;
    const std::size_t first = splitAt(start);
    // Splitting at the end comes second: it inserts behind `first`, which therefore stays valid.
    const std::size_t last = splitAt(end);
    // Each segment takes its share; the last absorbs the rounding so the sum is exact.
    std::int64_t given = 0, covered = 0;
    for (std::size_t i = first; i < last; ++i) {
        covered += edits_[i].trackDuration;
        // Rounds the running sum, not each share. Three segments of 100 scaled to 100 in all reach
        // 33, 67 and 100, so they get 33, 34 and 33. Media durations stay, which is what changes
        // the speed.
        const std::int64_t upTo = i + 1 == last ? wanted : scaleRounded(covered, wanted, end - start);
        edits_[i].trackDuration = upTo - given;
        given = upTo;
    }
}

void Track::deleteSegment(const TimeRange& range) {
    std::lock_guard lock(stateMutex_);
    const auto [start, end] = rangeInMovieScale(range);
    if (end == start) return;
    const std::size_t first = splitAt(start);
    const std::size_t last = splitAt(end);
    // Later segments move up by themselves, since their starts are sums; no gap is left.
    edits_.erase(edits_.begin() + static_cast<std::ptrdiff_t>(first),
                 edits_.begin() + static_cast<std::ptrdiff_t>(last));
}

}  // namespace platform::media
