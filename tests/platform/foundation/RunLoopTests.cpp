#include "foundation/runloop/RunLoop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "foundation/Exception.h"

using platform::Clock;
using platform::ManualClock;
using platform::RunLoop;

namespace {

// Runs the test thread's loop on a manual clock; other threads' loops keep the default clock.
class RunLoopTest : public testing::Test {
protected:
    void SetUp() override { loop.setClock(clock); }
    void TearDown() override {
        for (auto& timer : kept) timer.invalidate();
        loop.setClock(Clock::system());
    }

    // Timers a test leaves scheduled are cancelled after it.
    void keep(RunLoop::Timer timer) { kept.push_back(std::move(timer)); }

    // Moves the clock and makes one pass, so that what became due runs.
    void advanceAndRun(double seconds) {
        clock->advance(seconds);
        loop.runOnce();
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000);
    RunLoop& loop = RunLoop::current();
    std::vector<std::string> log;
    std::vector<RunLoop::Timer> kept;
};

TEST_F(RunLoopTest, OneShotTimersFireInTimeOrderWhenTheClockGetsThere) {
    loop.performAfter(3, [&] { log.push_back("3"); });
    loop.performAfter(1, [&] { log.push_back("1"); });
    loop.performAfter(2, [&] { log.push_back("2a"); });
    loop.performAfter(2, [&] { log.push_back("2b"); });  // same time: creation order
    loop.runOnce();
    EXPECT_TRUE(log.empty());
    advanceAndRun(0.75);
    EXPECT_TRUE(log.empty());
    advanceAndRun(0.25);
    EXPECT_EQ(std::vector<std::string>{"1"}, log);
    advanceAndRun(5);
    EXPECT_EQ((std::vector<std::string>{"1", "2a", "2b", "3"}), log);
}

TEST_F(RunLoopTest, RepeatingTimerKeepsItsGridAndSkipsMissedSlots) {
    std::vector<double> fired;
    auto timer = loop.addTimer(0.25, RunLoop::Repeat::Repeating, [&] { fired.push_back(clock->now() - 1000); });
    for (int i = 0; i < 3; ++i) advanceAndRun(0.25);
    EXPECT_EQ((std::vector<double>{0.25, 0.5, 0.75}), fired);
    advanceAndRun(1.125);  // 1.875: slots 1.0 to 1.75 were missed, one firing stands for them
    EXPECT_EQ((std::vector<double>{0.25, 0.5, 0.75, 1.875}), fired);
    advanceAndRun(0.0625);  // the next slot is 2.0, on the timer's grid
    EXPECT_EQ(4u, fired.size());
    advanceAndRun(0.0625);
    EXPECT_EQ((std::vector<double>{0.25, 0.5, 0.75, 1.875, 2.0}), fired);
    EXPECT_TRUE(timer.isValid());
    timer.invalidate();
    EXPECT_FALSE(timer.isValid());
    advanceAndRun(1);
    EXPECT_EQ(5u, fired.size());
}

TEST_F(RunLoopTest, InvalidatedTimersNeverFire) {
    RunLoop::Timer late;
    auto early = loop.performAfter(1, [&] {
        log.push_back("early");
        late.invalidate();  // due in the same pass
    });
    late = loop.performAfter(2, [&] { log.push_back("late"); });
    auto cancelled = loop.performAfter(0.5, [&] { log.push_back("cancelled"); });
    auto fromOtherThread = loop.performAfter(0.5, [&] { log.push_back("other thread"); });
    loop.performAfter(3, [&] { log.push_back("kept"); });
    cancelled.invalidate();
    std::thread([&] { fromOtherThread.invalidate(); }).join();
    advanceAndRun(10);
    EXPECT_EQ((std::vector<std::string>{"early", "kept"}), log);
    EXPECT_FALSE(early.isValid());  // a fired one-shot timer is spent
    EXPECT_FALSE(RunLoop::Timer().isValid());
}

TEST_F(RunLoopTest, RunUntilWaitsForTheDeadlineOnTheClock) {
    const double deadline = clock->now() + 5;
    std::thread mover([&] {
        for (int i = 0; i < 5; ++i) clock->advance(1);
    });
    loop.runUntil(deadline);  // nothing scheduled: only the clock can end it
    EXPECT_EQ(1005, clock->now());
    mover.join();
}

TEST_F(RunLoopTest, RunUntilFiresTimersOnTheWayAndReturnsAtTheDeadline) {
    loop.performAfter(1, [&] { log.push_back("1"); });
    keep(loop.performAfter(4, [&] { log.push_back("4"); }));
    // A timer moves the clock, so no other thread is needed.
    keep(loop.addTimer(0.5, RunLoop::Repeat::Repeating, [&] { clock->advance(0.5); }));
    clock->advance(0.5);
    loop.runUntil(1000 + 3);
    EXPECT_EQ(std::vector<std::string>{"1"}, log);
    EXPECT_GE(clock->now(), 1003);
    EXPECT_LT(clock->now(), 1004);
}

TEST_F(RunLoopTest, PredicateRunEndsWhenWorkMakesItTrueOrAtTheDeadline) {
    int count = 0;
    keep(loop.addTimer(1, RunLoop::Repeat::Repeating, [&] {
        ++count;
        clock->advance(1);
    }));
    clock->advance(1);
    EXPECT_TRUE(loop.runUntil([&] { return count == 3; }));
    EXPECT_EQ(3, count);
    EXPECT_FALSE(loop.runUntil([&] { return count == 100; }, clock->now() + 2.5));
    EXPECT_LT(count, 100);
    EXPECT_TRUE(loop.runUntil([] { return true; }, 0));  // true at once: no pass needed
}

TEST_F(RunLoopTest, StopEndsTheInnermostRun) {
    loop.performAfter(1, [&] {
        loop.perform([&] {
            log.push_back("inner");
            loop.stop();
        });
        loop.runUntil(platform::kDistantFuture);  // nested; ends by the stop above
        log.push_back("after inner");
        loop.stop();
    });
    std::thread mover([&] { clock->advance(1); });
    loop.run();
    mover.join();
    EXPECT_EQ((std::vector<std::string>{"inner", "after inner"}), log);
}

TEST_F(RunLoopTest, StopFromAnotherThreadWakesABlockedLoop) {
    std::thread stopper([&] { loop.stop(); });
    loop.run();  // blocks on a clock nobody moves until stopped
    stopper.join();
}

TEST_F(RunLoopTest, PerformedFunctionsKeepOrderAcrossThreadsAndNestedRuns) {
    loop.setClock(Clock::system());
    constexpr int kThreads = 4;
    constexpr int kEach = 300;
    std::vector<std::pair<int, int>> received;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                loop.perform([&, t, i] {
                    received.emplace_back(t, i);
                    // Some calls run the loop again; what they run must still come in order.
                    if (i % 50 == 0) loop.runOnce();
                });
            }
        });
    }
    const bool all = loop.runUntil([&] { return received.size() == kThreads * kEach; }, loop.now() + 10);
    for (auto& s : senders) s.join();
    ASSERT_TRUE(all);
    std::vector<int> next(kThreads, 0);
    for (const auto& [t, i] : received) {
        ASSERT_EQ(next[static_cast<size_t>(t)], i) << "thread " << t;
        ++next[static_cast<size_t>(t)];
    }
}

TEST_F(RunLoopTest, FunctionPerformedDuringAPassRunsInTheNextOne) {
    int runs = 0;
    std::function<void()> again = [&] {
        if (++runs < 3) loop.perform(again);
    };
    loop.perform(again);
    for (int pass = 1; pass <= 3; ++pass) {
        EXPECT_TRUE(loop.runOnce());
        EXPECT_EQ(pass, runs);
    }
    EXPECT_FALSE(loop.runOnce());
}

TEST_F(RunLoopTest, LoopSurvivesExceptionsFromCallbacks) {
    loop.perform([] { platform::Exception::raise("NoMovie", "Could not create the movie"); });
    loop.perform([] { throw std::runtime_error("plain failure"); });
    loop.performAfter(1, [] { throw 42; });
    loop.performAfter(2, [&] { log.push_back("still running"); });
    testing::internal::CaptureStderr();
    loop.runOnce();
    advanceAndRun(5);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::vector<std::string>{"still running"}, log);
    EXPECT_NE(std::string::npos, errors.find("NoMovie")) << errors;
    EXPECT_NE(std::string::npos, errors.find("Could not create the movie")) << errors;
    EXPECT_NE(std::string::npos, errors.find("plain failure")) << errors;
    EXPECT_NE(std::string::npos, errors.find("unknown exception")) << errors;
}

TEST_F(RunLoopTest, ChangingTheClockKeepsTheRemainingTime) {
    loop.performAfter(5, [&] { log.push_back("fired"); });
    auto other = std::make_shared<ManualClock>(50);
    loop.setClock(other);
    clock->advance(10);  // the old clock no longer matters
    loop.runOnce();
    EXPECT_TRUE(log.empty());
    other->advance(5);
    loop.runOnce();
    EXPECT_EQ(std::vector<std::string>{"fired"}, log);
}

TEST_F(RunLoopTest, LoopsBelongToTheirThreads) {
    RunLoop* workerLoop = nullptr;
    std::thread([&] {
        workerLoop = &RunLoop::current();
        EXPECT_TRUE(workerLoop->isCurrent());
        EXPECT_EQ(workerLoop, &RunLoop::current());
    }).join();
    EXPECT_NE(&loop, workerLoop);
    EXPECT_TRUE(loop.isCurrent());
    EXPECT_EQ(&loop, RunLoop::currentShared().get());
}

TEST_F(RunLoopTest, NewLoopsUseTheDefaultClock) {
    RunLoop::setDefaultClock(clock);
    std::shared_ptr<Clock> workerClock;
    std::thread([&] { workerClock = RunLoop::current().clock(); }).join();
    RunLoop::setDefaultClock(Clock::system());
    EXPECT_EQ(clock, workerClock);
    EXPECT_THROW(RunLoop::setDefaultClock(nullptr), platform::Exception);
}

// A worker thread's loop on a manual clock, driven from the test thread.
TEST_F(RunLoopTest, WorkerLoopTimerFiresWhenAnotherThreadMovesTheClock) {
    std::atomic<bool> fired = false;
    std::shared_ptr<RunLoop> worker;
    std::mutex m;
    std::condition_variable cv;
    std::thread thread([&] {
        auto self = RunLoop::currentShared();
        self->setClock(clock);
        self->performAfter(30, [&] { fired = true; });
        {
            std::lock_guard lock(m);
            worker = self;
        }
        cv.notify_all();
        self->runUntil([&] { return fired.load(); });
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return worker != nullptr; });
    }
    clock->advance(29);
    EXPECT_FALSE(fired);
    clock->advance(1);
    thread.join();
    EXPECT_TRUE(fired);
}

struct Pipe {
    Pipe() {
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    }
    ~Pipe() {
        closeWriter();
        ::close(fds[0]);
    }
    void write(char c) { ASSERT_EQ(1, ::write(fds[1], &c, 1)); }
    void closeWriter() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
    int reader() const { return fds[0]; }
    int fds[2] = {-1, -1};
};

TEST_F(RunLoopTest, SourceFiresWhileReadableAndNeverAfterRemoval) {
    Pipe pipe;
    std::string read;
    std::vector<unsigned> events;
    auto source = loop.addSource(pipe.reader(), RunLoop::Readable, [&](unsigned e) {
        events.push_back(e);
        char c;
        if (::read(pipe.reader(), &c, 1) == 1) read += c;
    });
    EXPECT_FALSE(loop.runOnce());
    pipe.write('a');
    pipe.write('b');
    EXPECT_TRUE(loop.runOnce());
    EXPECT_TRUE(loop.runOnce());
    EXPECT_EQ("ab", read);
    EXPECT_EQ((std::vector<unsigned>{RunLoop::Readable, RunLoop::Readable}), events);

    std::thread writer([&] { pipe.write('c'); });  // wakes the loop blocked on a still clock
    EXPECT_TRUE(loop.runUntil([&] { return read.size() == 3; }));
    writer.join();

    EXPECT_TRUE(source.isValid());
    source.remove();
    EXPECT_FALSE(source.isValid());
    pipe.write('d');
    EXPECT_FALSE(loop.runOnce());
    EXPECT_EQ("abc", read);
}

TEST_F(RunLoopTest, HangUpIsReportedToAReader) {
    Pipe pipe;
    unsigned seen = 0;
    RunLoop::Source source;
    source = loop.addSource(pipe.reader(), RunLoop::Readable, [&](unsigned e) {
        seen = e;
        source.remove();  // from inside its own callback
    });
    pipe.closeWriter();
    loop.runOnce();
    EXPECT_EQ(RunLoop::Readable | RunLoop::Failed, seen);
    EXPECT_FALSE(source.isValid());
}

TEST_F(RunLoopTest, RemovalFromAnotherThreadWaitsForARunningCallback) {
    loop.setClock(Clock::system());
    Pipe pipe;
    std::atomic<bool> inside = false;
    std::atomic<bool> release = false;
    std::atomic<bool> callbackEnded = false;
    bool endedBeforeRemoveReturned = false;
    auto source = loop.addSource(pipe.reader(), RunLoop::Readable, [&](unsigned) {
        char c;
        (void)!::read(pipe.reader(), &c, 1);
        inside = true;
        inside.notify_all();
        release.wait(false);
        callbackEnded = true;
    });
    std::thread remover([&] {
        inside.wait(false);
        // Releases the callback only once removal has begun (the source reads as removed).
        std::thread releaser([&] {
            while (source.isValid()) std::this_thread::yield();
            release = true;
            release.notify_all();
        });
        source.remove();
        endedBeforeRemoveReturned = callbackEnded;
        releaser.join();
    });
    pipe.write('x');
    loop.runOnce(5);
    remover.join();
    EXPECT_TRUE(endedBeforeRemoveReturned);
}

TEST_F(RunLoopTest, SourceNeedsADescriptor) {
    EXPECT_THROW(loop.addSource(-1, RunLoop::Readable, [](unsigned) {}), platform::Exception);
}

// The one real-time timer: 20 ms on the system clock.
TEST(RunLoopRealTime, TimerFiresAfterItsDelay) {
    auto& loop = RunLoop::current();
    loop.setClock(Clock::system());
    const auto start = std::chrono::steady_clock::now();
    bool fired = false;
    loop.performAfter(0.02, [&] { fired = true; });
    EXPECT_TRUE(loop.runUntil([&] { return fired; }, loop.now() + 2));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(elapsed, 0.02);
    EXPECT_LT(elapsed, 1.0);
}

TEST(RunLoopRealTime, ShortRunWithNothingScheduledReturnsAtItsDeadline) {
    auto& loop = RunLoop::current();
    loop.setClock(Clock::system());
    const double start = loop.now();
    loop.runFor(0.01);
    const double elapsed = loop.now() - start;
    EXPECT_GE(elapsed, 0.01);
    EXPECT_LT(elapsed, 0.5);
}

}  // namespace
