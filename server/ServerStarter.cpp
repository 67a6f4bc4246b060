#include "ServerStarter.h"

#include <charconv>

#include "DravelServer/DravelFeedback.h"
#include "DravelServer/InvocationHandler.h"
#include "DravelServer/OperationTargets.h"
#include "DravelServer/PortAllocator.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/runloop/RunLoop.h"

int ourPortNumber = 0;

namespace {

class UnavailableJobRunner : public ServerJobRunner {
public:
    explicit UnavailableJobRunner(std::shared_ptr<ClientOperations> client) : client_(std::move(client)) {}
    void run() override {
        const auto& bundle = platform::Bundle::mainBundle();
        client_->feedbackDetailSuccess(
            bundle.localizedString("Conversion failed", "Conversion failed"),
            platform::format(bundle.localizedString("Unable to complete", "Unable to complete the conversion: %@"),
                             std::string("no converter is built into this server")),
            false);
    }
    void stop() override {}

private:
    const std::shared_ptr<ClientOperations> client_;
};

}  // namespace

ServerJobRunnerFactory unavailableJobRunnerFactory() {
    return [](std::shared_ptr<ExportParameters>, std::shared_ptr<ClientOperations> client) {
        return std::make_unique<UnavailableJobRunner>(std::move(client));
    };
}

std::optional<int> parsePortText(const std::string& text) {
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

ServerStarter::ServerStarter(std::string portName, ServerJobRunnerFactory makeRunner, double idleSeconds)
    : portName_(std::move(portName)), makeRunner_(std::move(makeRunner)), idleSeconds_(idleSeconds) {}

int ServerStarter::startServer() {
    try {
        DravelServer server(makeRunner_, idleSeconds_);
        const auto target = makeServerOperationsTarget(server);
        InvocationHandler handler(target.get(), serverEndpointOperations());
        SimpleEHSServer listener(&handler);
        logMessage(kLoggingDebug, "Setting up server handler");

        const platform::Value::Dictionary parameters = {{"port", portName_}, {"mode", "threadpool"}};
        logMessage(kLoggingDebug, "Starting server on port %@", portName_);
        if (!listener.startServer(parameters)) {
            // Never held, so nothing to announce: the pool's start-up check gives up on it.
            systemLog("Unable to listen on port %@ - exiting", portName_);
            return kExitPortUnavailable;
        }
        logMessage(kLoggingDebug, "Server ready and waiting");

        auto& loop = platform::RunLoop::current();
        while (server.running()) loop.runFor(kRunLoopSliceSeconds);

        logMessage(kLoggingDebug, "The server is terminating");
        // Listening ends first, so an application that checks on the notice finds the port free.
        listener.stopServer();
        DravelFeedback feedback("global");
        feedback.setClientURL(PortAllocator::defaultFeedbackURL());
        feedback.serverIsTerminating(ourPortNumber);
    } catch (const platform::Exception& e) {
        systemLog("Pop %@", e.description());
    }
    return kExitNormal;
}
