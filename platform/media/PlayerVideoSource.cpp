#include "media/PlayerVideoSource.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/Exception.h"
#include "media/FrameDecoder.h"
#include "media/Movie.h"

namespace platform::media {

namespace {
// A wanted time this far past the decoder's position is reached faster by seeking.
constexpr double kSeekAheadSeconds = 1.0;

class OptionalLock {
public:
    explicit OptionalLock(std::recursive_mutex* mutex) : mutex_(mutex) {
        if (mutex_) mutex_->lock();
    }
    ~OptionalLock() {
        if (mutex_) mutex_->unlock();
    }
    OptionalLock(const OptionalLock&) = delete;
    OptionalLock& operator=(const OptionalLock&) = delete;

private:
    std::recursive_mutex* mutex_;
};
}  // namespace

PlayerVideoSource::PlayerVideoSource(std::shared_ptr<const Movie> movie, std::size_t trackIndex, Size outputSize,
                                     std::recursive_mutex* chunkLock)
    : chunkLock_(chunkLock) {
    OptionalLock chunk(chunkLock_);
    const auto media = movie->media(trackIndex);
    trackEnd_ = media->duration();
    decoder_ =
        std::make_unique<FrameDecoder>(movie, trackIndex, imaging::PixelFormat::ARGB32, outputSize, FrameScaling::Fast);
    decoder_->setPacketReadAhead(kPacketReadAheadSeconds);
    timeScale_ = decoder_->timeScale();
    thread_ = std::thread([this] { run(); });
}

PlayerVideoSource::~PlayerVideoSource() {
    stop();
}

void PlayerVideoSource::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PlayerVideoSource::want(std::int64_t mediaTime, int direction) {
    {
        std::lock_guard lock(mutex_);
        const int normalized = direction < 0 ? -1 : 1;
        if (mediaTime == wanted_ && normalized == direction_) return;
        wanted_ = mediaTime;
        direction_ = normalized;
        ++wantGeneration_;
        endReached_ = false;
        trim();
    }
    changed_.notify_all();
}

PlayerVideoSource::FrameMap::const_iterator PlayerVideoSource::findFrame(const FrameMap& frames,
                                                                         std::int64_t mediaTime) {
    auto after = frames.upper_bound(mediaTime);
    if (after == frames.begin()) return frames.end();
    auto it = std::prev(after);
    const PlayerVideoFrame& frame = *it->second;
    // A frame covers its own duration, and any gap up to the next decoded frame (durations
    // written by muxers are not always exact).
    const std::int64_t duration = std::max<std::int64_t>(frame.duration, 1);
    const std::int64_t end = frame.displayTime + duration;
    if (mediaTime < end) return it;
    if (after != frames.end() && after->first - end <= duration) return it;
    return frames.end();
}

std::shared_ptr<const PlayerVideoFrame> PlayerVideoSource::frameAt(std::int64_t mediaTime) const {
    std::lock_guard lock(mutex_);
    auto it = findFrame(frames_, mediaTime);
    return it == frames_.end() ? nullptr : it->second;
}

std::shared_ptr<const PlayerVideoFrame> PlayerVideoSource::waitForFrameAt(std::int64_t mediaTime) {
    want(mediaTime, direction_);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        return stopping_ || endReached_ || (wanted_ == mediaTime && findFrame(frames_, mediaTime) != frames_.end());
    });
    auto it = findFrame(frames_, mediaTime);
    return it == frames_.end() ? nullptr : it->second;
}

std::string PlayerVideoSource::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

bool PlayerVideoSource::needsWork() const {
    if (endReached_) return false;
    const auto cover = findFrame(frames_, wanted_);
    if (cover == frames_.end()) return true;
    if (direction_ >= 0) {
        const auto ahead = std::distance(std::next(cover), frames_.cend());
        return ahead < kFramesAhead && !decoderAtEnd_;
    }
    const auto behind = std::distance(frames_.cbegin(), cover);
    return behind < 2 && frames_.begin()->first > 0;
}

void PlayerVideoSource::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || needsWork(); });
        if (stopping_) return;
        try {
            if (direction_ >= 0)
                decodeForward(lock);
            else
                decodeBackward(lock);
        } catch (const std::exception& e) {
            if (!lock.owns_lock()) lock.lock();
            lastError_ = e.what();
            endReached_ = true;
            decoderNext_ = -1;
        }
        changed_.notify_all();
    }
}

// One frame in display order, seeking first when the wanted time is behind the decoder or far
// ahead of it.
void PlayerVideoSource::decodeForward(std::unique_lock<std::mutex>& lock) {
    const std::int64_t wanted = wanted_;
    const std::uint64_t generation = wantGeneration_;
    const bool covered = findFrame(frames_, wanted) != frames_.end();
    std::int64_t seekTo = -1;
    if (!covered) {
        const auto far = static_cast<std::int64_t>(kSeekAheadSeconds * timeScale_);
        if (decoderNext_ < 0 || wanted < decoderNext_ - 1 || wanted > decoderNext_ + far) seekTo = wanted;
    } else {
        // Frames follow the run held from the wanted one on; the decoder goes on from its end.
        const std::int64_t runEnd = contiguousEnd(findFrame(frames_, wanted));
        if (decoderNext_ < 0 || std::abs(decoderNext_ - runEnd) > 1) seekTo = runEnd;
    }
    lock.unlock();
    std::optional<DecodedFrame> decoded;
    {
        OptionalLock chunk(chunkLock_);
        if (seekTo >= 0) decoder_->seek(seekTo);
        decoded = decoder_->nextFrame();
    }
    lock.lock();
    if (seekTo >= 0) decoderAtEnd_ = false;
    if (!decoded) {
        decoderAtEnd_ = true;
        decoderNext_ = trackEnd_;
        if (generation == wantGeneration_ && findFrame(frames_, wanted_) == frames_.end()) endReached_ = true;
        return;
    }
    decoderNext_ = decoded->displayTime + std::max<std::int64_t>(decoded->duration, 1);
    const std::int64_t time = decoded->displayTime;
    frames_[time] = std::make_shared<const PlayerVideoFrame>(
        PlayerVideoFrame{std::move(decoded->buffer), decoded->displayTime, decoded->duration});
    trim();
}

// Backward play and steps: decodes the stretch of frames just before the earliest one held
// (or before the wanted time), from the key frame before it.
void PlayerVideoSource::decodeBackward(std::unique_lock<std::mutex>& lock) {
    const std::int64_t wanted = wanted_;
    const auto generation = wantGeneration_;
    const auto cover = findFrame(frames_, wanted);
    std::int64_t until = wanted + 1;  // decode frames shown before this
    if (cover != frames_.end()) {
        auto earliest = cover;
        while (earliest != frames_.begin()) {
            auto previous = std::prev(earliest);
            if (previous->second->displayTime + std::max<std::int64_t>(previous->second->duration, 1) <
                earliest->second->displayTime)
                break;
            earliest = previous;
        }
        until = earliest->second->displayTime;
    }
    std::int64_t frameDuration = timeScale_ / 30;
    if (!frames_.empty()) frameDuration = std::max<std::int64_t>(frames_.begin()->second->duration, 1);
    const std::int64_t from = std::max<std::int64_t>(0, until - frameDuration * kFramesBehind);
    lock.unlock();
    std::vector<DecodedFrame> stretch;
    {
        OptionalLock chunk(chunkLock_);
        decoder_->seek(from);
        while (auto decoded = decoder_->nextFrame()) {
            if (decoded->displayTime >= until) break;
            stretch.push_back(std::move(*decoded));
        }
    }
    lock.lock();
    decoderAtEnd_ = false;
    decoderNext_ = -1;  // the decoder is not where forward play expects it
    for (auto& decoded : stretch) {
        const std::int64_t time = decoded.displayTime;
        frames_[time] = std::make_shared<const PlayerVideoFrame>(
            PlayerVideoFrame{std::move(decoded.buffer), time, decoded.duration});
    }
    // Only for the time this stretch was decoded for: a time wanted meanwhile gets its own pass.
    if (generation == wantGeneration_ && (findFrame(frames_, wanted_) == frames_.end() || stretch.empty()))
        endReached_ = true;
    trim();
}

std::int64_t PlayerVideoSource::contiguousEnd(FrameMap::const_iterator it) const {
    std::int64_t end = it->second->displayTime + std::max<std::int64_t>(it->second->duration, 1);
    for (auto next = std::next(it); next != frames_.end(); ++next) {
        const std::int64_t duration = std::max<std::int64_t>(next->second->duration, 1);
        if (next->first - end > duration / 2) break;
        end = next->first + duration;
    }
    return end;
}

void PlayerVideoSource::trim() {
    if (frames_.empty()) return;
    const auto adjacent = [](const FrameMap::const_iterator& a, const FrameMap::const_iterator& b) {
        const std::int64_t duration = std::max<std::int64_t>(a->second->duration, 1);
        return b->first - (a->second->displayTime + duration) <= duration;
    };
    if (auto cover = findFrame(frames_, wanted_); cover != frames_.cend()) {
        // Only the run of frames without gaps around the wanted one is of use; another run (left
        // by a seek) would be taken for frames ahead.
        auto first = cover;
        while (first != frames_.cbegin() && adjacent(std::prev(first), first)) --first;
        auto last = cover;
        while (std::next(last) != frames_.cend() && adjacent(last, std::next(last))) ++last;
        frames_.erase(frames_.cbegin(), first);
        frames_.erase(std::next(last), frames_.cend());
    } else {
        // Frames far from the wanted time are of no use either.
        const auto far = static_cast<std::int64_t>(kSeekAheadSeconds * timeScale_);
        for (auto it = frames_.begin(); it != frames_.end();)
            it = (it->first < wanted_ - far || it->first > wanted_ + far) ? frames_.erase(it) : std::next(it);
    }
    if (frames_.empty()) return;
    const int behindLimit = direction_ >= 0 ? kFramesBehind : kFramesBehind + kFramesAhead;
    const int aheadLimit = direction_ >= 0 ? kFramesAhead : 2;
    auto cover = findFrame(frames_, wanted_);
    if (cover == frames_.cend()) cover = frames_.lower_bound(wanted_);
    if (cover == frames_.cend()) cover = std::prev(frames_.cend());
    while (std::distance(frames_.cbegin(), cover) > behindLimit) frames_.erase(frames_.begin());
    // The decoder goes on from the end of the run held (decodeForward compares).
    while (std::distance(cover, frames_.cend()) - 1 > aheadLimit) frames_.erase(std::prev(frames_.end()));
}

}  // namespace platform::media
