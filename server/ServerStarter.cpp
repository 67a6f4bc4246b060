#include "ServerStarter.h"

#include <charconv>
#include <csignal>
#include <filesystem>

#include "DravelServer/Job/CopyingCompressorWrapper.h"
#include "DravelServer/Pool/PortAllocator.h"
#include "DravelServer/Protocol/InvocationHandler.h"
#include "DravelServer/Protocol/OperationTargets.h"
#include "DravelServer/Queue/DravelFeedback.h"
#include "KVDCommonTiger/OwnedTemporaryNames.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/Paths.h"
#include "foundation/runloop/RunLoop.h"

int ourPortNumber = 0;

namespace {

// Set by the termination signal; read by the main loop between its slices.
volatile std::sig_atomic_t terminationRequested = 0;

void requestTermination(int) {
    terminationRequested = 1;
}

void installTerminationHandler() {
    struct sigaction action {};
    action.sa_handler = requestTermination;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
}

// The temporary files servers killed before they could clean up have left in the system's
// temporary folder (also the application's default one).
void sweepAbandonedTemporaryFiles() {
    std::vector<std::string> folders = {platform::paths::temporaryDirectory()};
    std::error_code error;
    const std::string system = std::filesystem::temp_directory_path(error).string();
    if (!error && !system.empty() && system != folders.front()) folders.push_back(system);
    for (const std::string& folder : folders)
        if (const std::size_t removed = removeAbandonedTemporaryFiles(folder))
            systemLog("Removed %d temporary files left in %@ by servers that have gone", static_cast<int>(removed),
                      folder);
}

// The wrapper sends every job's one outcome, a stopped job's "Conversion aborted" included.
CopyingCompressorWrapper::Options runnerOptions() {
    CopyingCompressorWrapper::Options options;
    options.abortReport = CopyingCompressorWrapper::AbortReport::SentByRunner;
    return options;
}

class CopyingJobRunner : public ServerJobRunner {
public:
    CopyingJobRunner(std::shared_ptr<ExportParameters> job, std::shared_ptr<ClientOperations> client)
        : job_(std::move(job)), client_(std::move(client)), wrapper_(runnerOptions()) {}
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

bool ServerStarter::terminationWasRequested() {
    return terminationRequested != 0;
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

        sweepAbandonedTemporaryFiles();
        installTerminationHandler();
        auto& loop = platform::RunLoop::current();
        while (server.running() && !terminationWasRequested()) loop.runFor(kRunLoopSliceSeconds);

        if (terminationWasRequested()) {
            // A stop: the job's files are removed by its runner; the application, which gave this
            // server up, hears nothing more from it.
            server.terminate();
            for (int slice = 0; server.runningJob() && slice < kTerminationSlices; ++slice)
                loop.runFor(kRunLoopSliceSeconds);
            logMessage(kLoggingDebug, "The server is terminating on request");
            listener.stopServer();
            return kExitNormal;
        }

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
