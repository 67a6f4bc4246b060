/*
 * Holds waiting jobs in order and moves them one by one through a single running slot. A timer
 * tick takes the front job, marks it running and starts its thread. When the body ends, the job
 * thread posts completion to the owner loop, which clears the slot and starts the idle timer. The
 * slot, not the thread, decides whether another job may start, so a body that never reports
 * completion blocks the queue.
 */
#include "DravelServer/Queue/JobQueue.h"

#include <sys/stat.h>
#include <unistd.h>

#include "DravelServer/Queue/LoggingChangeHandler.h"
#include "foundation/Bundle.h"

JobQueue::JobQueue(double idleIntervalSeconds)
    : ownerLoop_(platform::RunLoop::currentShared()), idleIntervalSeconds_(idleIntervalSeconds) {
    // The closure holds its own share of alive_, so the flag can still be read after the queue is
    // gone, before anything touches this.
    queueCheckTimer_ =
        ownerLoop_->addTimer(kQueueCheckIntervalSeconds, platform::RunLoop::Repeat::Repeating, [this, alive = alive_] {
            if (*alive) runNextJob();
        });
}

JobQueue::~JobQueue() {
    *alive_ = false;
    queueCheckTimer_.invalidate();
    stopIdleTimer();
    // Does nothing when the subclass destructor has already joined the thread, because it is then
    // no longer joinable.
    endJobThread();
    std::lock_guard lock(queueMutex_);
    jobQueue_.clear();
    runningJob_.reset();
}

void JobQueue::queue(const std::vector<std::shared_ptr<ExportParameters>>& jobs) {
    // One lock spans the whole batch, and each accepted job counts in the check of the next. With
    // A running, a batch of B, A, B adds only the first B.
    std::lock_guard lock(queueMutex_);
    for (const auto& job : jobs) {
        if (!job) continue;
        const auto& identifier = job->identifier();
        const bool running = runningJob_ && runningJob_->identifier() == identifier;
        const bool waiting = std::any_of(jobQueue_.begin(), jobQueue_.end(), [&](const auto& waitingJob) {
            return waitingJob->identifier() == identifier;
        });
        if (running || waiting) {
            logMessage(kLoggingQueueing, "Job %@ is already %s - not queued again", identifier,
                       running ? "running" : "queued");
            continue;
        }
        jobQueue_.push_back(job);
    }
}

bool JobQueue::isQueued(const std::string& identifier) {
    std::lock_guard lock(queueMutex_);
    return std::any_of(jobQueue_.begin(), jobQueue_.end(),
                       [&](const auto& job) { return job->identifier() == identifier; });
}

// Takes out at most one waiting job, the last that matches. The running job is not looked at, and
// an unknown identifier changes nothing.
void JobQueue::removeFromQueue(const std::string& identifier) {
    std::lock_guard lock(queueMutex_);
    for (auto it = jobQueue_.rbegin(); it != jobQueue_.rend(); ++it) {
        if ((*it)->identifier() == identifier) {
            // A reverse iterator's base is one past its element, so the next one's base is the
            // element itself: for a match at index 2, it.base() is index 3 and this erases index
            // 2.
            jobQueue_.erase(std::next(it).base());
            logMessage(kLoggingQueueing, "Job %@ removed from queue", identifier);
            return;
        }
    }
}

std::vector<std::string> JobQueue::currentlyQueued() {
    // Both fields are read under one lock, so a job moving from waiting to running is listed
    // exactly once. The running job comes first.
    std::lock_guard lock(queueMutex_);
    std::vector<std::string> identifiers;
    if (runningJob_) identifiers.push_back(runningJob_->identifier());
    for (const auto& job : jobQueue_) identifiers.push_back(job->identifier());
    return identifiers;
}

std::shared_ptr<ExportParameters> JobQueue::runningJob() {
    std::lock_guard lock(queueMutex_);
    return runningJob_;
}

int JobQueue::processID() {
    return static_cast<int>(::getpid());
}

// Matching jobs are collected under the lock and dealt with after it is released. An identifier
// that is neither waiting nor running has no effect.
void JobQueue::abort(const std::string& identifier) {
    std::vector<std::shared_ptr<ExportParameters>> removed;
    std::shared_ptr<ExportParameters> running;
    {
        std::lock_guard lock(queueMutex_);
        // Walking backwards stays valid across erase, which returns the position after the gap.
        // For A, B, A and identifier A, index 2 goes, then B is passed, then index 0 goes and the
        // loop ends at begin.
        for (auto it = jobQueue_.end(); it != jobQueue_.begin();) {
            --it;
            if ((*it)->identifier() == identifier) {
                removed.push_back(*it);
                it = jobQueue_.erase(it);
            }
        }
        if (runningJob_ && runningJob_->identifier() == identifier) running = runningJob_;
    }
    // Reports may post over HTTP; no lock is held from here on.
    for (const auto& job : removed) {
        cleanupJob(*job);
        if (const auto client = clientFor(identifier)) {
            JobLifecycleMessaging().notifyAndLogAbort(*client, identifier);
        } else {
            logMessage(kLoggingQueueing, "Job %@ aborted, deleted and removed from queue", identifier);
        }
    }
    if (running) {
        // The running job's runner ends it with its one outcome ("Conversion aborted", or the
        // result that had already been placed) and removes what the job wrote.
        logMessage(kLoggingQueueing, "Stopping running job %@", identifier);
        stopCurrentCompressor();
    }
}

void JobQueue::cleanupJob(const ExportParameters& job) {
    // Only the empty file reserved for the job goes: anything else at the destination (a movie,
    // a folder, a device) is not this job's to delete.
    const auto& path = job.destinationMovieFilename();
    if (path.empty()) return;
    struct stat info {};
    // lstat does not follow a symbolic link, so a link at the destination is not a regular file
    // here and stays, even if it points to an empty one.
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) ::unlink(path.c_str());
}

void JobQueue::runNextJob() {
    ownerThread_.check(kClassName, "runNextJob");
    std::shared_ptr<ExportParameters> next;
    {
        std::lock_guard lock(queueMutex_);
        logMessage(kLoggingQueueing, "Checking for next job.  Running: %@, Queue count: %d",
                   runningJob_ ? runningJob_->identifier() : std::string("(null)"), static_cast<int>(jobQueue_.size()));
        if (runningJob_ || jobQueue_.empty()) return;
        // The move from waiting to running happens under one lock, so queue cannot miss the job in
        // its duplicate check. With A and B waiting, A becomes the running job and later ticks
        // return early until it is cleared.
        next = jobQueue_.front();
        jobQueue_.erase(jobQueue_.begin());
        runningJob_ = next;
    }
    // Called after the lock is released, because an override may call removeFromQueue, which takes
    // the same non-recursive mutex.
    kickOffJob(std::move(next));
}

void JobQueue::kickOffJob(std::shared_ptr<ExportParameters> job) {
    ownerThread_.check(kClassName, "kickOffJob");
    stopIdleTimer();
    // The previous job has handed over its completion; its thread is ending, if not gone.
    if (jobThread_.joinable()) jobThread_.join();
    // Assigning to a std::thread that is still joinable would terminate the process, so the join
    // above has to come first. The closure's copy of the pointer keeps the job alive for the whole
    // run.
    jobThread_ = std::thread([this, job = std::move(job)] {
        try {
            startRecompress(job);
        } catch (const std::exception& e) {
            // A body must report its own failures; one escaping still frees the queue.
            systemLog("*** Job %@ ended with an exception: %@", job->identifier(), e.what());
            recompressionComplete();
        }
    });
}

void JobQueue::recompressionComplete() {
    // The lock is held across the post, so endJobThread cannot set ending_ between the check and
    // the hand-off.
    std::lock_guard lock(completionMutex_);
    if (ending_) return;
    // Posted, never waited for: the job thread ends at once, and a busy owner thread holds up no
    // job; the next job's start joins this thread first.
    ownerLoop_->perform([this, alive = alive_] {
        if (*alive) recompressionCompleteOnOwner();
    });
}

void JobQueue::recompressionCompleteOnOwner() {
    ownerThread_.check(kClassName, "recompressionCompleteOnOwner");
    logMessage(kLoggingQueueing, "Recompression complete - clearing current job");
    {
        std::lock_guard lock(queueMutex_);
        // Only now can a tick start another job, so up to one check interval of 0.5 s may pass
        // between two jobs.
        runningJob_.reset();
    }
    startIdleTimer();
}

void JobQueue::endJobThread() {
    {
        // This lock must be released before the join: the job thread takes it in
        // recompressionComplete and would otherwise block while being waited for.
        std::lock_guard lock(completionMutex_);
        ending_ = true;
    }
    if (jobThread_.joinable()) jobThread_.join();
}

void JobQueue::startIdleTimer() {
    ownerThread_.check(kClassName, "startIdleTimer");
    // Restarting counts the interval from zero and leaves a single timer. With the default of 60
    // s, a job cleared at 100 s leads to the first idle call at about 160 s, unless kickOffJob
    // stops the timer earlier.
    stopIdleTimer();
    idleTimer_ =
        ownerLoop_->addTimer(idleIntervalSeconds_, platform::RunLoop::Repeat::Repeating, [this, alive = alive_] {
            if (*alive) serverIsIdle();
        });
}

void JobQueue::stopIdleTimer() {
    ownerThread_.check(kClassName, "stopIdleTimer");
    idleTimer_.invalidate();
    idleTimer_ = {};
}
