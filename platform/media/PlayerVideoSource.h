#pragma once
// The picture side of the movie player: a thread of its own decodes one source track around the
// media time the player wants next and keeps a handful of decoded frames (a few ahead of that
// time in the direction of play, a few behind it for frame steps and backward play). The decoder
// reads a few seconds of packets ahead on a thread of its own; only a handful of frames are
// held decoded.
//
// Threads: the owner (the player) calls `want`, `frameAt` and `stop` from any thread; the
// decoding thread is internal. Everything shared is guarded by `mutex_`. With a chunk lock the
// decoding thread holds it for one frame at a time (never while waiting), as every reader of
// shared movie state does.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/Geometry.h"
#include "imaging/PixelBuffer.h"

namespace platform::media {

class Movie;
class FrameDecoder;

struct PlayerVideoFrame {
    imaging::PixelBuffer buffer;
    std::int64_t displayTime = 0;  // source track's media time scale
    std::int64_t duration = 0;
};

class PlayerVideoSource {
public:
    static constexpr int kFramesAhead = 4;
    static constexpr int kFramesBehind = 6;
    // Packets read ahead of decoding, so a slow read does not stall play.
    static constexpr double kPacketReadAheadSeconds = 3.0;

    // `outputSize` of zero decodes at the coded size. Raises like FrameDecoder.
    PlayerVideoSource(std::shared_ptr<const Movie> movie, std::size_t trackIndex, Size outputSize,
                      std::recursive_mutex* chunkLock);
    ~PlayerVideoSource();
    PlayerVideoSource(const PlayerVideoSource&) = delete;
    PlayerVideoSource& operator=(const PlayerVideoSource&) = delete;

    std::int32_t timeScale() const { return timeScale_; }
    // The time to show next and the direction of play (below 0: backward).
    void want(std::int64_t mediaTime, int direction);
    // The decoded frame shown at `mediaTime`, or null when it is not decoded (yet).
    std::shared_ptr<const PlayerVideoFrame> frameAt(std::int64_t mediaTime) const;
    // Blocks until the frame at `mediaTime` is decoded, the track has none, or `stop`; for
    // paused seeks of callers that may wait (tests, the benchmark).
    std::shared_ptr<const PlayerVideoFrame> waitForFrameAt(std::int64_t mediaTime);
    // Ends and joins the decoding thread; idempotent.
    void stop();
    // The most recent decoding failure's reason, or empty.
    std::string lastError() const;

private:
    using FrameMap = std::map<std::int64_t, std::shared_ptr<const PlayerVideoFrame>>;
    static FrameMap::const_iterator findFrame(const FrameMap& frames, std::int64_t mediaTime);
    bool needsWork() const;  // mutex_ held
    // The display time after the run of frames without gaps that starts at `it`; mutex_ held.
    std::int64_t contiguousEnd(FrameMap::const_iterator it) const;
    void run();
    void decodeForward(std::unique_lock<std::mutex>& lock);
    void decodeBackward(std::unique_lock<std::mutex>& lock);
    void trim();  // mutex_ held

    // Set once.
    std::int32_t timeScale_ = 0;
    std::int64_t trackEnd_ = 0;  // media time after the last frame
    std::recursive_mutex* chunkLock_;
    // Touched by the decoding thread only (outside mutex_, under the chunk lock).
    std::unique_ptr<FrameDecoder> decoder_;
    // Guarded by mutex_.
    std::int64_t decoderNext_ = -1;  // display time after the last decoded frame; -1: not positioned
    bool decoderAtEnd_ = false;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    FrameMap frames_;
    std::int64_t wanted_ = 0;
    int direction_ = 1;
    std::uint64_t wantGeneration_ = 0;
    bool stopping_ = false;
    bool endReached_ = false;  // no frame at or after wanted_ exists
    std::string lastError_;
    std::thread thread_;
};

}  // namespace platform::media
