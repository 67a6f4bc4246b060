/*
 * Checks that the shared lock is recursive and excludes other threads, and that the minimal run
 * loop wait keeps serving work until its time has passed. The wait runs on its own thread with a
 * manual clock, which the test thread advances in steps while atomics report progress back.
 */
#include "DravelServer/Engine/QTLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "foundation/runloop/Clock.h"
#include "foundation/runloop/RunLoop.h"

namespace {

TEST(QTLock, IsRecursiveAndFreeAfterMatchingUnlocks) {
    auto& lock = QTLock::generalQTLock();
    lock.lock();
    lock.lock();
    lock.unlock();
    // One of two holds remains. The attempt needs another thread, since the owner could simply
    // lock again.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.try_lock(); }).get());
    lock.unlock();
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    const bool taken = lock.try_lock();
                    // Released on the thread that took it, so the shared lock is not left held.
                    if (taken) lock.unlock();
                    return taken;
                }).get());
}

// The minimal wait is 0.01 s on the loop's clock: it serves what is due meanwhile and returns
// once the clock has passed it, not before.
TEST(RunLoopWaits, MinimalWaitServesPerformedCallsForOneHundredthOfASecond) {
    const auto clock = std::make_shared<platform::ManualClock>(100);
    std::atomic<bool> ran{false}, timerFired{false}, returned{false};
    std::atomic<double> returnedAt{0};
    std::thread waiter([&] {
        auto& loop = platform::RunLoop::current();
        // Set before the timer is scheduled, so its 0.005 s counts on the manual clock.
        loop.setClock(clock);
        loop.perform([&] { ran = true; });
        loop.performAfter(0.005, [&] { timerFired = true; });
        RunLoopWaits::runDefaultAndConnectionForMinimalTime();
        returnedAt = clock->now();
        returned = true;
    });
    // Polls in real milliseconds and stops early once the flag is set.
    const auto within = [](const std::atomic<bool>& flag, int milliseconds) {
        for (int i = 0; i < milliseconds && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return flag.load();
    };
    // Shows the loop is running before the clock moves.
    EXPECT_TRUE(within(ran, 5000));
    clock->advance(0.006);
    EXPECT_TRUE(within(timerFired, 5000)) << "a timer due during the wait is served";
    clock->advance(0.003);  // 0.009 s in
    // Expecting false, this spends the full 100 polls.
    EXPECT_FALSE(within(returned, 100)) << "returned before 0.01 s had passed";
    clock->advance(0.002);  // 0.011 s in
    EXPECT_TRUE(within(returned, 5000));
    waiter.join();
    EXPECT_GE(returnedAt.load(), 100.01);
}

}  // namespace
