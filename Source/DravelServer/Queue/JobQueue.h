#pragma once
// The jobs waiting in one process, run strictly one at a time, each on a thread of its own. A
// 0.5 s repeating check starts the next job; a repeating 60 s idle timer (started by subclasses,
// not here) asks to shut down while no job runs. Both timers run on the run loop (and so the
// Clock) of the thread that made the queue. Subclasses supply the job's body (`startRecompress`),
// the per-job feedback client (`clientFor`) and the stop and shutdown operations.
//
// Threads:
// - owner thread (the one that made the queue; the main thread in both programs): the timers,
//   `runNextJob`, `kickOffJob`, `recompressionCompleteOnOwner`, `startIdleTimer`/`stopIdleTimer`.
// - any thread (a server's request thread): `queue`, `abort`, `isQueued`, `removeFromQueue`,
//   `currentlyQueued`, `runningJob`.
// - the job thread: `startRecompress`, ending with `recompressionComplete`.
// Fields: `ownerLoop_` set once; `jobQueue_` and `runningJob_` guarded by `queueMutex_` (one lock
// for both); timers and `jobThread_` owner thread only; completion hand-off under `completionMutex_`.
// No lock is held while calling a subclass hook, a feedback client or deleting a file.
//
// A subclass must call `endJobThread()` in its destructor, so that the job thread never runs on a
// half-destroyed object.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DravelServer/Job/ClientOperations.h"
#include "DravelServer/Job/ExportParameters.h"
#include "DravelServer/Protocol/ServerOperations.h"
#include "KVDCommonTiger/Logging.h"
#include "foundation/runloop/OwnerThread.h"
#include "foundation/runloop/RunLoop.h"

class JobQueue : public ServerOperations, public Loggable<JobQueue> {
public:
    static constexpr const char* kClassName = "JobQueue";
    static constexpr double kQueueCheckIntervalSeconds = 0.5;
    static constexpr double kIdleIntervalSeconds = 60;

    // Schedules the 0.5 s check on the calling thread's run loop; the idle timer, once started,
    // repeats every `idleIntervalSeconds`.
    explicit JobQueue(double idleIntervalSeconds = kIdleIntervalSeconds);
    ~JobQueue() override;
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // ServerOperations. `queue` appends in order; a job whose identifier is already waiting or
    // running is ignored with a log line (a second run would overwrite the first one's output).
    // `abort` of a waiting job reports it and deletes its empty placeholder; of the running job it
    // only stops it: the job's runner then sends its one outcome and removes what it wrote.
    void queue(const std::vector<std::shared_ptr<ExportParameters>>& jobs) override;
    void abort(const std::string& identifier) override;
    std::vector<std::string> currentlyQueued() override;
    bool isAlive() override { return true; }
    int processID() override;
    void setFeedbackURL(const std::optional<platform::URL>&) override {}
    void clientIsGoingAway() override {}
    void clientHasReturned() override {}

    bool isQueued(const std::string& identifier);
    void removeFromQueue(const std::string& identifier);
    std::shared_ptr<ExportParameters> runningJob();

    // Deletes the job's destination when it is an empty regular file (the placeholder reserved
    // for it); nothing else is touched. A failure is left without report.
    void cleanupJob(const ExportParameters& job);

    // Owner thread: one tick of the 0.5 s check.
    void runNextJob();
    void startIdleTimer();
    void stopIdleTimer();
    bool idleTimerRunning() const { return idleTimer_.isValid(); }

    virtual std::string className() const { return kClassName; }

protected:
    // Job thread: the job's body; must end with `recompressionComplete()`.
    virtual void startRecompress(std::shared_ptr<ExportParameters> job) = 0;
    // The client reporting for that job; none here.
    virtual std::shared_ptr<ClientOperations> clientFor(const std::string&) { return nullptr; }
    virtual void shutdown() {}
    virtual void stopCurrentCompressor() {}
    // Owner thread, under no lock: stops the idle timer and starts the job thread.
    virtual void kickOffJob(std::shared_ptr<ExportParameters> job);
    virtual void serverIsIdle() { shutdown(); }

    // Job thread: hands completion to the owner thread without waiting for it (nothing once the
    // queue is being destroyed).
    void recompressionComplete();
    // Waits for the job thread to end; no hand-off waits for the owner thread afterwards.
    void endJobThread();

private:
    void recompressionCompleteOnOwner();

    const std::shared_ptr<platform::RunLoop> ownerLoop_;  // set once
    const platform::OwnerThread ownerThread_;             // checked in debug builds
    const double idleIntervalSeconds_;                    // set once
    // Owner thread: false once destruction began, so a hand-off still queued on the loop does nothing.
    const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::mutex queueMutex_;  // guards jobQueue_ and runningJob_
    std::vector<std::shared_ptr<ExportParameters>> jobQueue_;
    std::shared_ptr<ExportParameters> runningJob_;

    std::mutex completionMutex_;  // guards ending_
    bool ending_ = false;

    // Owner thread only.
    platform::RunLoop::Timer queueCheckTimer_;
    platform::RunLoop::Timer idleTimer_;
    std::thread jobThread_;
};
