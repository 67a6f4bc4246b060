#pragma once
// The application's single entry point to job execution: the rest of the application speaks in
// CompressionJob objects, the queue turns them into identifiers and parameters for its one
// handler, chosen once at creation ("useInProcServer": the in-process handler, otherwise the
// out-of-process one over the server pool). It is the handlers' JobDirectory: it finds jobs by
// identifier and gives each a client that logs one outcome and ends the job once, so feedback
// for a job already failed, cancelled or ended is dropped. At start it reconciles the store with
// what the servers hold and with the journals (the servers' and the outcomes the application
// received but had not saved); each job is settled on its own, a corrupt journal is set aside.
//
// Threads: a main-thread object; `jobExists`, `serverReference`, `setServerReference` and the
// clients' calls may come from any thread (listener, dequeue or in-process job thread).
// Fields: `context_`, `handler_` set at creation; `references_`, `outcomes_`, `ended_` guarded by
// `mutex_` (never held across a call out).

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CompressionJob.h"
#include "DravelServer/Job/CopyingCompressorWrapper.h"
#include "DravelServer/Queue/InProcHandler.h"
#include "DravelServer/Queue/OutOfProcHandler.h"
#include "store/ManagedObjectContext.h"

class VideoRecording;

class CompressionQueue : public JobDirectory, public Loggable<CompressionQueue> {
public:
    static constexpr const char* kClassName = "CompressionQueue";

    struct Setup {
        // None: the "useInProcServer" user default.
        std::optional<bool> useInProcServer;
        // Out of process only; borrowed, must outlive the queue.
        PortAllocator* pool = nullptr;
        ServerCrashFinder* crashFinder = nullptr;
        CrashReportPresenter* presenter = nullptr;
        OutOfProcHandler::Options outOfProc;
        // In process: the runner's options (the progress clock, the notifier, ...).
        CopyingCompressorWrapper::Options inProc;
    };

    // Main thread.
    CompressionQueue(std::shared_ptr<platform::store::ManagedObjectContext> context, Setup setup);
    ~CompressionQueue() override;

    ProcHandler& handler() { return *handler_; }
    bool usesInProcServer() const { return inProc_; }

    // Main thread.
    void queueJobs(const std::vector<std::shared_ptr<CompressionJob>>& jobs);
    // The user's cancel: no log entry; each job's placeholder or output is removed, the job deleted.
    void cancelJobs(const std::vector<std::shared_ptr<CompressionJob>>& jobs);
    std::shared_ptr<CompressionJob> jobForIdentifier(const std::string& identifier) const;
    std::vector<std::shared_ptr<CompressionJob>> listQueuedJobs();
    bool isRunningJob(const CompressionJob& job);
    bool anyJobQueuedForVideo(const VideoRecording& recording);
    // {"filename", "port"}.
    platform::Value::Dictionary monitorDataFor(const CompressionJob& job);
    int prequeueSize() { return handler_->prequeueSize(); }
    // Reconnect to running servers and reconcile the store with them and the journals.
    void refreshProxyCache();

    // JobDirectory.
    bool jobExists(const std::string& identifier) override;
    std::optional<std::string> serverReference(const std::string& identifier) override;
    void setServerReference(const std::string& identifier, const std::string& port) override;
    std::shared_ptr<ClientOperations> clientForIdentifier(const std::string& identifier) override;
    std::string movieFilenameFor(const std::string& identifier) override;
    void kickVideoFor(const std::string& identifier) override;
    void failJobsNotBeingProcessed() override;

    // Any thread, for the clients: true the first time for a job that has not ended.
    bool noteOutcome(const std::string& identifier);
    bool noteEnded(const std::string& identifier);
    bool hasEnded(const std::string& identifier);

    std::string className() const { return kClassName; }

private:
    // Main thread: one job of an earlier run that no server holds.
    void settleJob(const std::shared_ptr<CompressionJob>& job);
    // Main thread: journals of jobs that no longer exist and that no server lists.
    void setAsideOrphanJournals(const std::vector<std::string>& queued);

    const std::shared_ptr<platform::store::ManagedObjectContext> context_;
    bool inProc_ = false;
    std::unique_ptr<ProcHandler> handler_;

    std::mutex mutex_;  // guards the fields below
    std::map<std::string, std::string> references_;
    std::set<std::string> outcomes_;
    std::set<std::string> ended_;
};
