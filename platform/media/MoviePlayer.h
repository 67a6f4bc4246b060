#pragma once
// Plays an edited movie for the preview: its first enabled video track along the track's edit
// list, with exact seeks, frame steps, rates from -3 to 3 and an end-of-movie event, paced by
// a display link's ticks. Frames are decoded by a `PlayerVideoSource` of its own (its own
// demuxer and decoder) and sound is played by a `PlayerSound` when the movie has sound and the
// rate is 1; the sound's own clock then paces the picture, otherwise the ticks' clock does.
//
// Threads: transport calls (rate, seeks, steps, volume) come from the owner's thread, `tick`
// from the display link's thread; both sides meet under `mutex_`. The end handler is called on
// the tick's thread, outside the lock. The destructor stops and joins the decoding and sound
// threads; the owner stops its display link before it destroys the player.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/Geometry.h"
#include "foundation/Time.h"
#include "media/EditedMovie.h"
#include "media/PlayerVideoSource.h"

namespace platform::media {

// The sound side of a player; `makePulseSound` (PlayerSound.h) makes the real one.
class PlayerSound {
public:
    virtual ~PlayerSound() = default;
    // Starts playing the movie's sound from `movieTime` (after a stop, from there again).
    virtual void start(const Time& movieTime) = 0;
    virtual void stop() = 0;
    virtual void setVolume(float volume) = 0;
    // Seconds of sound heard since the last start, as the sound server's clock tells; none when
    // the sound does not play (no server, stopped, failed), so the caller uses its own clock.
    virtual std::optional<double> playedSeconds() const = 0;
};

struct MoviePlayerOptions {
    std::recursive_mutex* chunkLock = nullptr;  // held per decoded frame or chunk of sound
    Size outputSize;                            // frames at this size; zero: the coded size
    // Makes the sound of the movie, or null for a silent player.
    std::function<std::unique_ptr<PlayerSound>(const EditedMovie& movie)> makeSound;
};

class MoviePlayer {
public:
    static constexpr double kMaximumRate = 3;
    using EndHandler = std::function<void()>;

    struct Statistics {
        long ticksPlaying = 0;  // ticks while the rate was not 0
        long ticksLate = 0;     // ... whose due frame was not decoded in time
        long framesShown = 0;
    };

    // Raises kMovieDecodeException / kMovieFileException when the video cannot be decoded; a
    // movie without video plays its sound and shows no frame.
    MoviePlayer(std::shared_ptr<EditedMovie> movie, MoviePlayerOptions options = {});
    ~MoviePlayer();
    MoviePlayer(const MoviePlayer&) = delete;
    MoviePlayer& operator=(const MoviePlayer&) = delete;

    const std::shared_ptr<EditedMovie>& movie() const { return movie_; }
    Time duration() const { return duration_; }
    std::int32_t timeScale() const { return movie_->timeScale(); }
    bool hasVideo() const { return video_ != nullptr; }
    bool hasSound() const { return sound_ != nullptr; }

    Time currentTime() const;
    // Clamped to the movie; the frame at exactly that time is shown by the next tick.
    void setCurrentTime(const Time& time);
    double rate() const;
    // Clamped to -3 ... 3; 0 pauses.
    void setRate(double rate);
    bool isAtEnd() const;
    void goToBeginning() { setCurrentTime(Time{0, timeScale(), 0}); }
    void goToEnd() { setCurrentTime(duration_); }
    // The start of the next (direction > 0) or previous (direction <= 0) frame from `time`, in
    // the movie's time scale; the movie's start or end when there is none.
    Time nextInterestingTime(const Time& time, int direction) const;
    // Pauses and moves to the next or previous frame.
    void stepFrame(int direction);
    float volume() const;
    void setVolume(float volume);

    // Called once each time play reaches the start or the end (the rate is then 0).
    void setEndHandler(EndHandler handler);

    // The display link's tick at `nowSeconds`: advances the time while playing and answers
    // whether a frame other than the one shown last is now due (it is then `currentFrame`).
    bool tick(double nowSeconds);
    std::shared_ptr<const PlayerVideoFrame> currentFrame() const;
    // Blocks until the frame at the current time is decoded and answers it (tests, benchmark).
    std::shared_ptr<const PlayerVideoFrame> waitForCurrentFrame();
    Statistics statistics() const;
    void resetStatistics();

private:
    // The media time of the video shown at movie time `time`, none in an empty edit.
    std::optional<std::int64_t> videoMediaTime(const Time& time) const;
    void restartSound();  // mutex_ held

    // Set once.
    const std::shared_ptr<EditedMovie> movie_;
    Time duration_;
    std::size_t videoTrack_ = 0;
    std::unique_ptr<PlayerVideoSource> video_;
    std::unique_ptr<PlayerSound> sound_;
    // Guarded by mutex_.
    mutable std::mutex mutex_;
    Time currentTime_;
    Time anchorTime_;                    // the time play (re)started from
    std::optional<double> anchorClock_;  // the tick clock then; none until the first tick
    double rate_ = 0;
    float volume_ = 1;
    bool soundRunning_ = false;
    std::shared_ptr<const PlayerVideoFrame> shown_;
    EndHandler endHandler_;
    Statistics statistics_;
};

}  // namespace platform::media
