#include "system/UsbDevices.h"

#include <libudev.h>

#include <cstdlib>
#include <string_view>

#include "foundation/Exception.h"

namespace platform::system {

UsbDeviceSource::~UsbDeviceSource() = default;

namespace {

constexpr const char* kException = "UsbDevices";

std::uint16_t hexNumber(const char* text) {
    if (!text) return 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 16);
    return end != text && value <= 0xffff ? static_cast<std::uint16_t>(value) : 0;
}

UsbDevice describe(udev_device* device) {
    UsbDevice d;
    if (const char* path = udev_device_get_syspath(device)) d.path = path;
    d.vendor = hexNumber(udev_device_get_sysattr_value(device, "idVendor"));
    d.product = hexNumber(udev_device_get_sysattr_value(device, "idProduct"));
    if (!d.vendor) d.vendor = hexNumber(udev_device_get_property_value(device, "ID_VENDOR_ID"));
    if (!d.product) d.product = hexNumber(udev_device_get_property_value(device, "ID_MODEL_ID"));
    return d;
}

bool isWholeUsbDevice(udev_device* device) {
    const char* type = udev_device_get_devtype(device);
    return type && std::string_view(type) == "usb_device";
}

class UdevDeviceSource final : public UsbDeviceSource {
public:
    UdevDeviceSource() : udev_(udev_new()) {
        if (!udev_) Exception::raise(kException, "Cannot open udev");
    }
    ~UdevDeviceSource() override {
        stopMonitoring();
        udev_unref(udev_);
    }

    std::vector<UsbDevice> enumerate() override {
        std::vector<UsbDevice> devices;
        udev_enumerate* e = udev_enumerate_new(udev_);
        if (!e) Exception::raise(kException, "Cannot enumerate USB devices");
        udev_enumerate_add_match_subsystem(e, "usb");
        udev_enumerate_add_match_property(e, "DEVTYPE", "usb_device");
        udev_enumerate_scan_devices(e);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
            if (udev_device* device = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry))) {
                devices.push_back(describe(device));
                udev_device_unref(device);
            }
        }
        udev_enumerate_unref(e);
        return devices;
    }

    void startMonitoring(RunLoop& loop, Sink sink) override {
        stopMonitoring();
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (!monitor_) Exception::raise(kException, "Cannot monitor USB devices");
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device");
        if (udev_monitor_enable_receiving(monitor_) < 0) {
            stopMonitoring();
            Exception::raise(kException, "Cannot monitor USB devices");
        }
        sink_ = std::move(sink);
        source_ = loop.addSource(udev_monitor_get_fd(monitor_), RunLoop::Readable, [this](unsigned) { drain(); });
    }

    void stopMonitoring() override {
        source_.remove();
        if (monitor_) udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }

private:
    void drain() {
        while (udev_device* device = udev_monitor_receive_device(monitor_)) {
            const char* action = udev_device_get_action(device);
            if (action && isWholeUsbDevice(device)) {
                const std::string_view what(action);
                if (what == "add")
                    sink_(UsbChange::Added, describe(device));
                else if (what == "remove")
                    sink_(UsbChange::Removed, describe(device));
            }
            udev_device_unref(device);
        }
    }

    udev* udev_;
    udev_monitor* monitor_ = nullptr;
    RunLoop::Source source_;
    Sink sink_;
};

}  // namespace

std::unique_ptr<UsbDeviceSource> makeUdevDeviceSource() {
    return std::make_unique<UdevDeviceSource>();
}

}  // namespace platform::system
