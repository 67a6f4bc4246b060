/*
 * Sends server calls as blocking requests to a local port and checks the kind of a reply before
 * using it. The requests all go through doInvoke, and the methods that also touch the local
 * records take the mutex either before the request or after the reply. The records change from two
 * sides: through the requests sent here, and through bookkeeping calls such as
 * receivedProgressNotification that send nothing. isDead joins the two, counting quiet checks and
 * probing the server when the count has grown.
 */
#include "DravelServer/Pool/HTTPOutOfProcProxy.h"

#include <algorithm>

#include "DravelServer/Job/ExportParameters.h"
#include "DravelServer/Protocol/CURL/DravelCURL.h"
#include "foundation/Exception.h"

using platform::Value;

HTTPOutOfProcProxy::HTTPOutOfProcProxy(int port) : usingPort_(port) {}

platform::URL HTTPOutOfProcProxy::serverURL() const {
    return platform::URL{"", platform::format("http://localhost:%d", usingPort_)};
}

std::string HTTPOutOfProcProxy::description() const {
    return platform::format("server on %d", usingPort_);
}

// Takes no lock, since the port is const and the client is a local of this call.
Value HTTPOutOfProcProxy::doInvoke(const DravelInvocation& invocation) {
    const auto url = serverURL();
    DravelCURL curl(url);
    // Asked of whatever holds a port when reconnecting: a hung holder must not stall start-up.
    if (invocation.selectorHasName("processID")) curl.setTotalTimeoutSeconds(DravelCURL::kProbeTimeoutSeconds);
    logMessage(kLoggingMessaging, "Sending %@ to %@", invocation.description(), url.absoluteString());
    return curl.perform(invocation);
}

bool HTTPOutOfProcProxy::isAlive() {
    const Value reply = DravelInvocation::responseAsNumber(doInvoke(DravelInvocation("isAlive")));
    return reply.boolValue();
}

void HTTPOutOfProcProxy::queue(const std::vector<std::shared_ptr<ExportParameters>>& jobs) {
    Value::Array list;
    {
        std::lock_guard lock(mutex_);
        for (const auto& job : jobs) {
            // Null jobs are neither recorded nor sent. A job whose identifier is already on the
            // list is not recorded twice, but it is still sent.
            if (!job) continue;
            if (std::find(identifiers_.begin(), identifiers_.end(), job->identifier()) == identifiers_.end()) {
                identifiers_.push_back(job->identifier());
            }
            list.emplace_back(platform::ObjectRef(job));
        }
    }
    DravelInvocation invocation("queue:");
    // The outer array is the argument list and the inner one its single argument, the jobs.
    invocation.setArgument(Value(Value::Array{Value(std::move(list))}), kServerMethodArguments);
    doInvoke(invocation);
}

void HTTPOutOfProcProxy::abort(const std::string& identifier) {
    {
        std::lock_guard lock(mutex_);
        // Removes every copy of the identifier; one that is not on the list changes nothing here,
        // and the call is sent all the same.
        identifiers_.erase(std::remove(identifiers_.begin(), identifiers_.end(), identifier), identifiers_.end());
    }
    DravelInvocation invocation("abort:");
    invocation.setArgument(Value(Value::Array{Value(identifier)}), kServerMethodArguments);
    doInvoke(invocation);
}

std::vector<std::string> HTTPOutOfProcProxy::currentlyQueued() {
    const Value reply = DravelInvocation::responseAsArray(doInvoke(DravelInvocation("currentlyQueued")));
    std::vector<std::string> identifiers;
    for (const auto& element : reply.arrayValue()) {
        // Raises before the local list is touched, so a malformed reply leaves the old list in
        // place.
        if (!element.isString())
            DravelInvocation::dieWithResponseError("currentlyQueued answered a non-text identifier");
        identifiers.push_back(element.stringValue());
    }
    std::lock_guard lock(mutex_);
    identifiers_ = identifiers;
    return identifiers;
}

int HTTPOutOfProcProxy::processID() {
    const Value reply = DravelInvocation::responseAsNumber(doInvoke(DravelInvocation("processID")));
    return static_cast<int>(reply.integerValue());
}

void HTTPOutOfProcProxy::setFeedbackURL(const std::optional<platform::URL>& url) {
    DravelInvocation invocation("setFeedbackURL:");
    // Without a URL a null value is sent, so that the call still carries its one argument.
    invocation.setArgument(Value(Value::Array{url ? Value(*url) : Value()}), kServerMethodArguments);
    doInvoke(invocation);
}

void HTTPOutOfProcProxy::clientIsGoingAway() {
    doInvoke(DravelInvocation("clientIsGoingAway"));
}

void HTTPOutOfProcProxy::clientHasReturned() {
    doInvoke(DravelInvocation("clientHasReturned"));
}

std::vector<std::string> HTTPOutOfProcProxy::queuedIdentifiers() const {
    std::lock_guard lock(mutex_);
    return identifiers_;
}

// Local bookkeeping only: the server is not told. The last reported job is forgotten too if it is
// this one, so currentIdentifier does not go on naming a job that has left.
void HTTPOutOfProcProxy::identifierGoingAway(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    identifiers_.erase(std::remove(identifiers_.begin(), identifiers_.end(), identifier), identifiers_.end());
    if (lastProcessedIdentifier_ == identifier) lastProcessedIdentifier_.reset();
}

void HTTPOutOfProcProxy::receivedProgressNotification(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    // The identifier is not checked against the list here; PortAllocator picks the proxy by its
    // list before it calls.
    lastProcessedIdentifier_ = identifier;
    deathCheckCount_ = 0;
}

std::optional<std::string> HTTPOutOfProcProxy::currentIdentifier() const {
    std::lock_guard lock(mutex_);
    return lastProcessedIdentifier_;
}

// Leaves the death count alone, unlike receivedProgressNotification.
void HTTPOutOfProcProxy::setLastProcessedIdentifier(std::optional<std::string> identifier) {
    std::lock_guard lock(mutex_);
    lastProcessedIdentifier_ = std::move(identifier);
}

int HTTPOutOfProcProxy::deathCheckCount() const {
    std::lock_guard lock(mutex_);
    return deathCheckCount_;
}

bool HTTPOutOfProcProxy::isDead() {
    int count = 0;
    {
        std::lock_guard lock(mutex_);
        // The count stops at 3: checks one to three raise it to 1, 2 and 3, and later ones return
        // here without a probe. It therefore cannot overflow its eight bits.
        if (deathCheckCount_ > 2) return true;
        count = ++deathCheckCount_;
    }
    if (count <= 1) return false;
    logMessage(kLoggingQueueing, "%@, DC %d, Possible toasted server on port %d, sending alive msg to confirm",
               description(), count, usingPort_);
    try {
        // The value of the reply is ignored: an answer of NO still shows that a server is there. A
        // successful probe does not lower the count.
        isAlive();
    } catch (const platform::Exception&) {
        logMessage(kLoggingQueueing, "Assuming server on %d crashed.", usingPort_);
        return true;
    }
    return false;
}
