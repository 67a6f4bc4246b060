#include "QuickTime/Turbo264.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include "QuickTime/FourCharCode.h"

#include "foundation/runloop/Clock.h"
#include "foundation/runloop/MainThread.h"

namespace {

using platform::system::UsbChange;
using platform::system::UsbDevice;

// Devices the test plugs in and out; changes go to the sink at once, on the test's thread.
class FakeDeviceSource final : public platform::system::UsbDeviceSource {
public:
    struct State {
        std::vector<UsbDevice> attached;
        Sink sink;
        int enumerations = 0;
        platform::RunLoop* loop = nullptr;  // the loop monitoring was started on
        std::thread::id enumeratedOn, monitoredOn;
    };
    explicit FakeDeviceSource(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::vector<UsbDevice> enumerate() override {
        ++state_->enumerations;
        state_->enumeratedOn = std::this_thread::get_id();
        return state_->attached;
    }
    void startMonitoring(platform::RunLoop& loop, Sink sink) override {
        state_->sink = std::move(sink);
        state_->loop = &loop;
        state_->monitoredOn = std::this_thread::get_id();
    }
    void stopMonitoring() override { state_->sink = nullptr; }

private:
    std::shared_ptr<State> state_;
};

platform::media::RegisteredComponent turboExporter() {
    platform::media::RegisteredComponent c;
    c.type = fourCharCode("spit");
    c.subType = fourCharCode("Turb");
    c.manufacturer = fourCharCode("ElGt");
    c.flags = 16;
    c.name = "Turbo.264";
    return c;
}

class Turbo264Test : public ::testing::Test {
protected:
    void SetUp() override { platform::RunLoop::current().setClock(clock_); }
    void TearDown() override { platform::RunLoop::current().setClock(platform::Clock::system()); }

    std::shared_ptr<Turbo264> make(const platform::media::ComponentRegistry& registry) {
        observer_ =
            center_.addObserver(Turbo264DeviceCountChangedNotification, [this](const platform::Notification& n) {
                ++notices_;
                lastObject_ = n.object;
            });
        return Turbo264::create(
            registry,
            [this] {
                ++sourcesMade_;
                return std::make_unique<FakeDeviceSource>(state_);
            },
            center_);
    }
    void runFor(double seconds) {
        platform::RunLoop& loop = platform::RunLoop::current();
        clock_->advance(seconds);
        loop.runUntil(loop.now());
    }

    std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>(100);
    platform::NotificationCenter center_;
    platform::NotificationCenter::ObserverToken observer_ = 0;
    std::shared_ptr<FakeDeviceSource::State> state_ = std::make_shared<FakeDeviceSource::State>();
    int notices_ = 0, sourcesMade_ = 0;
    platform::ObjectRef lastObject_;
};

TEST_F(Turbo264Test, ADeviceAttachedAtCreationIsNoticedAfterTheDelay) {
    const platform::media::ComponentRegistry registry({turboExporter()});
    state_->attached = {{"/sys/devices/usb1/1-1", 0x0fd9, 34}, {"/sys/devices/usb1/1-2", 0x046d, 34}};
    const std::shared_ptr<Turbo264> turbo = make(registry);
    EXPECT_TRUE(turbo->isAvailable());
    EXPECT_EQ(turbo->numDevices(), 1u);
    EXPECT_EQ(notices_, 0);
    runFor(0.29);
    EXPECT_EQ(notices_, 0);
    runFor(0.02);
    EXPECT_EQ(notices_, 1);
    EXPECT_EQ(lastObject_, turbo);
}

TEST_F(Turbo264Test, WithoutTheComponentNothingIsWatched) {
    const platform::media::ComponentRegistry registry({});
    state_->attached = {{"/sys/devices/usb1/1-1", 0x0fd9, 5}};
    const std::shared_ptr<Turbo264> turbo = make(registry);
    EXPECT_FALSE(turbo->isAvailable());
    EXPECT_EQ(sourcesMade_, 0);
    EXPECT_EQ(turbo->numDevices(), 0u);
    EXPECT_EQ(turbo->turboComponent(), nullptr);
}

TEST_F(Turbo264Test, PlugAndUnplugPostTwiceAndRestoreTheCount) {
    const platform::media::ComponentRegistry registry({turboExporter()});
    const std::shared_ptr<Turbo264> turbo = make(registry);
    ASSERT_TRUE(state_->sink);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(turbo->isWatching(i));
    const UsbDevice device{"/sys/devices/usb2/2-3", 0x0fd9, 6};
    state_->sink(UsbChange::Added, device);
    state_->sink(UsbChange::Added, device);  // the same path again counts once
    EXPECT_TRUE(turbo->isAvailable());
    state_->sink(UsbChange::Removed, {device.path, 0, 0});
    state_->sink(UsbChange::Removed, {"/sys/devices/usb2/2-4", 0, 0});  // never counted
    EXPECT_EQ(notices_, 2);
    EXPECT_EQ(turbo->numDevices(), 0u);
    EXPECT_FALSE(turbo->isAvailable());
    // Other vendors' devices and unwatched products are not counted.
    state_->sink(UsbChange::Added, {"/sys/devices/usb2/2-5", 0x0fd9, 7});
    state_->sink(UsbChange::Added, {"/sys/devices/usb2/2-6", 0x1234, 5});
    EXPECT_EQ(turbo->numDevices(), 0u);
}

TEST_F(Turbo264Test, RegisteringOneProductLeavesTheOthersAlone) {
    const platform::media::ComponentRegistry registry({turboExporter()});
    const std::shared_ptr<Turbo264> turbo = make(registry);
    state_->attached = {{"/sys/devices/usb1/1-9", 0x0fd9, 4}};
    EXPECT_EQ(turbo->addNotificationsForVendorProductAtIndex(Turbo264::kVendor, 34, 3), 0);
    EXPECT_EQ(turbo->numDevices(), 0u);  // product 4's device is not product 34
    EXPECT_EQ(notices_, 0);
}

TEST_F(Turbo264Test, AFailingDeviceSourceRaisesTurbo264) {
    const platform::media::ComponentRegistry registry({turboExporter()});
    try {
        Turbo264::create(
            registry,
            []() -> std::unique_ptr<platform::system::UsbDeviceSource> {
                platform::Exception::raise("UsbDevices", "Cannot open udev");
            },
            center_);
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "Turbo264");
        EXPECT_EQ(e.reason().rfind("Unable to do an iOMasterPort, error -1", 0), 0u) << e.reason();
    }
}

// A job thread that asks first still gets a watcher on the main run loop: made there, counting
// there, and its deferred notice posted there.
TEST_F(Turbo264Test, AnInstanceAskedForOnAnotherThreadWatchesFromTheMainRunLoop) {
    platform::markMainThread();
    const platform::media::ComponentRegistry registry({turboExporter()});
    state_->attached = {{"/sys/devices/usb1/1-1", 0x0fd9, 5}};
    observer_ = center_.addObserver(Turbo264DeviceCountChangedNotification, [this](const platform::Notification&) {
        ++notices_;
        EXPECT_TRUE(platform::isMainThread());
    });
    std::shared_ptr<Turbo264> turbo;
    std::atomic<bool> made{false};
    std::thread job([&] {
        turbo = Turbo264::createOnMainThread(
            registry, [this] { return std::make_unique<FakeDeviceSource>(state_); }, center_);
        made = true;
        platform::RunLoop::main().wakeUp();
    });
    auto& main = platform::RunLoop::main();
    main.runUntil([&] { return made.load(); }, main.now() + 10);
    job.join();
    ASSERT_TRUE(turbo);
    EXPECT_EQ(state_->loop, &main);
    EXPECT_EQ(state_->monitoredOn, std::this_thread::get_id());
    EXPECT_EQ(state_->enumeratedOn, std::this_thread::get_id());
    EXPECT_EQ(turbo->numDevices(), 1u);
    runFor(0.31);
    EXPECT_EQ(notices_, 1);
}

}  // namespace
