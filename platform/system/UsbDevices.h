#pragma once
// USB presence: the devices attached now and the arrivals and removals after, each known by its
// device path with its vendor and product numbers. `UsbDeviceSource` is the seam: the real one
// reads libudev (enumerate plus a netlink monitor whose descriptor a run loop watches); tests
// give their own.
//
// Threads: a source belongs to the thread whose run loop it was started on; its sink is called
// on that thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/runloop/RunLoop.h"

namespace platform::system {

struct UsbDevice {
    std::string path;  // the sysfs path; stable while the device stays attached
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
};

enum class UsbChange { Added, Removed };

class UsbDeviceSource {
public:
    using Sink = std::function<void(UsbChange change, const UsbDevice& device)>;
    virtual ~UsbDeviceSource();
    // The USB devices attached now.
    virtual std::vector<UsbDevice> enumerate() = 0;
    // Delivers later changes to `sink` on `loop`'s thread until stopped or destroyed. A removed
    // device may come without its numbers (the path is what identifies it).
    virtual void startMonitoring(RunLoop& loop, Sink sink) = 0;
    virtual void stopMonitoring() = 0;
};

// libudev's view of the "usb" subsystem (whole devices only). Raises platform::Exception
// ("UsbDevices") when udev cannot be used.
std::unique_ptr<UsbDeviceSource> makeUdevDeviceSource();

}  // namespace platform::system
