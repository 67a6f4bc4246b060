#include "DravelServer/Engine/VideoFrameWriter.h"

#include "KVDCommonTiger/ErrorException.h"
#include "foundation/NotificationCenter.h"

void VideoFrameWriterDelegate::createMediaForWriter(VideoFrameWriter&, const platform::media::TrackFormat&,
                                                    std::int32_t) {}
bool VideoFrameWriterDelegate::writingFrame(const EncodedFrame&, std::int64_t, std::int64_t) {
    return false;
}
void VideoFrameWriterDelegate::handleError(int, const std::string&, const std::string&) {}

VideoFrameWriter::VideoFrameWriter(std::shared_ptr<platform::Clock> clock)
    : clock_(std::move(clock)), lastBufferCheckTime_(clock_->now()) {}

VideoFrameWriter::~VideoFrameWriter() {
    try {
        stop();
    } catch (const platform::Exception& e) {
        log("%@", e.reason());
    }
}

void VideoFrameWriter::start() {
    if (thread_.joinable()) stop();
    {
        std::lock_guard lock(mutex_);
        lastBufferCheckTime_ = clock_->now();
        frames_.clear();
        flushing_ = true;
        abandon_ = false;
        previousOutstandingFrameCount_ = 0;
        nextWakeTime_ = clock_->now() + kWakeIntervalSeconds;
    }
    lastError_ = 0;
    gaveUp_ = false;
    media_ = nullptr;
    thread_ = std::thread([this] { flushFrames(); });
}

void VideoFrameWriter::writeFrame(EncodedFrameRef frame) {
    bool diskIsSlow = false;
    {
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(frame));
        const double now = clock_->now();
        if (now - lastBufferCheckTime_ >= kDiskCheckIntervalSeconds) {
            const std::size_t count = frames_.size();
            diskIsSlow = count > previousOutstandingFrameCount_ && static_cast<float>(count) > maxFrameRate_;
            previousOutstandingFrameCount_ = count;
            lastBufferCheckTime_ = now;
        }
    }
    // Posted outside the lock: observers may ask the writer about its queue.
    if (diskIsSlow)
        platform::NotificationCenter::defaultCenter().post(kVideoNotificationDiskIsSlow, weak_from_this().lock());
}

bool VideoFrameWriter::stop() {
    if (!thread_.joinable()) {
        std::lock_guard lock(mutex_);
        const bool nothingLost = frames_.empty();
        frames_.clear();
        flushing_ = false;
        return nothingLost && lastError_ == 0;
    }
    std::unique_lock lock(mutex_);
    const double start = clock_->now();
    flushing_ = false;
    wake_.notify_all();
    std::size_t remaining = frames_.size();
    int stalls = 0;
    for (int check = 1; !frames_.empty() && stalls < kStopChecksWithoutProgress; ++check) {
        // Checks on a fixed schedule from the start of the stop, so a clock that jumps counts
        // every check it passed.
        platform::waitUntil(*clock_, lock, drained_, start + check * kStopCheckSeconds,
                            [&] { return frames_.empty(); });
        logMessage(kLoggingVideo, "%d frames left, to be written to disk... ", static_cast<int>(frames_.size()));
        if (frames_.size() == remaining) {
            logMessage(kLoggingVideo, "Waiting for video frames to be written to disk ...");
            ++stalls;
        }
        remaining = frames_.size();
    }
    const bool gaveUp = !frames_.empty();
    if (gaveUp) {
        abandon_ = true;
        gaveUp_ = true;
        wake_.notify_all();
        log("Gave up waiting for %d video frames to be written to disk", static_cast<int>(frames_.size()));
    }
    lock.unlock();
    // An append in progress ends before the caller may close the media.
    thread_.join();
    lock.lock();
    if (!gaveUp) logMessage(kLoggingVideo, "Remaining frames were flushed to disk OK");
    frames_.clear();
    return !gaveUp && lastError_ == 0;
}

void VideoFrameWriter::writeQueuedFramesNow() {
    {
        std::lock_guard lock(mutex_);
        writeNow_ = true;
    }
    wake_.notify_all();
}

std::size_t VideoFrameWriter::queueSize() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

bool VideoFrameWriter::largeNumberOfFramesWaiting() const {
    std::lock_guard lock(mutex_);
    return static_cast<float>(frames_.size()) > maxFrameRate_;
}

bool VideoFrameWriter::flushing() const {
    std::lock_guard lock(mutex_);
    return flushing_;
}

void VideoFrameWriter::setLastBufferCheckTime(double seconds) {
    std::lock_guard lock(mutex_);
    lastBufferCheckTime_ = seconds;
}

void VideoFrameWriter::flushFrames() {
    try {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                platform::waitUntil(*clock_, lock, wake_, nextWakeTime_,
                                    [&] { return !flushing_ || abandon_ || writeNow_; });
                writeNow_ = false;
                const double now = clock_->now();
                while (nextWakeTime_ <= now) nextWakeTime_ += kWakeIntervalSeconds;
                if (abandon_) break;
            }
            writeQueued();
            std::lock_guard lock(mutex_);
            if (abandon_ || (!flushing_ && frames_.empty())) break;
        }
    } catch (const std::exception& e) {
        // Not a platform failure: the thread ends, and the frames it leaves count as lost.
        systemLog("Video writer ended: %@", std::string(e.what()));
        int none = 0;
        lastError_.compare_exchange_strong(none, kIOErr);
    }
    std::lock_guard lock(mutex_);
    logMessage(kLoggingVideo, "Completed writer - flushing last frames");
    logMessage(kLoggingVideo, "Video writer is no longer flushing frames to disk - flushing: %d, worktodo: %d",
               flushing_ ? 1 : 0, frames_.size() > 1 ? 1 : 0);
}

void VideoFrameWriter::writeQueued() {
    for (;;) {
        EncodedFrameRef frame;
        {
            std::lock_guard lock(mutex_);
            if (abandon_ || frames_.empty()) return;
            frame = std::move(frames_.front());
            frames_.pop_front();
        }
        drained_.notify_all();
        if (lastError_ != 0) continue;  // after a failed append every later frame is released unwritten
        try {
            flushFrame(*frame, frame->decodeDuration);
        } catch (const platform::Exception& e) {
            log("Failure while flushing frames to disk. %@", e.reason());
            // A frame that never reached the media fails the job like a failed append.
            int none = 0;
            lastError_.compare_exchange_strong(none, kIOErr);
        }
    }
}

void VideoFrameWriter::flushFrame(const EncodedFrame& frame, std::int64_t duration) {
    if (!frame.imageDescription)
        ErrorException::raise("NoImgDesc", -50, "Cannot get image description from encoded frame, %d", -50);
    if (!media_ && delegate_) delegate_->createMediaForWriter(*this, *frame.imageDescription, frame.timeScale);
    if (!media_) platform::Exception::raise("FrameWriter", "No media setup on frame writer - cannot write frame");
    if (duration != frame.decodeDuration) {
        log("Duration passed in was %lld, we're going to use %lld", static_cast<long long>(duration),
            static_cast<long long>(frame.decodeDuration));
        duration = frame.decodeDuration;
    }
    if (duration <= 0) {
        logMessage(kLoggingVideo, "Frame with time %lld has duration of zero - skipping it",
                   static_cast<long long>(frame.decodeTime));
        return;
    }
    if (!(delegate_ && delegate_->writingFrame(frame, frame.decodeTime, duration)))
        logMessage(kLoggingVideo, "Writing frame to disk, with time:%lld, duration:%lld",
                   static_cast<long long>(frame.decodeTime), static_cast<long long>(duration));
    try {
        media_->addMediaSample(frame, duration);
    } catch (const platform::Exception& e) {
        const auto* error = dynamic_cast<const ErrorException*>(&e);
        const int status = error && error->error().code() != 0 ? static_cast<int>(error->error().code()) : kIOErr;
        log("%@", e.reason());
        lastError_ = status;
        if (delegate_)
            delegate_->handleError(status, kVideoWriteException,
                                   platform::format("AddMediaSample2() failed (%d)", status));
    }
}
