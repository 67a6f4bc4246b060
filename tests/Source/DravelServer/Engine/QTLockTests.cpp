#include "DravelServer/Engine/QTLock.h"

#include <gtest/gtest.h>

#include <atomic>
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
    EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.try_lock(); }).get());
    lock.unlock();
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    const bool taken = lock.try_lock();
                    if (taken) lock.unlock();
                    return taken;
                }).get());
}

TEST(RunLoopWaits, MinimalWaitServesPerformedCallsAndReturnsPromptly) {
    std::atomic<bool> ran{false};
    std::thread([&] {
        auto& loop = platform::RunLoop::current();
        loop.perform([&] { ran = true; });
        const auto start = std::chrono::steady_clock::now();
        RunLoopWaits::runDefaultAndConnectionForMinimalTime();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    }).join();
    EXPECT_TRUE(ran);
}

}  // namespace
