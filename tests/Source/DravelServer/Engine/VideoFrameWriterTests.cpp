/*
 * Drives VideoFrameWriter from a manual clock, so its timed wakes come when a test moves the time
 * and not by chance. Frames go in on the test thread, the writer thread passes them to a
 * RecordingMedia that a delegate supplied on request, and the test waits on that object's
 * condition variable before it looks at the result. The media can be held or made to fail, which
 * puts the writer thread in a known place while stop() is tried. The disk tests at the end never
 * start the writer, so the queue there only grows.
 */
#include "DravelServer/Engine/VideoFrameWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "KVDCommonTiger/ErrorException.h"
#include "foundation/NotificationCenter.h"

namespace {

using namespace std::chrono_literals;

// Records appends; can hold the writer thread inside an append, or fail one.
class RecordingMedia final : public VideoMedia {
public:
    void addMediaSample(const EncodedFrame& frame, std::int64_t duration) override {
        std::unique_lock lock(mutex_);
        // The append is counted before the wait, so waitEntered() can see one that is still held.
        // Waiting gives up the mutex, so the test thread can call release() or appended()
        // meanwhile.
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        // A failing append is counted but not recorded: with failAt_ at 2, one frame lands in
        // appended_ and the second raises. A third append would succeed again, so a writer that
        // went on after the error would show up in the list.
        if (failAt_ && entered_ == *failAt_) ErrorException::raise("Disk", -34, "disk full");
        appended_.push_back({frame.decodeTime, duration});
        changed_.notify_all();
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Written without the lock, so it has to be called before the writer is started.
    void failAt(int append) { failAt_ = append; }
    // Waits (for the writer thread, not for time) until `n` appends were begun.
    bool waitEntered(int n) {
        std::unique_lock lock(mutex_);
        // wait_for returns the predicate's value, so a writer that never gets there makes the test
        // fail after five seconds and not hang.
        return changed_.wait_for(lock, 5s, [&] { return entered_ >= n; });
    }
    bool waitAppended(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return appended_.size() >= n; });
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> appended() {
        std::lock_guard lock(mutex_);
        return appended_;
    }

private:
    std::mutex mutex_;
    // Shared by the held append and by both waits of the test thread, hence notify_all throughout.
    std::condition_variable changed_;
    bool held_ = false;
    int entered_ = 0;
    std::optional<int> failAt_;
    std::vector<std::pair<std::int64_t, std::int64_t>> appended_;
};

class MediaGivingDelegate final : public VideoFrameWriterDelegate {
public:
    explicit MediaGivingDelegate(VideoMedia* media) : media_(media) {}
    void createMediaForWriter(VideoFrameWriter& writer, const platform::media::TrackFormat& description,
                              std::int32_t timeScale) override {
        ++created;
        width = description.width;
        scale = timeScale;
        writer.setMedia(media_);
    }
    void handleError(int error, const std::string& exceptionName, const std::string& message) override {
        errors.push_back({error, exceptionName + ": " + message});
    }
    int created = 0;
    int width = 0;
    std::int32_t scale = 0;
    std::vector<std::pair<int, std::string>> errors;

private:
    // Not owned; the fixture declares its media before the delegate that points to it.
    VideoMedia* media_;
};

// Frame 3 starts at 300 and lasts 100, so frames follow one another without a gap unless a test
// passes another duration. The format description is built once and shared by all frames.
EncodedFrameRef frameAt(int index, std::int64_t duration = 100) {
    static const auto description = [] {
        auto d = std::make_shared<platform::media::TrackFormat>();
        d->width = 64;
        d->height = 48;
        return d;
    }();
    auto frame = std::make_shared<EncodedFrame>();
    frame->data = {0, 0, 0, 1, static_cast<std::uint8_t>(index)};
    frame->decodeTime = 100LL * index;
    frame->displayTime = 100LL * index;
    frame->decodeDuration = duration;
    frame->timeScale = 3000;
    frame->imageDescription = description;
    return frame;
}

class VideoFrameWriterTest : public testing::Test {
protected:
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(100.0);
    // Members are destroyed in reverse order, media and delegate before the writer, so a test that
    // starts the writer has to stop it before it ends.
    std::shared_ptr<VideoFrameWriter> writer = std::make_shared<VideoFrameWriter>(clock);
    RecordingMedia media;
    MediaGivingDelegate delegate{&media};
};

TEST_F(VideoFrameWriterTest, WritesQueuedFramesInOrderEveryWakeAndStopsClean) {
    writer->setDelegate(&delegate);
    writer->start();
    for (int i = 0; i < 3; ++i) writer->writeFrame(frameAt(i));
    clock->advance(0.1);
    EXPECT_TRUE(media.appended().empty()) << "woke before 0.15 s";
    // This makes 0.16 s in all, just past the first wake at 0.15 s.
    clock->advance(0.06);
    ASSERT_TRUE(media.waitAppended(3));
    writer->writeFrame(frameAt(3));
    clock->advance(0.15);
    ASSERT_TRUE(media.waitAppended(4));
    EXPECT_TRUE(writer->stop());
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected{{0, 100}, {100, 100}, {200, 100}, {300, 100}};
    EXPECT_EQ(media.appended(), expected);
    EXPECT_EQ(delegate.created, 1);
    EXPECT_EQ(delegate.width, 64);
    EXPECT_EQ(delegate.scale, 3000);
}

TEST_F(VideoFrameWriterTest, StopWritesWhatIsQueuedWithoutWaitingForTheNextWake) {
    writer->setDelegate(&delegate);
    writer->start();
    for (int i = 0; i < 5; ++i) writer->writeFrame(frameAt(i));
    EXPECT_TRUE(writer->stop());  // the manual clock never moved
    EXPECT_EQ(media.appended().size(), 5u);
    EXPECT_EQ(writer->queueSize(), 0u);
}

TEST_F(VideoFrameWriterTest, StopGivesUpAfterThirtyChecksWithoutProgressAndNothingIsWrittenAfterIt) {
    writer->setDelegate(&delegate);
    media.hold();
    writer->start();
    for (int i = 0; i < 4; ++i) writer->writeFrame(frameAt(i));
    clock->advance(0.15);
    ASSERT_TRUE(media.waitEntered(1));  // the writer thread is stuck inside the first append
    // stop() blocks until the writer thread is joined, so it runs on a thread of its own. The loop
    // below spins until flushing() turns false, which tells that the stop has begun; only then may
    // the clock move.
    auto stopped = std::async(std::launch::async, [&] { return writer->stop(); });
    while (writer->flushing()) std::this_thread::yield();
    // Checks are 0.25 s apart: 29 of them take 7.25 s, and the further 0.3 s passes the thirtieth
    // at 7.5 s.
    clock->advance(7.25);  // 29 checks without progress
    EXPECT_FALSE(writer->gaveUp());
    clock->advance(0.3);  // the 30th
    while (!writer->gaveUp()) std::this_thread::yield();
    EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout) << "returned before the thread was joined";
    // Without the release the join inside stop() could not finish and get() would block for good.
    media.release();
    EXPECT_FALSE(stopped.get());
    EXPECT_EQ(media.appended().size(), 1u);  // the append in progress; the queued three are discarded
    EXPECT_EQ(writer->queueSize(), 0u);
}

TEST_F(VideoFrameWriterTest, FramesQueuedWhileStoppingAreStillWritten) {
    writer->setDelegate(&delegate);
    media.hold();
    writer->start();
    writer->writeFrame(frameAt(0));
    clock->advance(0.2);
    ASSERT_TRUE(media.waitEntered(1));
    auto stopped = std::async(std::launch::async, [&] { return writer->stop(); });
    while (writer->flushing()) std::this_thread::yield();
    writer->writeFrame(frameAt(1));  // the session's last frames, delivered during the stop
    writer->writeFrame(frameAt(2));
    media.release();
    EXPECT_TRUE(stopped.get());
    EXPECT_EQ(media.appended().size(), 3u);
}

TEST_F(VideoFrameWriterTest, AFailedAppendDropsEveryLaterFrameAndFailsTheStop) {
    writer->setDelegate(&delegate);
    media.failAt(2);
    writer->start();
    for (int i = 0; i < 5; ++i) writer->writeFrame(frameAt(i));
    EXPECT_FALSE(writer->stop());
    EXPECT_EQ(media.appended().size(), 1u);
    EXPECT_EQ(writer->lastError(), -34);
    ASSERT_EQ(delegate.errors.size(), 1u);
    // The delegate receives the media's number but the writer's own exception name and text; "disk
    // full" does not come through.
    EXPECT_EQ(delegate.errors[0],
              (std::pair<int, std::string>{-34, "kVideoWriteException: AddMediaSample2() failed (-34)"}));
}

TEST_F(VideoFrameWriterTest, ZeroDurationFramesAreSkippedButMissingMediaFailsTheJob) {
    writer->setDelegate(&delegate);
    writer->start();
    writer->writeFrame(frameAt(0));
    writer->writeFrame(frameAt(1, 0));
    writer->writeFrame(frameAt(2));
    EXPECT_TRUE(writer->stop());
    EXPECT_EQ(media.appended().size(), 2u);

    auto orphan = std::make_shared<VideoFrameWriter>(clock);  // no delegate, so no media
    orphan->start();
    orphan->writeFrame(frameAt(0));
    EXPECT_FALSE(orphan->stop());
    EXPECT_NE(orphan->lastError(), 0);
}

// The slow-disk check runs on the queueing thread, so a writer that is not started shows it alone.
struct DiskCase {
    const char* name;
    std::vector<std::pair<double, int>> steps;  // (seconds after creation, frames queued then)
    int notices;
};
void PrintTo(const DiskCase& c, std::ostream* os) {
    *os << c.name;
}

class VideoFrameWriterDiskIsSlow : public testing::TestWithParam<DiskCase> {};

TEST_P(VideoFrameWriterDiskIsSlow, PostsWhenMoreThanSixtyWaitAndTheQueueGrew) {
    const DiskCase& c = GetParam();
    auto clock = std::make_shared<platform::ManualClock>(50.0);
    auto writer = std::make_shared<VideoFrameWriter>(clock);
    int notices = 0;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kVideoNotificationDiskIsSlow,
        [&](const platform::Notification& n) {
            EXPECT_EQ(n.object.get(), writer.get());
            ++notices;
        },
        writer.get());
    int index = 0;
    for (const auto& [at, count] : c.steps) {
        clock->setNow(50.0 + at);
        for (int i = 0; i < count; ++i) writer->writeFrame(frameAt(index++));
    }
    // The observer captures locals by reference, so it is removed before they go out of scope.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(notices, c.notices) << c.name;
}

// A check falls on the first frame queued once a second has passed, and counts that frame. In the
// first case the checks see 1, 51 and 71: only 71 is above sixty, and it grew, so one notice. In
// the last they see 1, 62, 63 and 69, while the frames at 3.5 s come too early for a check, so
// three notices.
INSTANTIATE_TEST_SUITE_P(
    Table, VideoFrameWriterDiskIsSlow,
    testing::Values(DiskCase{"grows from 51 to 71 between checks", {{1.0, 50}, {2.0, 20}, {3.0, 1}}, 1},
                    DiskCase{"checked again within the second", {{1.0, 61}, {1.5, 10}}, 0},
                    DiskCase{"at most sixty waiting", {{1.0, 30}, {2.0, 29}, {3.0, 1}}, 0},
                    DiskCase{"grows at every check", {{1.0, 61}, {2.0, 1}, {3.0, 1}, {3.5, 5}, {4.0, 1}}, 3}));

}  // namespace
