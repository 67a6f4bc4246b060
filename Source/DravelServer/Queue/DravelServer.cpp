/*
 * Runs export jobs, reports on each through its own `DravelFeedback`, and shuts down when idle or
 * told to terminate. `kickOffJob` installs the job's feedback as `client_`; `startRecompress` then
 * makes and runs the runner, reports the end and hands back to `JobQueue`. Meanwhile other calls
 * may change the URL, mark the application as gone or stop the runner. `clientMutex_` guards the
 * URL and client, `compressorMutex_` the runner and pending stop, and `lifeMutex_` keeps accepting
 * jobs and shutting down from overlapping.
 */
#include "DravelServer/Queue/DravelServer.h"

#include "DravelServer/Pool/PortAllocator.h"
#include "DravelServer/Queue/LoggingChangeHandler.h"
#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"
#include "net/HttpClient.h"

// An `idleSeconds` of zero or less selects the default interval. The timer starts at once, so it
// also covers a server that is never given a job.
DravelServer::DravelServer(ServerJobRunnerFactory makeRunner, double idleSeconds)
    : JobQueue(idleSeconds > 0 ? idleSeconds : kIdleIntervalSeconds), makeRunner_(std::move(makeRunner)) {
    startIdleTimer();
}

// The lock is released before `endJobThread`, because the job thread needs it in `startRecompress`
// to clear the runner.
DravelServer::~DravelServer() {
    {
        std::lock_guard lock(compressorMutex_);
        if (compressor_) compressor_->stop();
    }
    endJobThread();
}

void DravelServer::queue(const std::vector<std::shared_ptr<ExportParameters>>& jobs) {
    // Held across both the test and the enqueueing. `shutdownIfIdle` takes the same lock, so a job
    // is either seen by its idle test or refused here.
    std::lock_guard lock(lifeMutex_);
    if (!running_) {
        platform::Exception::raise(kServerShuttingDownException, "The server is shutting down and takes no more jobs");
    }
    JobQueue::queue(jobs);
}

std::optional<platform::URL> DravelServer::feedbackURL() const {
    std::lock_guard lock(clientMutex_);
    return feedbackURL_;
}

std::shared_ptr<DravelFeedback> DravelServer::client() const {
    std::lock_guard lock(clientMutex_);
    return client_;
}

void DravelServer::setFeedbackURL(const std::optional<platform::URL>& url) {
    // Outcomes carry file paths: they are only ever posted to this machine.
    if (url && !platform::net::isLoopbackHttpURL(url->absoluteString())) {
        systemLog("*** Refused feedback URL %@: not an http URL on this machine", url->absoluteString());
        // Raised before any field changes, so the previous URL stays in force.
        platform::Exception::raise(platform::kInvalidArgumentException,
                                   "setFeedbackURL: takes an http URL on localhost or 127.0.0.0/8, not %@",
                                   url->absoluteString());
    }
    // Held from the comparison to the store. `kickOffJob` installs a new client under the same
    // lock, so that client either starts with the new URL or is updated here.
    std::lock_guard lock(clientMutex_);
    if (url == feedbackURL_) return;
    if (client_) {
        // The first URL revives a client that had nowhere to post; a changed one is followed.
        if (!feedbackURL_ && !clientGone_) client_->startInvocations();
        client_->setClientURL(url);
    }
    feedbackURL_ = url;
}

void DravelServer::clientIsGoingAway() {
    log("Client is gone");
    // The flag makes feedback objects created later start out stopped; the call below covers the
    // one already installed.
    clientGone_ = true;
    if (const auto current = client()) current->stopInvocations();
}

void DravelServer::clientHasReturned() {
    log("Client is back - yay!");
    clientGone_ = false;
    if (const auto current = client()) current->startInvocations();
}

bool DravelServer::applicationListening() const {
    const auto url = feedbackURL();
    if (!url || clientGone_.load()) return false;
    // "http://host:port[/...]": the port after the host's colon.
    const std::string text = url->absoluteString();
    const auto scheme = text.find("://");
    const auto colon = text.find(':', scheme == std::string::npos ? 0 : scheme + 3);
    if (colon == std::string::npos) return false;
    int port = 0;
    // Stopping once the value reaches 65536 keeps the int from overflowing on a long run of
    // digits: "99999" ends the loop at 99999 and fails the range test below.
    for (std::size_t i = colon + 1; i < text.size() && text[i] >= '0' && text[i] <= '9' && port < 65536; ++i)
        port = port * 10 + (text[i] - '0');
    return port > 0 && port < 65536 && PortAllocator::serverOnPort(port);
}

void DravelServer::terminate() {
    const bool listening = applicationListening();
    log("Terminating - stopping the running job; application listening: %d", listening ? 1 : 0);
    // Stored before `terminating_`, since `kickOffJob` reads the choice only after it has seen
    // that flag set.
    journalOnTermination_ = !listening;
    terminating_ = true;
    {
        std::lock_guard lock(lifeMutex_);
        // Cleared before the queue is emptied, so `queue` cannot add jobs behind the loop below.
        running_ = false;
    }
    stopIdleTimer();
    const auto running = runningJob();
    // The list includes the running job, which must be skipped: with A running and B and C
    // waiting, B and C are removed here and A is stopped at the end.
    for (const std::string& identifier : currentlyQueued())
        if (!running || identifier != running->identifier()) removeFromQueue(identifier);
    // Silenced before the runner is stopped, so an outcome reported because of the stop already
    // follows the journal choice.
    if (const auto current = client()) current->silence(!listening);
    if (running) stopCurrentCompressor();
}

void DravelServer::kickOffJob(std::shared_ptr<ExportParameters> job) {
    ownerThread_.check(kClassName, "kickOffJob");
    if (job->preferenceValues().isDictionary()) {
        LoggingChangeHandler::defaultHandler()->kick(job->preferenceValues().dictionaryValue(), true);
    }
    auto feedback = std::make_shared<DravelFeedback>(job->identifier());
    // A new feedback starts out posting, so a departure or termination that came earlier has to be
    // applied to it again.
    if (clientGone_) feedback->stopInvocations();
    if (terminating_) feedback->silence(journalOnTermination_.load());
    {
        std::lock_guard lock(clientMutex_);
        logMessage(kLoggingVideo, "Server will feedback to %@",
                   feedbackURL_ ? feedbackURL_->absoluteString() : std::string("(null)"));
        feedback->setClientURL(feedbackURL_);
        logMessage(kLoggingDebug, "Set feedback to %@", feedback->description());
        client_ = feedback;
    }
    // Comes last because `startRecompress` takes its feedback from `client_` and uses it without a
    // null check.
    JobQueue::kickOffJob(std::move(job));
}

void DravelServer::startRecompress(std::shared_ptr<ExportParameters> job) {
    const auto feedback = client();
    runJob(job, feedback);
    // Reached after failed jobs too, because `runJob` turns exceptions derived from the two types
    // it catches into a reported outcome.
    feedback->serverIsStopping();
    log("Compression complete");
    {
        // Cleared before the hand-over: once it is done the next job may install its own runner.
        std::lock_guard lock(compressorMutex_);
        compressor_.reset();
        // Only a stop meant for this job is dropped; one recorded for another job stays.
        if (stopPendingFor_ == job) stopPendingFor_.reset();
    }
    recompressionComplete();  // restarts the idle timer on the owner thread
}

void DravelServer::runJob(const std::shared_ptr<ExportParameters>& job,
                          const std::shared_ptr<DravelFeedback>& feedback) {
    try {
        ServerJobRunner* runner = nullptr;
        {
            // The runner is made without the lock, so a stop request need not wait for the
            // factory. Such a request finds no runner, records the job in `stopPendingFor_`, and
            // is honoured once the runner is installed.
            auto made = makeRunner_(job, feedback);
            if (!made) platform::Exception::raise(platform::kInternalInconsistencyException, "No job runner was made");
            std::lock_guard lock(compressorMutex_);
            compressor_ = std::move(made);
            runner = compressor_.get();
            // An abort that came before the runner existed still stops it.
            if (stopPendingFor_ == job) runner->stop();
        }
        // Only this thread replaces or clears compressor_, so the runner outlives the call.
        runner->run();
    } catch (const platform::Exception& e) {
        feedback->feedbackDetailSuccess("Unable to start the compression process", e.reason(), false);
    } catch (const std::exception& e) {
        // Reported like a platform failure: raising it again would end the job thread twice.
        systemLog("*** Job %@ failed with an unexpected exception: %@", job->identifier(), e.what());
        feedback->feedbackDetailSuccess("Unable to start the compression process", e.what(), false);
    }
}

// The running job shares the installed client. Any other identifier gets a fresh feedback with the
// current URL, which is not installed: if A runs and B is aborted while waiting, the report
// carries B's identifier, not A's.
std::shared_ptr<ClientOperations> DravelServer::clientFor(const std::string& identifier) {
    const auto running = runningJob();
    if (running && running->identifier() == identifier) {
        if (auto current = client()) return current;
    }
    auto feedback = std::make_shared<DravelFeedback>(identifier);
    if (clientGone_) feedback->stopInvocations();
    feedback->setClientURL(feedbackURL());
    return feedback;
}

// With no runner and no running job there is nothing to stop, but the notification is still
// posted, as happens on an idle shutdown. It is posted after the lock is released, so an observer
// may call back into code that takes `compressorMutex_`.
void DravelServer::stopCurrentCompressor() {
    {
        std::lock_guard lock(compressorMutex_);
        if (compressor_) {
            compressor_->stop();
        } else if (const auto running = runningJob()) {
            // Kept for that job only: its runner, once made, is stopped before it runs.
            stopPendingFor_ = running;
        }
    }
    // The poster is borrowed for the synchronous post only.
    platform::NotificationCenter::defaultCenter().post(kAllChange, platform::ObjectRef(platform::ObjectRef(), this));
    logMessage(kLoggingVideo, "stopCurrentCompressor called on the server");
}

void DravelServer::shutdownIfIdle() {
    ownerThread_.check(kClassName, "shutdownIfIdle");
    std::lock_guard lock(lifeMutex_);
    if (!running_) return;
    // Checked here again because work may have arrived since the timer was set; a waiting job
    // counts as much as a running one.
    if (runningJob() || !currentlyQueued().empty()) {
        logMessage(kLoggingQueueing, "Idle timer fired with work in hand - staying up");
        return;
    }
    shutdown();
}

// `shutdownIfIdle` calls this with `lifeMutex_` held, which covers the write to `running_`;
// `terminate` takes that lock itself for the same write.
void DravelServer::shutdown() {
    log("Server idle - shutting down compressor and terminating");
    stopCurrentCompressor();
    running_ = false;
    stopIdleTimer();
}
