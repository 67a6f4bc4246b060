#include "foundation/runloop/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "foundation/Exception.h"
#include "foundation/runloop/RunLoop.h"

using platform::performOnMain;
using platform::RunLoop;
using platform::WaitMode;

namespace {

// The GoogleTest thread plays the program's main thread.
class MainThreadTest : public testing::Test {
protected:
    void SetUp() override { platform::markMainThread(); }

    // Runs the main loop until `done`, for at most a few real seconds.
    bool runMainUntil(const std::atomic<bool>& done) {
        auto& loop = RunLoop::main();
        return loop.runUntil([&] { return done.load(); }, loop.now() + 5);
    }
};

TEST_F(MainThreadTest, TheMarkedThreadOwnsTheMainLoop) {
    EXPECT_TRUE(platform::isMainThread());
    EXPECT_EQ(&RunLoop::main(), &RunLoop::current());
    EXPECT_NO_THROW(platform::markMainThread());  // again on the same thread
    bool workerIsMain = true;
    RunLoop* workersMain = nullptr;
    std::string markError;
    std::thread([&] {
        workerIsMain = platform::isMainThread();
        workersMain = &RunLoop::main();
        try {
            platform::markMainThread();
        } catch (const platform::Exception& e) {
            markError = e.name();
        }
    }).join();
    EXPECT_FALSE(workerIsMain);
    EXPECT_EQ(&RunLoop::current(), workersMain);
    EXPECT_EQ(platform::kInternalInconsistencyException, markError);
}

TEST_F(MainThreadTest, WaitingCallOnTheMainThreadRunsInline) {
    bool ran = false;
    performOnMain([&] { ran = true; }, WaitMode::Wait);
    EXPECT_TRUE(ran);
    EXPECT_THROW(performOnMain([] { platform::Exception::raise("NoMovie", "inline"); }, WaitMode::Wait),
                 platform::Exception);
}

TEST_F(MainThreadTest, NonWaitingCallIsQueuedEvenOnTheMainThread) {
    std::vector<int> order;
    performOnMain([&] { order.push_back(1); }, WaitMode::DontWait);
    order.push_back(0);
    RunLoop::main().runOnce();
    EXPECT_EQ((std::vector<int>{0, 1}), order);
}

TEST_F(MainThreadTest, WaitingCallFromAWorkerReturnsAfterTheMainLoopRanIt) {
    std::atomic<bool> ranOnMain = false;
    std::atomic<bool> returned = false;
    bool sawItRun = false;
    std::thread worker([&] {
        performOnMain([&] { ranOnMain = platform::isMainThread(); }, WaitMode::Wait);
        sawItRun = ranOnMain;
        returned = true;
        RunLoop::main().wakeUp();
    });
    EXPECT_TRUE(runMainUntil(returned));
    worker.join();
    EXPECT_TRUE(sawItRun);
}

TEST_F(MainThreadTest, WaitingCallCarriesTheExceptionBack) {
    struct Outcome {
        std::string kind, name, reason;
    };
    struct Case {
        std::function<void()> fn;
        Outcome expected;
    };
    const Case cases[] = {
        {[] {
             platform::Exception::raise("NoMovie", "Could not create the movie reference on the main thread (err %d)",
                                        -2098);
         },
         {"platform", "NoMovie", "Could not create the movie reference on the main thread (err -2098)"}},
        {[] { throw std::runtime_error("plain"); }, {"std", "", "plain"}},
    };
    for (const auto& c : cases) {
        std::atomic<bool> returned = false;
        Outcome outcome;
        std::thread worker([&] {
            try {
                performOnMain(c.fn, WaitMode::Wait);
                outcome.kind = "none";
            } catch (const platform::Exception& e) {
                outcome = {"platform", e.name(), e.reason()};
            } catch (const std::exception& e) {
                outcome = {"std", "", e.what()};
            }
            returned = true;
            RunLoop::main().wakeUp();
        });
        EXPECT_TRUE(runMainUntil(returned));
        worker.join();
        EXPECT_EQ(c.expected.kind, outcome.kind);
        EXPECT_EQ(c.expected.name, outcome.name);
        EXPECT_EQ(c.expected.reason, outcome.reason);
    }
}

TEST_F(MainThreadTest, NonWaitingCallsFromWorkersRunInArrivalOrder) {
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) performOnMain([&order, i] { order.push_back(i); }, WaitMode::DontWait);
    });
    worker.join();
    RunLoop::main().runOnce();
    ASSERT_EQ(50u, order.size());
    for (int i = 0; i < 50; ++i) EXPECT_EQ(i, order[static_cast<size_t>(i)]);
}

}  // namespace
