// The conversion of bench/recompress.sh run through the application's in-process handler (the
// one used when "useInProcServer" is YES): the job goes through the serial queue, its 0.5 s
// check and the same job runner a server uses, on a thread of this process; the time runs from
// the `queue` call to the outcome at the job's client. Same job as recompress_bench.
//   inproc_job_bench SOURCE DESTINATION.mov TEMPORARY-FOLDER [--effects] [--key-frames G] [--h264-preset]
// Prints one line on standard output:
//   seconds T progress N result OUTCOME
//
// Threads: the main thread queues the job and runs the main loop until the outcome; the job runs
// on the handler's job thread; the client's fields are guarded by its mutex.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "BenchSupport.h"
#include "DravelServer/Job/CopyingCompressorWrapper.h"
#include "DravelServer/Queue/InProcHandler.h"
#include "foundation/Exception.h"
#include "foundation/runloop/MainThread.h"
#include "foundation/runloop/RunLoop.h"
#include "imaging/CIFilter.h"

using Clock = std::chrono::steady_clock;

namespace {

struct Outcome final : ClientOperations {
    void feedbackDetailSuccess(const std::string& summary, const std::string& detail, bool success) override {
        std::lock_guard lock(mutex);
        if (text) return;
        text = summary + ": " + detail;
        succeeded = success;
        arrived = Clock::now();
    }
    void serverIsStopping() override {}
    void progressUpdateEta(double, const std::optional<std::string>&) override {
        std::lock_guard lock(mutex);
        ++progress;
    }
    bool done() {
        std::lock_guard lock(mutex);
        return text.has_value();
    }
    std::mutex mutex;
    std::optional<std::string> text;
    bool succeeded = false;
    int progress = 0;
    Clock::time_point arrived;
};

// The store's side of the handler, for one job that always exists.
class OneJob final : public JobDirectory {
public:
    explicit OneJob(std::shared_ptr<Outcome> client) : client_(std::move(client)) {}
    bool jobExists(const std::string&) override { return true; }
    std::optional<std::string> serverReference(const std::string&) override { return std::nullopt; }
    void setServerReference(const std::string&, const std::string&) override {}
    std::shared_ptr<ClientOperations> clientForIdentifier(const std::string&) override { return client_; }
    std::string movieFilenameFor(const std::string&) override { return {}; }
    void kickVideoFor(const std::string&) override {}
    void failJobsNotBeingProcessed() override {}

private:
    std::shared_ptr<Outcome> client_;
};

// The application's runner: the copying runner a server uses.
class CopyingRunner final : public InProcRunner {
public:
    explicit CopyingRunner(CopyingCompressorWrapper::Options options) : runner_(std::move(options)) {}
    void recompress(std::shared_ptr<ExportParameters> job, std::shared_ptr<ClientOperations> client) override {
        runner_.recompress(std::shared_ptr<const ExportParameters>(std::move(job)), std::move(client));
    }
    void stop() override { runner_.stop(); }

private:
    CopyingCompressorWrapper runner_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s SOURCE DESTINATION.mov TEMPORARY-FOLDER [--effects] [--key-frames G] [--h264-preset]\n",
                     argv[0]);
        return 2;
    }
    bool effects = false;
    int keyFrames = 100;
    bench::JobSettings settings;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--effects") == 0)
            effects = true;
        else if (std::strcmp(argv[i], "--h264-preset") == 0)
            settings = bench::factoryH264Settings();
        else if (std::strcmp(argv[i], "--key-frames") == 0 && i + 1 < argc)
            keyFrames = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    platform::markMainThread();
    registerEngineArchivableClasses();
    platform::imaging::registerBuiltinFilters();
    auto outcome = std::make_shared<Outcome>();
    OneJob directory(outcome);
    CopyingCompressorWrapper::Options options;
    options.notifierPath = "/nonexistent/notifier";
    try {
        InProcHandler handler(directory, std::make_unique<CopyingRunner>(std::move(options)));
        const auto queued = Clock::now();
        handler.queue({bench::benchJob("x-coredata://BENCH/CompressionJob/inproc-job-bench", argv[1], argv[2], argv[3],
                                       keyFrames, effects, false, settings)});
        platform::RunLoop::main().runUntil([&] { return outcome->done(); });
        std::lock_guard lock(outcome->mutex);
        std::string result = outcome->text.value_or("no outcome");
        for (char& c : result)
            if (c == '\n') c = ' ';
        std::printf("seconds %.3f progress %d result %s\n",
                    std::chrono::duration<double>(outcome->arrived - queued).count(), outcome->progress,
                    result.c_str());
        std::fflush(stdout);
        return outcome->succeeded ? 0 : 1;
    } catch (const platform::Exception& e) {
        std::fprintf(stderr, "%s\n", e.description().c_str());
        return 1;
    }
}
