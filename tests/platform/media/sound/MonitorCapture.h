#pragma once
// Records the test sound server's null-sink monitor with `parec` and tells, for each captured
// sample, when it was heard on the steady clock: every chunk's arrival time minus the samples
// before its end bounds its capture time from above; the smallest such bound over the run is
// the capture's start.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fixtures {

inline double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class MonitorCapture {
public:
    static constexpr int kRate = 48000;

    explicit MonitorCapture(const std::string& source) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> args{"parec",          "--raw",        "-d",           source,
                                      "--format=s16le", "--rate=48000", "--channels=1", "--latency-msec=5"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            ::close(fds[0]);
            throw std::runtime_error("parec cannot be started (pulseaudio-utils missing?)");
        }
        fd_ = fds[0];
        reader_ = std::thread([this] { read(); });
    }
    ~MonitorCapture() { stop(); }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Waits until samples arrive (the recorder is running); false after `seconds`.
    bool waitForSamples(double seconds) {
        const double end = steadySeconds() + seconds;
        while (steadySeconds() < end) {
            {
                std::lock_guard lock(mutex_);
                if (samples_.size() > kRate / 20) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The steady-clock time of the first sample louder than `threshold` (0 ... 1) heard at or
    // after `from`, or none.
    std::optional<double> firstLoudSampleTime(double threshold, double from = 0) const {
        std::lock_guard lock(mutex_);
        const double start = captureStart();
        for (std::size_t i = 0; i < samples_.size(); ++i) {
            const double t = start + static_cast<double>(i) / kRate;
            if (t >= from && std::abs(samples_[i]) > threshold * 32767) return t;
        }
        return std::nullopt;
    }
    double loudest(double from, double to) const {
        std::lock_guard lock(mutex_);
        const double start = captureStart();
        int peak = 0;
        for (std::size_t i = 0; i < samples_.size(); ++i) {
            const double t = start + static_cast<double>(i) / kRate;
            if (t >= from && t < to) peak = std::max(peak, std::abs(static_cast<int>(samples_[i])));
        }
        return peak / 32767.0;
    }
    std::size_t sampleCount() const {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }

private:
    double captureStart() const {  // mutex_ held
        double best = std::numeric_limits<double>::infinity();
        for (const auto& [arrival, count] : arrivals_)
            best = std::min(best, arrival - static_cast<double>(count) / kRate);
        return best;
    }

    void read() {
        std::vector<std::int16_t> buffer(256);
        std::size_t pendingBytes = 0;
        std::uint8_t carry = 0;
        for (;;) {
            auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.data());
            std::size_t offset = 0;
            if (pendingBytes) {
                bytes[0] = carry;
                offset = 1;
            }
            const ssize_t n = ::read(fd_, bytes + offset, buffer.size() * 2 - offset);
            if (n <= 0) return;
            const double now = steadySeconds();
            const std::size_t total = offset + static_cast<std::size_t>(n);
            const std::size_t whole = total / 2;
            pendingBytes = total % 2;
            if (pendingBytes) carry = bytes[total - 1];
            std::lock_guard lock(mutex_);
            samples_.insert(samples_.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(whole));
            arrivals_.emplace_back(now, samples_.size());
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    std::vector<std::pair<double, std::size_t>> arrivals_;
};

}  // namespace fixtures
