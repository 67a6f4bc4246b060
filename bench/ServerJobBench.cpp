// The conversion of bench/recompress.sh run as a job through a PelluxServer, as the application
// sends it: the server is started on a free port and asked "isAlive" until it answers (start-up,
// reported apart), then the job goes out through HTTPOutOfProcProxy and the time runs until its
// outcome arrives at our feedback endpoint. The job is the one recompress_bench builds: H.264 at
// 640 x 360, quality Normal (512), 30 fps, a key frame every G frames, AAC 48 kHz stereo, MOV out;
// with --effects the same effect stack.
//   server_job_bench SOURCE DESTINATION.mov TEMPORARY-FOLDER [--effects] [--key-frames G] [--server PATH]
//                    [--h264-preset] [--jobs N] [--servers M]
// --h264-preset: the factory "H264" preset's quality (High, CRF 18) and sound rate (44.1 kHz).
// --jobs N --servers M: N jobs (destinations DESTINATION-1.mov ...) queued at once, shared out in
// turn to M servers (each runs its jobs one after another); T then runs to the last outcome.
// Prints one line on standard output:
//   startup S seconds T kickoff K progress N peak P result OUTCOME
// S: launch to the first answer (the slowest server); T: the queue call to the (last) outcome;
// K: the queue call to the first job's start on its server (`kickOffJob`, seen as the server's
// log line about its feedback, its logging switched on by the job's preferences; -1 when not
// seen), so T - K is the job from its start to its outcome; N: progress reports received; P: the
// largest peak resident memory of a server, in kB.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
                succeeded = succeeded && arguments[2].boolValue();
            } else {
                outcome = "malformed outcome";
                succeeded = false;
            }
            ++outcomes;
            arrived = Clock::now();
            changed.notify_all();
        }
        return std::nullopt;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> outcome;  // the last one
    int outcomes = 0;
    bool succeeded = true;  // every outcome so far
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

// The largest resident set of the process so far, in kB (0 when unreadable).
long peakKilobytes(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
    std::fclose(f);
    return kb;
}

// Waits (on its own thread) for the server's log line written when a job starts, and keeps the
// time it was seen; the log is polled every millisecond.
class KickOffWatch {
public:
    explicit KickOffWatch(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}
    ~KickOffWatch() {
        stop_ = true;
        thread_.join();
    }
    std::optional<Clock::time_point> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void run() {
        std::string text;
        long offset = 0;
        while (!stop_) {
            if (std::FILE* f = std::fopen(path_.c_str(), "r")) {
                std::fseek(f, offset, SEEK_SET);
                char buffer[4096];
                std::size_t n;
                while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
                    text.append(buffer, n);
                    offset += static_cast<long>(n);
                }
                std::fclose(f);
                if (text.find("Server will feedback to") != std::string::npos) {
                    std::lock_guard lock(mutex_);
                    seen_ = Clock::now();
                    return;
                }
            }
            ::usleep(1'000);
        }
    }
    std::string path_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::optional<Clock::time_point> seen_;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s SOURCE DESTINATION.mov TEMPORARY-FOLDER [--effects] [--key-frames G] [--server PATH] "
                     "[--h264-preset] [--jobs N] [--servers M]\n",
                     argv[0]);
        return 2;
    }
    bool effects = false;
    int keyFrames = 100, jobs = 1, servers = 1;
    bench::JobSettings settings;
    std::string server = serverBesideUs();
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--effects") == 0)
            effects = true;
        else if (std::strcmp(argv[i], "--h264-preset") == 0)
            settings = bench::factoryH264Settings();
        else if (std::strcmp(argv[i], "--key-frames") == 0 && i + 1 < argc)
            keyFrames = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc)
            jobs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--servers") == 0 && i + 1 < argc)
            servers = std::max(1, std::atoi(argv[++i]));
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
    std::vector<std::shared_ptr<platform::Task>> tasks;
    std::vector<std::string> logs;
    const auto stopAll = [&] {
        for (const auto& task : tasks) {
            task->terminate();
            task->waitUntilExit(10);
        }
    };
    try {
        // Server k listens on base + 1 + k; every one announces its end on base.
        std::vector<std::unique_ptr<HTTPOutOfProcProxy>> proxies;
        double startup = 0;
        for (int k = 0; k < servers; ++k) {
            const int port = base + 1 + k;
            if (k > 0 && PortAllocator::serverOnPort(port)) {
                std::fprintf(stderr, "port %d is taken\n", port);
                stopAll();
                return 1;
            }
            platform::TaskOptions options;
            options.executable = server;
            options.arguments = {std::to_string(port)};
            logs.push_back(std::string(argv[3]) + "/server-" + std::to_string(k + 1) + ".log");
            options.outputPath = logs.back();
            options.extraEnvironment = {{"PELLUX_PORT_BASE", std::to_string(base)}};
            const auto launched = Clock::now();
            tasks.push_back(platform::Task::launch(options));
            proxies.push_back(std::make_unique<HTTPOutOfProcProxy>(port));
            bool alive = false;
            while (!alive && tasks.back()->isRunning() && since(launched, Clock::now()) < 20) {
                try {
                    alive = proxies.back()->isAlive();
                } catch (const platform::Exception&) {
                    ::usleep(2'000);
                }
            }
            startup = std::max(startup, since(launched, Clock::now()));
            if (!alive) {
                std::fprintf(stderr, "the server did not answer; see %s\n", logs.back().c_str());
                stopAll();
                return 1;
            }
            proxies.back()->setFeedbackURL(platform::URL{"", "http://localhost:" + std::to_string(base)});
        }

        // Jobs in turn to the servers; the first job switches its server's logging on so that
        // its start shows in the log.
        std::vector<std::vector<std::shared_ptr<ExportParameters>>> batches(static_cast<std::size_t>(servers));
        const std::string destination = argv[2];
        const std::string stem = destination.size() > 4 ? destination.substr(0, destination.size() - 4) : destination;
        for (int j = 0; j < jobs; ++j) {
            const std::string out = jobs == 1 ? destination : stem + "-" + std::to_string(j + 1) + ".mov";
            auto job = bench::benchJob("x-coredata://BENCH/CompressionJob/server-job-bench-" + std::to_string(j + 1),
                                       argv[1], out, argv[3], keyFrames, effects, false, settings);
            if (j == 0) job->setPreferenceValues(Value(Value::Dictionary{{"logging", true}, {"videoLogging", true}}));
            batches[static_cast<std::size_t>(j % servers)].push_back(std::move(job));
        }
        KickOffWatch watch(logs.front());
        const auto queued = Clock::now();
        for (int k = 0; k < servers; ++k)
            if (!batches[static_cast<std::size_t>(k)].empty())
                proxies[static_cast<std::size_t>(k)]->queue(batches[static_cast<std::size_t>(k)]);
        const auto anyRunning = [&] {
            return std::any_of(tasks.begin(), tasks.end(), [](const auto& t) { return t->isRunning(); });
        };
        std::unique_lock lock(application.mutex);
        // Jobs of any length; the servers' own end (crash, kill) ends the wait too.
        while (application.outcomes < jobs && anyRunning())
            application.changed.wait_for(lock, std::chrono::milliseconds(200));
        const bool all = application.outcomes >= jobs;
        std::string result =
            all ? application.outcome.value_or("") : "missing outcomes: a server ended (see " + logs.front() + ")";
        for (char& c : result)
            if (c == '\n') c = ' ';
        const double seconds = all ? since(queued, application.arrived) : -1;
        const bool ok = all && application.succeeded;
        const int progress = application.progressReports;
        lock.unlock();
        const auto kicked = watch.seen();
        const double kickoff = kicked ? since(queued, *kicked) : -1;
        long peak = 0;
        for (const auto& task : tasks) peak = std::max(peak, peakKilobytes(task->pid()));
        std::printf("startup %.3f seconds %.3f kickoff %.3f progress %d peak %ld result %s\n", startup, seconds,
                    kickoff, progress, peak, result.c_str());
        stopAll();
        return ok ? 0 : 1;
    } catch (const platform::Exception& e) {
        std::fprintf(stderr, "%s\n", e.description().c_str());
        stopAll();
        return 1;
    }
}
