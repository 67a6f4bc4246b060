/*
 * Posts a job's reports to the application one at a time and falls back to the journal for the
 * final outcome. Each report builds an invocation; `post` checks the state, marks itself as
 * posting, matches its cached HTTP client to the current URL and performs the call. Stop and start
 * requests made meanwhile wait in `nextState_` until the post ends. `invocationLock_` is taken
 * before `stateMutex_` and `urlMutex_`; taking them the other way round could deadlock.
 */
#include "DravelServer/Queue/DravelFeedback.h"

#include "DravelServer/Queue/Journal.h"
#include "foundation/Exception.h"

using platform::Value;

DravelFeedback::DravelFeedback(std::string identifier) : identifier_(std::move(identifier)) {}

void DravelFeedback::setClientURL(const std::optional<platform::URL>& url) {
    std::lock_guard lock(urlMutex_);
    clientURL_ = url;
}

std::optional<platform::URL> DravelFeedback::clientURL() const {
    std::lock_guard lock(urlMutex_);
    return clientURL_;
}

bool DravelFeedback::isStopped() const {
    std::lock_guard lock(stateMutex_);
    // Outside a post both fields are equal, and during one `state_` is still Posting. The result
    // therefore follows the latest request, even one that has yet to take hold.
    return state_ == State::Stopped || nextState_ == State::Stopped;
}

void DravelFeedback::requestState(State state, const char* nowText, const char* laterText) {
    std::lock_guard lock(stateMutex_);
    // The latest request wins: a stop followed by a start during the same post leaves Posting, and
    // the next post goes out as usual.
    nextState_ = state;
    if (!posting_) {
        logMessage(kLoggingDebug, "%s", nowText);
        state_ = state;
    } else {
        logMessage(kLoggingDebug, "%s", laterText);
    }
}

void DravelFeedback::stopInvocations() {
    requestState(State::Stopped, "No invocation in progress - stopping invocations now",
                 "Invocation in progress - stopping after it's completed");
}

void DravelFeedback::startInvocations() {
    requestState(State::Posting, "No invocation in progress - starting invocations now",
                 "Invocation in progress - starting after it's completed");
}

void DravelFeedback::silence(bool journalOutcome) {
    // Stored before `silenced_`, because `feedbackDetailSuccess` reads them in the opposite order:
    // a thread that sees the silence also sees the choice that came with it.
    journalWhenSilenced_.store(journalOutcome);
    // Nothing here resets this flag, so a later `startInvocations` changes the state but `post`
    // still skips.
    silenced_.store(true);
    stopInvocations();
}

DravelFeedback::Outcome DravelFeedback::post(DravelInvocation& invocation, Value& reply) {
    std::lock_guard lock(invocationLock_);
    {
        std::lock_guard state(stateMutex_);
        if (state_ == State::Stopped || silenced_.load()) return Outcome::SkippedStopped;
        // Set under the same lock as the check above, so a stop request either comes first and the
        // post is skipped, or finds the post under way and is deferred.
        posting_ = true;
    }
    // Whatever happens, a state asked for during the post applies when it ends.
    struct EndOfPost {
        DravelFeedback& self;
        // Runs on early returns and exceptions too. It is destroyed before `invocationLock_` is
        // released, so a post waiting for that lock tests the updated state.
        ~EndOfPost() {
            std::lock_guard state(self.stateMutex_);
            self.state_ = self.nextState_;
            self.posting_ = false;
        }
    } endOfPost{*this};

    const auto url = clientURL();
    // The client is kept between posts to the same URL. A change from one URL to another drops it
    // and a new one is made below; a change to none drops it and the post is skipped.
    if (url != curlURL_) {
        curl_.reset();
        curlURL_ = url;
    }
    if (!curlURL_) return Outcome::SkippedNoURL;
    if (!curl_) curl_ = std::make_unique<DravelCURL>(*curlURL_);
    invocation.setArgument(identifier_, kCompressionJobIdentifier);
    reply = curl_->perform(invocation);
    return Outcome::Posted;
}

Value DravelFeedback::perform(DravelInvocation& invocation) {
    Value reply;
    // The outcome is ignored: a skipped post leaves the reply null, and exceptions pass through to
    // the caller.
    post(invocation, reply);
    return reply;
}

Value DravelFeedback::doInvoke(DravelInvocation& invocation) {
    try {
        return perform(invocation);
    } catch (const platform::Exception& e) {
        const auto url = clientURL();
        logMessage(kLoggingDebug, "Can't feedback to client %@, %@", url ? url->absoluteString() : "(null)",
                   e.description());
        return Value();
    }
}

void DravelFeedback::progressUpdateEta(double percent, const std::optional<std::string>& eta) {
    {
        // Progress means work: the machine stays awake until the job ends (`serverIsStopping`).
        std::lock_guard lock(keepAwakeMutex_);
        // Done before the post, so it happens even when the post is then skipped because the
        // application is away.
        keepAwake_.userActivity();
    }
    DravelInvocation invocation("progressUpdate:eta:");
    Value::Array arguments = {Value(percent)};
    if (eta) arguments.emplace_back(*eta);  // a missing text leaves a one-element list
    invocation.setArgument(Value(std::move(arguments)), kServerMethodArguments);
    doInvoke(invocation);
}

void DravelFeedback::feedbackDetailSuccess(const std::string& summary, const std::string& detail, bool success) {
    // Tested before `isStopped`, because `silence` also stops invocations: the other order would
    // write the journal even when `silence` was told not to.
    if (silenced_.load()) {
        if (journalWhenSilenced_.load())
            writeJournal(summary, detail, success);
        else
            logMessage(kLoggingDebug, "Terminating - the application reports this job itself: %@", detail);
        return;
    }
    if (isStopped()) {
        writeJournal(summary, detail, success);
        return;
    }
    DravelInvocation invocation("feedback:detail:success:");
    invocation.setArgument(Value(Value::Array{Value(summary), Value(detail), Value(success)}), kServerMethodArguments);
    // Calls `post` directly, since `doInvoke` would swallow the failure and hide the outcome on
    // which the journal fallback depends.
    try {
        Value reply;
        // Stopped between the check and the post: the outcome must still not be lost.
        if (post(invocation, reply) == Outcome::SkippedStopped) writeJournal(summary, detail, success);
    } catch (const platform::Exception& e) {
        logMessage(kLoggingDebug, "Can't feedback to client, %@", e.description());
        writeJournal(summary, detail, success);
    }
}

void DravelFeedback::serverIsStopping() {
    {
        // The job is over: its share of the keep-awake goes, so the next job asks afresh.
        std::lock_guard lock(keepAwakeMutex_);
        keepAwake_.release();
    }
    DravelInvocation invocation("serverIsStopping");
    doInvoke(invocation);
}

void DravelFeedback::serverIsTerminating(int port) {
    DravelInvocation invocation("serverIsTerminating");
    invocation.setArgument(Value(port), kServerPortNumber);
    doInvoke(invocation);
}

void DravelFeedback::writeJournal(const std::string& summary, const std::string& detail, bool success) {
    logMessage(kLoggingDebug, "No client to inform - writing journal for: %@, success: %d", detail, success ? 1 : 0);
    // Platform exceptions end here, so a journal that cannot be written does not keep the job from
    // going on to its stop notice.
    try {
        Journal(identifier_).write({summary, detail, success});
    } catch (const platform::Exception& e) {
        // The outcome is lost: this must show whatever the switches say.
        systemLog("Failed to write feedback to journal.  Summary: %@, Detail: %@, Success: %d (reason: %@)", summary,
                  detail, success ? 1 : 0, e.reason());
    }
}

std::string DravelFeedback::description() const {
    const auto url = clientURL();
    return platform::format("SF -> %@:%@", url ? url->absoluteString() : std::string("(null)"), identifier_);
}
