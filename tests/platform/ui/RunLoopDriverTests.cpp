// The main run loop driven by Qt's event loop: performed functions from other threads (also
// waiting ones), timers on a manual clock, descriptor sources and work performed while a modal
// dialog's loop runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <thread>

#include "../../support/QtTestSupport.h"
#include "foundation/runloop/Clock.h"
#include "foundation/runloop/MainThread.h"
#include "foundation/runloop/RunLoop.h"
#include "ui/QtRunLoopDriver.h"

using namespace platform;
using namespace platform::ui;

namespace {

class RunLoopDriverTests : public ::testing::Test {
protected:
    void SetUp() override {
        pellux_test::application();
        markMainThread();
        driveMainRunLoopWithQt();
    }

    // Turns Qt's event loop until `done` or a real-time limit (the work comes from other threads).
    static bool spinUntil(const std::function<bool()>& done) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done()) loop.quit();
        });
        poll.start(1);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        return done();
    }
};

}  // namespace

TEST_F(RunLoopDriverTests, PerformOnMainFromWorkersRunsUnderQtsLoop) {
    std::atomic<int> ran{0};
    std::atomic<bool> waitedOnMain{false};
    std::thread worker([&] {
        performOnMain([&] { ++ran; }, WaitMode::DontWait);
        // A waiting call returns once Qt's loop has run it on the main thread.
        performOnMain([&] { waitedOnMain = isMainThread(); }, WaitMode::Wait);
        ++ran;
    });
    EXPECT_TRUE(spinUntil([&] { return ran == 2; }));
    worker.join();
    EXPECT_TRUE(waitedOnMain);
}

TEST_F(RunLoopDriverTests, TimersFollowTheLoopsManualClock) {
    auto clock = std::make_shared<ManualClock>(100);
    auto& loop = RunLoop::main();
    const auto previous = loop.clock();
    loop.setClock(clock);
    int fired = 0;
    loop.performAfter(5, [&] { ++fired; });
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, 0);
    std::thread([&] { clock->advance(5); }).join();
    EXPECT_TRUE(spinUntil([&] { return fired == 1; }));
    loop.setClock(previous);
}

TEST_F(RunLoopDriverTests, RealTimeTimerAndSameThreadPerformWakeQt) {
    int order = 0;
    int performedAt = 0, timerAt = 0;
    RunLoop::main().performAfter(0.02, [&] { timerAt = ++order; });
    RunLoop::main().perform([&] { performedAt = ++order; });  // from the main thread itself
    EXPECT_TRUE(spinUntil([&] { return timerAt != 0; }));
    EXPECT_EQ(performedAt, 1);
    EXPECT_EQ(timerAt, 2);
}

TEST_F(RunLoopDriverTests, DescriptorSourcesAreWatchedByQt) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    std::string received;
    auto source = RunLoop::main().addSource(fds[0], RunLoop::Readable, [&](unsigned) {
        char buffer[32];
        const auto n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    });
    std::thread([&] { ASSERT_EQ(::write(fds[1], "udev", 4), 4); }).join();
    EXPECT_TRUE(spinUntil([&] { return received == "udev"; }));
    source.remove();
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(RunLoopDriverTests, WorkPerformedDuringAModalDialogStillRuns) {
    bool ranInsideDialog = false;
    RunLoop::main().perform([&] {
        QDialog dialog;
        std::thread([&] {
            performOnMain(
                [&] {
                    ranInsideDialog = true;
                    dialog.accept();
                },
                WaitMode::DontWait);
        }).detach();
        QTimer::singleShot(5000, &dialog, &QDialog::reject);
        dialog.exec();
    });
    EXPECT_TRUE(spinUntil([&] { return ranInsideDialog; }));
}
