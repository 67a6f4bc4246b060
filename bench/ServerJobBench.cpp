// The conversion of bench/recompress.sh run as a job through a PelluxServer, as the application
// sends it: the server is started on a free port and asked "isAlive" until it answers (start-up,
// reported apart), then the job goes out through HTTPOutOfProcProxy and the time runs until its
// outcome arrives at our feedback endpoint. The job is the one recompress_bench builds: H.264 at
// 640 x 360, quality Normal (512), 30 fps, a key frame every G frames, AAC 48 kHz stereo, MOV out;
// with --effects the same effect stack.
//   server_job_bench SOURCE DESTINATION.mov TEMPORARY-FOLDER [--effects] [--key-frames G] [--server PATH]
// Prints one line on standard output:
//   startup S seconds T progress N result OUTCOME
// S: launch to the first answer; T: the queue call to the outcome; N: progress reports received.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "BenchSupport.h"
#include "DravelServer/Job/ExportParameters.h"
#include "DravelServer/Pool/HTTPOutOfProcProxy.h"
#include "DravelServer/Pool/PortAllocator.h"
#include "DravelServer/Protocol/DravelInvocation.h"
#include "DravelServer/Protocol/InvocationHandler.h"
#include "DravelServer/Protocol/OperationTargets.h"
#include "QuickTime/FourCharCode.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "foundation/Exception.h"
#include "foundation/Task.h"
#include "foundation/Value.h"

using platform::Value;
using Clock = std::chrono::steady_clock;

namespace {

// The application's feedback endpoint, reduced to what the benchmark reads: the progress count
// and the outcome.
class OutcomeEndpoint : public InvocationHandler {
public:
    explicit OutcomeEndpoint(int port) : InvocationHandler(nullptr, applicationEndpointOperations()) {
        started = listener.startServer({{"port", port}, {"mode", "threadpool"}});
    }
    ~OutcomeEndpoint() override { listener.stopServer(); }
    std::optional<Invocation> performInvocationDispatch(const DravelInvocation& invocation) override {
        const Value message(invocation.arguments());
        const std::string selector = message["kServerMethodSelector"].stringValue();
        std::lock_guard lock(mutex);
        if (selector == "progressUpdate:eta:") ++progressReports;
        if (selector == "feedback:detail:success:") {
            const Value::Array arguments = message["kServerMethodArguments"].arrayValue();
            if (arguments.size() == 3) {
                outcome = arguments[0].stringValue() + ": " + arguments[1].stringValue();
                succeeded = arguments[2].boolValue();
            } else {
                outcome = "malformed outcome";
            }
            arrived = Clock::now();
            changed.notify_all();
        }
        return std::nullopt;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> outcome;
    bool succeeded = false;
    int progressReports = 0;
    Clock::time_point arrived;
    bool started = false;
    SimpleEHSServer listener{this};
};

std::string serverBesideUs() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? "PelluxServer" : (self.parent_path() / "PelluxServer").string();
}

double since(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s SOURCE DESTINATION.mov TEMPORARY-FOLDER [--effects] [--key-frames G] [--server PATH]\n",
                     argv[0]);
        return 2;
    }
    bool effects = false;
    int keyFrames = 100;
    std::string server = serverBesideUs();
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--effects") == 0)
            effects = true;
        else if (std::strcmp(argv[i], "--key-frames") == 0 && i + 1 < argc)
            keyFrames = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--server") == 0 && i + 1 < argc)
            server = argv[++i];
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    const int base = bench::prepareToTalkToServers();
    if (base == 0) return 1;
    OutcomeEndpoint application(base);
    if (!application.started) {
        std::fprintf(stderr, "cannot listen on %d\n", base);
        return 1;
    }
    const int port = base + 1;
    platform::TaskOptions options;
    options.executable = server;
    options.arguments = {std::to_string(port)};
    options.outputPath = std::string(argv[3]) + "/server.log";
    options.extraEnvironment = {{"PELLUX_PORT_BASE", std::to_string(base)}};

    std::shared_ptr<platform::Task> task;
    try {
        const auto launched = Clock::now();
        task = platform::Task::launch(options);
        HTTPOutOfProcProxy proxy(port);
        bool alive = false;
        while (!alive && task->isRunning() && since(launched, Clock::now()) < 20) {
            try {
                alive = proxy.isAlive();
            } catch (const platform::Exception&) {
                ::usleep(2'000);
            }
        }
        const double startup = since(launched, Clock::now());
        if (!alive) {
            std::fprintf(stderr, "the server did not answer; see %s\n", options.outputPath->c_str());
            task->terminate();
            return 1;
        }
        proxy.setFeedbackURL(platform::URL{"", "http://localhost:" + std::to_string(base)});

        const auto queued = Clock::now();
        proxy.queue({bench::benchJob("x-coredata://BENCH/CompressionJob/server-job-bench", argv[1], argv[2], argv[3],
                                     keyFrames, effects)});
        std::unique_lock lock(application.mutex);
        // A job of any length; the server's own end (crash, kill) ends the wait too.
        while (!application.outcome && task->isRunning())
            application.changed.wait_for(lock, std::chrono::milliseconds(200));
        std::string result =
            application.outcome.value_or("no outcome: the server ended (see " + *options.outputPath + ")");
        for (char& c : result)
            if (c == '\n') c = ' ';
        const double seconds = application.outcome ? since(queued, application.arrived) : -1;
        std::printf("startup %.3f seconds %.3f progress %d result %s\n", startup, seconds, application.progressReports,
                    result.c_str());
        const bool ok = application.outcome && application.succeeded;
        lock.unlock();
        task->terminate();
        task->waitUntilExit(10);
        return ok ? 0 : 1;
    } catch (const platform::Exception& e) {
        std::fprintf(stderr, "%s\n", e.description().c_str());
        if (task) task->terminate();
        return 1;
    }
}
