// Runs one conversion through the real job runner (CopyingCompressorWrapper, which picks the
// frame-by-frame compressor for an ordinary codec preset): H.264 at 640 x 360, quality Normal
// (512, CRF 23), 30 fps, a key frame every G frames, AAC 48 kHz stereo (128 kbit/s, the
// converter's default for two channels), QuickTime movie out. With --effects the effect stack
// holds "CIGaussianBlur" (radius 10), "CIColorControls" (contrast 1.1) and "CIVignette".
//   recompress_bench SOURCE DESTINATION.mov TEMPORARY-FOLDER [--effects] [--key-frames G] [--whole-movie] [--log]
//                    [--h264-preset]
// --h264-preset: the factory "H264" preset's quality (High, CRF 18) and sound rate (44.1 kHz).
// Prints one line on standard output:
//   seconds T setup S lock L feed F tail W merge M result OUTCOME
// T is the whole job. S runs to the start of the video pass; L is the wait for the first frame,
// which cannot be decoded while the sound conversion holds the process-wide movie lock (it does
// for the whole conversion); F ends when the last source frame has been handed to the session;
// W runs from there to the start of the merge (encoder flush, the fixed pause before the writer
// stops, the writer's last slices, closing the video, waiting for the sound); M is the merge and
// the placing of the result; a phase that was not seen prints -1. The phases come from the
// engine's own log lines, read from a pipe in place of standard output, so the engine itself is
// not changed to be measured; --log copies them, timed, to standard error.
//
// Threads: the job runs on the main thread (the engine runs the main loop while it waits, so the
// sound's progress and completion are delivered); one watcher thread reads the log pipe and
// only stores the marks (atomics); the outcome is written under its mutex by the runner.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "DravelServer/Job/CopyingCompressorWrapper.h"
#include "DravelServer/Job/ExportParameters.h"
#include "KVDCommonTiger/Logging.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "foundation/Exception.h"
#include "foundation/Value.h"
#include "foundation/runloop/MainThread.h"
#include "imaging/CIFilter.h"

using platform::Value;
using Clock = std::chrono::steady_clock;

namespace {

struct Outcome final : ClientOperations {
    void feedbackDetailSuccess(const std::string& summary, const std::string& detail, bool success) override {
        std::lock_guard lock(mutex);
        text = summary + ": " + detail;
        succeeded = success;
    }
    void serverIsStopping() override {}
    void progressUpdateEta(double, const std::optional<std::string>&) override {}
    std::mutex mutex;
    std::string text = "no outcome";
    bool succeeded = false;
};

// The moments the engine's log lines mark, in seconds since the start (negative: not seen).
struct Marks {
    std::atomic<double> videoStart{-1}, firstFrame{-1}, fed{-1}, mergeStart{-1};
};

// Reads the engine's log lines from `fd` until end of file and notes the phase marks.
void watchLog(int fd, Clock::time_point start, Marks& marks, bool echo) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        const double now = std::chrono::duration<double>(Clock::now() - start).count();
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (echo) std::fprintf(stderr, "%8.3f %s\n", now, line.c_str());
            if (line.find("Compressing video ...") != std::string::npos) marks.videoStart.store(now);
            if (line.find("Started pass: 1 ") != std::string::npos) marks.firstFrame.store(now);
            if (line.find("End of source movie reached") != std::string::npos) marks.fed.store(now);
            if (marks.mergeStart.load() < 0 && line.find("Adding tracks from") != std::string::npos)
                marks.mergeStart.store(now);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s SOURCE DESTINATION.mov TEMPORARY-FOLDER [--effects] [--key-frames G] [--whole-movie] "
                     "[--h264-preset] "
                     "[--log]\n",
                     argv[0]);
        return 2;
    }
    bool effects = false, wholeMovie = false, echoLog = false;
    bench::JobSettings settings;
    int keyFrames = 100;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--effects") == 0)
            effects = true;
        else if (std::strcmp(argv[i], "--whole-movie") == 0)
            wholeMovie = true;
        else if (std::strcmp(argv[i], "--log") == 0)
            echoLog = true;
        else if (std::strcmp(argv[i], "--h264-preset") == 0)
            settings = bench::factoryH264Settings();
        else if (std::strcmp(argv[i], "--key-frames") == 0 && i + 1 < argc)
            keyFrames = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }

    // The engine logs on standard output; our own line goes out on the original descriptor.
    std::fflush(stdout);
    const int report = ::dup(STDOUT_FILENO);
    int pipeFds[2];
    if (report < 0 || ::pipe(pipeFds) != 0 || ::dup2(pipeFds[1], STDOUT_FILENO) < 0) {
        std::perror("redirecting standard output");
        return 1;
    }
    ::close(pipeFds[1]);

    platform::markMainThread();
    // The engine's own lines (a few per job); the per-frame channels stay off.
    setEnableGlobalLogging(true);
    registerEngineArchivableClasses();
    platform::imaging::registerBuiltinFilters();

    const auto start = Clock::now();
    Marks marks;
    std::thread watcher(watchLog, pipeFds[0], start, std::ref(marks), echoLog);
    auto outcome = std::make_shared<Outcome>();
    std::string failure;
    try {
        CopyingCompressorWrapper::Options options;
        options.notifierPath = "/nonexistent/notifier";
        CopyingCompressorWrapper runner(options);
        runner.recompress(
            bench::benchJob("recompress-bench", argv[1], argv[2], argv[3], keyFrames, effects, wholeMovie, settings),
            outcome);
    } catch (const platform::Exception& e) {
        failure = e.description();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::fflush(stdout);
    ::dup2(report, STDOUT_FILENO);  // closes the pipe's write end: the watcher sees end of file
    watcher.join();
    const double video = marks.videoStart.load(), first = marks.firstFrame.load(), fed = marks.fed.load(),
                 merge = marks.mergeStart.load();
    const auto span = [](double from, double to) { return from >= 0 && to >= 0 ? to - from : -1.0; };
    std::string result;
    bool succeeded = false;
    {
        std::lock_guard lock(outcome->mutex);
        succeeded = failure.empty() && outcome->succeeded;
        result = failure.empty() ? outcome->text : failure;
        for (char& c : result)
            if (c == '\n') c = ' ';
    }
    std::printf("seconds %.3f setup %.3f lock %.3f feed %.3f tail %.3f merge %.3f result %s\n", seconds, video,
                span(video, first), span(first, fed), span(fed, merge), span(merge, seconds), result.c_str());
    return succeeded ? 0 : 1;
}
