#pragma once
// The application's default job handler: queued jobs go into a pre-queue at once and are handed,
// one at a time by a dequeue thread, to a server process chosen or started through the server
// pool. When the pool gives a server up (`kServerOnPortIsToast`) each job it held is failed and a
// crash report (or a support ticket) is offered once per job.
//
// A job that gets no proxy is retried every `retrySeconds` and failed after `maximumAttempts`
// with the lost-server text, without a crash-report offer (nothing crashed).
//
// Threads:
// - main thread: creation, `queue`, `abort`, `identifiersAboutToBeAborted`, the lost-server
//   handling, `refreshProxyCache`, failing jobs; reports to jobs go through the directory here.
// - dequeue thread: `reallyQueue`, `getProxy`, `startOrReuseServer` (may wait up to 20 s for a
//   new server); it uses only the directory's any-thread operations and posts the rest to main.
// - feedback listener thread: `identifierBeingUsed`, `cleanupIdentifier`.
// Fields: `directory_`, `pool_`, `crashFinder_`, `presenter_`, `notifier_` set once;
// `prequeue_`, `newWork_`, `inFlight_`, `abortInFlight_`, `retries_`, `running_` guarded by
// `mutex_`, which is held only for list changes (never across a call to a server or the pool).

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "DravelServer/Job/ExportParameters.h"
#include "DravelServer/Pool/PortAllocator.h"
#include "DravelServer/Queue/ProcHandler.h"
#include "KVDCommonTiger/Logging.h"
#include "foundation/NotificationCenter.h"

inline constexpr const char* kServerProgramName = "PelluxServer";

class OutOfProcHandler : public ProcHandler, public Loggable<OutOfProcHandler> {
public:
    static constexpr const char* kClassName = "OutOfProcHandler";
    static constexpr double kDequeueWaitSeconds = 0.2;
    static constexpr double kCrashLogRecentSeconds = 120;

    struct Options {
        double retrySeconds = 5;
        int maximumAttempts = 6;
        // The desktop notice of an aborted pre-queued job (movie file name); none: the notifier tool.
        std::function<void(const std::string&)> abortNotice;
    };

    // Main thread; starts the dequeue thread and observes the pool's lost servers.
    OutOfProcHandler(JobDirectory& directory, PortAllocator& pool, ServerCrashFinder& crashFinder,
                     CrashReportPresenter& presenter, Options options);
    ~OutOfProcHandler() override;
    OutOfProcHandler(const OutOfProcHandler&) = delete;
    OutOfProcHandler& operator=(const OutOfProcHandler&) = delete;

    // ServerOperations.
    void queue(const std::vector<std::shared_ptr<ExportParameters>>& jobs) override;
    void abort(const std::string& identifier) override;
    std::vector<std::string> currentlyQueued() override;
    // Raise: servers are told through the pool, never through the handler.
    bool isAlive() override;
    int processID() override { return 0; }
    void setFeedbackURL(const std::optional<platform::URL>& url) override;
    void clientIsGoingAway() override;
    void clientHasReturned() override;

    // ProcHandler.
    void identifiersAboutToBeAborted(const std::vector<std::string>& identifiers) override;
    std::string monitorPortFor(const std::string& identifier) override;
    void cleanupIdentifier(const std::string& identifier) override;
    void identifierBeingUsed(const std::string& identifier) override;
    bool isRunningIdentifier(const std::string& identifier) override;
    void refreshProxyCache() override;
    int prequeueSize() override;
    void shutdownCleanup() override;

    bool isInJobQueue(const std::string& identifier);
    bool removeFromJobQueue(const std::string& identifier);

    // Main thread: reports "Job cancelled" with the user's or the lost server's detail, then ends
    // the job (it deletes itself and what it created).
    void cancelJobWithMessage(const std::string& identifier, bool userAborted, const std::optional<std::string>& extra);
    // Main thread: fails every job the lost server listed.
    void serverOnPortHasDied(const std::shared_ptr<HTTPOutOfProcProxy>& proxy);

    std::string className() const { return kClassName; }

private:
    struct Retry {
        std::shared_ptr<ExportParameters> job;
        int attempts = 0;
        std::chrono::steady_clock::time_point due;
    };

    void dequeueJobs();
    // Dequeue thread: true when the job reached a server.
    bool reallyQueue(const std::shared_ptr<ExportParameters>& job);
    std::shared_ptr<HTTPOutOfProcProxy> getProxy(const std::string& identifier);
    std::shared_ptr<HTTPOutOfProcProxy> startOrReuseServer(const std::string& identifier);
    void offerCrashReport(const std::optional<std::string>& crashLog);
    void failLater(const std::string& identifier);

    JobDirectory& directory_;
    PortAllocator& pool_;
    ServerCrashFinder& crashFinder_;
    CrashReportPresenter& presenter_;
    const Options options_;
    // Main thread: false once destruction began, so work posted to main does nothing.
    const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::mutex mutex_;  // guards the fields below
    std::condition_variable workChanged_;
    std::vector<std::shared_ptr<ExportParameters>> prequeue_;
    bool newWork_ = false;
    bool running_ = true;
    std::string inFlight_;  // the job being handed over now, or empty
    bool abortInFlight_ = false;
    std::vector<Retry> retries_;

    platform::NotificationCenter::ObserverToken toastObserver_ = 0;
    std::thread dequeueThread_;
};
