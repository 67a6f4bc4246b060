#pragma once
// A display link: a callback at the screen's refresh rate, for drawing that follows the screen
// (the preview). `ThreadDisplayLink` ticks on a thread of its own, timed by a Clock; `stop()`
// (and the destructor) wakes and joins it, so no tick runs once the owner has stopped it.
// `ManualDisplayLink` ticks only when a test calls `tick()`.
//
// Threads: start and stop from the owner's thread; the callback runs on the link's thread and
// must post what it wants on the main thread (performOnMain, never a blocking call).

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/runloop/Clock.h"

namespace platform::ui {

class DisplayLink {
public:
    // The time of the tick on the link's clock, in seconds.
    using Callback = std::function<void(double nowSeconds)>;
    virtual ~DisplayLink() = default;
    virtual void start(Callback callback) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // How long after a tick its refresh reaches the screen (the output time's lead): what is
    // drawn for a tick is what is due then. 0 for a link without a screen.
    virtual double outputLeadSeconds() const { return 0; }
};

class ThreadDisplayLink final : public DisplayLink {
public:
    // `refreshRateHz` at or below 0 falls back to 60.
    explicit ThreadDisplayLink(double refreshRateHz, std::shared_ptr<Clock> clock = Clock::system());
    ~ThreadDisplayLink() override;
    void start(Callback callback) override;
    void stop() override;
    bool isRunning() const override;
    double intervalSeconds() const { return interval_; }
    double outputLeadSeconds() const override { return interval_; }

private:
    void run(double firstTickSeconds, const Callback& callback);

    // Set once.
    const double interval_;
    const std::shared_ptr<Clock> clock_;
    // Touched by the owner thread only.
    std::thread thread_;
    mutable std::mutex mutex_;  // guards stopping_
    std::condition_variable wake_;
    bool stopping_ = false;
};

// The refresh rate of the primary screen, 60 when there is none (needs a QGuiApplication).
double primaryScreenRefreshRate();

class ManualDisplayLink final : public DisplayLink {
public:
    void start(Callback callback) override { callback_ = std::move(callback); }
    void stop() override { callback_ = nullptr; }
    bool isRunning() const override { return static_cast<bool>(callback_); }
    void tick(double nowSeconds) {
        if (callback_) callback_(nowSeconds);
    }

private:
    Callback callback_;
};

}  // namespace platform::ui
