#include "ServerStarter.h"

#include <charconv>

#include "DravelServer/Job/CopyingCompressorWrapper.h"
#include "DravelServer/Queue/DravelFeedback.h"
#include "DravelServer/Protocol/InvocationHandler.h"
#include "DravelServer/Protocol/OperationTargets.h"
#include "DravelServer/Pool/PortAllocator.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/runloop/RunLoop.h"

int ourPortNumber = 0;

namespace {

// The server's `abort:` reports "Conversion aborted" itself, so the wrapper adds none.
class CopyingJobRunner : public ServerJobRunner {
public:
    CopyingJobRunner(std::shared_ptr<ExportParameters> job, std::shared_ptr<ClientOperations> client)
        : job_(std::move(job)), client_(std::move(client)) {}
    void run() override { wrapper_.recompress(job_, client_); }
    void stop() override { wrapper_.stop(); }

private:
    const std::shared_ptr<ExportParameters> job_;
    const std::shared_ptr<ClientOperations> client_;
    CopyingCompressorWrapper wrapper_;
};

}  // namespace

ServerJobRunnerFactory copyingJobRunnerFactory() {
    return [](std::shared_ptr<ExportParameters> job, std::shared_ptr<ClientOperations> client) {
        return std::make_unique<CopyingJobRunner>(std::move(job), std::move(client));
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
