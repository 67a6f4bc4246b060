#pragma once
// The job runner every job goes through, in a server and in the application: it checks that the
// hardware encoder a job needs is present, creates the destination, chooses the compressor, lets
// it convert into a temporary movie, then moves, copies or flattens the result into place,
// reports the outcome in fixed words and posts the completion notice. While the job runs, a
// progress thread of its own pushes the overall percent and a time estimate four times a second
// (a successful job shorter than that reports its percent once before the final 100 %).
//
// Outcomes: exactly one per job, sent here. "Conversion successful" only when the result really
// stands at the destination (or the exporter wrote into the destination folder); the chosen
// compressor's first failure report (its summary and detail) when it sent one, else "Conversion
// failed" with the reason; a stopped job gets "Conversion aborted" (unless the caller reports
// stops itself) after the output it wrote has been removed. A stop that comes before the job
// begins counts. The progress thread is stopped and joined before the final 100 % and the outcome.
// The result is placed only over a regular file or a link.
//
// Threads: `recompress` and everything it calls (the copy's status included) on the job thread;
// the progress thread reads the progress numbers (atomics) and calls `realClient`; `stop` comes
// from another thread. Fields: set once at construction / guarded by proxyMutex_ (proxy_) /
// atomics shared with the progress thread / job thread only.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "DravelServer/Engine/BaseCompressor.h"
#include "DravelServer/Job/ChosenCompressor.h"
#include "DravelServer/Job/ClientOperations.h"
#include "DravelServer/Job/GrowlCMDLineNotifier.h"
#include "foundation/runloop/Clock.h"
#include "foundation/runloop/RunLoop.h"
#include "system/KeepAwake.h"

// The frame-by-frame compressor of this build (ICMRecompressor); used when no factory is given.
CompressorFactories defaultCompressorFactories();

class CopyingCompressorWrapper : public BaseCompressor, public ClientOperations {
public:
    static constexpr const char* kClassName = "CopyingCompressorWrapper";
    static constexpr double kProgressIntervalSeconds = 0.25;
    static constexpr double kProgressSliceSeconds = 1.0;
    static constexpr double kCopyStatusIntervalSeconds = 0.5;
    static constexpr std::size_t kReferenceBufferBytes = 2048;
    // Whether a stop's "Conversion aborted" is sent here (the queues leave it to the runner) or
    // by a caller that reports stops itself.
    enum class AbortReport { SentByCaller, SentByRunner };

    struct Options {
        std::shared_ptr<platform::Clock> clock;  // the progress timer's and the estimate's; system by default
        CompressorFactories factories;
        AbortReport abortReport = AbortReport::SentByRunner;
        // Same file system? Default: the file manager's device check.
        std::function<bool(const std::string&, const std::string&)> sameDevice;
        // Whether the Turbo.264 stick is attached. Default: the shared Turbo264 object.
        std::function<bool()> turboAvailable;
        // The notifier tool. Default: beside this process's executable.
        std::string notifierPath;
        // Told the fraction (0 to 1) of the final flatten as it goes, on the job thread. Default: none.
        std::function<void(double)> flattenProgress;
    };

    CopyingCompressorWrapper();
    explicit CopyingCompressorWrapper(Options options);
    ~CopyingCompressorWrapper() override;

    std::string className() const override { return kClassName; }

    // The compressor the parameters call for: specialist exporter, whole movie, frame by frame.
    static ChosenCompressor chooseCompressor(const ExportParameters& parameters, const CompressorFactories& factories);

    // Runs one job to its end on the calling thread. Raises the failures of the preparation
    // (missing encoder, compressor choice) and exceptions that are not platform ones; a
    // destination that cannot be created is reported as the job's "Conversion failed".
    // The compressors work on the runner's own copy of the parameters; the caller's object is
    // only read (it may be held by a queue or the application meanwhile).
    void recompress(std::shared_ptr<const ExportParameters> parameters, std::shared_ptr<ClientOperations> client);
    void recompress(std::shared_ptr<ExportParameters> parameters, std::shared_ptr<ClientOperations> client) override {
        recompress(std::shared_ptr<const ExportParameters>(std::move(parameters)), std::move(client));
    }
    // Any thread: marks the job aborted and stops the compressor (now, or as soon as it exists).
    void stop() override;

    // Raises "NoElgato" when the job needs the Turbo.264 stick and none is attached.
    void checkCodecAvailability(const ExportParameters& parameters) const;
    void moveCompressedFile(const std::string& temporaryPath);
    void copyCompressedFile(const std::string& temporaryPath);
    std::shared_ptr<MovieVars> flattenFinalMovie(const std::shared_ptr<MovieVars>& result);
    int movieFlattenProc(int message, int operation, std::int32_t percent);
    void sendGrowlNotification(bool success, const std::string& growlPath);

    // ClientOperations, towards the chosen compressor.
    void feedbackDetailSuccess(const std::string& summary, const std::string& detail, bool success) override;
    void serverIsStopping() override;
    void progressUpdateEta(double percent, const std::optional<std::string>& eta) override;

    // Progress (the progress thread's side).
    void startProgressTimers();
    void stopProgressTimers();
    void pushProgressToClient();
    double computeTotalProgress() const;
    std::optional<std::string> computeETA();
    void setCopyProgress(float fraction, std::uint32_t stage);
    void setFlatteningProgress(double percent) { flatteningProgress_.store(percent); }
    void setProgress(double percent) { progress_.store(percent); }
    void resetProgress();
    // The estimate's text for a remaining time (r seconds; the table of fixed texts).
    static std::optional<std::string> etaText(float remainingSeconds);

    float copyProgress() const { return copyProgress_.load(); }
    int asyncError() const { return asyncError_.load(); }
    std::uint32_t asyncStage() const { return asyncStage_.load(); }
    bool progressThreadRunning() const { return progressThread_.joinable(); }
    void setRealClient(std::shared_ptr<ClientOperations> client) { realClient_ = std::move(client); }

private:
    class ForwardingClient;
    // The outcome, the removal of an unused placeholder, the notice and the release of the
    // compressor: every job that got past the encoder check ends here, progress thread joined.
    void endJob(const std::shared_ptr<const ExportParameters>& parameters, bool succeeded,
                const std::optional<std::string>& failure);
    void placeResult(const std::shared_ptr<const ExportParameters>& parameters,
                     const std::shared_ptr<MovieVars>& result);
    void releaseProxy();
    void removePlaceholder(const std::shared_ptr<const ExportParameters>& parameters);
    // A stopped or failed job's own output: the movie it placed, the file it wrote into a folder
    // output and, with `reserved`, an empty file at the destination; never anything else.
    void removeWrittenOutput(const std::shared_ptr<const ExportParameters>& parameters, bool reserved);
    void rememberFolderOutput(const ExportParameters& parameters);
    // Raises when a folder, device, FIFO or socket stands at the target.
    static void refuseUnplaceableDestination(const std::string& target);
    // The end of every job: the stop is forgotten, so a reused runner starts unstopped.
    void finishJob();
    const std::string& destination() const;

    // Set once.
    const Options options_;
    std::shared_ptr<platform::Clock> clock_;

    std::mutex proxyMutex_;  // guards proxy_ and jobLoop_; held while a stop is forwarded to it
    std::unique_ptr<BaseCompressor> proxy_;
    std::shared_ptr<platform::RunLoop> jobLoop_;  // the running job's loop, woken by a stop
    // Set by `stop` at any time, also before the job begins; cleared when the job has ended.
    std::atomic<bool> stopRequested_{false};

    // Shared with the progress thread.
    std::shared_ptr<ClientOperations> realClient_;
    std::atomic<float> copyProgress_{0};
    std::atomic<int> asyncError_{0};
    std::atomic<std::uint32_t> asyncStage_{0};
    std::atomic<double> progress_{0};
    std::atomic<double> flatteningProgress_{0};
    std::atomic<bool> stopTimers_{false};

    // Progress thread only (set before it starts, read after it is joined).
    double lastProgress_ = 0;
    std::optional<std::string> lastEta_;
    std::optional<double> timeOfFirstProgress_;
    std::shared_ptr<platform::RunLoop> progressLoop_;
    std::mutex progressLoopMutex_;  // guards progressLoop_ while the thread starts and stops
    std::thread progressThread_;

    // Job thread.
    std::shared_ptr<const ExportParameters> job_;  // the caller's parameters, read only; the compressor has parameters_
    std::string placeholder_;      // the empty destination this job created, until the result replaces it
    bool placed_ = false;          // the result now stands at the destination
    std::string wroteIntoFolder_;  // the file a folder output gets, when it was not there before
    std::optional<std::pair<std::string, std::string>> firstFailure_;  // the compressor's first failure report
    platform::system::KeepAwake jobAwake_{"Running a conversion job"};
};
