#pragma once
// One run loop per thread, made on demand: performed functions, one-shot and repeating timers and
// file-descriptor sources, all called on the loop's own thread while that thread runs the loop.
// Each loop reads time from its `Clock` (the process default, normally the system clock); with a
// manual clock the loop blocks until the clock moves or work arrives.
//
// Threads: `current()` belongs to the calling thread; `perform`, `performAfter`, `addTimer`,
// `addSource`, `wakeUp`, `stop` and the handles' `invalidate`/`remove` may be called from any
// thread. The run operations must be called on the loop's own thread and may nest (a callback may
// run the loop again); a timer or source whose callback is running is not called again by a
// nested run. An exception escaping a callback is written to standard error and the loop goes on.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/runloop/Clock.h"

namespace platform {

void markMainThread();

class RunLoop : public std::enable_shared_from_this<RunLoop> {
    struct TimerState;
    struct SourceState;

public:
    using Function = std::function<void()>;

    enum class Repeat { Once, Repeating };

    // Bits of `addSource`'s events and of the events handed to its callback.
    enum SourceEvents : unsigned {
        Readable = 1u << 0,
        Writable = 1u << 1,
        Failed = 1u << 2,  // error or hang-up on the descriptor (reported whatever was asked)
    };
    using SourceCallback = std::function<void(unsigned events)>;

    // A scheduled timer. Copies refer to the same timer; dropping every handle does not cancel it.
    class Timer {
    public:
        Timer() = default;
        // Cancels the timer; it does not fire afterwards (a call already running finishes).
        void invalidate();
        bool isValid() const;

    private:
        friend class RunLoop;
        Timer(std::weak_ptr<RunLoop> loop, std::shared_ptr<TimerState> state);
        std::weak_ptr<RunLoop> loop_;
        std::shared_ptr<TimerState> state_;
    };

    // A descriptor watched by the loop until removed.
    class Source {
    public:
        Source() = default;
        // After this returns the callback is not running on another thread and is not called
        // again; the descriptor may then be closed. Callable from inside the callback.
        void remove();
        bool isValid() const;

    private:
        friend class RunLoop;
        Source(std::weak_ptr<RunLoop> loop, std::shared_ptr<SourceState> state);
        std::weak_ptr<RunLoop> loop_;
        std::shared_ptr<SourceState> state_;
    };

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    static RunLoop& current();
    // The same loop, as a handle that stays usable after its thread has ended (work queued on a
    // loop whose thread is gone is never run).
    static std::shared_ptr<RunLoop> currentShared();
    // The main thread's loop; the first call marks the calling thread as the main thread when no
    // thread has been marked (see MainThread.h).
    static RunLoop& main();
    // The marked main thread; a default-constructed id while none is marked.
    static std::thread::id mainThreadId();

    // The clock given to loops made from now on (the system clock until changed; tests).
    static void setDefaultClock(std::shared_ptr<Clock> clock);
    static std::shared_ptr<Clock> defaultClock();

    std::shared_ptr<Clock> clock() const;
    // Pending timers keep their remaining time, measured from the new clock's present.
    void setClock(std::shared_ptr<Clock> clock);
    double now() const { return clock()->now(); }

    // Runs `fn` on the loop's thread, after the functions performed before it.
    void perform(Function fn);
    Timer performAfter(double delaySeconds, Function fn);
    // A repeating timer fires every `intervalSeconds` on the clock; fire times missed while the
    // loop was busy (or the clock jumped) are skipped, not caught up.
    Timer addTimer(double intervalSeconds, Repeat repeat, Function fn);
    Source addSource(int fd, unsigned events, SourceCallback callback);

    // Runs until the clock reaches `deadlineSeconds` or `stop()` is called; always makes one pass
    // over the work that is ready, even with a deadline already past.
    void runUntil(double deadlineSeconds);
    void runFor(double seconds) { runUntil(now() + seconds); }
    // Runs until `predicate` holds, `stop()` is called or the deadline passes; answers the
    // predicate. Work done on other threads that the predicate reads should end with `wakeUp()`.
    bool runUntil(const std::function<bool()>& predicate, double deadlineSeconds = kDistantFuture);
    // Until `stop()`.
    void run();
    // One pass: waits up to `timeoutSeconds` for something to do, does what is ready, returns
    // whether anything ran.
    bool runOnce(double timeoutSeconds = 0);

    // Makes the innermost running run call return after its current pass; when the loop is not
    // running, the next run call returns after its first pass.
    void stop();
    // Ends the loop's current wait so that it re-reads its state.
    void wakeUp();

    bool isCurrent() const { return std::this_thread::get_id() == owner_; }

    // For another event loop that runs this one (the GUI toolkit's, on the loop's thread): once
    // driven externally, every new piece of work, also from the loop's own thread, makes
    // `wakeDescriptor()` readable. The driver then calls `runOnce(0)` and re-reads the watched
    // descriptors and the next fire time. Threads: any.
    void setDrivenExternally(bool driven);
    int wakeDescriptor() const { return wakeFd_; }
    std::vector<std::pair<int, unsigned>> watchedDescriptors() const;
    // The clock time of the next timer due, kDistantFuture when none (or work is waiting: now).
    double nextFireTime() const;

private:
    struct Pending {
        std::uint64_t sequence;
        Function fn;
    };
    using TimerKey = std::pair<double, std::uint64_t>;  // fire time, creation order
    struct ReadySource;
    struct PrivateTag {};
    friend void markMainThread();

public:
    RunLoop(PrivateTag, std::thread::id owner, std::shared_ptr<Clock> clock);

private:
    static std::shared_ptr<RunLoop> make(std::thread::id owner);
    static std::shared_ptr<RunLoop> mainShared();
    static void markCurrentThreadAsMain();
    void schedule(const std::shared_ptr<TimerState>& state);
    void invalidate(const std::shared_ptr<TimerState>& state);
    void removeSource(const std::shared_ptr<SourceState>& state);
    bool pass(double deadlineSeconds);
    int pollTimeoutMilliseconds(double deadlineSeconds);
    bool runReadySources(const std::vector<ReadySource>& ready);
    bool runPerformed();
    bool fireTimers();
    void drainWakeDescriptor();
    static void callGuarded(const char* what, const Function& fn);

    // Set once.
    const std::thread::id owner_;
    const int wakeFd_;

    mutable std::mutex mutex_;  // guards everything below up to the atomics
    std::shared_ptr<Clock> clock_;
    Clock::ObserverToken clockObserver_ = 0;
    std::deque<Pending> performed_;
    std::uint64_t nextSequence_ = 1;  // performed functions and timers share it
    std::map<TimerKey, std::shared_ptr<TimerState>> timers_;
    std::vector<std::shared_ptr<SourceState>> sources_;

    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> drivenExternally_{false};

    bool wakesOnOwnThread() const { return !isCurrent() || drivenExternally_; }
};

}  // namespace platform
