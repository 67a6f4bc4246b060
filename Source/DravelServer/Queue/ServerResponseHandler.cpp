/*
 * Takes the messages that servers send to the application and passes the accepted ones to the
 * client of the job they name. A request first goes through performInvocationDispatch, which
 * filters it, checks its form and journals an outcome; what is left is posted to dispatchOnMain,
 * which looks the client up and tells it. The posted block owns copies of the message and a
 * reference to the alive_ flag, so it can outlast both the request and the handler. The first half
 * returns no invocation on every path, so only an exception sets a malformed message apart from a
 * dropped one.
 */
#include "DravelServer/Queue/ServerResponseHandler.h"

#include "DravelServer/Protocol/OperationTargets.h"
#include "DravelServer/Queue/Journal.h"
#include "foundation/Exception.h"
#include "foundation/runloop/MainThread.h"

using platform::Value;

ServerResponseHandler::ServerResponseHandler(JobDirectory& directory, ProcHandler& handler, PortAllocator* pool)
    : InvocationHandler(nullptr, applicationEndpointOperations()),
      directory_(directory),
      handler_(handler),
      pool_(pool) {}

ServerResponseHandler::~ServerResponseHandler() {
    logMessage(kLoggingDebug, "Server response handler terminating");
    *alive_ = false;
    // Null when the handler was never started or has already been stopped. The server was built
    // with a pointer to this handler, so it has to stop before the members go away.
    if (server_) server_->stopServer();
}

bool ServerResponseHandler::startAcceptingRequests() {
    // Raised before the port opens, so a request that arrives as soon as the server listens passes
    // the first check in performInvocationDispatch.
    canAcceptRequests_ = true;
    const int port = PortAllocator::feedbackPort();
    logMessage(kLoggingMessaging, "Starting client feedback server on port %d", port);
    server_ = std::make_unique<SimpleEHSServer>(this);
    return server_->startServer({{"port", port}, {"mode", "threadpool"}});
}

void ServerResponseHandler::stopAcceptingRequests() {
    // Lowered first, so a request that comes in while the server is stopping is dropped at the top
    // of performInvocationDispatch.
    canAcceptRequests_ = false;
    logMessage(kLoggingMessaging, "Stopping our request handler");
    if (server_) server_->stopServer();
    server_.reset();
}

void ServerResponseHandler::removeReceivedJournal(const std::string& identifier) {
    try {
        Journal(identifier, Journal::kReceivedJournalFolder).remove();
    } catch (const platform::Exception&) {
        // No journal can exist for a name that cannot be one.
    }
}

bool ServerResponseHandler::performGlobalInterceptions(const DravelInvocation& invocation) {
    if (invocation.selectorName() != "serverIsTerminating") return false;
    const Value message(invocation.arguments());
    if (pool_) pool_->serverShuttingDown(static_cast<int>(message[kServerPortNumber].intValue()));
    // True even without a pool: the notice names a port and not a job, so it must not go on to the
    // job lookup.
    return true;
}

std::optional<Invocation> ServerResponseHandler::performInvocationDispatch(const DravelInvocation& invocation) {
    if (!canAcceptRequests_) return std::nullopt;
    if (performGlobalInterceptions(invocation)) return std::nullopt;
    const Value message(invocation.arguments());
    const Value& identifierValue = message[kCompressionJobIdentifier];
    if (!identifierValue.isString()) {
        log("** Notification %@ ignored - there is no compression job identifier, so I don't know who to send the "
            "message to.",
            invocation.selectorName());
        return std::nullopt;
    }
    const std::string& identifier = identifierValue.stringValue();
    if (!directory_.jobExists(identifier)) {
        log("** Notification %@ ignored, there is no job with this ID (no object ID)", invocation.selectorName());
        return std::nullopt;
    }
    const std::string selector = invocation.selectorName();
    // A missing or non-array argument list becomes an empty one. That is enough for
    // "serverIsStopping", while the two selectors checked below raise on it.
    const Value::Array args =
        message[kServerMethodArguments].isArray() ? message[kServerMethodArguments].arrayValue() : Value::Array();
    // Outside input: a message of the wrong form is refused before anything is noted or written.
    if (selector == "progressUpdate:eta:") {
        if (args.empty() || !args[0].isNumber()) {
            platform::Exception::raise(kCantAddArgument, "%@ needs a number", selector);
        }
        handler_.identifierBeingUsed(identifier);
    } else if (selector == "feedback:detail:success:") {
        // Exactly three, because the journal write below and dispatchOnMain both use indexes 0 to
        // 2 without checking again.
        if (args.size() != 3 || !args[0].isString() || !args[1].isString() || !args[2].isNumber()) {
            platform::Exception::raise(kCantAddArgument, "%@ needs a summary, a detail and a success", selector);
        }
        // On disk before the reply: raising here makes the server journal the outcome itself.
        Journal(identifier, Journal::kReceivedJournalFolder)
            .write({args[0].stringValue(), args[1].stringValue(), args[2].boolValue()});
    }
    // The block captures copies because the invocation may be gone by the time the main thread
    // runs it.
    platform::performOnMain(
        [this, alive = alive_, identifier, selector, args] {
            if (*alive) dispatchOnMain(identifier, selector, args);
        },
        platform::WaitMode::DontWait);
    return std::nullopt;
}

void ServerResponseHandler::dispatchOnMain(const std::string& identifier, const std::string& selector,
                                           const Value::Array& args) {
    // Looked up anew, since the job can end between the jobExists check on the listener thread and
    // this turn of the main thread.
    const auto client = directory_.clientForIdentifier(identifier);
    if (!client) {
        log("** Notification %@ ignored, there is no job with this ID (object is a fault)", selector);
        // An outcome for a job that has already ended was never logged: nothing to keep.
        if (selector == "feedback:detail:success:") removeReceivedJournal(identifier);
        return;
    }
    if (selector == "progressUpdate:eta:") {
        if (args.empty()) return;
        // The second argument is optional and counts only as a string: [0.4, "2 min"] passes the
        // text on, while [0.4] and [0.4, 7] both pass no estimate.
        client->progressUpdateEta(args[0].doubleValue(), args.size() > 1 && args[1].isString()
                                                             ? std::optional<std::string>(args[1].stringValue())
                                                             : std::nullopt);
        directory_.kickVideoFor(identifier);
    } else if (selector == "feedback:detail:success:") {
        client->feedbackDetailSuccess(args[0].stringValue(), args[1].stringValue(), args[2].boolValue());
    } else if (selector == "serverIsStopping") {
        handler_.cleanupIdentifier(identifier);
        client->serverIsStopping();
        directory_.kickVideoFor(identifier);
        // After the job's end (queued on the main thread before this) has been saved.
        platform::performOnMain([identifier] { removeReceivedJournal(identifier); }, platform::WaitMode::DontWait);
    }
}
