#pragma once
// Shared pieces of the protocol tests: a recording ServerOperations, an endpoint on a free
// loopback port, and the client's URL for it.

#include <mutex>
#include <string>
#include <vector>

#include "DravelServer/Job/ExportParameters.h"
#include "DravelServer/Protocol/DravelInvocation.h"
#include "DravelServer/Protocol/InvocationHandler.h"
#include "DravelServer/Protocol/OperationTargets.h"
#include "DravelServer/Protocol/ServerOperations.h"
#include "foundation/Exception.h"

namespace protocol_test {

inline platform::URL localURL(int port) {
    return platform::URL{"", "http://localhost:" + std::to_string(port)};
}

// Records what it was asked; "abort:" of "fail" raises a named exception of the target's own.
class RecordingServer : public ServerOperations {
public:
    void clientHasReturned() override { record("clientHasReturned"); }
    void clientIsGoingAway() override { record("clientIsGoingAway"); }
    void setFeedbackURL(const std::optional<platform::URL>& url) override {
        record("setFeedbackURL:" + (url ? url->absoluteString() : std::string("nil")));
    }
    std::vector<std::string> currentlyQueued() override { return {"job-a", "job-b"}; }
    void abort(const std::string& identifier) override {
        if (identifier == "fail") platform::Exception::raise("TargetFailure", "cannot abort %@", identifier);
        record("abort:" + identifier);
    }
    void queue(const std::vector<std::shared_ptr<ExportParameters>>& jobs) override {
        std::string text = "queue:";
        for (const auto& job : jobs) text += job->identifier() + ",";
        record(text);
    }
    bool isAlive() override { return true; }
    int processID() override { return 4242; }

    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A server endpoint performing on a RecordingServer, listening on a free port.
struct ServerEndpoint {
    RecordingServer server;
    std::unique_ptr<OperationTable> target = makeServerOperationsTarget(server);
    InvocationHandler handler{target.get(), serverEndpointOperations()};
    SimpleEHSServer listener{&handler};
    bool started = listener.startServer({{"port", 0}, {"mode", "threadpool"}});
    platform::URL url() const { return localURL(listener.port()); }
};

}  // namespace protocol_test
