// Display links: the thread link ticks at its interval on its clock and is stopped and joined;
// the manual link ticks only when told.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/runloop/Clock.h"
#include "ui/DisplayLink.h"

using namespace platform;
using namespace platform::ui;

// The clock starts at 10 and the interval is 1/64 s, which binary floating point holds exactly, so
// the first tick is due at precisely 10.015625. The callback runs on the link's thread, so the
// test touches the tick list under the mutex.
TEST(DisplayLinkTests, ThreadLinkTicksOnItsClockAndStopsJoined) {
    auto clock = std::make_shared<ManualClock>(10);
    ThreadDisplayLink link(64, clock);  // an interval that sums exactly
    EXPECT_DOUBLE_EQ(link.intervalSeconds(), 0.015625);
    std::mutex mutex;
    std::condition_variable ticked;
    std::vector<double> ticks;
    std::thread::id linkThread;
    link.start([&](double now) {
        std::lock_guard lock(mutex);
        ticks.push_back(now);
        linkThread = std::this_thread::get_id();
        ticked.notify_all();
    });
    EXPECT_TRUE(link.isRunning());
    const auto waitForTicks = [&](std::size_t count) {
        // The limit of 5 seconds runs on the system clock, because the manual clock moves only
        // when the test advances it.
        std::unique_lock lock(mutex);
        return waitFor(*Clock::system(), lock, ticked, 5.0, [&] { return ticks.size() >= count; });
    };
    // Half an interval reaches 10.0078125, short of the due time.
    clock->advance(0.0078125);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(ticks.empty());  // not due yet
    }
    clock->advance(0.0078125);
    ASSERT_TRUE(waitForTicks(1));
    clock->advance(0.015625);
    ASSERT_TRUE(waitForTicks(2));
    link.stop();
    EXPECT_FALSE(link.isRunning());
    // This spans 64 intervals, yet the count must stay at 2 because stopping has already joined
    // the thread.
    clock->advance(1);
    std::lock_guard lock(mutex);
    EXPECT_EQ(ticks.size(), 2u);
    EXPECT_DOUBLE_EQ(ticks[0], 10.015625);
    EXPECT_NE(linkThread, std::this_thread::get_id());
}

TEST(DisplayLinkTests, UnknownRateFallsBackToSixtyAndManualLinkTicksWhenTold) {
    EXPECT_DOUBLE_EQ(ThreadDisplayLink(0).intervalSeconds(), 1.0 / 60);
    ManualDisplayLink link;
    int count = 0;
    // Ticks 1 and 3 fall outside start and stop, so just tick 2 is counted.
    link.tick(1);
    link.start([&](double) { ++count; });
    link.tick(2);
    link.stop();
    link.tick(3);
    EXPECT_EQ(count, 1);
}
