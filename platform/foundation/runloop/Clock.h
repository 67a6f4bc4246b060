#pragma once
// The one source of time for run loops, timers and time-outs. Production code reads the steady
// system clock; tests hand a `ManualClock` to the code under test and move it instead of sleeping.
//
// A clock that moves only when told (`isRealTime()` false) cannot be waited on with an operating
// system time-out, so it tells its time observers whenever it moves: run loops and
// `waitUntil` register one for as long as they block on it.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class Clock {
public:
    using TimeObserver = std::function<void()>;
    using ObserverToken = std::uint64_t;

    virtual ~Clock();

    // Seconds from an arbitrary origin; never goes backwards.
    virtual double now() const = 0;

    // True when the clock moves by itself with real time, so a wait may end by an operating
    // system time-out measured in real seconds.
    virtual bool isRealTime() const = 0;

    // Called on the thread that moved the clock, after it moved. Observers must not add or remove
    // time observers of the same clock from inside the call. After `removeTimeObserver` returns
    // the observer is not running and will not be called. A real-time clock never calls them.
    virtual ObserverToken addTimeObserver(TimeObserver observer) const;
    virtual void removeTimeObserver(ObserverToken token) const;

    // The monotonic system clock (std::chrono::steady_clock), shared by the whole process.
    static std::shared_ptr<Clock> system();
};

inline constexpr double kDistantFuture = std::numeric_limits<double>::infinity();

// A clock for tests: stands still until `advance` or `setNow`, which wake every run loop and
// every waiter blocked on it so that due timers fire and passed deadlines end their waits.
//
// Threads: any thread may read or move it. Moving it calls the time observers on the moving
// thread; do not move it while holding a mutex that a `waitUntil` on this clock waits with.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double startSeconds = 0);

    double now() const override;
    bool isRealTime() const override { return false; }
    ObserverToken addTimeObserver(TimeObserver observer) const override;
    void removeTimeObserver(ObserverToken token) const override;

    void advance(double seconds);  // seconds >= 0
    void setNow(double seconds);   // not earlier than now()

private:
    void notifyObservers() const;

    mutable std::mutex timeMutex_;  // guards now_
    double now_;

    // Held while observers run, so removal waits for a running call to end.
    mutable std::mutex observersMutex_;  // guards observers_ and nextToken_
    mutable std::vector<std::pair<ObserverToken, TimeObserver>> observers_;
    mutable ObserverToken nextToken_ = 1;
};

// Waits on `condition` (with `lock` held on entry and on return, as std::condition_variable
// does) until `predicate` is true or `clock` has reached `deadlineSeconds` (kDistantFuture for
// no deadline). Returns the predicate's last answer. On a real-time clock this is a timed wait;
// on a manual clock it blocks until the condition is notified or the clock moves past the
// deadline, never sleeping in real time. The caller's notifiers use `condition` as usual.
bool waitUntil(const Clock& clock, std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
               double deadlineSeconds, const std::function<bool()>& predicate);

inline bool waitFor(const Clock& clock, std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                    double timeoutSeconds, const std::function<bool()>& predicate) {
    return waitUntil(clock, lock, condition, clock.now() + timeoutSeconds, predicate);
}

}  // namespace platform
