#pragma once
// What the preview controls need of the movie preview controller: its times, its transport and
// the names of its notices. The controller implements it; tests give a fake. The controls never
// keep the controller alive: the owner of both connects them and outlives the controls' use.
//
// Threads: every call on the main thread. The position notice is posted on the display-link
// thread; its observers move their work to the main thread themselves.

#include "foundation/Time.h"

class VideoRecording;

// Names of the controller's notices (local notification centre, object: the controller).
inline constexpr const char* kPreviewPositionChangedNotice = "MVCMoviePositionChanged";
inline constexpr const char* kPreviewPlayingNotice = "MVCMoviePlaying";
inline constexpr const char* kPreviewPausedNotice = "MVCMoviePaused";
inline constexpr const char* kPreviewStoppedNotice = "MVCMovieStopped";

class PreviewTransport {
public:
    virtual ~PreviewTransport() = default;

    // The fraction (clamped to [0, 1]) of the movie's duration, in the current time's scale.
    virtual platform::Time movieTimeForPercentage(double fraction) const = 0;
    // Current time over duration; not finite for a movie of no duration (the callers check).
    virtual double scrubberValueForCurrentTime() const = 0;
    virtual platform::Time currentTime() const = 0;
    virtual void setCurrentTime(const platform::Time& time) = 0;
    // The start of the next (amount > 0) or previous (amount < 0) video frame from `time`.
    virtual platform::Time nextInterestingTimeFromTime(const platform::Time& time, int amount) const = 0;
    virtual bool isPlaying() const = 0;
    // True when the movie on show is this recording's.
    virtual bool isShowingRecording(const VideoRecording& recording) const = 0;

    // Transport operations of the keyboard table and the buttons.
    virtual void playOrPause() = 0;
    virtual void stopRate() = 0;
    virtual void increaseMovieRate() = 0;
    virtual void decreaseMovieRate() = 0;
    virtual void playForwards() = 0;
    virtual void playBackwards() = 0;
    virtual void advanceFrame(int amount) = 0;
    virtual void goToBeginning() = 0;
    virtual void goToEnd() = 0;
    virtual void volumeUp() = 0;
    virtual void volumeDown() = 0;
    virtual void volumeToMaximum() = 0;
    virtual void volumeToMinimum() = 0;
};
