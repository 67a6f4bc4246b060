#pragma once
// The object a server process's invocation endpoint performs the application's calls on: a
// `JobQueue` that runs each job through a job runner made by the factory it was given, reports
// through a per-job `DravelFeedback`, follows the application's absence and return, and ends the
// process (`running` NO) after an idle interval without work.
//
// Idle shutdown is decided on the owner thread under `lifeMutex_`, and only when no job is
// running or waiting; `queue` takes the same mutex and refuses jobs once shut down, so no job is
// ever accepted and then dropped.
//
// Threads:
// - owner thread (the main thread): creation, timers, `kickOffJob`, the idle decision.
// - request thread: the `ServerOperations` calls, `clientFor`, `stopCurrentCompressor` (abort).
// - job thread: `startRecompress`.
// Fields: `makeRunner_` set once; `running_` and `clientGone_` atomic (written
// under `lifeMutex_`); `client_`, `feedbackURL_` guarded by `clientMutex_`; `compressor_` and
// `stopPendingFor_` guarded by `compressorMutex_`. No lock is held
// across a post or a job.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "DravelServer/Queue/DravelFeedback.h"
#include "DravelServer/Queue/JobQueue.h"

inline constexpr const char* kAllChange = "kAllChange";
inline constexpr const char* kServerShuttingDownException = "ServerShuttingDown";

// One job's conversion as the server runs it.
class ServerJobRunner {
public:
    virtual ~ServerJobRunner() = default;
    // Job thread: converts, reporting progress, the outcome and the notice itself through the client
    // it was made with. A platform::Exception means the conversion could not start.
    virtual void run() = 0;
    // Any thread: asks a running conversion to end soon; never waits for it.
    virtual void stop() = 0;
};

// Makes the runner for a job and the client that reports for it (job thread).
using ServerJobRunnerFactory = std::function<std::unique_ptr<ServerJobRunner>(
    std::shared_ptr<ExportParameters> job, std::shared_ptr<ClientOperations> client)>;

class DravelServer : public JobQueue, public platform::Object {
public:
    static constexpr const char* kClassName = "DravelServer";

    // On the owner thread; the idle timer starts at once.
    explicit DravelServer(ServerJobRunnerFactory makeRunner, double idleSeconds = kIdleIntervalSeconds);
    ~DravelServer() override;

    // ServerOperations.
    void queue(const std::vector<std::shared_ptr<ExportParameters>>& jobs) override;
    // Raises NSInvalidArgumentException for a URL that is not http on localhost or 127.0.0.0/8.
    void setFeedbackURL(const std::optional<platform::URL>& url) override;
    void clientIsGoingAway() override;
    void clientHasReturned() override;

    bool running() const { return running_.load(); }
    bool clientGone() const { return clientGone_.load(); }
    std::optional<platform::URL> feedbackURL() const;
    std::shared_ptr<DravelFeedback> client() const;

    // Owner thread: the idle timer's decision; shuts down only with nothing running or waiting.
    void shutdownIfIdle();
    // Owner thread, on the termination signal: no job is taken or started any more, the waiting
    // ones are dropped and the running one is stopped (its runner removes its temporary movies
    // and its own partial output). Nothing more is posted to the application, which reports this
    // server's jobs itself; the stopped job's outcome goes to its journal only when no
    // application is listening. The job thread then ends as usual (the owner loop must run).
    void terminate();
    // Whether an application listens at the feedback URL it gave (and has not gone away).
    bool applicationListening() const;

    std::string className() const override { return kClassName; }

protected:
    void kickOffJob(std::shared_ptr<ExportParameters> job) override;
    void startRecompress(std::shared_ptr<ExportParameters> job) override;
    std::shared_ptr<ClientOperations> clientFor(const std::string& identifier) override;
    void stopCurrentCompressor() override;
    void shutdown() override;
    // The queue's idle timer fired.
    void serverIsIdle() override { shutdownIfIdle(); }

private:
    void runJob(const std::shared_ptr<ExportParameters>& job, const std::shared_ptr<DravelFeedback>& client);

    const ServerJobRunnerFactory makeRunner_;
    const platform::OwnerThread ownerThread_;  // checked in debug builds

    std::mutex lifeMutex_;  // orders queue() against the idle decision
    std::atomic<bool> running_{true};
    std::atomic<bool> clientGone_{false};
    std::atomic<bool> terminating_{false};
    std::atomic<bool> journalOnTermination_{false};

    mutable std::mutex clientMutex_;  // guards client_ and feedbackURL_
    std::shared_ptr<DravelFeedback> client_;
    std::optional<platform::URL> feedbackURL_;

    std::mutex compressorMutex_;  // guards compressor_
    std::unique_ptr<ServerJobRunner> compressor_;
    std::shared_ptr<ExportParameters> stopPendingFor_;  // the running job stopped before its runner existed
};
