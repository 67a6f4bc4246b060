/*
 * The sound tracks of the source movie are gathered into one temporary movie on the job thread and
 * then converted into a second one on another thread. With nothing to convert, `start` goes
 * straight to `cleanupAfterConversion`, where the conversion thread also ends, so both waits need
 * to watch a single flag. Progress travels from the converter's callback through the inherited
 * `progressProcedure` to `movieProgressProc`, which stores the percent, wakes the job's run loop
 * and queues the delegate call. Cancelling goes the other way: the stop flag turns the next
 * progress answer into a refusal.
 */
#include "DravelServer/Engine/AudioRecompressor.h"

#include "DravelServer/Engine/BaseCompressor.h"
#include "DravelServer/Engine/QTLock.h"
#include "QuickTime/FourCharCode.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "foundation/runloop/MainThread.h"
#include "media/SoundConverter.h"

namespace {

constexpr OSStatus kCouldNotConvertErr = -2003;  // no exporter component for the settings

}  // namespace

// Holding the mutex keeps the destructor from releasing the loop in the middle of the call. With
// no loop, before `start` or during destruction, this does nothing.
void AudioRecompressor::Link::wake() {
    std::lock_guard lock(mutex);
    if (loop) loop->wakeUp();
}

AudioRecompressor::AudioRecompressor(std::shared_ptr<ExportParameters> parameters, AudioRecompressorDelegate* delegate,
                                     MovieVars::Movie movie, std::shared_ptr<platform::Clock> clock)
    : clock_(std::move(clock)), movie_(std::move(movie)) {
    // This changes the caller's own parameters object, not a copy, so other holders of it see the
    // selection gone too.
    if (parameters) parameters->removeSelection();
    setParameters(std::move(parameters));
    link_->delegate = delegate;
}

AudioRecompressor::~AudioRecompressor() {
    {
        // Taking the mutex waits for a delegate call already in progress; calls that come later
        // find a null delegate.
        std::lock_guard lock(link_->mutex);
        link_->delegate = nullptr;
        link_->loop.reset();
    }
    // The base version just sets the flag, where the override would run the run loop for up to ten
    // seconds. The join has to follow, since `convert` uses this object's members.
    AudioOrVideoCompressor::stop();
    joinConversion();
}

void AudioRecompressor::joinConversion() {
    if (thread_.joinable()) thread_.join();
}

bool AudioRecompressor::shouldConvertTrackOfType(OSType mediaType) {
    return mediaType == fourCharCode("soun");
}

bool AudioRecompressor::conversionSucceeded() const {
    return audioConversionCompleted() && (!converting_ || conversionStatus() == 0);
}

void AudioRecompressor::start() {
    link_->completed = false;
    completedAt_ = -1;
    // Starting at -100 lets the first update through even at 0 percent, because 0 - (-100) is at
    // least 1.
    lastPostedPercent_ = -100.0;
    {
        std::lock_guard lock(link_->mutex);
        // The loop is that of the calling thread, so `start` belongs on the thread that will later
        // wait; otherwise the wake-ups reach the wrong loop.
        link_->loop = platform::RunLoop::currentShared();
    }
    audioMovieVars_ = createNewMovie(tempName("ar-preaudio"));
    registerTemporaryThing(audioMovieVars_);
    audioTrackCount_ = 0;
    bool copied = false;
    try {
        preaudio_ = audioMovieVars_->movie();
        copied = static_cast<bool>(movie_);
        for (std::size_t t = 0; copied && t < movie_->trackCount(); ++t) {
            const platform::media::Track& track = movie_->track(t);
            if (!shouldConvertTrackOfType(track.mediaType())) continue;
            preaudio_->insertTrackSegment(
                *movie_, t, platform::TimeRange{platform::Time{0, movie_->timeScale(), 0}, track.duration()});
            ++audioTrackCount_;
        }
        if (copied) audioMovieVars_->addMovieToStorage();
    } catch (const platform::Exception& e) {
        log("%@", e.reason());
        copied = false;
    }
    // The storage is closed before a failure is raised, so a null source movie or a failed
    // insertion does not leave it open.
    audioMovieVars_->closeMovieStorage();
    if (!copied) platform::Exception::raise("AudioRecompressor", "Could not copy the sound tracks (err %d)", -2010);

    openExporterComponent(false);
    setupProgressUPP(preaudio_);
    if (parameters_ && parameters_->audioSettings() && audioTrackCount_ > 0) {
        compressedMovieVars_ = createNewMovie(tempName("ar-caudio"));
        registerTemporaryThing(compressedMovieVars_);
        // Set before the thread exists, so the job thread is the sole writer. From here
        // `conversionSucceeded` also demands a zero status.
        converting_ = true;
        thread_ = std::thread([this] { convert(); });
    } else {
        cleanupAfterConversion();
    }
}

// Both kinds of exception caught here become a status, because an exception that leaves a thread's
// function ends the process.
void AudioRecompressor::convert() {
    OSStatus status = 0;
    try {
        const auto bytes = parameters_->audioSettings()->atomContainer();
        if (!bytes) ErrorException::raise("AudioRecompressor", -50, "No sound settings");
        const auto container = QTCocoaAtomContainer::fromData(*bytes);
        const SoundCompressionSettings sound = readSoundSettings(*container);
        const platform::media::ComponentRegistry& registry =
            registry_ ? *registry_ : platform::media::ComponentRegistry::shared();
        const platform::media::RegisteredComponent* encoder =
            registry.findNext({platform::media::kSoundEncoderType, sound.format, 0, 0, 0}, nullptr);
        if (!encoder) {
            status = kCouldNotConvertErr;
        } else {
            platform::media::SoundConversionFormat format;
            format.sampleRate = static_cast<int>(sound.sampleRate);
            format.channelCount = sound.channels;
            const auto summary = platform::media::convertSoundTracks(
                *preaudio_, compressedMovieVars_->pathToMovie(), *encoder, format,
                [this](double fraction) {
                    // The fraction becomes 16.16 fixed point: 0.25 gives 16384, which
                    // `movieProgressProc` reads back as 25 percent. A nonzero answer makes the
                    // callback return false, and the cancelled result is then recorded as
                    // `kUserCanceledErr`.
                    const auto fixed = static_cast<std::int32_t>(fraction * 65536.0);
                    return progressProcedure(BaseCompressor::kMovieProgressUpdatePercent, 0, fixed) == 0;
                },
                &QTLock::generalQTLock());
            if (summary.result == platform::media::SoundConversionResult::Cancelled) status = kUserCanceledErr;
        }
        if (status != 0) log("Could not convert the audio (err %d)", status);
    } catch (const platform::Exception& e) {
        log("Error attempting audio conversion %@", e.reason());
        status = -1;
    } catch (const std::exception& e) {
        systemLog("Error attempting audio conversion %@", std::string(e.what()));
        status = -1;
    }
    // The storage is closed after failures too. An error in closing is logged and leaves the
    // conversion's status as it was.
    try {
        compressedMovieVars_->closeMovieStorage();
    } catch (const platform::Exception& e) {
        log("%@", e.reason());
    }
    status_.store(status, std::memory_order_release);
    // The conversion marks its own completion: a busy main thread must not hold up the job.
    cleanupAfterConversion();
}

void AudioRecompressor::cleanupAfterConversion() {
    // The time is stored before the flag and the wake comes last, so a thread that sees completion
    // also finds the time and status, and the woken loop finds its condition true.
    completedAt_.store(clock_->now(), std::memory_order_release);
    link_->completed.store(true, std::memory_order_release);
    link_->wake();
}

int AudioRecompressor::movieProgressProc(int message, int, std::int32_t percent) {
    if (message != BaseCompressor::kMovieProgressUpdatePercent) return 0;
    // With 10.0 delivered last, 10.6 is dropped and 11.0 passes; values of 100 and above pass
    // regardless.
    const double value = static_cast<double>(percent) / 65536.0 * 100.0;
    // One delivery per whole percent (and the end) is enough for the main thread.
    if (value < 100.0 && value - lastPostedPercent_ < 1.0) return 0;
    lastPostedPercent_ = value;
    // The job's wait sees the progress at once; the delegate hears of it on the main thread,
    // whenever that thread is free, and nothing here waits for it.
    link_->percent.store(value);
    link_->wake();
    const std::shared_ptr<Link> link = link_;
    try {
        platform::performOnMain(
            [link, value] {
                // The mutex is held during the delegate's call, so that call must not destroy this
                // object, which would lock the same mutex again. It should also be short, as
                // `wake` needs the mutex too.
                std::lock_guard lock(link->mutex);
                if (link->delegate) link->delegate->audioProgressUpdate(value);
            },
            platform::WaitMode::DontWait);
    } catch (const platform::Exception&) {
        // No main thread in this process: there is no one to tell.
    }
    return 0;
}

void AudioRecompressor::stop() {
    cleanupProgressUPP();
    AudioOrVideoCompressor::stop();
    platform::RunLoop& loop = platform::RunLoop::current();
    const double start = loop.now();
    for (;;) {
        if (audioConversionCompleted()) {
            logMessage(kLoggingVideo, "Audio conversion terminated cleanly");
            joinConversion();
            return;
        }
        loop.runUntil([this] { return audioConversionCompleted(); }, loop.now() + 1.0);
        // Completion is tested again so that a conversion finishing right at the limit is not
        // logged as a failure. After giving up, the thread stays joinable and the destructor joins
        // it.
        if (loop.now() - start >= kStopWaitSeconds && !audioConversionCompleted()) {
            log("Failed to get clean termination of audio conversion");
            return;
        }
    }
}

bool AudioRecompressor::waitForConversion() {
    platform::RunLoop& loop = platform::RunLoop::current();
    double last = lastProgressPercent();
    int waits = 0;
    for (;;) {
        if (audioConversionCompleted()) {
            joinConversion();
            return true;
        }
        if (waits >= kWaitsWithoutProgress) {
            log("We timed out while waiting for the audio conversion process to complete");
            return false;
        }
        logMessage(kLoggingVideo, "Still waiting for audio conversion to complete");
        loop.runUntil([this] { return audioConversionCompleted(); }, loop.now() + 1.0);
        ++waits;
        // The stored percent moves in steps of at least one point until the end, so ten waits in a
        // row without a full point gained end in the timeout.
        const double now = lastProgressPercent();
        if (now != last) {
            last = now;
            logMessage(kLoggingVideo, "Audio is still being converted (at %d%%) ...", static_cast<int>(now));
            waits = 0;
        } else {
            logMessage(kLoggingVideo, "Waiting for some progress in the audio conversion");
        }
    }
}
