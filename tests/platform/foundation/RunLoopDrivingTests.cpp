// What a run loop tells an event loop that drives it: its wake descriptor becomes readable for
// work from its own thread too once driven, its watched descriptors, and its next fire time.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <fcntl.h>

#include <memory>
#include <thread>

#include "foundation/runloop/Clock.h"
#include "foundation/runloop/RunLoop.h"

using namespace platform;

namespace {

bool readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
}

}  // namespace

TEST(RunLoopDrivingTests, DrivenLoopsSignalWorkFromTheirOwnThread) {
    std::thread([] {
        auto& loop = RunLoop::current();
        loop.runOnce(0);  // drains whatever woke it before
        loop.perform([] {});
        EXPECT_FALSE(readable(loop.wakeDescriptor()));  // its own thread runs it anyway
        loop.runOnce(0);

        loop.setDrivenExternally(true);
        loop.runOnce(0);
        EXPECT_FALSE(readable(loop.wakeDescriptor()));
        int ran = 0;
        loop.perform([&] { ++ran; });
        EXPECT_TRUE(readable(loop.wakeDescriptor()));
        loop.runOnce(0);
        EXPECT_EQ(ran, 1);
        EXPECT_FALSE(readable(loop.wakeDescriptor()));
        loop.addTimer(5, RunLoop::Repeat::Once, [] {});
        EXPECT_TRUE(readable(loop.wakeDescriptor()));
        loop.setDrivenExternally(false);
    }).join();
}

TEST(RunLoopDrivingTests, WatchedDescriptorsAndNextFireTime) {
    std::thread([] {
        auto& loop = RunLoop::current();
        auto clock = std::make_shared<ManualClock>(50);
        loop.setClock(clock);
        loop.runOnce(0);
        EXPECT_EQ(loop.nextFireTime(), kDistantFuture);
        auto timer = loop.performAfter(2.5, [] {});
        EXPECT_EQ(loop.nextFireTime(), 52.5);
        loop.perform([] {});
        EXPECT_EQ(loop.nextFireTime(), 50.0);  // waiting work is due now
        loop.runOnce(0);
        timer.invalidate();
        EXPECT_EQ(loop.nextFireTime(), kDistantFuture);

        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        auto source = loop.addSource(fds[0], RunLoop::Readable, [](unsigned) {});
        EXPECT_EQ(loop.watchedDescriptors(), (std::vector<std::pair<int, unsigned>>{{fds[0], RunLoop::Readable}}));
        source.remove();
        EXPECT_TRUE(loop.watchedDescriptors().empty());
        ::close(fds[0]);
        ::close(fds[1]);
    }).join();
}
