// The round trip of "isAlive" on loopback: starts a PelluxServer on a free port, then times N calls
// through HTTPOutOfProcProxy (a new HTTP client per call, as the application makes them) and prints
// the median and the 99th percentile in microseconds.
//   isalive_latency [CALLS] [SERVER]     (10000 calls; the PelluxServer built beside this program)
// Prints one line on standard output:
//   calls N startup S median M p99 P min A max B
// S is the server's start-up (launch to the first answer) in seconds, not part of the figures.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DravelServer/Pool/HTTPOutOfProcProxy.h"
#include "DravelServer/Pool/PortAllocator.h"
#include "DravelServer/Pool/Ports.h"
#include "foundation/Exception.h"
#include "foundation/Task.h"

using Clock = std::chrono::steady_clock;

namespace {

double percentile(const std::vector<double>& sorted, double fraction) {
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

std::string serverBesideUs() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? "PelluxServer" : (self.parent_path() / "PelluxServer").string();
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 10000;
    const std::string server = argc > 2 ? argv[2] : serverBesideUs();
    if (calls < 1) {
        std::fprintf(stderr, "usage: %s [CALLS] [SERVER]\n", argv[0]);
        return 2;
    }
    const int base = bench::prepareToTalkToServers();
    if (base == 0) return 1;
    const int port = base + 1;
    platform::TaskOptions options;
    options.executable = server;
    options.arguments = {std::to_string(port)};
    options.outputPath = (std::filesystem::temp_directory_path() / "isalive_latency-server.log").string();
    options.extraEnvironment = {{"PELLUX_PORT_BASE", std::to_string(base)}};

    try {
        const auto start = Clock::now();
        const auto task = platform::Task::launch(options);
        HTTPOutOfProcProxy proxy(port);
        bool alive = false;
        for (int i = 0; i < 2000 && !alive && task->isRunning(); ++i) {
            try {
                alive = proxy.isAlive();
            } catch (const platform::Exception&) {
                ::usleep(5'000);
            }
        }
        const double startup = std::chrono::duration<double>(Clock::now() - start).count();
        if (!alive) {
            std::fprintf(stderr, "the server did not answer; see %s\n", options.outputPath->c_str());
            task->terminate();
            return 1;
        }

        // A few calls first, so the figures do not include the first connections' set-up.
        for (int i = 0; i < 100; ++i) proxy.isAlive();
        std::vector<double> micros;
        micros.reserve(static_cast<std::size_t>(calls));
        for (int i = 0; i < calls; ++i) {
            const auto t0 = Clock::now();
            const bool answer = proxy.isAlive();
            const auto t1 = Clock::now();
            if (!answer) throw platform::Exception("UnexpectedResponse", "isAlive answered NO");
            micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
        task->terminate();
        task->waitUntilExit(10);

        std::sort(micros.begin(), micros.end());
        std::printf("calls %d startup %.3f median %.1f p99 %.1f min %.1f max %.1f\n", calls, startup,
                    percentile(micros, 0.5), percentile(micros, 0.99), micros.front(), micros.back());
    } catch (const platform::Exception& e) {
        std::fprintf(stderr, "%s\n", e.description().c_str());
        return 1;
    }
    return 0;
}
