/*
 * Calls back at a fixed rate from a thread that start creates and stop joins. The thread sleeps on
 * the link's clock until the next tick is due or stopping_ is set.
 */
#include "ui/DisplayLink.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace platform::ui {

ThreadDisplayLink::ThreadDisplayLink(double refreshRateHz, std::shared_ptr<Clock> clock)
    : interval_(1.0 / (refreshRateHz > 0 && std::isfinite(refreshRateHz) ? refreshRateHz : 60.0)),
      clock_(std::move(clock)) {}

ThreadDisplayLink::~ThreadDisplayLink() {
    stop();
}

void ThreadDisplayLink::start(Callback callback) {
    // Ends an earlier run first; assigning to a std::thread that is still joinable would terminate
    // the program.
    stop();
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    // The first tick is due one interval after start, not after the thread gets going.
    const double first = clock_->now() + interval_;
    thread_ = std::thread([this, first, callback = std::move(callback)] { run(first, callback); });
}

void ThreadDisplayLink::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Waits for a callback in progress, so the callback itself must not call stop.
    thread_.join();
}

bool ThreadDisplayLink::isRunning() const {
    return thread_.joinable();
}

void ThreadDisplayLink::run(double next, const Callback& callback) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (waitUntil(*clock_, lock, wake_, next, [this] { return stopping_; })) return;
        // Unlocked during the callback, so stop can set its flag meanwhile.
        lock.unlock();
        const double now = clock_->now();
        callback(now);
        // Ticks missed while the callback ran are skipped, not caught up.
        next += interval_;
        // With a 10 ms interval, if the callback begun at 100 takes 35 ms, the tick due at 110
        // runs at 135 and the next is due at 145.
        if (next <= now) next = now + interval_;
        lock.lock();
    }
}

double primaryScreenRefreshRate() {
    const auto* screen = QGuiApplication::primaryScreen();
    const double rate = screen ? screen->refreshRate() : 0;
    return rate > 0 ? rate : 60.0;
}

}  // namespace platform::ui
