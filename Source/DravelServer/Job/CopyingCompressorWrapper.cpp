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
#include "DravelServer/Job/OldQTRecompressor.h"
#include "DravelServer/Job/SpecialistRecompressor.h"
#include "KVDCommonTiger/NameForTempFile.h"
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

bool isNonEmptyRegularFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

bool isNonEmptyFolder(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_directory(path, error))
        return false;
    return std::filesystem::directory_iterator(path, error) != std::filesystem::directory_iterator();
}

}  // namespace

CopyingCompressorWrapper::CopyingCompressorWrapper() : CopyingCompressorWrapper(Options{}) {}

CompressorFactories defaultCompressorFactories() {
    CompressorFactories factories;
    factories.frameByFrame = [] {
        auto icm = std::make_unique<ICMRecompressor>();
        ICMRecompressor* raw = icm.get();
        return ChosenCompressor{std::move(icm), [raw](auto p, auto c) { return raw->recompressMovie(std::move(p), std::move(c)); }};
    };
    return factories;
}

namespace {

CopyingCompressorWrapper::Options withDefaults(CopyingCompressorWrapper::Options options) {
    if (!options.factories.frameByFrame)
        options.factories = defaultCompressorFactories();
    return options;
}

}  // namespace

CopyingCompressorWrapper::CopyingCompressorWrapper(Options options)
    : options_(withDefaults(std::move(options))), clock_(options_.clock ? options_.clock : platform::Clock::system()) {}

CopyingCompressorWrapper::~CopyingCompressorWrapper() {
    stopProgressTimers();
    releaseProxy();
}

ChosenCompressor CopyingCompressorWrapper::chooseCompressor(const ExportParameters& parameters,
                                                            const CompressorFactories& factories) {
    if (!parameters.specialistCompressorType().empty()) {
        auto specialist = std::make_unique<SpecialistRecompressor>(factories.frameByFrame);
        SpecialistRecompressor* raw = specialist.get();
        return {std::move(specialist), [raw](auto p, auto c) { return raw->recompressMovie(std::move(p), std::move(c)); }};
    }
    if (parameters.useConvertMovieToDataRef()) {
        ::logMessage(kClassName, kLoggingVideo, "Using older compressor method (effects won't work)");
        auto whole = std::make_unique<OldQTRecompressor>();
        OldQTRecompressor* raw = whole.get();
        return {std::move(whole), [raw](auto p, auto c) { return raw->recompressMovie(std::move(p), std::move(c)); }};
    }
    if (!factories.frameByFrame)
        platform::Exception::raise("Server", "No frame-by-frame compressor is available in this process");
    ChosenCompressor chosen = factories.frameByFrame();
    if (!chosen.compressor || !chosen.run)
        platform::Exception::raise("Server", "The frame-by-frame compressor could not be made");
    return chosen;
}

void CopyingCompressorWrapper::checkCodecAvailability(const ExportParameters& parameters) const {
    if (parameters.specialistCompressorManufacturer() != "ElGt")
        return;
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
            platform::Bundle::mainBundle().localizedString(
                "No Elgato 264",
                "The Elgato Turbo264 device isn't plugged in. Please plug it in before beginning your compression job"));
}

const std::string& CopyingCompressorWrapper::destination() const { return job_->destinationMovieFilename(); }

void CopyingCompressorWrapper::recompress(std::shared_ptr<const ExportParameters> parameters,
                                          std::shared_ptr<ClientOperations> client) {
    resetProgress();
    stopRequested_.store(false);
    checkCodecAvailability(*parameters);
    BaseCompressor::recompress(parameters->copy(), client);
    realClient_ = client;
    job_ = parameters;

    placeholder_.clear();
    struct stat before {};
    const bool existed = ::lstat(parameters->destinationMovieFilename().c_str(), &before) == 0;
    try {
        parameters->createDestinationFolderOrFile();
    } catch (const platform::Exception& e) {
        // A destination that cannot be made is this job's failure, reported as the others are:
        // the caller of an in-process job would otherwise never hear of it.
        endJob(parameters, false, e.description());
        return;
    }
    if (!existed)
        placeholder_ = parameters->destinationMovieFilename();

    ChosenCompressor chosen;
    try {
        chosen = chooseCompressor(*parameters, options_.factories);
    } catch (...) {
        removePlaceholder(parameters);
        throw;
    }
    log("Created a compressor: %@", chosen.compressor->className());
    {
        std::lock_guard lock(proxyMutex_);
        proxy_ = std::move(chosen.compressor);
        // A stop that came before the compressor existed still counts.
        if (stopRequested_.load())
            proxy_->stop();
    }
    parameters_->setAborted(stopRequested_.load());
    jobAwake_.userActivity();

    bool succeeded = false;
    std::exception_ptr held;
    std::optional<std::string> failure;
    try {
        startProgressTimers();
        std::shared_ptr<MovieVars> result = chosen.run(parameters_, std::make_shared<ForwardingClient>(*this));
        if (!stopRequested_.load()) {
            placeResult(parameters_, result);  // with the decisions the compressor made on its copy
            succeeded = true;
        }
    } catch (const platform::Exception& e) {
        failure = e.description();
    } catch (...) {
        held = std::current_exception();
        failure = "internal error";
    }
    // No progress may follow the outcome: the thread is joined first.
    stopProgressTimers();
    endJob(parameters, succeeded, failure);
    if (held)
        std::rethrow_exception(held);
}

void CopyingCompressorWrapper::endJob(const std::shared_ptr<const ExportParameters>& parameters, bool succeeded,
                                      const std::optional<std::string>& failure) {
    const bool stopped = stopRequested_.load() || parameters_->aborted();
    if (stopped) {
        succeeded = false;
        if (options_.abortReport == AbortReport::SentByRunner)
            realClient_->feedbackDetailSuccess("Conversion aborted",
                                               platform::format("Removed %@", parameters->destinationMovieFilename()), false);
    } else if (succeeded) {
        realClient_->progressUpdateEta(100, std::nullopt);
        realClient_->feedbackDetailSuccess("Conversion successful",
                                           platform::format("Saved to %@", parameters->destinationMovieFilename()), true);
    } else {
        realClient_->feedbackDetailSuccess(
            "Conversion failed", platform::format("Unable to complete the conversion: %@", failure.value_or("unknown error")),
            false);
    }
    if (!succeeded)
        removePlaceholder(parameters);

    // The job's growlNotifyExecutable is not used: only the tool beside our own executable runs.
    try {
        sendGrowlNotification(succeeded, options_.notifierPath.empty() ? GrowlCMDLineNotifier::notifierToolPath()
                                                                       : options_.notifierPath);
    } catch (const platform::Exception& e) {
        log("Could not post the completion notice: %@", e.description());
    }
    releaseProxy();
    jobAwake_.release();
}

void CopyingCompressorWrapper::placeResult(const std::shared_ptr<const ExportParameters>& parameters,
                                           const std::shared_ptr<MovieVars>& result) {
    if (parameters->outputIsAFolder()) {
        if (!isNonEmptyFolder(parameters->destinationMovieFilename()))
            platform::Exception::raise("Failed", "Nothing was written into the folder %@",
                                       parameters->destinationMovieFilename());
        placeholder_.clear();
        return;
    }
    const platform::Value& preferences = parameters->preferenceValues();
    const bool extend = preferences.isDictionary() && preferences["extendVideoToEnd"].boolValue();
    if (!result)
        platform::Exception::raise("Failed", "The compressor wrote no movie");
    if (extend)
        result->extendVideoToEnd();
    if (parameters->mustBeFlattened())
        flattenFinalMovie(result);
    else
        moveCompressedFile(result->pathToMovie());
    if (!isNonEmptyRegularFile(parameters->destinationMovieFilename()))
        platform::Exception::raise("Failed", "No movie was written to %@", parameters->destinationMovieFilename());
    placeholder_.clear();
}

void CopyingCompressorWrapper::removePlaceholder(const std::shared_ptr<const ExportParameters>& parameters) {
    if (placeholder_.empty())
        return;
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
    std::unique_ptr<BaseCompressor> released;
    {
        std::lock_guard lock(proxyMutex_);
        released = std::move(proxy_);
    }
    // Destroyed outside the lock (it removes temporary files); no stop can reach it any more.
}

void CopyingCompressorWrapper::stop() {
    std::lock_guard lock(proxyMutex_);
    stopRequested_.store(true);
    if (parameters_)
        parameters_->setAborted(true);
    if (proxy_)
        proxy_->stop();
}

void CopyingCompressorWrapper::moveCompressedFile(const std::string& temporaryPath) {
    const std::string& target = destination();
    const bool sameDevice = options_.sameDevice ? options_.sameDevice(temporaryPath, target)
                                                : FileManager::defaultManager().fileAreOnSameDevice(temporaryPath, target);
    if (sameDevice) {
        log("Moving %@ to %@", temporaryPath, target);
        struct stat info {};
        if (::lstat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
            // A folder tree is never removed to make room.
            log("Failed to remove existing files %@, errors are %@", target, "not a regular file");
        } else if (::rename(temporaryPath.c_str(), target.c_str()) == 0) {
            // rename replaces a regular file atomically: no moment without a destination.
            copyProgress_.store(1.0f);
            return;
        } else {
            log("Failed to perform move from %@ to %@, errors are %@", temporaryPath, target, std::strerror(errno));
        }
        log("Will attempt to copy the file instead...");
    }
    copyCompressedFile(temporaryPath);
}

void CopyingCompressorWrapper::copyCompressedFile(const std::string& temporaryPath) {
    asyncError_.store(0);
    setCopyProgress(0, platform::system::kCopyStageUndefined);
    if (temporaryPath.empty())
        return;
    const std::string& target = destination();
    if (temporaryPath.size() >= kReferenceBufferBytes || target.size() >= kReferenceBufferBytes)
        platform::Exception::raise("CopyErr", "Unable to perform copy async, error %d", ENAMETOOLONG);
    std::shared_ptr<platform::RunLoop> loop = platform::RunLoop::currentShared();
    platform::system::AsyncFileCopy copy(loop, kCopyStatusIntervalSeconds, [this](const platform::system::CopyStatus& s) {
        setCopyProgress(s.fraction(), s.stage);
        asyncError_.store(s.error);
    });
    const int started = copy.start(temporaryPath, platform::paths::folderOf(target), platform::paths::lastPathComponent(target),
                                   platform::system::AsyncFileCopy::Overwrite::Yes);
    if (started != 0)
        platform::Exception::raise("CopyErr", "Unable to perform copy async, error %d", started);
    log("Copying %@ to %@", temporaryPath, target);
    while (asyncStage_.load() != platform::system::kCopyStageComplete)
        loop->runUntil([this] { return asyncStage_.load() == platform::system::kCopyStageComplete; },
                       loop->now() + kProgressSliceSeconds);
    if (asyncError_.load() != 0)
        platform::Exception::raise("CopyFailed", "Async copy failed at end with %d", asyncError_.load());
}

std::shared_ptr<MovieVars> CopyingCompressorWrapper::flattenFinalMovie(const std::shared_ptr<MovieVars>& result) {
    // A merged movie whose storage was closed holds only its data reference: the movie is made
    // again from it below.
    if (!result || (!result->hasMovie() && !result->movieDataRef())) {
        log("No merged movie specified.  Aborting flattening process");
        return result;
    }
    auto flattened = std::make_shared<MovieVars>(destination());
    log("Flattening %@ to %@", result->pathToMovie(), flattened->pathToMovie());
    movieFlattenProc(kMovieProgressOpen, 0, 0);
    try {
        result->movie()->flatten(flattened->pathToMovie(), platform::media::containerForPath(flattened->pathToMovie()));
    } catch (const platform::Exception& e) {
        log("%@", e.description());
        platform::Exception::raise("Flatten", "Unable to flatten the movie %@ to %@, error %d", result->pathToMovie(),
                                   flattened->pathToMovie(), static_cast<int>(kIOErr));
    }
    movieFlattenProc(kMovieProgressUpdatePercent, 0, 0x10000);
    return flattened;
}

int CopyingCompressorWrapper::movieFlattenProc(int message, int, std::int32_t percent) {
    if (message == kMovieProgressUpdatePercent)
        flatteningProgress_.store(static_cast<double>(percent) / 65536.0 * 100.0);
    return isStopped() ? -1 : 0;
}

void CopyingCompressorWrapper::sendGrowlNotification(bool success, const std::string& growlPath) {
    if (!job_ || !job_->useGrowl())
        return;
    GrowlCMDLineNotifier().sendGrowlNotification(success, job_->destinationMovieFilename(), growlPath);
}

void CopyingCompressorWrapper::feedbackDetailSuccess(const std::string& summary, const std::string& detail, bool success) {
    if (realClient_)
        realClient_->feedbackDetailSuccess(summary, detail, success);
}

void CopyingCompressorWrapper::serverIsStopping() {
    if (realClient_)
        realClient_->serverIsStopping();
}

void CopyingCompressorWrapper::progressUpdateEta(double percent, const std::optional<std::string>&) {
    progress_.store(percent);
}

// Progress and time estimates.

void CopyingCompressorWrapper::resetProgress() {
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
    copyProgress_.store(std::isfinite(fraction) ? fraction : 0.0f);
    asyncStage_.store(stage);
}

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

std::optional<std::string> CopyingCompressorWrapper::etaText(float r) {
    if (!(r >= 1.0f) || !std::isfinite(r))
        return std::nullopt;
    const long s = static_cast<long>(r);
    if (r < 10)
        return std::string("~ 10s");
    if (s < 120)
        return std::string("~ 1m");
    if (s <= 3600)
        return platform::format("%ldm", s / 60);
    if (s < 7200) {
        const long minutes = (s % 3600) / 60;
        return minutes == 0 ? platform::format("%ldh", 1L) : platform::format("%ldh", 1L) + platform::format(" %ldm", minutes);
    }
    return platform::format("~ %ld hrs", s / 3600);
}

std::optional<std::string> CopyingCompressorWrapper::computeETA() {
    const double now = clock_->now();
    if (!timeOfFirstProgress_)
        timeOfFirstProgress_ = now;
    const float elapsed = static_cast<float>(std::fabs(now - *timeOfFirstProgress_));
    const float fraction = static_cast<float>(computeTotalProgress() / 100.0);
    if (elapsed <= 5.0f && fraction <= 0.1f)
        return std::nullopt;
    if (!(fraction > 0))
        return std::nullopt;  // never a division by zero
    const float remaining = (1.0f / fraction) * elapsed - elapsed;
    if (static_cast<long>(remaining) < 1)
        return std::nullopt;
    return etaText(remaining);
}

void CopyingCompressorWrapper::pushProgressToClient() {
    if (stopTimers_.load())
        return;
    const double total = computeTotalProgress();
    const std::optional<std::string> eta = computeETA();
    logMessage(kLoggingDebug, "Overall progress %2.2f, copy progress %2.2f, flattening: %2.2f, ETA:  %@", total,
               static_cast<double>(copyProgress_.load()), flatteningProgress_.load(), eta.value_or("(null)"));
    if (realClient_)
        realClient_->progressUpdateEta(total, eta);
    lastEta_ = eta;
    lastProgress_ = total;
}

void CopyingCompressorWrapper::startProgressTimers() {
    stopProgressTimers();
    stopTimers_.store(false);
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    progressThread_ = std::thread([this, &ready] {
        platform::RunLoop& loop = platform::RunLoop::current();
        loop.setClock(clock_);
        {
            std::lock_guard lock(progressLoopMutex_);
            progressLoop_ = platform::RunLoop::currentShared();
        }
        logMessage(kLoggingVideo, "Progress reporting timers started");
        platform::RunLoop::Timer timer =
            loop.addTimer(kProgressIntervalSeconds, platform::RunLoop::Repeat::Repeating, [this] { pushProgressToClient(); });
        ready.set_value();
        while (!stopTimers_.load())
            loop.runUntil([this] { return stopTimers_.load(); }, loop.now() + kProgressSliceSeconds);
        timer.invalidate();
        std::lock_guard lock(progressLoopMutex_);
        progressLoop_.reset();
    });
    // The timer exists before the compressor starts, so a manual clock moved now is seen.
    started.wait();
}

void CopyingCompressorWrapper::stopProgressTimers() {
    if (!progressThread_.joinable())
        return;
    logMessage(kLoggingVideo, "Requesting that progress timers stop");
    stopTimers_.store(true);
    {
        std::lock_guard lock(progressLoopMutex_);
        if (progressLoop_)
            progressLoop_->wakeUp();
    }
    progressThread_.join();
}
