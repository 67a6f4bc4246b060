#pragma once
// Decouples encoding from disk writing in the frame-by-frame path. `writeFrame` only queues an
// encoded frame; the writer's own thread wakes every 0.15 s (on its clock, and at once when
// stopped) and appends everything queued, oldest first, to the destination video media. When the
// queue holds more than 60 frames and has grown since the last check (checked at most once a
// second, on the queueing thread) it posts kVideoNotificationDiskIsSlow.
//
// `stop` waits while the thread makes progress, checking every 0.25 s, and gives up after 30
// checks without progress. Either way the thread is stopped and joined before `stop`
// returns, so nothing is appended once the caller goes on to close the media; frames still
// queued then are discarded. `stop` answers NO when it gave up or an append failed: the job
// must then fail, not announce a short movie as a success. After a failed append every later
// frame is released unwritten.
//
// Threads: `writeFrame` from any thread (the session's callbacks); `start`/`stop` from the job
// thread; appends only on the writer thread. Guarded by `mutex_`: the queue, the slow-disk check
// state, `flushing_`, `abandon_`, `writeNow_`, the wake schedule. The media and delegate are set before the
// thread appends and read by it only; `lastError_` is atomic.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "DravelServer/Engine/EncodedFrame.h"
#include "DravelServer/Engine/VideoMedia.h"
#include "KVDCommonTiger/Logging.h"
#include "foundation/Value.h"
#include "foundation/runloop/Clock.h"

inline constexpr const char* kVideoNotificationDiskIsSlow = "kVideoNotificationDiskIsSlow";
inline constexpr const char* kVideoWriteException = "kVideoWriteException";

class VideoFrameWriter;

// Each operation has an empty default ("called only if the delegate answers it").
class VideoFrameWriterDelegate {
public:
    virtual ~VideoFrameWriterDelegate() = default;
    // Before the first append when no media is set: must give the writer its media (`setMedia`).
    virtual void createMediaForWriter(VideoFrameWriter& writer, const platform::media::TrackFormat& imageDescription,
                                      std::int32_t timeScale);
    // Before each append; answer whether the delegate took care of telling (else the writer logs).
    virtual bool writingFrame(const EncodedFrame& frame, std::int64_t decodeTime, std::int64_t duration);
    // An append failed.
    virtual void handleError(int error, const std::string& exceptionName, const std::string& message);
};

class VideoFrameWriter : public platform::Object,
                         public Loggable<VideoFrameWriter>,
                         public std::enable_shared_from_this<VideoFrameWriter> {
public:
    static constexpr const char* kClassName = "VideoFrameWriter";
    static constexpr double kWakeIntervalSeconds = 0.15;
    static constexpr double kStopCheckSeconds = 0.25;
    static constexpr int kStopChecksWithoutProgress = 30;
    static constexpr double kDiskCheckIntervalSeconds = 1.0;
    // Status stored for an append that failed without a platform status (ioErr).
    static constexpr int kIOErr = -36;

    explicit VideoFrameWriter(std::shared_ptr<platform::Clock> clock = platform::Clock::system());
    // Stops (and joins) the thread.
    ~VideoFrameWriter() override;
    VideoFrameWriter(const VideoFrameWriter&) = delete;
    VideoFrameWriter& operator=(const VideoFrameWriter&) = delete;

    std::string className() const override { return kClassName; }

    // Empties the queue, clears the error and the media, starts the thread.
    void start();
    // Queues the frame; may post the slow-disk notice on the calling thread.
    void writeFrame(EncodedFrameRef frame);
    // See above; answers YES when every queued frame was appended without error.
    bool stop();
    // Wakes the thread once to append what is queued now; its 0.15 s schedule stays as it was.
    void writeQueuedFramesNow();

    std::size_t queueSize() const;
    bool largeNumberOfFramesWaiting() const;
    bool flushing() const;
    float maxFrameRate() const { return maxFrameRate_; }
    void setMaxFrameRate(float frames) { maxFrameRate_ = frames; }
    VideoMedia* media() const { return media_; }
    void setMedia(VideoMedia* media) { media_ = media; }
    void setDelegate(VideoFrameWriterDelegate* delegate) { delegate_ = delegate; }
    void setLastBufferCheckTime(double seconds);
    int lastError() const { return lastError_.load(); }
    // YES once a stop gave up waiting.
    bool gaveUp() const { return gaveUp_.load(); }

    // Appends one frame to the media (writer thread); raises "NoImgDesc" or "FrameWriter".
    void flushFrame(const EncodedFrame& frame, std::int64_t duration);

private:
    void flushFrames();
    void writeQueued();

    // Set once.
    const std::shared_ptr<platform::Clock> clock_;

    // Set by the job thread before the thread appends; read by the writer thread.
    VideoMedia* media_ = nullptr;
    VideoFrameWriterDelegate* delegate_ = nullptr;
    float maxFrameRate_ = 60.0f;

    mutable std::mutex mutex_;         // guards the fields below up to the atomics
    std::condition_variable wake_;     // the writer thread: stop or abandon
    std::condition_variable drained_;  // `stop`: the queue became shorter
    std::deque<EncodedFrameRef> frames_;
    double lastBufferCheckTime_ = 0;
    std::size_t previousOutstandingFrameCount_ = 0;
    double nextWakeTime_ = 0;
    bool flushing_ = false;
    bool abandon_ = false;
    bool writeNow_ = false;

    std::atomic<int> lastError_{0};
    std::atomic<bool> gaveUp_{false};
    std::thread thread_;  // started and joined by the job thread
};
