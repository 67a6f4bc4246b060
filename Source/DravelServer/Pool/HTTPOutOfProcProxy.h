#pragma once
// The application's local representative of one server process: every `ServerOperations` call
// becomes an invocation posted to "http://localhost:<port>" (a new HTTP client per call), and the
// proxy keeps what the application believes the server holds: the queued job identifiers and the
// job that last reported progress. `isDead` decides whether a quiet server is gone: the first quiet
// check answers NO, the second and third probe "isAlive", the fourth answers YES; only progress
// resets the count.
//
// Threads: the out-of-process handler's dequeue thread (`queue`), the main thread (aborts, the
// pool's checks, the queue monitor) and the feedback listener thread (progress bookkeeping).
// Fields: `usingPort_` set once; `identifiers_`, `lastProcessedIdentifier_` and `deathCheckCount_`
// guarded by `mutex_`, which is never held across an HTTP call.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DravelServer/Protocol/DravelInvocation.h"
#include "DravelServer/Protocol/ServerOperations.h"
#include "KVDCommonTiger/Logging.h"
#include "foundation/Value.h"

class HTTPOutOfProcProxy : public ServerOperations, public platform::Object, public Loggable<HTTPOutOfProcProxy> {
public:
    static constexpr const char* kClassName = "HTTPOutOfProcProxy";

    explicit HTTPOutOfProcProxy(int port);

    // ServerOperations; each blocks until the server has performed the call and raises what the
    // call raised ("CurlFailure" when nothing answers, "UnexpectedResponse" for a reply of the
    // wrong kind, or the server's own exception).
    bool isAlive() override;
    // Adds each job's identifier to the local list (once), then sends the whole list.
    void queue(const std::vector<std::shared_ptr<ExportParameters>>& jobs) override;
    // Removes the identifier from the local list, then sends the call.
    void abort(const std::string& identifier) override;
    // The server's list, which replaces the local one.
    std::vector<std::string> currentlyQueued() override;
    int processID() override;
    void setFeedbackURL(const std::optional<platform::URL>& url) override;
    void clientIsGoingAway() override;
    void clientHasReturned() override;

    // Posts the invocation to the server and answers the reply object.
    platform::Value doInvoke(const DravelInvocation& invocation);

    std::vector<std::string> queuedIdentifiers() const;
    void identifierGoingAway(const std::string& identifier);
    void receivedProgressNotification(const std::string& identifier);
    std::optional<std::string> currentIdentifier() const;
    void setLastProcessedIdentifier(std::optional<std::string> identifier);
    int deathCheckCount() const;

    // Called for a server quiet for more than 120 s; see the class comment.
    bool isDead();

    int usingPort() const { return usingPort_; }
    platform::URL serverURL() const;

    std::string className() const override { return kClassName; }
    std::string description() const override;

private:
    const int usingPort_;

    mutable std::mutex mutex_;  // guards the fields below
    std::int8_t deathCheckCount_ = 0;
    std::vector<std::string> identifiers_;
    std::optional<std::string> lastProcessedIdentifier_;
};
