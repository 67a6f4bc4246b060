#include "media/MoviePlayer.h"

#include <algorithm>
#include <cmath>

#include "foundation/Exception.h"
#include "media/MediaTime.h"

namespace platform::media {

namespace {
std::int64_t ceilDiv(std::int64_t numerator, std::int64_t denominator) {
    if (denominator <= 0) return numerator;
    const std::int64_t q = numerator / denominator;
    return (numerator % denominator != 0 && numerator > 0) ? q + 1 : q;
}

Time inScale(const Time& time, std::int32_t scale) {
    if (time.scale == scale) return time;
    if (time.scale <= 0) return Time{0, scale, 0};
    return convertTime(time, scale);
}
}  // namespace

MoviePlayer::MoviePlayer(std::shared_ptr<EditedMovie> movie, MoviePlayerOptions options) : movie_(std::move(movie)) {
    if (!movie_) Exception::raise(kInvalidArgumentException, "A player needs a movie");
    duration_ = inScale(movie_->duration(), movie_->timeScale());
    currentTime_ = anchorTime_ = Time{0, movie_->timeScale(), 0};
    for (std::size_t i = 0; i < movie_->trackCount(); ++i) {
        const Track& track = movie_->track(i);
        if (track.mediaType() != kVideoMediaType || !track.isEnabled()) continue;
        videoTrack_ = i;
        video_ = std::make_unique<PlayerVideoSource>(movie_->sourceMovie(i), movie_->sourceTrackIndex(i),
                                                     options.outputSize, options.chunkLock);
        break;
    }
    if (options.makeSound) sound_ = options.makeSound(*movie_);
    if (video_) {
        if (auto media = videoMediaTime(currentTime_)) video_->want(*media, 1);
    }
}

MoviePlayer::~MoviePlayer() {
    if (sound_) sound_->stop();
    sound_.reset();
    if (video_) video_->stop();
}

Time MoviePlayer::currentTime() const {
    std::lock_guard lock(mutex_);
    return currentTime_;
}

void MoviePlayer::setCurrentTime(const Time& time) {
    std::lock_guard lock(mutex_);
    Time t = inScale(time, timeScale());
    t.value = std::clamp<std::int64_t>(t.value, 0, duration_.value);
    t.flags = 0;
    currentTime_ = anchorTime_ = t;
    anchorClock_.reset();
    if (video_) {
        if (auto media = videoMediaTime(t)) video_->want(*media, rate_ < 0 ? -1 : 1);
    }
    if (soundRunning_) restartSound();
}

double MoviePlayer::rate() const {
    std::lock_guard lock(mutex_);
    return rate_;
}

void MoviePlayer::setRate(double rate) {
    std::lock_guard lock(mutex_);
    rate = std::clamp(rate, -kMaximumRate, kMaximumRate);
    if (rate == rate_) return;
    anchorTime_ = currentTime_;
    anchorClock_.reset();
    rate_ = rate;
    const bool wantSound = sound_ && rate_ == 1;
    if (wantSound) {
        restartSound();
    } else if (soundRunning_) {
        sound_->stop();
        soundRunning_ = false;
    }
    if (video_) {
        if (auto media = videoMediaTime(currentTime_)) video_->want(*media, rate_ < 0 ? -1 : 1);
    }
}

void MoviePlayer::restartSound() {
    sound_->stop();
    sound_->setVolume(volume_);
    sound_->start(currentTime_);
    soundRunning_ = true;
}

bool MoviePlayer::isAtEnd() const {
    std::lock_guard lock(mutex_);
    return compareTimes(currentTime_, duration_) >= 0;
}

float MoviePlayer::volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}

void MoviePlayer::setVolume(float volume) {
    std::lock_guard lock(mutex_);
    volume_ = std::clamp(volume, 0.0f, 1.0f);
    if (sound_) sound_->setVolume(volume_);
}

void MoviePlayer::setEndHandler(EndHandler handler) {
    std::lock_guard lock(mutex_);
    endHandler_ = std::move(handler);
}

std::optional<std::int64_t> MoviePlayer::videoMediaTime(const Time& time) const {
    if (!video_) return std::nullopt;
    Time t = time;
    // The end of the movie shows its last frame.
    if (t.value >= duration_.value) t.value = duration_.value - 1;
    if (t.value < 0) t.value = 0;
    return movie_->track(videoTrack_).mediaTimeAt(t);
}

Time MoviePlayer::nextInterestingTime(const Time& time, int direction) const {
    const std::int32_t scale = timeScale();
    const std::int64_t t = std::clamp<std::int64_t>(inScale(time, scale).value, 0, duration_.value);
    if (!video_) return Time{direction > 0 ? duration_.value : 0, scale, 0};
    const Track& track = movie_->track(videoTrack_);
    const auto media = movie_->media(videoTrack_);
    const auto edits = track.edits();
    // Segment starts in the movie's scale (the track's movie scale is the movie's).
    const std::int64_t probe = direction > 0 ? t : t - 1;
    if (probe < 0) return Time{0, scale, 0};
    std::int64_t start = 0;
    for (const EditSegment& e : edits) {
        const std::int64_t end = start + e.trackDuration;
        if (probe >= start && probe < end) {
            if (e.mediaTime < 0 || e.mediaDuration <= 0) return Time{direction > 0 ? end : start, scale, 0};
            const std::int64_t m = e.mediaTime + scaleRounded(probe - start, e.mediaDuration, e.trackDuration);
            const auto index = media->sampleAtTime(m);
            std::int64_t target;
            if (direction > 0) {
                const auto next = media->nextSample(index ? media->sample(*index).displayTime + 1 : m + 1);
                if (!next) return Time{std::min(end, duration_.value), scale, 0};
                target = media->sample(*next).displayTime;
            } else {
                if (!index) return Time{start, scale, 0};
                target = media->sample(*index).displayTime;
            }
            std::int64_t movieTime = start + ceilDiv((target - e.mediaTime) * e.trackDuration, e.mediaDuration);
            movieTime = std::clamp(movieTime, start, end);
            return Time{std::min(movieTime, duration_.value), scale, 0};
        }
        start = end;
    }
    return Time{direction > 0 ? duration_.value : 0, scale, 0};
}

void MoviePlayer::stepFrame(int direction) {
    setRate(0);
    setCurrentTime(nextInterestingTime(currentTime(), direction));
}

bool MoviePlayer::tick(double nowSeconds) {
    EndHandler endHandler;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        if (rate_ != 0) {
            ++statistics_.ticksPlaying;
            if (!anchorClock_) anchorClock_ = nowSeconds;
            std::optional<double> heard;
            if (soundRunning_) heard = sound_->playedSeconds();
            const double elapsed = heard ? *heard : (nowSeconds - *anchorClock_) * rate_;
            Time t = addTimes(anchorTime_, timeFromSeconds(elapsed, timeScale()));
            t = inScale(t, timeScale());
            bool ended = false;
            if (rate_ > 0 && t.value >= duration_.value) {
                t.value = duration_.value;
                ended = true;
            } else if (rate_ < 0 && t.value <= 0) {
                t.value = 0;
                ended = true;
            }
            currentTime_ = t;
            if (ended) {
                rate_ = 0;
                anchorTime_ = t;
                anchorClock_.reset();
                if (soundRunning_) sound_->stop();
                soundRunning_ = false;
                endHandler = endHandler_;
            }
        }
        if (video_) {
            if (auto media = videoMediaTime(currentTime_)) {
                video_->want(*media, rate_ < 0 ? -1 : 1);
                auto frame = video_->frameAt(*media);
                if (!frame && rate_ != 0) ++statistics_.ticksLate;
                if (frame && frame != shown_) {
                    shown_ = std::move(frame);
                    ++statistics_.framesShown;
                    changed = true;
                }
            }
        }
    }
    if (endHandler) endHandler();
    return changed;
}

std::shared_ptr<const PlayerVideoFrame> MoviePlayer::currentFrame() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

std::shared_ptr<const PlayerVideoFrame> MoviePlayer::waitForCurrentFrame() {
    std::optional<std::int64_t> media;
    {
        std::lock_guard lock(mutex_);
        media = videoMediaTime(currentTime_);
    }
    if (!media) return nullptr;
    return video_->waitForFrameAt(*media);
}

MoviePlayer::Statistics MoviePlayer::statistics() const {
    std::lock_guard lock(mutex_);
    return statistics_;
}

void MoviePlayer::resetStatistics() {
    std::lock_guard lock(mutex_);
    statistics_ = {};
}

}  // namespace platform::media
