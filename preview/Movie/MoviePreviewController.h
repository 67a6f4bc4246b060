#pragma once
// Plays the selected recording in the main window's preview: one movie at a time through a
// MoviePlayer, paced by a display link, its frames rendered with the preset's effects by the
// frame producer and drawn by the movie view. Offers the transport operations the play
// buttons, the scrubber and the keyboard call, the movie's play position and in/out selection
// (kept in step with the selected VideoRecording), and shows the placeholder movie once.
//
// Notices (local notification centre, object none, userInfo {"currentTime": "value/scale"}):
// MVCMoviePositionChanged after each new frame reached the view (on the render thread: move
// work to the main thread), MVCMoviePlaying / MVCMoviePaused / MVCMovieStopped (main thread).
// The Qt signals say the same on the main thread.
//
// Threads: a main-thread object. The display link's thread runs `displayLinkTick`; the end of
// the movie and the frame notices reach the main thread by queued calls. The link is stopped
// and joined before a movie is released and at shutdown, so no tick touches a freed player.

#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/Time.h"
#include "foundation/Value.h"
#include "media/EditedMovie.h"
#include "media/MoviePlayer.h"
#include "ui/DisplayLink.h"

class CommonGLViewWithTexture;
class FrameProducerWithContext;
class VideoRecording;
class PreviewViewDelegate;
namespace platform {
class UserDefaults;
}

inline constexpr const char* MVCMoviePositionChanged = "MVCMoviePositionChanged";
inline constexpr const char* MVCMoviePlaying = "MVCMoviePlaying";
inline constexpr const char* MVCMoviePaused = "MVCMoviePaused";
inline constexpr const char* MVCMovieStopped = "MVCMovieStopped";
inline constexpr const char* kMVCCurrentTimeKey = "currentTime";

class MoviePreviewController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kClassName = "MoviePreviewController";
    static constexpr const char* kHaveShownTheNoMovieMovie = "haveShownTheNoMovieMovie";

    struct Dependencies {
        // A link ticking at the screen's rate by default; tests hand in a manual one.
        std::function<std::unique_ptr<platform::ui::DisplayLink>()> makeDisplayLink;
        // The movie's sound; by default through the sound server (silent when there is none).
        std::function<std::unique_ptr<platform::media::PlayerSound>(const platform::media::EditedMovie&)> makeSound;
        std::recursive_mutex* movieLock = nullptr;   // default: the process-wide movie lock
        platform::UserDefaults* defaults = nullptr;  // default: the standard user defaults
        std::string noMovieMoviePath;                // default: the bundle's "NoMovieSelected.mov"
        int renderThreads = 0;                       // the filter engine's threads; 0: one per core
        bool useDefaultSound = true;                 // false: no sound unless makeSound is given
    };

    MoviePreviewController(CommonGLViewWithTexture* movieView, Dependencies dependencies, QObject* parent = nullptr);
    explicit MoviePreviewController(CommonGLViewWithTexture* movieView, QObject* parent = nullptr);
    ~MoviePreviewController() override;

    CommonGLViewWithTexture* movieView() const { return movieView_; }
    FrameProducerWithContext& frameProducer() const { return *frameProducer_; }
    void setDelegate(PreviewViewDelegate* delegate);

    // --- Movie ---------------------------------------------------------------------------------
    void setMovie(std::shared_ptr<platform::media::EditedMovie> movie, const platform::Time& time);
    const std::shared_ptr<platform::media::EditedMovie>& movie() const { return movie_; }
    // The selected recording (from the recordings list): its movie, play position and selection
    // are shown, and changes of position and selection are stored into it. Null: none selected.
    void setRecording(std::shared_ptr<VideoRecording> recording);
    const std::shared_ptr<VideoRecording>& recording() const { return recording_; }
    void noMovieAvailable();
    bool showingNoMovieMovie() const { return showingNoMovieMovie_; }

    platform::Time currentTime() const;
    void setCurrentTime(const platform::Time& time);
    platform::Time duration() const;
    double rate() const;
    bool isPlaying() const { return isPlaying_; }

    // --- Transport -----------------------------------------------------------------------------
    void playOrPause();
    void stop();
    void stopRate();
    void increaseMovieRate();
    void decreaseMovieRate();
    void playForwards();
    void playBackwards();
    void advanceFrame(int amount);
    void moveMovie(int seconds);
    void goBackwards() { moveMovie(-1); }
    void goForwards() { moveMovie(1); }
    void goToBeginning();
    void goToEnd();
    void volumeChanged(float volume);
    void volumeUp() { volumeChanged(std::min(1.0f, movieVolume() + 0.2f)); }
    void volumeDown() { volumeChanged(std::max(0.0f, movieVolume() - 0.2f)); }
    void volumeToMaximum() { volumeChanged(1.0f); }
    void volumeToMinimum() { volumeChanged(0.0f); }
    float movieVolume() const;

    // --- Position and selection ----------------------------------------------------------------
    platform::Time movieTimeForPercentage(double fraction) const;
    // current ÷ duration; 0 for a movie of no duration (no division by zero).
    double scrubberValueForCurrentTime() const;
    platform::Time nextInterestingTimeFromTime(const platform::Time& time, int amount) const;
    platform::Value currentPositionData() const;
    void setCurrentPositionData(const platform::Value& data);
    platform::Time selectionStart() const { return selection_.start; }
    platform::Time selectionEnd() const;
    platform::Time selectionDuration() const { return selection_.duration; }
    const platform::TimeRange& selection() const { return selection_; }
    void setSelectionStart(const platform::Time& start);
    void setSelectionEnd(const platform::Time& end);
    platform::Value selectionAsData() const;
    void setSelectionAsData(const platform::Value& data);

    void shutdown();

    // The display link's tick (its thread) for the refresh at `outputSeconds`.
    void displayLinkTick(double outputSeconds);
    platform::ui::DisplayLink* displayLink() const { return displayLink_.get(); }
    platform::media::MoviePlayer* player() const { return player_.get(); }

signals:
    void movieChanged();
    void playingChanged(bool playing);
    void positionChanged();
    void selectionChanged();
    void volumeChangedTo(float volume);

private:
    void attach(std::shared_ptr<platform::media::EditedMovie> movie, const platform::Time& time);
    void startDisplayLink();
    void stopDisplayLink();
    void setPlaying(bool playing);
    void postNotification(const char* name, const platform::Time& time);
    void movieReachedEnd();
    void showNoMovieMovie();
    void storePositionIntoRecording();
    void storeSelectionIntoRecording();
    void setSelection(const platform::TimeRange& range);
    std::shared_ptr<platform::media::EditedMovie> noMovieMovie() const;

    CommonGLViewWithTexture* movieView_;  // parent-owned widget
    Dependencies dependencies_;
    std::unique_ptr<FrameProducerWithContext> frameProducer_;
    std::unique_ptr<platform::ui::DisplayLink> displayLink_;
    std::shared_ptr<platform::media::EditedMovie> movie_;
    std::unique_ptr<platform::media::MoviePlayer> player_;
    std::shared_ptr<VideoRecording> recording_;
    platform::TimeRange selection_;
    float volume_ = 1.0f;
    bool isPlaying_ = false;
    std::atomic<bool> inDisplayLink_{false};
    bool showingNoMovieMovie_ = false;
    bool shutDown_ = false;
    QTimer showNoMovieTimer_;
    std::uint64_t terminateObserver_ = 0;
};
