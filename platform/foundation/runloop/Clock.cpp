#include "foundation/runloop/Clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "foundation/Exception.h"

namespace platform {

namespace {

class SystemClock final : public Clock {
public:
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    bool isRealTime() const override { return true; }
};

// A timed wait longer than this is split, so that a huge or infinite deadline cannot overflow
// the conversion to the condition variable's duration type.
constexpr double kLongestSingleWaitSeconds = 3600;

}  // namespace

Clock::~Clock() = default;

Clock::ObserverToken Clock::addTimeObserver(TimeObserver) const {
    return 0;
}

void Clock::removeTimeObserver(ObserverToken) const {}

std::shared_ptr<Clock> Clock::system() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

ManualClock::ManualClock(double startSeconds) : now_(startSeconds) {}

double ManualClock::now() const {
    std::lock_guard lock(timeMutex_);
    return now_;
}

void ManualClock::advance(double seconds) {
    if (!(seconds >= 0))
        Exception::raise(kInvalidArgumentException, "A clock cannot go back (advance by %@ s)", seconds);
    {
        std::lock_guard lock(timeMutex_);
        now_ += seconds;
    }
    notifyObservers();
}

void ManualClock::setNow(double seconds) {
    {
        std::lock_guard lock(timeMutex_);
        if (!(seconds >= now_)) {
            Exception::raise(kInvalidArgumentException, "A clock cannot go back (from %@ to %@)", now_, seconds);
        }
        now_ = seconds;
    }
    notifyObservers();
}

Clock::ObserverToken ManualClock::addTimeObserver(TimeObserver observer) const {
    std::lock_guard lock(observersMutex_);
    const ObserverToken token = nextToken_++;
    observers_.emplace_back(token, std::move(observer));
    return token;
}

void ManualClock::removeTimeObserver(ObserverToken token) const {
    std::lock_guard lock(observersMutex_);
    std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

void ManualClock::notifyObservers() const {
    std::lock_guard lock(observersMutex_);
    for (const auto& [token, observer] : observers_) observer();
}

bool waitUntil(const Clock& clock, std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
               double deadlineSeconds, const std::function<bool()>& predicate) {
    if (predicate()) return true;
    if (clock.isRealTime()) {
        for (;;) {
            const double remaining = deadlineSeconds - clock.now();
            if (!(remaining > 0)) return predicate();
            const auto slice = std::chrono::duration<double>(std::min(remaining, kLongestSingleWaitSeconds));
            condition.wait_for(lock, std::chrono::duration_cast<std::chrono::nanoseconds>(slice));
            if (predicate()) return true;
        }
    }

    if (clock.now() >= deadlineSeconds) return false;
    // The observer takes the caller's mutex before notifying, so a move of the clock between the
    // deadline test and the wait below cannot be missed. It is added and removed with that mutex
    // released: the clock calls observers under its own lock, and the observer then takes the
    // caller's mutex, so the caller must never hold its mutex while waiting for the clock's lock.
    std::mutex* const callerMutex = lock.mutex();
    lock.unlock();
    const Clock::ObserverToken token = clock.addTimeObserver([callerMutex, &condition] {
        { std::lock_guard sync(*callerMutex); }
        condition.notify_all();
    });
    struct Unregister {
        const Clock& clock;
        std::unique_lock<std::mutex>& lock;
        Clock::ObserverToken token;
        ~Unregister() {
            lock.unlock();
            clock.removeTimeObserver(token);
            lock.lock();
        }
    };
    lock.lock();
    {
        const Unregister unregister{clock, lock, token};
        while (!predicate() && clock.now() < deadlineSeconds) condition.wait(lock);
    }
    return predicate();
}

}  // namespace platform
