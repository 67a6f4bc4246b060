/*
 * Runs one conversion job from parameter check to final outcome on the calling thread.
 * `recompress` reserves the destination, picks a compressor, lets it write a movie, has
 * `placeResult` put that in place, and ends through `endJob` and `finishJob`. The compressor's
 * reports come back through a small forwarder: percentages land in atomics and the first failure
 * is held back until `endJob`. A second thread turns those atomics into the overall percent and
 * time estimate. A stop may arrive on another thread at any moment, so `stopRequested_` is checked
 * again before each step that would make the result visible.
 */
#include "DravelServer/Job/CopyingCompressorWrapper.h"
#include "foundation/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>

#include "DravelServer/Engine/ICMRecompressor.h"
#include "DravelServer/Job/JobChecks.h"
#include "DravelServer/Job/OldQTRecompressor.h"
#include "DravelServer/Job/SpecialistRecompressor.h"
#include "KVDCommonTiger/NameForTempFile.h"
#include "KVDCommonTiger/OwnedTemporaryNames.h"
#include "QuickTime/Turbo264.h"
#include "foundation/Bundle.h"
#include "foundation/Format.h"
#include "media/EditedMovie.h"
#include "system/AsyncFileCopy.h"

// The chosen compressor's feedback goes to the runner, which outlives it; the compressor holds
// this small forwarder rather than the runner itself.
class CopyingCompressorWrapper::ForwardingClient final : public ClientOperations {
public:
    explicit ForwardingClient(CopyingCompressorWrapper& runner) : runner_(runner) {}
    void feedbackDetailSuccess(const std::string& summary, const std::string& detail, bool success) override {
        runner_.feedbackDetailSuccess(summary, detail, success);
    }
    void serverIsStopping() override { runner_.serverIsStopping(); }
    void progressUpdateEta(double percent, const std::optional<std::string>& eta) override {
        runner_.progressUpdateEta(percent, eta);
    }

private:
    CopyingCompressorWrapper& runner_;
};

namespace {

// Uses `lstat`, so a symbolic link does not count as a movie even when it points at a full file.
bool isNonEmptyRegularFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// Follows links, unlike the file check above. A folder that cannot be read yields the end iterator
// and so counts as empty.
bool isNonEmptyFolder(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) return false;
    return std::filesystem::directory_iterator(path, error) != std::filesystem::directory_iterator();
}

}  // namespace

CopyingCompressorWrapper::CopyingCompressorWrapper() : CopyingCompressorWrapper(Options{}) {}

CompressorFactories defaultCompressorFactories() {
    CompressorFactories factories;
    factories.frameByFrame = [] {
        auto icm = std::make_unique<ICMRecompressor>();
        // The raw pointer stays good when the `unique_ptr` is moved, because the object itself
        // stays put. `run` may be called only while the compressor made with it is alive.
        ICMRecompressor* raw = icm.get();
        return ChosenCompressor{std::move(icm),
                                [raw](auto p, auto c) { return raw->recompressMovie(std::move(p), std::move(c)); }};
    };
    return factories;
}

namespace {

// An absent frame-by-frame factory is the sign that no factories were given; the whole struct is
// then replaced, not just that one member.
CopyingCompressorWrapper::Options withDefaults(CopyingCompressorWrapper::Options options) {
    if (!options.factories.frameByFrame) options.factories = defaultCompressorFactories();
    return options;
}

}  // namespace

// `clock_` is initialised from `options_`, which works because `options_` is declared first in the
// class. Swapping the two declarations would read an unbuilt object.
CopyingCompressorWrapper::CopyingCompressorWrapper(Options options)
    : options_(withDefaults(std::move(options))), clock_(options_.clock ? options_.clock : platform::Clock::system()) {}

// The thread is joined before any member goes: it reads the atomics, the clock and the client, and
// destroying a joinable `std::thread` ends the process.
CopyingCompressorWrapper::~CopyingCompressorWrapper() {
    stopProgressTimers();
    releaseProxy();
}

// The order of the tests is the precedence: a specialist type wins even when
// `useConvertMovieToDataRef` is set as well, and frame by frame is what remains when neither
// applies.
ChosenCompressor CopyingCompressorWrapper::chooseCompressor(const ExportParameters& parameters,
                                                            const CompressorFactories& factories) {
    if (!parameters.specialistCompressorType().empty()) {
        auto specialist = std::make_unique<SpecialistRecompressor>(factories.frameByFrame);
        SpecialistRecompressor* raw = specialist.get();
        return {std::move(specialist),
                [raw](auto p, auto c) { return raw->recompressMovie(std::move(p), std::move(c)); }};
    }
    if (parameters.useConvertMovieToDataRef()) {
        ::logMessage(kClassName, kLoggingVideo, "Using older compressor method (effects won't work)");
        auto whole = std::make_unique<OldQTRecompressor>();
        OldQTRecompressor* raw = whole.get();
        return {std::move(whole), [raw](auto p, auto c) { return raw->recompressMovie(std::move(p), std::move(c)); }};
    }
    // The runner's own options have a factory filled in by `withDefaults`, but this method is
    // static and can be called with an empty `CompressorFactories`.
    if (!factories.frameByFrame)
        platform::Exception::raise("Server", "No frame-by-frame compressor is available in this process");
    ChosenCompressor chosen = factories.frameByFrame();
    if (!chosen.compressor || !chosen.run)
        platform::Exception::raise("Server", "The frame-by-frame compressor could not be made");
    return chosen;
}

// Jobs for any manufacturer code but this one pass without a look at the hardware. A platform
// exception raised while asking for the device counts as "not available", so the job is refused
// with the same message as for an unplugged one.
void CopyingCompressorWrapper::checkCodecAvailability(const ExportParameters& parameters) const {
    if (parameters.specialistCompressorManufacturer() != "ElGt") return;
    bool available = false;
    if (options_.turboAvailable) {
        available = options_.turboAvailable();
    } else {
        try {
            available = Turbo264::defaultTurbo264()->isAvailable();
        } catch (const platform::Exception& e) {
            log("%@", e.reason());
        }
    }
    if (!available)
        platform::Exception::raise(
            "NoElgato", "%@",
            platform::Bundle::mainBundle().localizedString("No Elgato 264",
                                                           "The Elgato Turbo264 device isn't plugged in. Please plug "
                                                           "it in before beginning your compression job"));
}

// Needs `job_`, which `recompress` sets; the placing methods that use this path cannot run on a
// runner that has had no job.
const std::string& CopyingCompressorWrapper::destination() const {
    return job_->destinationMovieFilename();
}

void CopyingCompressorWrapper::recompress(std::shared_ptr<const ExportParameters> parameters,
                                          std::shared_ptr<ClientOperations> client) {
    resetProgress();
    firstFailure_.reset();
    placed_ = false;
    wroteIntoFolder_.clear();
    // Comes before the client is stored and before any file is touched: a missing encoder leaves
    // as an exception, with no outcome sent and nothing to clean up.
    checkCodecAvailability(*parameters);
    BaseCompressor::recompress(parameters->copy(), client);
    realClient_ = client;
    job_ = parameters;
    {
        // `stop` reads this pointer from another thread under the same mutex, to wake the loop
        // that a file copy waits on.
        std::lock_guard lock(proxyMutex_);
        jobLoop_ = platform::RunLoop::currentShared();
    }
    // A stop that came before the job began ends it here, before anything is made.
    if (stopRequested_.load()) {
        endJob(parameters, false, std::nullopt);
        finishJob();
        return;
    }

    placeholder_.clear();
    struct stat before {};
    // Must be asked before the destination is created, since afterwards there is no telling a
    // reserved file from one the user already had. With `lstat` a dangling link also counts as
    // existing.
    const bool existed = ::lstat(parameters->destinationMovieFilename().c_str(), &before) == 0;
    try {
        // Nonsense is refused before any file is made.
        JobChecks::check(*parameters);
        // What servers killed mid-job left in this job's temporary folder, and only that.
        const std::string temporary = platform::paths::expandTilde(parameters->temporaryFileLocation());
        if (!temporary.empty()) removeAbandonedTemporaryFiles(temporary);
        // Looks into the folder before anything is created or written there, so that a file found
        // now is known to be somebody else's.
        if (parameters->outputIsAFolder()) rememberFolderOutput(*parameters);
        parameters->createDestinationFolderOrFile();
    } catch (const platform::Exception& e) {
        // A job that cannot start is this job's failure, reported as the others are: the caller
        // of an in-process job would otherwise never hear of it.
        endJob(parameters, false, e.description());
        finishJob();
        return;
    }
    if (!existed) placeholder_ = parameters->destinationMovieFilename();

    ChosenCompressor chosen;
    try {
        // Failures of the choice go to the caller as exceptions and send no outcome to the client.
        // `endJob` is skipped here, so the reserved destination has to be removed by hand.
        chosen = chooseCompressor(*parameters, options_.factories);
    } catch (...) {
        removePlaceholder(parameters);
        finishJob();
        throw;
    }
    log("Created a compressor: %@", chosen.compressor->className());
    {
        // Storing the compressor and reading the flag under one lock leaves no gap for a stop: it
        // either set the flag earlier and is passed on here, or it gets the lock later and finds
        // `proxy_` itself.
        std::lock_guard lock(proxyMutex_);
        proxy_ = std::move(chosen.compressor);
        // A stop that came before the compressor existed still counts.
        if (stopRequested_.load()) proxy_->stop();
    }
    parameters_->setAborted(stopRequested_.load());
    jobAwake_.userActivity();

    bool succeeded = false;
    std::exception_ptr held;
    std::optional<std::string> failure;
    try {
        startProgressTimers();
        std::shared_ptr<MovieVars> result = chosen.run(parameters_, std::make_shared<ForwardingClient>(*this));
        // A normal return is not proof of success: a compressor may have reported a failure
        // through the client, or returned early because of a stop. In both cases nothing is
        // placed.
        if (!stopRequested_.load() && !firstFailure_) {
            placeResult(parameters_, result);  // with the decisions the compressor made on its copy
            succeeded = true;
        }
    } catch (const platform::Exception& e) {
        failure = e.description();
    } catch (...) {
        // Foreign exceptions are kept until the thread is joined, the output removed and the
        // outcome sent, then passed on to the caller. Letting them through at once would skip all
        // of that.
        held = std::current_exception();
        failure = "internal error";
    }
    // No progress may follow the outcome: the thread is joined first.
    stopProgressTimers();
    endJob(parameters, succeeded, failure);
    finishJob();
    if (held) std::rethrow_exception(held);
}

// Loop and flag are cleared under the lock that `stop` takes, so a stop falls wholly before or
// wholly after this point; one that comes after counts for the next job.
void CopyingCompressorWrapper::finishJob() {
    std::lock_guard lock(proxyMutex_);
    jobLoop_.reset();
    // The stop belonged to this job; a later job on this runner starts unstopped.
    stopRequested_.store(false);
}

void CopyingCompressorWrapper::endJob(const std::shared_ptr<const ExportParameters>& parameters, bool succeeded,
                                      const std::optional<std::string>& failure) {
    const bool stopped = stopRequested_.load() || parameters_->aborted();
    // A stop wins even over a finished job: if it arrives after the movie was moved into place but
    // before this check, the movie is removed again and the job is reported as aborted.
    if (stopped) succeeded = false;
    // Everything the job leaves behind goes before the outcome is reported: the compressor's
    // temporary movies (with it), what it wrote, and the empty file reserved for a stopped job.
    releaseProxy();
    if (!succeeded) {
        // An empty file at the destination is taken away here for a stopped job only. For a failed
        // one the empty file goes through `removePlaceholder`, which touches it just when this job
        // created it.
        removeWrittenOutput(parameters, stopped);
        removePlaceholder(parameters);
    }
    if (stopped) {
        if (options_.abortReport == AbortReport::SentByRunner)
            realClient_->feedbackDetailSuccess(
                "Conversion aborted",
                platform::format(platform::Bundle::mainBundle().localizedString("Removed msg", "Removed %@"),
                                 parameters->destinationMovieFilename()),
                false);
    } else if (succeeded) {
        // A job done within one timer interval still reports where it got before its 100 %
        // (the progress thread is joined: nothing pushed means no estimate was ever asked for).
        if (!timeOfFirstProgress_) realClient_->progressUpdateEta(computeTotalProgress(), std::nullopt);
        realClient_->progressUpdateEta(100, std::nullopt);
        realClient_->feedbackDetailSuccess(
            "Conversion successful", platform::format("Saved to %@", parameters->destinationMovieFilename()), true);
    } else if (firstFailure_) {
        // The compressor's own report names the first thing that went wrong.
        realClient_->feedbackDetailSuccess(firstFailure_->first, firstFailure_->second, false);
    } else {
        realClient_->feedbackDetailSuccess(
            "Conversion failed",
            platform::format("Unable to complete the conversion: %@", failure.value_or("unknown error")), false);
    }
    // The job's growlNotifyExecutable is not used: only the tool beside our own executable runs.
    try {
        // Posted for failed and stopped jobs too, with `succeeded` false. The outcome has been
        // sent by now, so a platform exception from the notifier is logged and cannot change it.
        sendGrowlNotification(succeeded, options_.notifierPath.empty() ? GrowlCMDLineNotifier::notifierToolPath()
                                                                       : options_.notifierPath);
    } catch (const platform::Exception& e) {
        log("Could not post the completion notice: %@", e.description());
    }
    jobAwake_.release();
}

// For the destination folder `/out` and the source `/in/a.mov` the path is `/out/a.mov`. If
// something already stands there, `wroteIntoFolder_` stays empty and `removeWrittenOutput` leaves
// that file alone.
void CopyingCompressorWrapper::rememberFolderOutput(const ExportParameters& parameters) {
    // The one file an exporter writes into the folder; it goes with a failed or stopped job
    // only when it was not there before.
    const std::string inside =
        platform::format("%@/%@", parameters.destinationMovieFilename(),
                         std::filesystem::path(parameters.originalSourceFilename()).filename().string());
    struct stat info {};
    if (::lstat(inside.c_str(), &info) != 0) wroteIntoFolder_ = inside;
}

void CopyingCompressorWrapper::removeWrittenOutput(const std::shared_ptr<const ExportParameters>& parameters,
                                                   bool reserved) {
    struct stat info {};
    if (!wroteIntoFolder_.empty()) {
        if (::lstat(wroteIntoFolder_.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(wroteIntoFolder_.c_str());
        wroteIntoFolder_.clear();
    }
    // The folder itself is left to `removePlaceholder`, which takes it away only if this job made
    // it and it is empty.
    if (parameters->outputIsAFolder()) return;
    const std::string& path = parameters->destinationMovieFilename();
    // The movie this job placed, or (when asked) the empty file reserved for it; nothing else.
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (placed_ || (reserved && info.st_size == 0)))
        ::unlink(path.c_str());
    placed_ = false;
}

// Raises unless something real stands at the destination, and `recompress` turns that into the
// job's failure. For folder output `result` is ignored, since the exporter has written into the
// folder directly and its content is the evidence.
void CopyingCompressorWrapper::placeResult(const std::shared_ptr<const ExportParameters>& parameters,
                                           const std::shared_ptr<MovieVars>& result) {
    if (parameters->outputIsAFolder()) {
        if (!isNonEmptyFolder(parameters->destinationMovieFilename()))
            platform::Exception::raise("Failed", "Nothing was written into the folder %@",
                                       parameters->destinationMovieFilename());
        placeholder_.clear();
        wroteIntoFolder_.clear();
        return;
    }
    if (!result) platform::Exception::raise("Failed", "The compressor wrote no movie");
    const platform::Value& preferences = parameters->preferenceValues();
    // Done before the movie is flattened or moved, while `result` is still the movie to be placed.
    if (preferences.isDictionary() && preferences["extendVideoToEnd"].boolValue()) result->extendVideoToEnd();
    if (parameters->mustBeFlattened())
        flattenFinalMovie(result);
    else
        moveCompressedFile(result->pathToMovie());
    // Also catches the placing methods that return quietly. After a stop, `moveCompressedFile`
    // leaves the reserved empty file behind, so this raises; `endJob` looks at the stop first and
    // still reports an abort.
    if (!isNonEmptyRegularFile(parameters->destinationMovieFilename()))
        platform::Exception::raise("Failed", "No movie was written to %@", parameters->destinationMovieFilename());
    // Cleared only after the check, so that a raise above still lets `endJob` remove the reserved
    // file.
    placeholder_.clear();
}

// Rechecks what stands at the path now, because the compressor may have replaced or filled it.
// `rmdir` refuses a folder with content, so anything written into it survives.
void CopyingCompressorWrapper::removePlaceholder(const std::shared_ptr<const ExportParameters>& parameters) {
    if (placeholder_.empty()) return;
    struct stat info {};
    if (::lstat(placeholder_.c_str(), &info) == 0) {
        // Only what this job made and left empty goes: an empty file, or an empty folder.
        if (S_ISREG(info.st_mode) && info.st_size == 0)
            ::unlink(placeholder_.c_str());
        else if (S_ISDIR(info.st_mode) && parameters->outputIsAFolder())
            ::rmdir(placeholder_.c_str());
    }
    placeholder_.clear();
}

void CopyingCompressorWrapper::releaseProxy() {
    // Declared outside the locked block so that its destructor runs after the unlock; otherwise a
    // `stop` on another thread would wait while temporary files are deleted.
    std::unique_ptr<BaseCompressor> released;
    {
        std::lock_guard lock(proxyMutex_);
        released = std::move(proxy_);
    }
    // Destroyed outside the lock (it removes temporary files); no stop can reach it any more.
}

// The lock is held while the stop is passed on, so `releaseProxy` cannot destroy the compressor in
// the middle of the call. The mutex is not recursive: a compressor's `stop` must not call back
// into this method or any other that takes it.
void CopyingCompressorWrapper::stop() {
    std::lock_guard lock(proxyMutex_);
    stopRequested_.store(true);
    if (parameters_) parameters_->setAborted(true);
    if (proxy_) proxy_->stop();
    // A copy waiting on the job's loop notices at once.
    if (jobLoop_) jobLoop_->wakeUp();
}

namespace {

// What stands at a path, for a refusal's reason; none for a regular file, a link or nothing.
std::optional<std::string> unplaceableKind(const std::string& path) {
    // Any `lstat` failure is treated as "nothing there"; the move or copy that follows then meets
    // the real error itself.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) return std::nullopt;
    if (S_ISDIR(info.st_mode)) return std::string("a folder");
    if (S_ISFIFO(info.st_mode)) return std::string("a FIFO");
    if (S_ISSOCK(info.st_mode)) return std::string("a socket");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return std::string("a device");
    return std::string("not a regular file");
}

}  // namespace

void CopyingCompressorWrapper::refuseUnplaceableDestination(const std::string& target) {
    if (const auto kind = unplaceableKind(target))
        platform::Exception::raise("Failed", "Cannot place the movie at %@: it is %@", target, *kind);
}

// A rename is tried on the same file system, and a copy is the fallback both for another device
// and for a rename that fails. A stop seen before the rename returns without an exception and with
// `placed_` still false.
void CopyingCompressorWrapper::moveCompressedFile(const std::string& temporaryPath) {
    const std::string& target = destination();
    refuseUnplaceableDestination(target);
    const bool sameDevice = options_.sameDevice
                                ? options_.sameDevice(temporaryPath, target)
                                : FileManager::defaultManager().fileAreOnSameDevice(temporaryPath, target);
    if (sameDevice) {
        log("Moving %@ to %@", temporaryPath, target);
        if (stopRequested_.load()) return;  // stopped: nothing is placed
        // Checked again right before the rename, because the first check may be out of date.
        // `rename` would silently replace a FIFO, socket or device node with the movie.
        refuseUnplaceableDestination(target);
        if (::rename(temporaryPath.c_str(), target.c_str()) == 0) {
            // rename replaces a regular file atomically: no moment without a destination.
            placed_ = true;
            // The copy share counts as complete: with the compressor at 100, the total is 0.9 *
            // 100 + 1.0 * 10 = 100.
            copyProgress_.store(1.0f);
            return;
        }
        log("Failed to perform move from %@ to %@, errors are %@", temporaryPath, target, std::strerror(errno));
        log("Will attempt to copy the file instead...");
    }
    copyCompressedFile(temporaryPath);
}

void CopyingCompressorWrapper::copyCompressedFile(const std::string& temporaryPath) {
    asyncError_.store(0);
    // A "complete" stage left from an earlier copy would end the wait loop below before this copy
    // had done anything, so stage and error are reset first.
    setCopyProgress(0, platform::system::kCopyStageUndefined);
    if (temporaryPath.empty()) return;
    const std::string& target = destination();
    refuseUnplaceableDestination(target);
    // The limit includes room for one more byte: a path of 2047 bytes passes, one of 2048 is
    // refused.
    if (temporaryPath.size() >= kReferenceBufferBytes || target.size() >= kReferenceBufferBytes)
        platform::Exception::raise("CopyErr", "Unable to perform copy async, error %d", ENAMETOOLONG);
    std::shared_ptr<platform::RunLoop> loop = platform::RunLoop::currentShared();
    platform::system::AsyncFileCopy copy(loop, kCopyStatusIntervalSeconds,
                                         [this](const platform::system::CopyStatus& s) {
                                             // The stage is stored before the error. That is fine
                                             // as long as this callback runs on the job's loop,
                                             // the same thread that waits; from another thread the
                                             // waiter could see "complete" with an old error.
                                             setCopyProgress(s.fraction(), s.stage);
                                             asyncError_.store(s.error);
                                         });
    const int started =
        copy.start(temporaryPath, platform::paths::folderOf(target), platform::paths::lastPathComponent(target),
                   platform::system::AsyncFileCopy::Overwrite::Yes);
    if (started != 0) platform::Exception::raise("CopyErr", "Unable to perform copy async, error %d", started);
    log("Copying %@ to %@", temporaryPath, target);
    bool cancelled = false;
    // A cancelled copy is still waited for until it reports completion, since `copy` and its
    // callback live on this stack frame and the final error is needed below.
    while (asyncStage_.load() != platform::system::kCopyStageComplete) {
        if (stopRequested_.load() && !cancelled) {
            // The copy's temporary file goes; the destination stays as it was.
            copy.cancel();
            cancelled = true;
        }
        // Once cancelled, the stop flag no longer ends the wait. It stays set until the job is
        // over, so without that condition the loop would spin instead of sleeping.
        loop->runUntil(
            [this, cancelled] {
                return asyncStage_.load() == platform::system::kCopyStageComplete ||
                       (!cancelled && stopRequested_.load());
            },
            loop->now() + kProgressSliceSeconds);
    }
    // Zero may also mean that the stop came too late to prevent the copy. `placed_` is set all the
    // same, which is how `endJob` knows to remove the finished file.
    const int error = asyncError_.load();
    if (error == 0) {
        placed_ = true;
        return;
    }
    if (cancelled && error == ECANCELED) return;
    // A folder at the target gets the clearer refusal naming it; if it has gone meanwhile, the
    // general error below is raised.
    if (error == EISDIR) refuseUnplaceableDestination(target);
    platform::Exception::raise("CopyFailed", "Async copy failed at end with %d", error);
}

// Writes straight to the destination. With no movie to flatten it returns its argument and raises
// nothing, so `placeResult` relies on its own check of the destination and not on this return
// value.
std::shared_ptr<MovieVars> CopyingCompressorWrapper::flattenFinalMovie(const std::shared_ptr<MovieVars>& result) {
    // A merged movie whose storage was closed holds only its data reference: the movie is made
    // again from it below.
    if (!result || (!result->hasMovie() && !result->movieDataRef())) {
        log("No merged movie specified.  Aborting flattening process");
        return result;
    }
    auto flattened = std::make_shared<MovieVars>(destination());
    refuseUnplaceableDestination(flattened->pathToMovie());
    log("Flattening %@ to %@", result->pathToMovie(), flattened->pathToMovie());
    movieFlattenProc(kMovieProgressOpen, 0, 0);
    try {
        // Progress comes from the flatten itself; a stop cancels it and leaves the destination as it was.
        result->movie()->flatten(flattened->pathToMovie(), platform::media::containerForPath(flattened->pathToMovie()),
                                 [this](double fraction) {
                                     // The fraction travels as a fixed-point number with 65536 for
                                     // 1: 0.5 becomes 32768, which `movieFlattenProc` stores as 50
                                     // percent.
                                     movieFlattenProc(kMovieProgressUpdatePercent, 0,
                                                      static_cast<std::int32_t>(fraction * 65536.0));
                                     if (options_.flattenProgress) options_.flattenProgress(fraction);
                                     return !stopRequested_.load();
                                 });
    } catch (const platform::Exception& e) {
        // An exception after a stop is taken as the cancel and not as a failure. `placed_` stays
        // false, so the file at the destination is not mistaken for this job's movie.
        if (stopRequested_.load()) return flattened;
        log("%@", e.description());
        platform::Exception::raise("Flatten", "Unable to flatten the movie %@ to %@: %@", result->pathToMovie(),
                                   flattened->pathToMovie(), e.reason());
    }
    placed_ = true;
    movieFlattenProc(kMovieProgressUpdatePercent, 0, 0x10000);
    return flattened;
}

// Messages other than the percent update store nothing. The return value is -1 once stopped, but
// the flatten here is cancelled by its callback's `false` and not by this number.
int CopyingCompressorWrapper::movieFlattenProc(int message, int, std::int32_t percent) {
    if (message == kMovieProgressUpdatePercent)
        flatteningProgress_.store(static_cast<double>(percent) / 65536.0 * 100.0);
    return isStopped() ? -1 : 0;
}

void CopyingCompressorWrapper::sendGrowlNotification(bool success, const std::string& growlPath) {
    if (!job_ || !job_->useGrowl()) return;
    GrowlCMDLineNotifier().sendGrowlNotification(success, job_->destinationMovieFilename(), growlPath);
}

// Nothing is sent to the client from here. If a compressor reports "A" and then "B" as failures,
// `endJob` sends "A" and "B" is dropped; a success report is merely logged, because the movie has
// yet to be placed.
void CopyingCompressorWrapper::feedbackDetailSuccess(const std::string& summary, const std::string& detail,
                                                     bool success) {
    // The job's one outcome is sent at its end; the compressor's first failure becomes it.
    if (!success && !firstFailure_)
        firstFailure_ = std::make_pair(summary, detail);
    else if (success)
        log("Compressor reported %@: %@", summary, detail);
}

void CopyingCompressorWrapper::serverIsStopping() {
    if (realClient_) realClient_->serverIsStopping();
}

// The compressor's own time text is dropped: it knows nothing of the copy or flatten that follows,
// and `computeETA` makes one for the whole job.
void CopyingCompressorWrapper::progressUpdateEta(double percent, const std::optional<std::string>&) {
    progress_.store(percent);
}

// Progress and time estimates.

void CopyingCompressorWrapper::resetProgress() {
    // Being empty also tells `endJob` that no progress was pushed, so it must be cleared for each
    // job.
    timeOfFirstProgress_.reset();
    lastEta_.reset();
    lastProgress_ = 0;
    progress_.store(0);
    copyProgress_.store(0);
    flatteningProgress_.store(0);
    asyncStage_.store(0);
    asyncError_.store(0);
}

void CopyingCompressorWrapper::setCopyProgress(float fraction, std::uint32_t stage) {
    // A fraction that is not a number, as a division by a zero size would give, becomes 0 and
    // cannot spoil the total.
    copyProgress_.store(std::isfinite(fraction) ? fraction : 0.0f);
    asyncStage_.store(stage);
}

// The compressor fills the first 90 points and the placing the last 10. Flattening runs from 0 to
// 100 and is divided by 10; copying runs from 0 to 1 and is multiplied by 10. With the compressor
// at 100, a flatten at 50 or a copy at 0.5 gives 95. The two are not added: flattening wins when
// both are above zero.
double CopyingCompressorWrapper::computeTotalProgress() const {
    const double flattening = flatteningProgress_.load();
    const double copied = copyProgress_.load();
    double finalPart = 0;
    if (flattening > 0)
        finalPart = flattening / 10;
    else if (copied > 0)
        finalPart = copied * 10;
    return 0.9 * progress_.load() + finalPart;
}

// The negated test also turns away NaN. Seconds are cut, not rounded: 9.5 gives "~ 10s", 45 and
// 119 give "~ 1m", 150 gives "2m", 3600 gives "60m", 3630 gives "1h", 3700 gives "1h 1m" and 10000
// gives "~ 2 hrs".
std::optional<std::string> CopyingCompressorWrapper::etaText(float r) {
    if (!(r >= 1.0f) || !std::isfinite(r)) return std::nullopt;
    const long s = static_cast<long>(r);
    if (r < 10) return std::string("~ 10s");
    if (s < 120) return std::string("~ 1m");
    if (s <= 3600) return platform::format("%ldm", s / 60);
    if (s < 7200) {
        const long minutes = (s % 3600) / 60;
        return minutes == 0 ? platform::format("%ldh", 1L)
                            : platform::format("%ldh", 1L) + platform::format(" %ldm", minutes);
    }
    return platform::format("~ %ld hrs", s / 3600);
}

// Assumes the rest runs at the average speed so far: 30 seconds for 25 percent gives 4 * 30 - 30 =
// 90 seconds left, shown as "~ 1m". The first call starts the clock, so it has no elapsed time and
// yields no text. Until more than 5 seconds or more than 10 percent have passed, the guess is
// withheld.
std::optional<std::string> CopyingCompressorWrapper::computeETA() {
    const double now = clock_->now();
    if (!timeOfFirstProgress_) timeOfFirstProgress_ = now;
    const float elapsed = static_cast<float>(std::fabs(now - *timeOfFirstProgress_));
    const float fraction = static_cast<float>(computeTotalProgress() / 100.0);
    if (elapsed <= 5.0f && fraction <= 0.1f) return std::nullopt;
    if (!(fraction > 0)) return std::nullopt;  // never a division by zero
    const float remaining = (1.0f / fraction) * elapsed - elapsed;
    if (static_cast<long>(remaining) < 1) return std::nullopt;
    return etaText(remaining);
}

void CopyingCompressorWrapper::pushProgressToClient() {
    // The timer can still fire while the loop winds down; this keeps a late push from starting
    // after the stop was requested.
    if (stopTimers_.load()) return;
    const double total = computeTotalProgress();
    const std::optional<std::string> eta = computeETA();
    logMessage(kLoggingDebug, "Overall progress %2.2f, copy progress %2.2f, flattening: %2.2f, ETA:  %@", total,
               static_cast<double>(copyProgress_.load()), flatteningProgress_.load(), eta.value_or("(null)"));
    if (realClient_) realClient_->progressUpdateEta(total, eta);
    lastEta_ = eta;
    lastProgress_ = total;
}

void CopyingCompressorWrapper::startProgressTimers() {
    // Assigning to a `std::thread` that is still joinable ends the process, so an earlier thread
    // is joined first. The flag is cleared only afterwards, or that thread would miss its request
    // to stop.
    stopProgressTimers();
    stopTimers_.store(false);
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    // `ready` is captured by reference from the starter's stack, so the thread must not use it
    // after `set_value`, when `startProgressTimers` may return.
    progressThread_ = std::thread([this, &ready] {
        platform::RunLoop& loop = platform::RunLoop::current();
        // Set before the timer is added, so that its interval is measured on the same clock as the
        // estimate.
        loop.setClock(clock_);
        {
            std::lock_guard lock(progressLoopMutex_);
            progressLoop_ = platform::RunLoop::currentShared();
        }
        logMessage(kLoggingVideo, "Progress reporting timers started");
        platform::RunLoop::Timer timer = loop.addTimer(kProgressIntervalSeconds, platform::RunLoop::Repeat::Repeating,
                                                       [this] { pushProgressToClient(); });
        ready.set_value();
        while (!stopTimers_.load())
            loop.runUntil([this] { return stopTimers_.load(); }, loop.now() + kProgressSliceSeconds);
        timer.invalidate();
        // The loop is given up under the lock, so `stopProgressTimers` either wakes a live loop or
        // finds none.
        std::lock_guard lock(progressLoopMutex_);
        progressLoop_.reset();
    });
    // The timer exists before the compressor starts, so a manual clock moved now is seen.
    started.wait();
}

// Harmless when no thread runs, which lets the destructor call it after a finished job. It must
// not be called from the progress thread, which would be joining itself.
void CopyingCompressorWrapper::stopProgressTimers() {
    if (!progressThread_.joinable()) return;
    logMessage(kLoggingVideo, "Requesting that progress timers stop");
    // Set before the wake-up: a thread woken first could find the flag still false and go back to
    // sleep for another slice.
    stopTimers_.store(true);
    {
        std::lock_guard lock(progressLoopMutex_);
        if (progressLoop_) progressLoop_->wakeUp();
    }
    progressThread_.join();
}
