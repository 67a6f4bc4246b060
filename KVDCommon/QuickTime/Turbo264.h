#pragma once
// Presence of the USB hardware H.264 encoder: counts the attached devices (as a set of device
// paths) and answers whether the encoder can be used, which also needs its movie-export
// component ('spit' / 'Turb' / 'ElGt', flags 16) in the component registry. Without that
// component nothing is watched. Each change of the count posts
// Turbo264DeviceCountChangedNotification with the instance as its object; a change counted
// while the instance is still being made is posted 0.3 s later instead.
//
// Threads: made on the main thread, whose run loop delivers the device changes, whichever thread
// asks first (a job thread waits for the main thread to make it); the set and the timer are
// touched on that thread only. `numDevices` and `isAvailable` read one atomic counter and may be
// called from any thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "KVDCommonTiger/Logging.h"
#include "foundation/NotificationCenter.h"
#include "foundation/runloop/RunLoop.h"
#include "media/ComponentRegistry.h"
#include "system/UsbDevices.h"

inline constexpr const char* Turbo264DeviceCountChangedNotification = "Turbo264DeviceCountChangedNotification";

class Turbo264 : public platform::Object, public Loggable<Turbo264>, public std::enable_shared_from_this<Turbo264> {
public:
    static constexpr const char* kClassName = "Turbo264";
    static constexpr std::uint16_t kVendor = 4057;  // 0x0FD9
    static constexpr std::array<std::uint16_t, 4> kProducts{5, 4, 6, 34};
    static constexpr double kDeferredNoticeSeconds = 0.3;

    using SourceFactory = std::function<std::unique_ptr<platform::system::UsbDeviceSource>()>;

    // The process-wide instance, made on first call from the shared component registry and udev,
    // always on the main thread (a call from another thread waits for the main run loop to make
    // it). Raises "Turbo264" when udev cannot be used; the next call tries again.
    static std::shared_ptr<Turbo264> defaultTurbo264();
    // `create` performed on the main thread, from any thread (waiting for the main run loop).
    static std::shared_ptr<Turbo264> createOnMainThread(const platform::media::ComponentRegistry& registry,
                                                        SourceFactory sourceFactory,
                                                        platform::NotificationCenter& center);
    // An instance over the given registry and device source, registered for notifications on
    // the calling thread's run loop; the source is made only when the component is installed.
    static std::shared_ptr<Turbo264> create(const platform::media::ComponentRegistry& registry,
                                            SourceFactory sourceFactory, platform::NotificationCenter& center);

    std::string className() const override { return kClassName; }
    bool isAvailable() const;
    std::uint32_t numDevices() const { return numDevices_.load(std::memory_order_acquire); }
    const platform::media::RegisteredComponent* turboComponent() const;
    // Which of the four products are watched (by index).
    bool isWatching(std::size_t index) const { return watched_.at(index); }

    void registerForNotifications();
    // Counts the attached devices of the product and watches it at `index`; 0 on success.
    int addNotificationsForVendorProductAtIndex(std::uint16_t vendor, std::uint16_t product, std::size_t index);
    void deviceAdded(const std::string& path);
    void deviceRemoved(const std::string& path);
    void deferredChange();

    struct Key {
        explicit Key() = default;
    };
    Turbo264(Key, const platform::media::ComponentRegistry& registry, SourceFactory sourceFactory,
             platform::NotificationCenter& center);
    ~Turbo264() override;

private:
    void changed();
    void onChange(platform::system::UsbChange change, const platform::system::UsbDevice& device);

    // Set once.
    const platform::media::ComponentRegistry& registry_;
    SourceFactory sourceFactory_;
    platform::NotificationCenter& center_;
    // Creating thread only.
    std::unique_ptr<platform::system::UsbDeviceSource> source_;
    std::array<bool, 4> watched_{};
    std::set<std::string> devices_;
    platform::RunLoop::Timer deferredNotification_;
    bool created_ = false;
    // Any thread.
    std::atomic<std::uint32_t> numDevices_{0};
};
