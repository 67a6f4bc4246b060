#include "QuickTime/Turbo264.h"

#include <mutex>

#include "QuickTime/FourCharCode.h"
#include "foundation/runloop/MainThread.h"

namespace {

const platform::media::ComponentDescription kTurboComponent{fourCharCode("spit"), fourCharCode("Turb"),
                                                            fourCharCode("ElGt"), 16, 16};

}  // namespace

std::shared_ptr<Turbo264> Turbo264::defaultTurbo264() {
    // Never held while waiting for the main thread, which may itself be asking.
    static std::mutex mutex;
    static std::shared_ptr<Turbo264> instance;
    {
        std::lock_guard lock(mutex);
        if (instance) return instance;
    }
    std::shared_ptr<Turbo264> answer;
    platform::performOnMain(
        [&] {
            {
                std::lock_guard lock(mutex);
                answer = instance;
            }
            if (answer) return;  // made by a call queued before this one
            answer = create(platform::media::ComponentRegistry::shared(), platform::system::makeUdevDeviceSource,
                            platform::NotificationCenter::defaultCenter());
            std::lock_guard lock(mutex);
            instance = answer;
        },
        platform::WaitMode::Wait);
    return answer;
}

std::shared_ptr<Turbo264> Turbo264::createOnMainThread(const platform::media::ComponentRegistry& registry,
                                                       SourceFactory sourceFactory,
                                                       platform::NotificationCenter& center) {
    std::shared_ptr<Turbo264> turbo;
    platform::performOnMain([&] { turbo = create(registry, std::move(sourceFactory), center); },
                            platform::WaitMode::Wait);
    return turbo;
}

std::shared_ptr<Turbo264> Turbo264::create(const platform::media::ComponentRegistry& registry,
                                           SourceFactory sourceFactory, platform::NotificationCenter& center) {
    auto turbo = std::make_shared<Turbo264>(Key{}, registry, std::move(sourceFactory), center);
    turbo->registerForNotifications();
    // From here on a change is posted at once; earlier ones wait for the deferred notice.
    turbo->created_ = true;
    return turbo;
}

Turbo264::Turbo264(Key, const platform::media::ComponentRegistry& registry, SourceFactory sourceFactory,
                   platform::NotificationCenter& center)
    : registry_(registry), sourceFactory_(std::move(sourceFactory)), center_(center) {}

Turbo264::~Turbo264() {
    deferredNotification_.invalidate();
    if (source_) source_->stopMonitoring();
}

const platform::media::RegisteredComponent* Turbo264::turboComponent() const {
    return registry_.findNext(kTurboComponent, nullptr);
}

bool Turbo264::isAvailable() const {
    return turboComponent() != nullptr && numDevices() != 0;
}

void Turbo264::registerForNotifications() {
    if (!turboComponent()) return;
    try {
        source_ = sourceFactory_();
    } catch (const platform::Exception& e) {
        platform::Exception::raise("Turbo264", "Unable to do an iOMasterPort, error %ld (%@)", -1L, e.reason());
    }
    source_->startMonitoring(platform::RunLoop::current(),
                             [this](platform::system::UsbChange change, const platform::system::UsbDevice& device) {
                                 onChange(change, device);
                             });
    if (addNotificationsForVendorProductAtIndex(kVendor, kProducts[0], 0) != 0) return;
    for (std::size_t i = 1; i < kProducts.size(); ++i)
        addNotificationsForVendorProductAtIndex(kVendor, kProducts[i], i);
}

int Turbo264::addNotificationsForVendorProductAtIndex(std::uint16_t vendor, std::uint16_t product, std::size_t index) {
    if (!source_ || index >= watched_.size() || vendor != kVendor) return -1;
    std::vector<platform::system::UsbDevice> present;
    try {
        present = source_->enumerate();
    } catch (const platform::Exception& e) {
        log("%@", e.reason());
        return -1;
    }
    watched_[index] = true;
    for (const platform::system::UsbDevice& device : present)
        if (device.vendor == vendor && device.product == product) deviceAdded(device.path);
    return 0;
}

void Turbo264::onChange(platform::system::UsbChange change, const platform::system::UsbDevice& device) {
    if (change == platform::system::UsbChange::Removed) {
        deviceRemoved(device.path);
        return;
    }
    if (device.vendor != kVendor) return;
    for (std::size_t i = 0; i < kProducts.size(); ++i)
        if (watched_[i] && kProducts[i] == device.product) deviceAdded(device.path);
}

void Turbo264::deviceAdded(const std::string& path) {
    if (!devices_.insert(path).second) return;  // already counted: devices are a set of paths
    numDevices_.store(static_cast<std::uint32_t>(devices_.size()), std::memory_order_release);
    log("%d Turbo devices attached (added).", static_cast<int>(devices_.size()));
    changed();
}

void Turbo264::deviceRemoved(const std::string& path) {
    if (devices_.erase(path) == 0) return;  // not one of ours
    numDevices_.store(static_cast<std::uint32_t>(devices_.size()), std::memory_order_release);
    log("%d Turbo devices attached (removed).", static_cast<int>(devices_.size()));
    changed();
}

void Turbo264::changed() {
    if (created_) {
        center_.post(Turbo264DeviceCountChangedNotification, shared_from_this());
        return;
    }
    if (deferredNotification_.isValid()) return;
    std::weak_ptr<Turbo264> weak = weak_from_this();
    deferredNotification_ = platform::RunLoop::current().performAfter(kDeferredNoticeSeconds, [weak] {
        if (const std::shared_ptr<Turbo264> self = weak.lock()) self->deferredChange();
    });
}

void Turbo264::deferredChange() {
    deferredNotification_ = {};
    if (created_) center_.post(Turbo264DeviceCountChangedNotification, shared_from_this());
}
