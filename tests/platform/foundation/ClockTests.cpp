#include "foundation/runloop/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "foundation/Exception.h"

using platform::Clock;
using platform::ManualClock;

namespace {

TEST(Clock, SystemClockIsRealTimeAndMonotonic) {
    const auto clock = Clock::system();
    EXPECT_TRUE(clock->isRealTime());
    EXPECT_EQ(clock.get(), Clock::system().get());
    double last = clock->now();
    for (int i = 0; i < 1000; ++i) {
        const double t = clock->now();
        ASSERT_GE(t, last);
        last = t;
    }
}

TEST(ManualClock, MovesOnlyWhenTold) {
    ManualClock clock(10);
    EXPECT_FALSE(clock.isRealTime());
    EXPECT_EQ(10, clock.now());
    clock.advance(0.25);
    EXPECT_EQ(10.25, clock.now());
    clock.setNow(12);
    EXPECT_EQ(12, clock.now());
    clock.setNow(12);  // standing still is allowed
    EXPECT_EQ(12, clock.now());
}

TEST(ManualClock, RefusesToGoBack) {
    ManualClock clock(5);
    struct Case {
        const char* what;
        std::function<void()> move;
    };
    const Case cases[] = {
        {"negative advance", [&] { clock.advance(-0.001); }},
        {"NaN advance", [&] { clock.advance(std::nan("")); }},
        {"earlier time", [&] { clock.setNow(4.999); }},
        {"NaN time", [&] { clock.setNow(std::nan("")); }},
    };
    for (const auto& c : cases) {
        try {
            c.move();
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(platform::kInvalidArgumentException, e.name()) << c.what;
        }
        EXPECT_EQ(5, clock.now()) << c.what;
    }
}

TEST(ManualClock, TellsObserversUntilRemoved) {
    ManualClock clock;
    int calls = 0;
    const auto token = clock.addTimeObserver([&] { ++calls; });
    clock.advance(1);
    clock.setNow(3);
    EXPECT_EQ(2, calls);
    clock.removeTimeObserver(token);
    clock.advance(1);
    EXPECT_EQ(2, calls);
}

// Waiting on a manual clock: the waiter holds the mutex except inside the wait, so a helper
// that can take the mutex knows the waiter is parked (or about to re-check the clock).
struct Waiting {
    std::mutex mutex;
    std::condition_variable condition;
    bool ready = false;
    int evaluations = 0;
};

TEST(WaitUntil, ManualClockTimesOutOnlyPastTheDeadline) {
    const auto clock = std::make_shared<ManualClock>(100);
    Waiting w;
    std::unique_lock lock(w.mutex);
    double clockAtLastEvaluation = 0;
    std::thread helper([&] {
        for (int step = 0; step < 4; ++step) {
            { std::lock_guard sync(w.mutex); }
            clock->advance(1);
        }
    });
    const bool result = platform::waitUntil(*clock, lock, w.condition, 104, [&] {
        ++w.evaluations;
        clockAtLastEvaluation = clock->now();
        return w.ready;
    });
    EXPECT_FALSE(result);
    EXPECT_GE(clock->now(), 104);
    EXPECT_EQ(104, clockAtLastEvaluation);
    lock.unlock();
    helper.join();
}

TEST(WaitUntil, ManualClockWaitEndsWhenNotified) {
    const auto clock = std::make_shared<ManualClock>();
    Waiting w;
    std::unique_lock lock(w.mutex);
    std::thread helper([&] {
        std::lock_guard sync(w.mutex);
        w.ready = true;
        w.condition.notify_all();
    });
    EXPECT_TRUE(platform::waitFor(*clock, lock, w.condition, 10, [&] { return w.ready; }));
    EXPECT_EQ(0, clock->now());
    lock.unlock();
    helper.join();
}

TEST(WaitUntil, EveryWaiterOnAManualClockWakes) {
    const auto clock = std::make_shared<ManualClock>();
    Waiting w;
    std::vector<std::thread> waiters;
    std::atomic<int> timedOut = 0;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            std::unique_lock lock(w.mutex);
            if (!platform::waitUntil(*clock, lock, w.condition, 1, [&] { return w.ready; })) ++timedOut;
        });
    }
    clock->advance(2);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(3, timedOut);
}

TEST(WaitUntil, PredicateAlreadyTrueOrDeadlinePassedDoesNotBlock) {
    ManualClock clock(7);
    Waiting w;
    std::unique_lock lock(w.mutex);
    EXPECT_FALSE(platform::waitUntil(clock, lock, w.condition, 7, [] { return false; }));
    EXPECT_TRUE(platform::waitUntil(clock, lock, w.condition, platform::kDistantFuture, [] { return true; }));
    EXPECT_TRUE(lock.owns_lock());
}

// The one real-time wait: a 20 ms time-out on the system clock.
TEST(WaitUntil, SystemClockTimesOutInRealTime) {
    const auto clock = Clock::system();
    Waiting w;
    std::unique_lock lock(w.mutex);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::waitFor(*clock, lock, w.condition, 0.02, [&] { return w.ready; }));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(elapsed, 0.02);
    EXPECT_LT(elapsed, 1.0);
}

}  // namespace
