/*
 * Plays a recording's movie into the preview view and keeps the recording's position and selection
 * up to date. A new movie goes through `attach`, which takes down the display link and the player
 * before it builds new ones. From then on each tick of the link's thread asks the player for a
 * frame and submits it to the frame producer, whose render thread hands the finished texture to
 * the view. Signals that start on those threads are queued to the main thread. While the
 * placeholder movie is shown, nothing is written to the recording.
 */
#include "Movie/MoviePreviewController.h"

#include <cmath>

#include "DravelServer/Engine/QTLock.h"
#include "KVDCommonTiger/Logging.h"
#include "Movie/CommonGLView.h"
#include "Movie/FrameProducerWithContext.h"
#include "VideoRecording.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"
#include "foundation/runloop/MainThread.h"
#include "imaging/DisplayColorTransform.h"
#include "media/MediaTime.h"
#include "media/PlayerSound.h"

using platform::Time;
using platform::TimeRange;
using platform::Value;
using platform::media::EditedMovie;
using platform::media::MoviePlayer;

namespace {
constexpr double kShowNoMovieDelaySeconds = 1.0;

// The text is wrapped in a `Value` and archived as the root object; `unarchivedText` is the
// reverse. Position and selection are both stored in this form.
Value archivedText(const std::string& text) {
    return Value(platform::KeyedArchiver::archivedDataWithRootObject(Value(text)));
}

// Gives no text for a value that is not data, for empty data, for an archive that raises an
// exception and for a root object that is not a string, so callers have a single failure case to
// handle.
std::optional<std::string> unarchivedText(const Value& data) {
    if (!data.isData() || data.dataValue().empty()) return std::nullopt;
    try {
        const Value root = platform::KeyedUnarchiver::unarchiveRootObject(data.dataValue(), {});
        if (root.isString()) return root.stringValue();
    } catch (const platform::Exception&) {
    }
    return std::nullopt;
}

bool sameTime(const Time& a, const Time& b) {
    // A time without a positive scale has no value in seconds, so such times are equal only when
    // their fields compare equal.
    if (a.scale <= 0 || b.scale <= 0) return a == b;
    return platform::media::compareTimes(a, b) == 0;
}
}  // namespace

MoviePreviewController::MoviePreviewController(CommonGLViewWithTexture* movieView, QObject* parent)
    : MoviePreviewController(movieView, Dependencies{}, parent) {}

MoviePreviewController::MoviePreviewController(CommonGLViewWithTexture* movieView, Dependencies dependencies,
                                               QObject* parent)
    : QObject(parent), movieView_(movieView), dependencies_(std::move(dependencies)) {
    // The lock has to be filled in before the sound factory below, which captures the pointer.
    if (!dependencies_.movieLock) dependencies_.movieLock = &QTLock::generalQTLock();
    if (!dependencies_.defaults) dependencies_.defaults = &platform::UserDefaults::standardUserDefaults();
    if (!dependencies_.makeDisplayLink) {
        dependencies_.makeDisplayLink = [] {
            return std::make_unique<platform::ui::ThreadDisplayLink>(platform::ui::primaryScreenRefreshRate());
        };
    }
    // With `useDefaultSound` off and no factory given, `makeSound` stays empty and is passed on to
    // the player that way.
    if (!dependencies_.makeSound && dependencies_.useDefaultSound) {
        std::recursive_mutex* lock = dependencies_.movieLock;
        dependencies_.makeSound = [lock](const EditedMovie& movie) {
            return platform::media::makePulseSound(movie, lock);
        };
    }
    frameProducer_ = std::make_unique<FrameProducerWithContext>(dependencies_.renderThreads);
    logLine(kClassName, "Movie preview using context: %@", "the filter engine's render thread");
    // Frames reach the view by shared ownership; its repaint is queued to the main thread.
    frameProducer_->setFrameHandler([this](const std::shared_ptr<const PreviewTexture>& texture) {
        movieView_->setTextureIn(texture);
        postNotification(MVCMoviePositionChanged, texture->movieTime);
        QMetaObject::invokeMethod(this, &MoviePreviewController::positionChanged, Qt::QueuedConnection);
    });
    // The listeners capture the producer as a raw pointer, so the destructor must take them off
    // the view before the producer is freed.
    movieView_->setEffectStackListener([producer = frameProducer_.get()](std::shared_ptr<const Value> stack) {
        producer->setEffectStack(std::move(stack));
    });
    // Takes over the stack the view already holds, so the first frame does not depend on a later
    // change of the stack.
    frameProducer_->setEffectStack(movieView_->effectStack());
    movieView_->setDisplayProfileListener([producer = frameProducer_.get()](auto space) {
        try {
            producer->setColorTransform(space ? platform::imaging::DisplayColorTransform::toDisplay(*space) : nullptr);
        } catch (const platform::Exception& e) {
            logLine(kClassName, "Display profile not used: %@", e.reason());
            producer->setColorTransform(nullptr);
        }
    });
    terminateObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::kApplicationWillTerminateNotification, [this](const platform::Notification&) {
            // Shutting down stops a `QTimer`, which may only be done on the timer's own thread; a
            // notice delivered on another thread is ignored here.
            if (platform::isMainThread()) shutdown();
        });
    showNoMovieTimer_.setSingleShot(true);
    connect(&showNoMovieTimer_, &QTimer::timeout, this, &MoviePreviewController::showNoMovieMovie);
}

// The order matters. Shutting down first sets the flag that keeps `attach` from building another
// player, then the movie is released, and only after that are the producer's handler and the
// view's listeners removed, while the view and the producer still exist.
MoviePreviewController::~MoviePreviewController() {
    shutdown();
    setMovie(nullptr, Time{});
    // No texture reaches the view once the controller is gone.
    frameProducer_->setFrameHandler(nullptr);
    // A frame may still be under way when the handler is removed; waiting lets it finish before
    // the members it uses are destroyed.
    frameProducer_->waitUntilIdle();
    movieView_->setEffectStackListener(nullptr);
    movieView_->setDisplayProfileListener(nullptr);
}

// Runs once, whether the application's termination or the destructor comes first. Afterwards
// `attach` still accepts a movie but creates neither a player nor a display link for it.
void MoviePreviewController::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    logMessage(kClassName, kLoggingDebug, "Shutdown called");
    platform::NotificationCenter::defaultCenter().removeObserver(terminateObserver_);
    showNoMovieTimer_.stop();
    stopDisplayLink();
    if (player_) player_->setRate(0);
}

void MoviePreviewController::setDelegate(PreviewViewDelegate* delegate) {
    movieView_->setDelegate(delegate);
    // Without a delegate the effects are applied.
    frameProducer_->setAppliesEffects(delegate ? delegate->applyEffectsStack() : true);
}

// --- Movie ---------------------------------------------------------------------------------------

void MoviePreviewController::setMovie(std::shared_ptr<EditedMovie> movie, const Time& time) {
    // A real movie that replaces the placeholder records in the defaults that the placeholder has
    // been shown, and `showNoMovieMovie` does not show it again after that.
    if (movie && showingNoMovieMovie_) {
        showNoMovieTimer_.stop();
        showingNoMovieMovie_ = false;
        dependencies_.defaults->setObject(Value(true), kHaveShownTheNoMovieMovie);
    }
    // The same movie keeps its player and its playback state; it is only moved, and only when the
    // requested time differs from the current one.
    if (movie && movie == movie_) {
        if (player_ && !sameTime(player_->currentTime(), time)) setCurrentTime(time);
        return;
    }
    attach(std::move(movie), time);
}

void MoviePreviewController::attach(std::shared_ptr<EditedMovie> movie, const Time& time) {
    // The link is stopped and joined first: no tick may run while the player is replaced.
    stopDisplayLink();
    player_.reset();
    movie_ = std::move(movie);
    // Drops the waiting frame and the result of a render already started, so no picture of the old
    // movie turns up after the view is emptied.
    frameProducer_->clear();
    movieView_->setTextureIn(nullptr);
    if (movie_ && !shutDown_) {
        try {
            platform::media::MoviePlayerOptions options;
            options.chunkLock = dependencies_.movieLock;
            options.makeSound = dependencies_.makeSound;
            // Frames are decoded no larger than the view shows them (scaled by the decoder).
            const platform::Size natural = movie_->naturalSize();
            // The view's size is in logical pixels; the ratio turns it into device pixels. The
            // lower limits of 320 and 180 cover a view that has not been laid out yet.
            const qreal ratio = movieView_->devicePixelRatioF();
            const float viewWidth = static_cast<float>(std::max(movieView_->width(), 320) * ratio);
            const float viewHeight = static_cast<float>(std::max(movieView_->height(), 180) * ratio);
            if (natural.width > viewWidth || natural.height > viewHeight) {
                // The smaller ratio keeps the aspect, and halving, rounding and doubling makes
                // both sides even. A 1920 by 1080 movie in a 500 by 300 view gives k = 0.2604, so
                // 500 by 281.25, which becomes 500 by 282. A movie that fits the view leaves
                // `outputSize` untouched.
                const float k = std::min(viewWidth / natural.width, viewHeight / natural.height);
                options.outputSize = {std::round(natural.width * k / 2) * 2, std::round(natural.height * k / 2) * 2};
            }
            player_ = std::make_unique<MoviePlayer>(movie_, std::move(options));
            player_->setVolume(volume_);
            player_->setEndHandler([this] {
                // Queued, so that `stop` runs from the main event loop and not inside the player's
                // own call.
                QMetaObject::invokeMethod(this, &MoviePreviewController::movieReachedEnd, Qt::QueuedConnection);
            });
            // The player is placed before the link starts, so the first tick already asks for a
            // frame at the wanted time.
            player_->setCurrentTime(time);
            startDisplayLink();
        } catch (const platform::Exception& e) {
            logLine(kClassName, "Cannot play %@: %@", movie_->storagePath(), e.reason());
            // A display link that could not be created also ends here. `movie_` stays set without
            // a player, which is why the transport methods test `player_` and not `movie_`.
            player_.reset();
        }
    }
    emit movieChanged();
    emit positionChanged();
}

void MoviePreviewController::setRecording(std::shared_ptr<VideoRecording> recording) {
    if (recording == recording_) return;
    // Must come before the assignment below, while `recording_` still names the recording this
    // position belongs to.
    if (recording_ && player_ && !showingNoMovieMovie_) storePositionIntoRecording();
    recording_ = std::move(recording);
    if (!recording_) {
        noMovieAvailable();
        return;
    }
    auto movie = recording_->qtMovie();
    if (!movie) {
        noMovieAvailable();
        return;
    }
    // Assigned directly because `setSelection` would write it straight back to the recording. It
    // is set before the movie so that receivers of `movieChanged` already find the new selection.
    selection_ = recording_->selection();
    setMovie(std::move(movie), recording_->currentPosition());
    emit selectionChanged();
}

void MoviePreviewController::noMovieAvailable() {
    // A placeholder already on the screen goes on playing. Otherwise the view is emptied at once
    // and the placeholder follows after the delay.
    if (showingNoMovieMovie_) return;
    setMovie(nullptr, Time{});
    showNoMovieTimer_.start(static_cast<int>(kShowNoMovieDelaySeconds * 1000));
}

std::shared_ptr<EditedMovie> MoviePreviewController::noMovieMovie() const {
    std::string path = dependencies_.noMovieMoviePath;
    if (path.empty()) path = platform::Bundle::mainBundle().pathForResource("NoMovieSelected", "mov");
    try {
        // Raised inside the `try` so that a missing resource is logged and answered with null just
        // like a movie that cannot be opened.
        if (path.empty()) platform::Exception::raise("MoviePreview", "the resource NoMovieSelected.mov is missing");
        return EditedMovie::fromMovie(platform::media::Movie::open(path));
    } catch (const platform::Exception& e) {
        logLine(kClassName, "Error getting no movie movie, %@", e.reason());
        return nullptr;
    }
}

void MoviePreviewController::showNoMovieMovie() {
    if (showingNoMovieMovie_ || movie_ || dependencies_.defaults->boolForKey(kHaveShownTheNoMovieMovie)) {
        movieView_->setTextureIn(nullptr);
        return;
    }
    auto placeholder = noMovieMovie();
    if (!placeholder) {
        movieView_->setTextureIn(nullptr);
        return;
    }
    // Set before `attach` so that whatever runs during the change already knows that positions and
    // selections must not be stored.
    showingNoMovieMovie_ = true;
    attach(std::move(placeholder), Time{0, 600, 0});
    // Played once: no end handling, and the controller's own notion of playing is unchanged.
    if (player_) {
        player_->setEndHandler(nullptr);
        player_->setRate(1);
    }
}

// --- Display link --------------------------------------------------------------------------------

void MoviePreviewController::startDisplayLink() {
    displayLink_ = dependencies_.makeDisplayLink();
    // `attach` catches this and goes on without a player. A link that exists but does not run is
    // only logged below: the player stays, but no ticks arrive.
    if (!displayLink_) platform::Exception::raise("MoviePreview", "Cannot create the display link, error %ld", -1L);
    inDisplayLink_ = false;
    // A tick asks for the frame of the refresh it will be on the screen in: the link's output
    // time, plus the time the effects took to render the last frame (at most three refreshes).
    const double lead = displayLink_->outputLeadSeconds();
    displayLink_->start([this, lead](double now) {
        // With a lead of 16 ms, a last render of 20 ms is added in full, while one of 100 ms
        // counts as 48 ms, so a very slow effect chain cannot push the requested time far ahead.
        const double rendering = std::clamp(frameProducer_->lastRenderSeconds(), 0.0, 3 * lead);
        displayLinkTick(now + lead + rendering);
    });
    if (!displayLink_->isRunning()) logLine(kClassName, "Couldn't start display link, %ld", -1L);
}

void MoviePreviewController::stopDisplayLink() {
    // The rate is tested as well as the flag because the placeholder runs at rate 1 while
    // `isPlaying_` is false.
    if (isPlaying_ || (player_ && player_->rate() != 0)) stop();
    if (displayLink_) {
        displayLink_->stop();  // joins the link's thread
        displayLink_.reset();
    }
}

void MoviePreviewController::displayLinkTick(double outputSeconds) {
    // Marks the time in which `setCurrentPositionData` must not seek. The guard object below
    // clears the flag on every way out, including the early return and an exception.
    inDisplayLink_ = true;
    struct Clear {
        std::atomic<bool>& flag;
        ~Clear() { flag = false; }
    } clear{inDisplayLink_};
    // A plain pointer is enough: `attach` joins this thread before it replaces the player or
    // `movie_`.
    MoviePlayer* player = player_.get();
    if (!player) return;
    if (player->tick(outputSeconds)) {
        frameProducer_->submit(player->currentFrame(), player->currentTime(), movie_->naturalSize());
    }
}

// --- Notices ---------------------------------------------------------------------------------------

void MoviePreviewController::postNotification(const char* name, const Time& time) {
    // Runs on the caller's thread, which for position changes is the render thread. The time
    // travels as text.
    platform::NotificationCenter::defaultCenter().post(
        name, {}, Value::Dictionary{{kMVCCurrentTimeKey, Value(platform::toString(time))}});
}

void MoviePreviewController::setPlaying(bool playing) {
    if (isPlaying_ == playing) return;
    isPlaying_ = playing;
    emit playingChanged(playing);
}

void MoviePreviewController::movieReachedEnd() {
    stop();
}

// --- Transport -------------------------------------------------------------------------------------

Time MoviePreviewController::currentTime() const {
    // A movie whose player could not be built still answers with zero in its own time scale.
    return player_ ? player_->currentTime() : Time{0, movie_ ? movie_->timeScale() : 600, 0};
}

void MoviePreviewController::setCurrentTime(const Time& time) {
    if (!player_) return;
    player_->setCurrentTime(time);
    storePositionIntoRecording();
    emit positionChanged();
}

Time MoviePreviewController::duration() const {
    return player_ ? player_->duration() : Time{0, 600, 0};
}

double MoviePreviewController::rate() const {
    return player_ ? player_->rate() : 0;
}

void MoviePreviewController::playOrPause() {
    if (!player_) return;
    if (isPlaying_) {
        player_->setRate(0);
        setPlaying(false);
        storePositionIntoRecording();
        postNotification(MVCMoviePaused, currentTime());
        return;
    }
    // Pressing play at the end starts the movie over instead of leaving it stuck on the last
    // frame.
    if (player_->isAtEnd()) {
        player_->goToBeginning();
        logMessage(kClassName, kLoggingDebug, "Movie is done - returning to beginning");
    }
    player_->setRate(1);
    setPlaying(true);
    postNotification(MVCMoviePlaying, currentTime());
}

void MoviePreviewController::stop() {
    if (player_) player_->setRate(0);
    setPlaying(false);
    if (player_ && !showingNoMovieMovie_) storePositionIntoRecording();
    postNotification(MVCMovieStopped, currentTime());
}

// Unlike `stop`, this neither stores the position nor posts a notification.
void MoviePreviewController::stopRate() {
    setPlaying(false);
    if (player_) player_->setRate(0);
}

void MoviePreviewController::increaseMovieRate() {
    if (!player_) return;
    // Goes to the next whole rate, cutting towards zero: 1 becomes 2, and 0.5 becomes 1.5 and then
    // 1. From -1 the result is 0, which is handled as a full stop so that position and
    // notification follow.
    const double next = std::trunc(std::min(MoviePlayer::kMaximumRate, player_->rate() + 1));
    if (next == 0) return stop();
    player_->setRate(next);
    setPlaying(true);
}

void MoviePreviewController::decreaseMovieRate() {
    if (!player_) return;
    // The mirror image: 1 gives 0 and stops, a resting movie starts backwards at -1, and the lower
    // limit is the negative maximum rate.
    const double next = std::trunc(std::max(-MoviePlayer::kMaximumRate, player_->rate() - 1));
    if (next == 0) return stop();
    player_->setRate(next);
    setPlaying(true);
}

void MoviePreviewController::playForwards() {
    // Both conditions are needed: a player at rate 1 whose flag is off, as with the placeholder,
    // still has to be marked as playing.
    if (!player_ || (player_->rate() == 1 && isPlaying_)) return;
    player_->setRate(1);
    setPlaying(true);
}

void MoviePreviewController::playBackwards() {
    if (!player_ || (player_->rate() == -1 && isPlaying_)) return;
    player_->setRate(-1);
    setPlaying(true);
}

void MoviePreviewController::advanceFrame(int amount) {
    if (!player_) return;
    // Only the sign counts: 5 moves one frame forward, while 0 and negative amounts move one frame
    // back.
    player_->stepFrame(amount < 1 ? -1 : 1);
    setPlaying(false);
    storePositionIntoRecording();
    emit positionChanged();
}

void MoviePreviewController::moveMovie(int seconds) {
    if (!player_) return;
    Time t = player_->currentTime();
    // Widened to 64 bits before the multiplication so that it cannot overflow an int. Ten seconds
    // at a scale of 600 add 6000; negative seconds go back.
    t.value += static_cast<std::int64_t>(seconds) * player_->timeScale();
    setCurrentTime(t);
}

void MoviePreviewController::goToBeginning() {
    if (player_) setCurrentTime(Time{0, player_->timeScale(), 0});
}

void MoviePreviewController::goToEnd() {
    if (player_) setCurrentTime(player_->duration());
}

void MoviePreviewController::volumeChanged(float volume) {
    // Kept here as well as in the player, so that the next player built by `attach` starts with
    // the same volume.
    volume_ = std::clamp(volume, 0.0f, 1.0f);
    if (player_) player_->setVolume(volume_);
    emit volumeChangedTo(volume_);
}

float MoviePreviewController::movieVolume() const {
    // Reports silence without a player, although `volume_` keeps the chosen level.
    return player_ ? volume_ : 0.0f;
}

// --- Position and selection ----------------------------------------------------------------------

Time MoviePreviewController::movieTimeForPercentage(double fraction) const {
    // NaN is replaced first because `std::clamp` would let it through, and converting it to an
    // integer below is undefined. A fraction of 0.25 in a movie of 6000/600 gives 1500/600.
    fraction = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
    const Time d = duration();
    const Time now = currentTime();
    return Time{static_cast<std::int64_t>(std::trunc(static_cast<double>(d.value) * fraction)), d.scale, now.flags};
}

double MoviePreviewController::scrubberValueForCurrentTime() const {
    const Time d = duration();
    if (d.value <= 0) return 0;
    // Both values must share a scale before they are divided: 1500/600 in a movie of 6000/600
    // gives 0.25. The test above keeps an empty movie from dividing by zero.
    const Time now = platform::media::convertTime(currentTime(), d.scale);
    return static_cast<double>(now.value) / static_cast<double>(d.value);
}

Time MoviePreviewController::nextInterestingTimeFromTime(const Time& time, int amount) const {
    if (!player_) return time;
    return player_->nextInterestingTime(time, amount);
}

Value MoviePreviewController::currentPositionData() const {
    return archivedText(platform::toString(currentTime()));
}

void MoviePreviewController::setCurrentPositionData(const Value& data) {
    if (!player_) return;
    const auto text = unarchivedText(data);
    // Data that cannot be read leaves the position as it is, and so does text that is not a time.
    if (!text) return;
    Time time;
    try {
        time = platform::timeFromString(*text);
    } catch (const platform::Exception&) {
        return;
    }
    // A position written back while a frame is delivered must not seek the movie.
    if (!sameTime(time, currentTime()) && !inDisplayLink_) setCurrentTime(time);
}

Time MoviePreviewController::selectionEnd() const {
    // A start without a scale counts as zero, so the duration itself is the end. A duration
    // without a scale counts as empty, so the end is the start.
    if (selection_.start.scale <= 0) return selection_.duration;
    if (selection_.duration.scale <= 0) return selection_.start;
    return platform::media::timeRangeEnd(selection_);
}

void MoviePreviewController::setSelection(const TimeRange& range) {
    selection_ = range;
    storeSelectionIntoRecording();
    emit selectionChanged();
}

// Moves the in point and keeps the out point, so the length has to be worked out again. With a
// selection from 600/600 to 1800/600, a new start of 1200/600 gives a length of 600, and a new
// start of 2400/600 gives 0.
void MoviePreviewController::setSelectionStart(const Time& start) {
    const Time end = selectionEnd();
    const std::int32_t scale = end.scale > 0 ? end.scale : (start.scale > 0 ? start.scale : 600);
    const Time startInScale = start.scale > 0 ? platform::media::convertTime(start, scale) : Time{0, scale, 0};
    const Time endInScale = end.scale > 0 ? end : Time{0, scale, 0};
    // An in point past the out point gives the empty range at the new in point.
    const std::int64_t length = std::max<std::int64_t>(0, endInScale.value - startInScale.value);
    setSelection({start, Time{length, scale, endInScale.flags}});
}

void MoviePreviewController::setSelectionEnd(const Time& end) {
    const Time start = selection_.start;
    const std::int32_t scale = end.scale > 0 ? end.scale : 600;
    // The length is counted in the scale of the new out point. With a start of 600/600 and an end
    // of 50/25, the start becomes 25/25 and the length 25/25, one second.
    const Time startInScale = start.scale > 0 ? platform::media::convertTime(start, scale) : Time{0, scale, 0};
    if (end.value < 0 || (start.scale > 0 && platform::media::compareTimes(end, start) < 0)) {
        // An out point before the in point gives the empty range at the new out point.
        setSelection({end, Time{0, scale, end.flags}});
        return;
    }
    const TimeRange range{start.scale > 0 ? start : Time{0, scale, 0},
                          Time{end.value - startInScale.value, scale, end.flags}};
    logMessage(kClassName, kLoggingDebug, "Set end to %@ (start is %@, end is %@), duration: %@, range: %@",
               platform::toString(end), platform::toString(range.start), platform::toString(end),
               platform::toString(range.duration), platform::toString(range));
    setSelection(range);
}

Value MoviePreviewController::selectionAsData() const {
    return archivedText(platform::toString(selection_));
}

// Unlike the position, data that cannot be read clears the selection. The result is not written
// back to the recording, and a negative length becomes zero.
void MoviePreviewController::setSelectionAsData(const Value& data) {
    TimeRange range;
    if (const auto text = unarchivedText(data)) {
        try {
            range = platform::timeRangeFromString(*text);
        } catch (const platform::Exception&) {
            range = {};
        }
    }
    if (range.duration.value < 0) range.duration.value = 0;
    selection_ = range;
    emit selectionChanged();
}

void MoviePreviewController::storePositionIntoRecording() {
    if (recording_ && player_ && !showingNoMovieMovie_) recording_->setCurrentPosition(player_->currentTime());
}

void MoviePreviewController::storeSelectionIntoRecording() {
    if (recording_ && !showingNoMovieMovie_) recording_->setSelectionData(selectionAsData());
}
