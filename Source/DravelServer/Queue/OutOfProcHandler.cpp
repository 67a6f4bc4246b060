/*
 * Moves each queued job from an in-memory list to a server process, and fails the job when no
 * server can be had or its server disappears. Callers add to `prequeue_`; the dequeue thread takes
 * one job at a time, finds or starts a proxy and queues the job there, and keeps a failed attempt
 * in `retries_` until its attempts run out. During the hand-over `inFlight_` names the job, so an
 * abort or a listing can still find it. The pool and the servers are called with `mutex_`
 * released, and the dequeue thread posts its reports to the main thread.
 */
#include "DravelServer/Queue/OutOfProcHandler.h"

#include <algorithm>

#include "DravelServer/Job/GrowlCMDLineNotifier.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/runloop/MainThread.h"

using platform::Exception;

namespace {

bool contains(const std::vector<std::string>& list, const std::string& identifier) {
    return std::find(list.begin(), list.end(), identifier) != list.end();
}

}  // namespace

OutOfProcHandler::OutOfProcHandler(JobDirectory& directory, PortAllocator& pool, ServerCrashFinder& crashFinder,
                                   CrashReportPresenter& presenter, Options options)
    : directory_(directory),
      pool_(pool),
      crashFinder_(crashFinder),
      presenter_(presenter),
      options_(std::move(options)) {
    toastObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kServerOnPortIsToast, [this, alive = alive_](const platform::Notification& notification) {
            auto proxy = std::dynamic_pointer_cast<HTTPOutOfProcProxy>(notification.object);
            if (!proxy) return;
            // The pool posts from its check on the main thread; from elsewhere it is moved there.
            if (platform::isMainThread()) {
                serverOnPortHasDied(proxy);
            } else {
                // The block may run after this handler is gone. It holds its own share of the
                // flag, so it can test that before it touches `this`.
                platform::performOnMain(
                    [this, alive, proxy] {
                        if (*alive) serverOnPortHasDied(proxy);
                    },
                    platform::WaitMode::DontWait);
            }
        });
    // Started last: the thread uses the lists, the pool and the directory straight away, and they
    // are all initialised by now.
    dequeueThread_ = std::thread([this] { dequeueJobs(); });
}

// The order matters. Clearing the flag disarms blocks already posted to main, removing the
// observer stops new notices, and the join keeps the fields alive until the thread has left them.
// A hand-over in progress is finished first, so this can take as long as a server start.
OutOfProcHandler::~OutOfProcHandler() {
    *alive_ = false;
    platform::NotificationCenter::defaultCenter().removeObserver(toastObserver_);
    {
        // Changed under the mutex so that the thread cannot test `running_`, miss the notification
        // and then go to sleep.
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    workChanged_.notify_all();
    if (dequeueThread_.joinable()) dequeueThread_.join();
}

// --- ServerOperations ------------------------------------------------------------------------------

void OutOfProcHandler::queue(const std::vector<std::shared_ptr<ExportParameters>>& jobs) {
    std::vector<std::string> identifiers;
    {
        // Only the list changes here: the dequeue thread does its work after letting go.
        std::lock_guard lock(mutex_);
        for (const auto& job : jobs) {
            prequeue_.push_back(job);
            identifiers.push_back(job->identifier());
        }
        newWork_ = true;
    }
    workChanged_.notify_one();
    // Done after unlocking: `mutex_` is not recursive, so an observer that asks for `prequeueSize`
    // or `currentlyQueued` from here would otherwise deadlock.
    for (const auto& identifier : identifiers) directory_.kickVideoFor(identifier);
}

void OutOfProcHandler::abort(const std::string& identifier) {
    // A job still in the pre-queue is known to no server, so it is ended here with the user's
    // text. The steps below look for it in the other places it can be: the hand-over, the retries
    // and a server.
    if (removeFromJobQueue(identifier)) cancelJobWithMessage(identifier, true, std::nullopt);
    {
        // A job being handed over now is aborted on its server as soon as it gets there.
        std::lock_guard lock(mutex_);
        if (inFlight_ == identifier) abortInFlight_ = true;
        std::erase_if(retries_, [&](const Retry& retry) { return retry.job->identifier() == identifier; });
    }
    if (const auto proxy = pool_.proxyRunningIdentifier(identifier)) {
        try {
            proxy->abort(identifier);
        } catch (const Exception& e) {
            log("Failed to abort %@ on %@: %@", identifier, proxy->description(), e.reason());
        }
    }
}

std::vector<std::string> OutOfProcHandler::currentlyQueued() {
    std::vector<std::string> identifiers = pool_.queuedIdentifiersForAllProxies();
    std::lock_guard lock(mutex_);
    // The proxy may already list the job while its hand-over is finishing, so it is added only
    // when absent. The result runs from the servers' jobs through the hand-over and the retries to
    // the pre-queue.
    if (!inFlight_.empty() && !contains(identifiers, inFlight_)) identifiers.push_back(inFlight_);
    for (const auto& retry : retries_) identifiers.push_back(retry.job->identifier());
    for (const auto& job : prequeue_) identifiers.push_back(job->identifier());
    return identifiers;
}

bool OutOfProcHandler::isAlive() {
    Exception::raise("NotImplenented", "Error in code - this should not be called");
}

void OutOfProcHandler::setFeedbackURL(const std::optional<platform::URL>&) {
    Exception::raise("OOPHandler", "Error in code - setFeedbackURL should not be called");
}

void OutOfProcHandler::clientIsGoingAway() {
    Exception::raise("OOPHandler", "Error in code - clientIsGoingAway should not be called");
}

void OutOfProcHandler::clientHasReturned() {
    Exception::raise("OOPHandler", "Error in code - clientHasReturned should not be called");
}

// --- ProcHandler -----------------------------------------------------------------------------------

void OutOfProcHandler::identifiersAboutToBeAborted(const std::vector<std::string>& identifiers) {
    std::vector<std::string> removed;
    {
        std::lock_guard lock(mutex_);
        for (const auto& identifier : identifiers) {
            // The size tells whether anything was erased. An identifier given twice is erased on
            // its first pass and finds nothing on the second, so it gets one notice.
            const auto before = prequeue_.size();
            std::erase_if(prequeue_, [&](const auto& job) { return job->identifier() == identifier; });
            if (prequeue_.size() != before) removed.push_back(identifier);
        }
    }
    // The notices go out after the lock is released, so a slow notifier does not hold up the
    // dequeue thread.
    for (const auto& identifier : removed) {
        if (!directory_.jobExists(identifier)) continue;
        const std::string movie = directory_.movieFilenameFor(identifier);
        if (options_.abortNotice) {
            options_.abortNotice(movie);
        } else {
            GrowlCMDLineNotifier().sendGrowlNotification(false, movie, GrowlCMDLineNotifier::notifierToolPath());
        }
    }
}

std::string OutOfProcHandler::monitorPortFor(const std::string& identifier) {
    if (const auto proxy = pool_.proxyRunningIdentifier(identifier)) return platform::format("%ld", proxy->usingPort());
    return isInJobQueue(identifier) ? "PreQ" : "???";
}

void OutOfProcHandler::cleanupIdentifier(const std::string& identifier) {
    removeFromJobQueue(identifier);
    if (const auto proxy = pool_.proxyRunningIdentifier(identifier)) proxy->identifierGoingAway(identifier);
}

void OutOfProcHandler::identifierBeingUsed(const std::string& identifier) {
    pool_.receivedProgressNotification(identifier);
}

bool OutOfProcHandler::isRunningIdentifier(const std::string& identifier) {
    const auto proxy = pool_.proxyRunningIdentifier(identifier);
    // A proxy can hold several jobs, so having one is not enough: the job must be the one its
    // server is working on, not one waiting behind it.
    return proxy && proxy->currentIdentifier() == identifier;
}

void OutOfProcHandler::refreshProxyCache() {
    const auto identifiers = pool_.refreshProxyCache();
    // Must follow the pool's refresh: it ends the jobs no server holds, and before reconnecting
    // that would include jobs still being processed.
    directory_.failJobsNotBeingProcessed();
    for (const auto& identifier : identifiers) directory_.kickVideoFor(identifier);
}

int OutOfProcHandler::prequeueSize() {
    std::lock_guard lock(mutex_);
    // Counts every job not yet settled on a server: two in the pre-queue, one awaiting a retry and
    // one being handed over give 4.
    return static_cast<int>(prequeue_.size() + retries_.size() + (inFlight_.empty() ? 0 : 1));
}

void OutOfProcHandler::shutdownCleanup() {}

bool OutOfProcHandler::isInJobQueue(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    return std::any_of(prequeue_.begin(), prequeue_.end(),
                       [&](const auto& job) { return job->identifier() == identifier; });
}

// Searches from the back and removes one entry, the latest added. The result tells `abort` whether
// the job was still waiting here and so has to be ended by the handler itself.
bool OutOfProcHandler::removeFromJobQueue(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    for (auto it = prequeue_.end(); it != prequeue_.begin();) {
        --it;
        if ((*it)->identifier() == identifier) {
            prequeue_.erase(it);
            return true;
        }
    }
    return false;
}

// --- Ending jobs -----------------------------------------------------------------------------------

void OutOfProcHandler::cancelJobWithMessage(const std::string& identifier, bool userAborted,
                                            const std::optional<std::string>& extra) {
    const auto client = directory_.clientForIdentifier(identifier);
    // No client means the job is gone or has already ended, so cancelling it a second time reports
    // nothing.
    if (!client) return;
    std::string detail =
        userAborted ? "User aborted job" : "We were unable to contact the service that was processing this job";
    if (extra) detail += ", " + *extra;
    client->feedbackDetailSuccess("Job cancelled", detail, false);
    // Comes after the report because it ends the job; the outcome has to be delivered while the
    // job can still take it.
    client->serverIsStopping();
}

void OutOfProcHandler::serverOnPortHasDied(const std::shared_ptr<HTTPOutOfProcProxy>& proxy) {
    // A copy: ending each job changes the proxy's list.
    const std::vector<std::string> identifiers = proxy->queuedIdentifiers();
    for (const auto& identifier : identifiers) {
        logMessage(kLoggingQueueing, "Job %@ is being cancelled due to server %d disappearance", identifier,
                   proxy->usingPort());
        // Asked before the cancel, since afterwards the job has ended and the directory would give
        // no client for it.
        const bool known = static_cast<bool>(directory_.clientForIdentifier(identifier));
        // Only a crash within the last 120 seconds counts; one from three minutes ago gives no log
        // and is not blamed for this loss.
        std::optional<std::string> crashLog = crashFinder_.recentCrashLog(kServerProgramName, kCrashLogRecentSeconds);
        if (crashLog) {
            log("Last log is %d in length", static_cast<int>(crashLog->size()));
        } else {
            log("There's a crash log - but it's not been touched in the last while");
        }
        cancelJobWithMessage(identifier, false, crashLog);
        cleanupIdentifier(identifier);
        // Once per lost job that was still ours to end.
        if (known) offerCrashReport(crashLog);
    }
}

// A crash log is presented as it is. Without one, a support ticket is offered if the ticket
// application is present; failing that, a fixed text is presented in place of the log.
void OutOfProcHandler::offerCrashReport(const std::optional<std::string>& crashLog) {
    log("Crash detected - showing crash reporter");
    if (crashLog) {
        log("Crash message is %d in length", static_cast<int>(crashLog->size()));
        presenter_.reportCrashMessage(kServerProgramName, *crashLog);
    } else if (presenter_.supportTicketApplicationPresent()) {
        presenter_.offerSupportTicket();
    } else {
        log("Server disappeared without a trace");
        presenter_.reportCrashMessage(
            kServerProgramName, "Server disappeared without a trace (and the ticketing application wasn't present).");
    }
}

// Called by the dequeue thread while it holds `mutex_`, so it must not wait: `cleanupIdentifier`
// takes the same mutex on the main thread, and waiting for it here would deadlock.
void OutOfProcHandler::failLater(const std::string& identifier) {
    platform::performOnMain(
        [this, alive = alive_, identifier] {
            if (!*alive) return;
            cancelJobWithMessage(identifier, false, std::nullopt);
            cleanupIdentifier(identifier);
        },
        platform::WaitMode::DontWait);
}

// --- Dequeue thread --------------------------------------------------------------------------------

void OutOfProcHandler::dequeueJobs() {
    // True after a pass that tried a job, which skips the next wait so that a backlog is worked
    // through without pauses. A pass that finds no job clears it, and the loop waits again.
    bool handedOver = false;
    for (;;) {
        std::shared_ptr<ExportParameters> job;
        int attempts = 0;
        {
            std::unique_lock lock(mutex_);
            if (!handedOver) {
                // The timeout also serves the retries. Nothing signals when one falls due, so
                // waking every 0.2 seconds is what gets it noticed.
                if (workChanged_.wait_for(lock, std::chrono::duration<double>(kDequeueWaitSeconds),
                                          [&] { return newWork_ || !running_; }) &&
                    running_) {
                    logMessage(kLoggingQueueing, "Something need doing?");
                }
            }
            // Tested before a job is taken, so at shutdown the thread leaves the remaining jobs in
            // their lists.
            if (!running_) return;
            newWork_ = false;
            const auto now = std::chrono::steady_clock::now();
            // A retry that is due goes ahead of the pre-queue, so new jobs cannot keep pushing it
            // back.
            const auto due =
                std::find_if(retries_.begin(), retries_.end(), [&](const Retry& r) { return r.due <= now; });
            if (due != retries_.end()) {
                job = due->job;
                attempts = due->attempts;
                retries_.erase(due);
            } else if (!prequeue_.empty()) {
                job = prequeue_.front();
                prequeue_.erase(prequeue_.begin());
            }
            if (job) {
                // Set under the same lock that took the job off its list, so there is no moment at
                // which `abort` could find it in neither place.
                inFlight_ = job->identifier();
                abortInFlight_ = false;
            }
        }
        handedOver = false;
        if (!job) continue;
        // Runs without the mutex, as it may wait for a new server; queueing and aborting go on
        // meanwhile.
        const bool sent = reallyQueue(job);
        bool abortNow = false;
        {
            std::lock_guard lock(mutex_);
            inFlight_.clear();
            abortNow = abortInFlight_;
            abortInFlight_ = false;
            if (!sent && !abortNow) {
                // With the default of 6, the first five failures give counts 1 to 5 and are each
                // put back for 5 seconds; the sixth makes 6 < 6 false and fails the job.
                if (++attempts < options_.maximumAttempts) {
                    const auto wait = std::chrono::duration<double>(options_.retrySeconds);
                    retries_.push_back({job, attempts,
                                        std::chrono::steady_clock::now() +
                                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait)});
                } else {
                    log("No server for %@ after %d attempts - failing the job", job->identifier(), attempts);
                    failLater(job->identifier());
                }
            }
        }
        // The abort came during the hand-over, perhaps before any proxy listed the job, so it is
        // passed on now that the server has it.
        if (sent && abortNow) {
            if (const auto proxy = pool_.proxyRunningIdentifier(job->identifier())) {
                try {
                    proxy->abort(job->identifier());
                } catch (const Exception& e) {
                    log("Failed to abort %@ on %@: %@", job->identifier(), proxy->description(), e.reason());
                }
            }
        }
        handedOver = true;
    }
}

bool OutOfProcHandler::reallyQueue(const std::shared_ptr<ExportParameters>& job) {
    const std::string identifier = job->identifier();
    try {
        const auto proxy = getProxy(identifier);
        logMessage(kLoggingQueueing, "Queueing %@ to %@", identifier,
                   proxy ? proxy->description() : std::string("(null)"));
        // Having no proxy and an exception from the server look the same to the caller: both
        // return false and use up one attempt.
        if (!proxy) return false;
        proxy->queue({job});
    } catch (const Exception& e) {
        log(" *** Exception while queueing %@, %@", identifier, e.reason());
        return false;
    }
    // Observers may only be told on the main thread. The identifier is captured by value because
    // this call returns before the block runs.
    platform::performOnMain(
        [this, alive = alive_, identifier] {
            if (*alive) directory_.kickVideoFor(identifier);
        },
        platform::WaitMode::DontWait);
    return true;
}

// Tries the cheapest answer first: a proxy that already holds the job, then the server recorded
// for it, and only for a job with no record a new or shared server.
std::shared_ptr<HTTPOutOfProcProxy> OutOfProcHandler::getProxy(const std::string& identifier) {
    if (auto proxy = pool_.proxyRunningIdentifier(identifier)) return proxy;
    if (!directory_.jobExists(identifier)) {
        log("Can't return a proxy for %@, the job doesn't exist. Returning nil.", identifier);
        return nullptr;
    }
    if (const auto reference = directory_.serverReference(identifier); reference && !reference->empty()) {
        int port = 0;
        try {
            // "8123" gives 8123; text that does not start with a number throws and becomes 0,
            // which counts as no server.
            port = std::stoi(*reference);
        } catch (const std::exception&) {
            port = 0;
        }
        auto proxy = port > 0 ? pool_.proxyOnPort(port) : nullptr;
        if (!proxy) log("No server exists on port %@. No proxy returned for existing job", *reference);
        // Returned even when null: a job with a recorded server is not given another one here, so
        // the caller sees a failed attempt.
        return proxy;
    }
    // A start that fails is turned into "no proxy", so the job is retried like any other without a
    // server.
    try {
        return startOrReuseServer(identifier);
    } catch (const Exception& e) {
        log(" *** Exception while starting or reusing for %@, %@", identifier, e.reason());
        return nullptr;
    }
}

std::shared_ptr<HTTPOutOfProcProxy> OutOfProcHandler::startOrReuseServer(const std::string& identifier) {
    // Guards the rule of one server per job: overwriting a reference would lose track of the
    // server that may already have it.
    if (const auto reference = directory_.serverReference(identifier); reference && !reference->empty()) {
        Exception::raise("Error", "Error starting new server - the job already has a reference at %@", *reference);
    }
    std::shared_ptr<HTTPOutOfProcProxy> proxy;
    if (pool_.poolNotFull()) {
        proxy = pool_.newServer();
        logMessage(kLoggingQueueing, "New server spawned for %@", identifier);
    } else {
        // With the pool full the job shares the server with the least work. This can be null,
        // which leaves the job without a reference and free to choose again on its next attempt.
        proxy = pool_.leastLoadedServer();
        if (proxy)
            logMessage(kLoggingQueueing, "Reusing existing proxy on port %d for job %@", proxy->usingPort(),
                       identifier);
    }
    // Recorded before the job is sent, so if sending fails the next attempt goes back to this port
    // instead of starting another server.
    if (proxy) directory_.setServerReference(identifier, platform::format("%d", proxy->usingPort()));
    return proxy;
}
