#pragma once
// What the application may ask of a server (and of the in-process handler): served by
// `JobQueue` and its subclasses, performed by name through a server's invocation endpoint.
//
// Threads: every operation may be called from the endpoint's request thread while the owner's
// main thread runs.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"

class ExportParameters;

class ServerOperations {
public:
    virtual ~ServerOperations() = default;
    virtual void clientHasReturned() = 0;
    virtual void clientIsGoingAway() = 0;
    // `setFeedbackURL:`: the application's feedback endpoint, or none.
    virtual void setFeedbackURL(const std::optional<platform::URL>& url) = 0;
    // The running job's identifier first, then the waiting jobs' in queue order.
    virtual std::vector<std::string> currentlyQueued() = 0;
    // `abort:`.
    virtual void abort(const std::string& identifier) = 0;
    // `queue:`.
    virtual void queue(const std::vector<std::shared_ptr<ExportParameters>>& jobs) = 0;
    virtual bool isAlive() = 0;
    virtual int processID() = 0;
};
