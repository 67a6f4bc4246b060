#pragma once
// The job handler used when "useInProcServer" is YES: jobs run one at a time on a thread of the
// application itself, through the serial queue and the same job runner a server uses, with the
// job's own client (from the directory) receiving progress and the outcome. No ports, proxies,
// journals or crash reports. An exception of any kind out of the runner ends the job with one
// failure outcome.
//
// Threads: main thread: creation, timers, `kickOffJob`, `queue`, `abort`, `clientFor`; job
// thread: `startRecompress`. Fields: `directory_` set once; `runner_` set once, used by the job thread and
// `stop` from any thread; `clients_` guarded by `clientsMutex_`.

#include <map>
#include <mutex>

#include "DravelServer/Queue/JobQueue.h"
#include "DravelServer/Queue/ProcHandler.h"

// The job runner the handler drives (the application gives it the copying runner).
// Threads: `recompress` on the job thread; `stop` from any thread, never waiting for the job.
class InProcRunner {
public:
    virtual ~InProcRunner() = default;
    // Runs one job to its end, reporting through `client`; may raise anything.
    virtual void recompress(std::shared_ptr<ExportParameters> job, std::shared_ptr<ClientOperations> client) = 0;
    virtual void stop() = 0;
};

class InProcHandler : public JobQueue, public ProcHandler {
public:
    static constexpr const char* kClassName = "InProcHandler";

    // Main thread.
    InProcHandler(JobDirectory& directory, std::unique_ptr<InProcRunner> runner);
    ~InProcHandler() override;

    // ServerOperations (from JobQueue).
    void queue(const std::vector<std::shared_ptr<ExportParameters>>& jobs) override { JobQueue::queue(jobs); }
    void abort(const std::string& identifier) override { JobQueue::abort(identifier); }
    std::vector<std::string> currentlyQueued() override { return JobQueue::currentlyQueued(); }
    bool isAlive() override { return true; }
    int processID() override { return JobQueue::processID(); }
    void setFeedbackURL(const std::optional<platform::URL>&) override {}
    void clientIsGoingAway() override {}
    void clientHasReturned() override {}

    // ProcHandler.
    void identifiersAboutToBeAborted(const std::vector<std::string>&) override {}
    std::string monitorPortFor(const std::string&) override { return "N/A"; }
    void cleanupIdentifier(const std::string& identifier) override { removeFromQueue(identifier); }
    void identifierBeingUsed(const std::string&) override {}
    bool isRunningIdentifier(const std::string& identifier) override;
    void refreshProxyCache() override { directory_.failJobsNotBeingProcessed(); }
    int prequeueSize() override { return 0; }
    void shutdownCleanup() override {}

    std::string className() const override { return kClassName; }

protected:
    void kickOffJob(std::shared_ptr<ExportParameters> job) override;
    void startRecompress(std::shared_ptr<ExportParameters> job) override;
    std::shared_ptr<ClientOperations> clientFor(const std::string& identifier) override;
    void stopCurrentCompressor() override { runner_->stop(); }

private:
    JobDirectory& directory_;
    const std::unique_ptr<InProcRunner> runner_;

    std::mutex clientsMutex_;  // guards clients_
    std::map<std::string, std::shared_ptr<ClientOperations>> clients_;
};
