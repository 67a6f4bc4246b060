#include "foundation/runloop/RunLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>

#include "foundation/Exception.h"
#include "foundation/runloop/CallGate.h"

namespace platform {

struct RunLoop::TimerState {
    // Guarded by the owning loop's mutex_.
    double fireTime = 0;
    double intervalSeconds = 0;
    bool repeats = false;
    std::uint64_t sequence = 0;
    std::shared_ptr<const Function> fn;
    bool valid = true;
    bool firing = false;  // its callback is running; a nested run does not fire it again
};

struct RunLoop::SourceState {
    // Set once.
    int fd = -1;
    unsigned events = 0;
    SourceCallback callback;
    // Closed by removal, so that a call in progress on the loop's thread is waited for.
    CallGate gate;
    // Guarded by the owning loop's mutex_.
    bool firing = false;
};

struct RunLoop::ReadySource {
    std::shared_ptr<SourceState> state;
    short pollEvents;
};

namespace {

// A repeating timer's interval is at least this long, so that it cannot spin the loop.
constexpr double kShortestRepeatSeconds = 0.0001;

std::mutex defaultClockMutex;  // guards defaultClockStorage
std::shared_ptr<Clock>& defaultClockStorage() {
    static std::shared_ptr<Clock> clock = Clock::system();
    return clock;
}

std::mutex mainLoopMutex;  // guards mainLoop and the marking of the main thread
std::shared_ptr<RunLoop> mainLoop;
std::atomic<std::thread::id> mainThread{};

thread_local std::shared_ptr<RunLoop> currentLoop;

void writeWake(int fd) {
    const std::uint64_t one = 1;
    // EAGAIN (counter full) still leaves the descriptor readable, which is all a wake needs.
    if (::write(fd, &one, sizeof one) < 0) return;
}

short pollEventsFor(unsigned events) {
    short result = 0;
    if (events & RunLoop::Readable) result |= POLLIN | POLLPRI;
    if (events & RunLoop::Writable) result |= POLLOUT;
    return result;
}

unsigned sourceEventsFor(short pollEvents, unsigned asked) {
    unsigned result = 0;
    if (pollEvents & (POLLIN | POLLPRI)) result |= RunLoop::Readable;
    if (pollEvents & POLLOUT) result |= RunLoop::Writable;
    if (pollEvents & (POLLERR | POLLHUP | POLLNVAL)) {
        result |= RunLoop::Failed;
        // A reader learns of a hang-up by reading end of file.
        if (pollEvents & POLLHUP) result |= asked & RunLoop::Readable;
    }
    return result;
}

}  // namespace

// ---- Timer and Source handles ----

RunLoop::Timer::Timer(std::weak_ptr<RunLoop> loop, std::shared_ptr<TimerState> state)
    : loop_(std::move(loop)), state_(std::move(state)) {}

void RunLoop::Timer::invalidate() {
    if (!state_) return;
    if (const auto loop = loop_.lock()) loop->invalidate(state_);
}

bool RunLoop::Timer::isValid() const {
    const auto loop = loop_.lock();
    if (!state_ || !loop) return false;
    std::lock_guard lock(loop->mutex_);
    return state_->valid;
}

RunLoop::Source::Source(std::weak_ptr<RunLoop> loop, std::shared_ptr<SourceState> state)
    : loop_(std::move(loop)), state_(std::move(state)) {}

void RunLoop::Source::remove() {
    if (!state_) return;
    if (const auto loop = loop_.lock()) loop->removeSource(state_);
}

bool RunLoop::Source::isValid() const {
    return state_ && !loop_.expired() && !state_->gate.isClosed();
}

// ---- Loops per thread ----

RunLoop::RunLoop(PrivateTag, std::thread::id owner, std::shared_ptr<Clock> clock)
    : owner_(owner), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wakeFd_ < 0) {
        Exception::raise(kInternalInconsistencyException, "Could not create a run loop's wake descriptor (%@)",
                         std::system_category().message(errno));
    }
    clock_ = std::move(clock);
    const int fd = wakeFd_;
    clockObserver_ = clock_->addTimeObserver([fd] { writeWake(fd); });
}

RunLoop::~RunLoop() {
    clock_->removeTimeObserver(clockObserver_);
    ::close(wakeFd_);
}

std::shared_ptr<RunLoop> RunLoop::make(std::thread::id owner) {
    return std::make_shared<RunLoop>(PrivateTag{}, owner, defaultClock());
}

std::shared_ptr<RunLoop> RunLoop::currentShared() {
    if (!currentLoop) {
        if (mainThread.load() == std::this_thread::get_id()) {
            currentLoop = mainShared();
        } else {
            currentLoop = make(std::this_thread::get_id());
        }
    }
    return currentLoop;
}

RunLoop& RunLoop::current() {
    return *currentShared();
}

std::shared_ptr<RunLoop> RunLoop::mainShared() {
    std::lock_guard lock(mainLoopMutex);
    if (mainThread.load() == std::thread::id{}) {
        // Nobody marked a main thread: the first caller of main() is it.
        mainThread = std::this_thread::get_id();
        if (!currentLoop) currentLoop = make(std::this_thread::get_id());
        mainLoop = currentLoop;
    }
    if (!mainLoop) mainLoop = make(mainThread.load());
    return mainLoop;
}

RunLoop& RunLoop::main() {
    return *mainShared();
}

std::thread::id RunLoop::mainThreadId() {
    return mainThread.load();
}

void RunLoop::markCurrentThreadAsMain() {
    const auto self = std::this_thread::get_id();
    std::lock_guard lock(mainLoopMutex);
    const auto marked = mainThread.load();
    if (marked == self) return;
    if (marked != std::thread::id{}) {
        Exception::raise(kInternalInconsistencyException, "Another thread is already the main thread");
    }
    mainThread = self;
    // A loop this thread already uses becomes the main loop, so there is only ever one.
    if (!currentLoop) currentLoop = make(self);
    mainLoop = currentLoop;
}

void RunLoop::setDefaultClock(std::shared_ptr<Clock> clock) {
    if (!clock) Exception::raise(kInvalidArgumentException, "A run loop needs a clock");
    std::lock_guard lock(defaultClockMutex);
    defaultClockStorage() = std::move(clock);
}

std::shared_ptr<Clock> RunLoop::defaultClock() {
    std::lock_guard lock(defaultClockMutex);
    return defaultClockStorage();
}

std::shared_ptr<Clock> RunLoop::clock() const {
    std::lock_guard lock(mutex_);
    return clock_;
}

void RunLoop::setClock(std::shared_ptr<Clock> clock) {
    if (!clock) Exception::raise(kInvalidArgumentException, "A run loop needs a clock");
    const int fd = wakeFd_;
    // Observers are added and removed outside mutex_: a clock calls them under its own lock.
    const auto token = clock->addTimeObserver([fd] { writeWake(fd); });
    std::shared_ptr<Clock> old;
    Clock::ObserverToken oldToken = 0;
    {
        std::lock_guard lock(mutex_);
        const double shift = clock->now() - clock_->now();
        decltype(timers_) rebased;
        for (auto& [key, state] : timers_) {
            state->fireTime += shift;
            rebased.emplace(TimerKey{state->fireTime, key.second}, state);
        }
        timers_.swap(rebased);
        old = std::exchange(clock_, std::move(clock));
        oldToken = std::exchange(clockObserver_, token);
    }
    old->removeTimeObserver(oldToken);
    wakeUp();
}

// ---- Scheduling (any thread) ----

void RunLoop::perform(Function fn) {
    {
        std::lock_guard lock(mutex_);
        performed_.push_back(Pending{nextSequence_++, std::move(fn)});
    }
    if (wakesOnOwnThread()) wakeUp();
}

RunLoop::Timer RunLoop::performAfter(double delaySeconds, Function fn) {
    auto state = std::make_shared<TimerState>();
    state->intervalSeconds = std::isnan(delaySeconds) ? 0 : std::max(delaySeconds, 0.0);
    state->fn = std::make_shared<const Function>(std::move(fn));
    schedule(state);
    return Timer(weak_from_this(), state);
}

RunLoop::Timer RunLoop::addTimer(double intervalSeconds, Repeat repeat, Function fn) {
    auto state = std::make_shared<TimerState>();
    state->repeats = repeat == Repeat::Repeating;
    const double interval = std::isnan(intervalSeconds) ? 0 : std::max(intervalSeconds, 0.0);
    state->intervalSeconds = state->repeats ? std::max(interval, kShortestRepeatSeconds) : interval;
    state->fn = std::make_shared<const Function>(std::move(fn));
    schedule(state);
    return Timer(weak_from_this(), state);
}

void RunLoop::schedule(const std::shared_ptr<TimerState>& state) {
    {
        std::lock_guard lock(mutex_);
        state->sequence = nextSequence_++;
        state->fireTime = clock_->now() + state->intervalSeconds;
        timers_.emplace(TimerKey{state->fireTime, state->sequence}, state);
    }
    if (wakesOnOwnThread()) wakeUp();
}

void RunLoop::invalidate(const std::shared_ptr<TimerState>& state) {
    std::lock_guard lock(mutex_);
    if (!state->valid) return;
    state->valid = false;
    timers_.erase(TimerKey{state->fireTime, state->sequence});
}

RunLoop::Source RunLoop::addSource(int fd, unsigned events, SourceCallback callback) {
    if (fd < 0) Exception::raise(kInvalidArgumentException, "A run-loop source needs an open descriptor (%d)", fd);
    auto state = std::make_shared<SourceState>();
    state->fd = fd;
    state->events = events;
    state->callback = std::move(callback);
    {
        std::lock_guard lock(mutex_);
        sources_.push_back(state);
    }
    if (wakesOnOwnThread()) wakeUp();
    return Source(weak_from_this(), state);
}

void RunLoop::removeSource(const std::shared_ptr<SourceState>& state) {
    {
        std::lock_guard lock(mutex_);
        std::erase(sources_, state);
    }
    if (wakesOnOwnThread()) wakeUp();
    state->gate.close();
}

void RunLoop::setDrivenExternally(bool driven) {
    drivenExternally_ = driven;
    wakeUp();
}

std::vector<std::pair<int, unsigned>> RunLoop::watchedDescriptors() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<int, unsigned>> result;
    for (const auto& source : sources_) {
        if (!source->firing) result.emplace_back(source->fd, source->events);
    }
    return result;
}

double RunLoop::nextFireTime() const {
    std::lock_guard lock(mutex_);
    if (!performed_.empty()) return clock_->now();
    for (const auto& [key, state] : timers_) {
        if (!state->firing) return key.first;
    }
    return kDistantFuture;
}

void RunLoop::wakeUp() {
    writeWake(wakeFd_);
}

void RunLoop::stop() {
    stopRequested_ = true;
    wakeUp();
}

// ---- Running (owner thread) ----

void RunLoop::runUntil(double deadlineSeconds) {
    do {
        pass(deadlineSeconds);
        if (stopRequested_.exchange(false)) return;
    } while (now() < deadlineSeconds);
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, double deadlineSeconds) {
    if (predicate()) return true;
    for (;;) {
        pass(deadlineSeconds);
        if (predicate()) return true;
        if (stopRequested_.exchange(false) || now() >= deadlineSeconds) return false;
    }
}

void RunLoop::run() {
    runUntil(kDistantFuture);
}

bool RunLoop::runOnce(double timeoutSeconds) {
    return pass(now() + std::max(timeoutSeconds, 0.0));
}

bool RunLoop::pass(double deadlineSeconds) {
    std::vector<pollfd> fds{pollfd{wakeFd_, POLLIN, 0}};
    std::vector<std::shared_ptr<SourceState>> polled;
    {
        std::lock_guard lock(mutex_);
        for (const auto& source : sources_) {
            if (source->firing) continue;
            fds.push_back(pollfd{source->fd, pollEventsFor(source->events), 0});
            polled.push_back(source);
        }
    }
    const int timeout = pollTimeoutMilliseconds(deadlineSeconds);
    // EINTR ends the wait early, which the caller's loop treats like any other wake.
    const int count = ::poll(fds.data(), fds.size(), timeout);
    std::vector<ReadySource> ready;
    if (count > 0) {
        if (fds[0].revents != 0) drainWakeDescriptor();
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents != 0) ready.push_back(ReadySource{polled[i - 1], fds[i].revents});
        }
    }
    bool ran = runReadySources(ready);
    ran = runPerformed() || ran;
    ran = fireTimers() || ran;
    return ran;
}

int RunLoop::pollTimeoutMilliseconds(double deadlineSeconds) {
    std::shared_ptr<Clock> clock;
    double nextFire = kDistantFuture;
    {
        std::lock_guard lock(mutex_);
        if (!performed_.empty()) return 0;
        for (const auto& [key, state] : timers_) {
            if (state->firing) continue;
            nextFire = key.first;
            break;
        }
        clock = clock_;
    }
    const double until = std::min(nextFire, deadlineSeconds);
    const double remaining = until - clock->now();
    if (!(remaining > 0)) return 0;
    // A manual clock wakes the loop through its time observer when it moves.
    if (!clock->isRealTime() || std::isinf(until)) return -1;
    const double milliseconds = std::ceil(remaining * 1000);
    return milliseconds >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                           : static_cast<int>(milliseconds);
}

void RunLoop::drainWakeDescriptor() {
    std::uint64_t count = 0;
    if (::read(wakeFd_, &count, sizeof count) < 0) return;
}

bool RunLoop::runReadySources(const std::vector<ReadySource>& ready) {
    bool ran = false;
    for (const auto& entry : ready) {
        const auto& state = entry.state;
        const short pollEvents = entry.pollEvents;
        {
            const CallGate::Pass pass(state->gate);
            if (!pass) continue;
            {
                std::lock_guard lock(mutex_);
                state->firing = true;
            }
            const unsigned events = sourceEventsFor(pollEvents, state->events);
            callGuarded("source", [&] { state->callback(events); });
            {
                std::lock_guard lock(mutex_);
                state->firing = false;
            }
            ran = true;
        }
        if (pollEvents & POLLNVAL) {
            // The descriptor was closed without removing the source; polling it would spin.
            std::fprintf(stderr, "%s: run-loop source on closed descriptor %d removed\n", programName().c_str(),
                         state->fd);
            removeSource(state);
        }
    }
    return ran;
}

bool RunLoop::runPerformed() {
    std::uint64_t last;
    {
        std::lock_guard lock(mutex_);
        last = nextSequence_ - 1;
    }
    bool ran = false;
    for (;;) {
        Function fn;
        {
            std::lock_guard lock(mutex_);
            // Work queued while this pass runs waits for the next pass (a function that performs
            // itself again cannot starve the timers). Popping one at a time keeps the order
            // when a performed function runs the loop again.
            if (performed_.empty() || performed_.front().sequence > last) break;
            fn = std::move(performed_.front().fn);
            performed_.pop_front();
        }
        callGuarded("performed function", fn);
        ran = true;
    }
    return ran;
}

bool RunLoop::fireTimers() {
    std::uint64_t last;
    double passNow;
    {
        std::lock_guard lock(mutex_);
        last = nextSequence_ - 1;
        passNow = clock_->now();
    }
    bool ran = false;
    for (;;) {
        std::shared_ptr<TimerState> state;
        std::shared_ptr<const Function> fn;
        {
            std::lock_guard lock(mutex_);
            auto it = timers_.begin();
            while (it != timers_.end() && it->first.first <= passNow &&
                   (it->second->firing || it->second->sequence > last)) {
                ++it;
            }
            if (it == timers_.end() || it->first.first > passNow) break;
            state = it->second;
            timers_.erase(it);
            fn = state->fn;
            if (state->repeats) {
                // Next slot on the timer's own grid after now; missed slots are skipped.
                const double interval = state->intervalSeconds;
                double next = state->fireTime + interval;
                if (next <= passNow)
                    next = state->fireTime + interval * (std::floor((passNow - state->fireTime) / interval) + 1);
                if (next <= passNow) next = passNow + interval;
                state->fireTime = next;
                timers_.emplace(TimerKey{next, state->sequence}, state);
            } else {
                state->valid = false;
                state->fn.reset();
            }
            state->firing = true;
        }
        callGuarded("timer", *fn);
        {
            std::lock_guard lock(mutex_);
            state->firing = false;
        }
        ran = true;
    }
    return ran;
}

void RunLoop::callGuarded(const char* what, const Function& fn) {
    try {
        fn();
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s in a run-loop %s: %s\n", programName().c_str(), e.name().c_str(), what,
                     e.reason().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: exception in a run-loop %s: %s\n", programName().c_str(), what, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unknown exception in a run-loop %s\n", programName().c_str(), what);
    }
}

}  // namespace platform
